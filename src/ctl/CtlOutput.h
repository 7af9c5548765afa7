// SPDX-License-Identifier: GPL-3.0-or-later
// Where pellixctl's output goes, and how it writes gains, names and states.
#pragma once
#include <juce_core/juce_core.h>

// Where the program's output goes: the console in the program, a buffer in tests.
class ICtlOutput
{
public:
    virtual ~ICtlOutput() {}
    // Text as it stands; lines end with a line feed.
    virtual void Out (juce::String const& strText) = 0;
    virtual void Err (juce::String const& strText) = 0;
    // True when standard output is a terminal: progress is then drawn as a bar.
    virtual bool IsTerminal() = 0;
    // True when a person can be asked: the question is shown and the answer typed on a terminal.
    virtual bool CanAsk() = 0;
    // Shows the question and reads one line: true for "y" or "yes" (any case).
    virtual bool Ask (juce::String const& strQuestion) = 0;
};

// Standard output and standard error, flushed after every write.
class CConsoleOutput : public ICtlOutput
{
public:
    void Out (juce::String const& strText) override;
    void Err (juce::String const& strText) override;
    bool IsTerminal() override;
    bool CanAsk() override;
    bool Ask (juce::String const& strQuestion) override;
};

namespace ctlformat
{
// Two decimals, the way a person reads a gain.
juce::String Decibels (float fGain);
// The gain as the table gives it (six decimals), as a JSON number.
juce::var TableDecibels (float fGain);
// Hundredths of a dB, rounded: "20.99" and the table's 20.985430 meet here.
juce::int64 Hundredths (double dGain);
// Text from a box or a file as a terminal may show it: C0 and C1 controls, DEL and the
// bidirectional controls written out ("\x1b", "\u202e") instead of obeyed.
juce::String Visible (juce::String const& strText);
// In double quotes, made visible.
juce::String Quoted (juce::String const& strText);
// The framework's JSON, with the one escape it writes that JSON does not have ("\a") as \u0007.
juce::String Json (juce::var const& value, bool bOneLine);
juce::String OnOff (bool bOn);
}
