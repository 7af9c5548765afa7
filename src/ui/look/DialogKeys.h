// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// Keys every dialog of the program understands, on top of the framework's: Space
// presses the focused button (the framework's buttons only take Return), and Return
// that nothing else took presses the dialog's "OK". Add to a dialog window as a key
// listener; Escape is the window's own (its close button).
class CDialogKeys : public juce::KeyListener
{
public:
    static CDialogKeys* Get();

    bool keyPressed (juce::KeyPress const& key, juce::Component* pOrigin) override;

    // True from a Tab in a dialog, or a key a control of the main window acted on, until
    // the next mouse press: the keyboard is in use, so the look and feel shows where
    // the focus is (a click focuses without a ring, as browsers' focus-visible).
    bool KeyboardLeads();
    // A key moved the focus or acted on the focused control: from now on the ring shows.
    void LetKeyboardLead();

    static juce::String const DEFAULTBUTTON;

private:
    juce::Time m_LastPressSeen;   // the mouse's last press when last looked at
    bool m_bKeyboardLeads = false;
};
