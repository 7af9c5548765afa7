// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "ui/commands/CommandIds.h"
#include <memory>

// Owner of the process-wide command manager.
class CAppCmdMgr
{
public:
    static CAppCmdMgr* Instance();

    juce::ApplicationCommandManager* GetApplicationCommandManager() { return m_pCommandManager; }
    void Shutdown();
    // Test seam: tests open more than one main window per process.
    static void ResetForTesting();

    ~CAppCmdMgr();

private:
    CAppCmdMgr();

    juce::ApplicationCommandManager* m_pCommandManager;

    static std::unique_ptr<CAppCmdMgr> m_Instance;
    static juce::CriticalSection m_csInstanceLock;

    JUCE_DECLARE_NON_COPYABLE (CAppCmdMgr)
};
