// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppCmdMgr.h"

// Keeps one holder per process, made under a lock on first use, and lets its command manager be
// deleted earlier than the holder itself.
std::unique_ptr<CAppCmdMgr> CAppCmdMgr::m_Instance;
juce::CriticalSection CAppCmdMgr::m_csInstanceLock;

CAppCmdMgr* CAppCmdMgr::Instance()
{
    const juce::ScopedLock lock (m_csInstanceLock);
    if (m_Instance == nullptr)
        m_Instance.reset (new CAppCmdMgr());
    return m_Instance.get();
}

CAppCmdMgr::CAppCmdMgr()
    : m_pCommandManager (new juce::ApplicationCommandManager())
{
}

CAppCmdMgr::~CAppCmdMgr()
{
    // The manager must go while the framework still runs, not at static destruction.
    jassert (m_pCommandManager == nullptr);
}

void CAppCmdMgr::Shutdown()
{
    // The holder stays, so Instance() still works afterwards but its manager is null; callers must
    // test for that.
    delete m_pCommandManager;
    m_pCommandManager = nullptr;
}

void CAppCmdMgr::ResetForTesting()
{
    const juce::ScopedLock lock (m_csInstanceLock);
    // Shutdown() comes first because the destructor asserts that the manager is gone.
    if (m_Instance != nullptr)
        m_Instance->Shutdown();
    m_Instance.reset();
}
