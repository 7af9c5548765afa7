// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// What the main content needs from the window that holds it. The window owns
// the settings and the command manager and hands them down; the content never
// learns the window's type.
class IAppHost
{
public:
    virtual ~IAppHost() = default;

    // The stored choices, and the window following a new one (which it stores).
    virtual bool GetAlwaysOnTop() const = 0;
    virtual void SetAlwaysOnTop (bool bOn) = 0;
    virtual bool GetHighContrast() const = 0;
    virtual void SetHighContrast (bool bOn) = 0;
    // The show lock, kept across restarts by a window that stores settings.
    virtual bool GetLockControls() const { return false; }
    virtual void SetLockControls (bool bOn) { juce::ignoreUnused (bOn); }

    // The window fits itself to content nWidth pixels wide, as far as the display allows.
    virtual void SetContentWidth (int nWidth) = 0;

    // The order of the panels, kept across runs: the boxes' serial numbers, one a line.
    virtual juce::String GetPanelOrder() const { return {}; }
    virtual void SetPanelOrder (juce::String const& strOrder) { juce::ignoreUnused (strOrder); }

    // Null once the program has shut it down.
    virtual juce::ApplicationCommandManager* GetCommandManager() = 0;
};
