// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <memory>

// Declares the application object, which owns the main window and two helpers that live from
// initialise() to shutdown().
class CAppWindow;
class CAtspiBridge;
class CQuitSignals;

class CApp : public juce::JUCEApplication
{
public:
    CApp();
    // Defined in App.cpp, where the types held by the unique_ptr members are complete, as deleting
    // them requires.
    ~CApp() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

private:
    CAppWindow* m_pAppWindow;
    std::unique_ptr<CQuitSignals> m_pQuitSignals;
    std::unique_ptr<CAtspiBridge> m_pAtspiBridge;
};
