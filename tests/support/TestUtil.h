// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "Waits.h"
#include <JuceHeader.h>
#include <functional>
#include <string>

namespace testutil
{
using testwait::DEADLINEMS;

// Runs the message loop until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil (const std::function<bool()>& pred, int timeoutMs = DEADLINEMS);

// Runs the message loop for quietMs and returns true if pred() held all along:
// after the expected state has arrived, shows that nothing more followed.
bool PumpWhile (const std::function<bool()>& pred, int quietMs);

// Waits without running the message loop (for tests of worker threads).
bool WaitUntil (const std::function<bool()>& pred, int timeoutMs = DEADLINEMS);

// This test binary's own folder for the link's pipe files, made on first use; the
// test main points the link at it and removes it at the end.
const std::string& PipeFolder();
void RemovePipeFolder();

// This test binary's own runtime folder (mode 0700, like the user's): the test main
// points XDG_RUNTIME_DIR at it, so the boxes' lock files of one run never meet those
// of another run, nor the user's programs. Removed at the end.
const std::string& RuntimeFolder();
void RemoveRuntimeFolder();

// Runs the message loop for about ms milliseconds.
void Pump (int ms);

// A fresh, empty folder below the test's temporary folder; deleted with the object.
struct CTempDir
{
    CTempDir();
    ~CTempDir();
    juce::File m_Dir;
};

// Finds the currently modal alert window, if any.
juce::AlertWindow* FindModalAlert();
}

namespace testutil
{
// What a modal message box showed.
struct ALERTSEEN
{
    int nCount = 0;
    juce::String strTitle;
    juce::String strMessage;
    juce::StringArray buttons;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
};

// Answers every modal message box that appears while it lives, by clicking the
// button named strButton (or the first one), and records the last one seen.
// Message boxes run nested loops, so a test cannot answer them from its own code.
class CAlertAnswerer : private juce::Timer
{
public:
    explicit CAlertAnswerer (juce::String strButton = {});
    ~CAlertAnswerer() override;
    ALERTSEEN m_Seen;

private:
    void timerCallback() override;
    juce::String m_strButton;
    juce::Component::SafePointer<juce::Component> m_pLast;
};
}
