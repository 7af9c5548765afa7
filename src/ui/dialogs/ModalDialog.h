// SPDX-License-Identifier: GPL-3.0-or-later
// How the program's dialogs are shown and closed, in one place.
#pragma once
#include "JuceHeader.h"

class CModalDialog
{
public:
    // Runs pContent (not owned) in a modal dialog window: centred, fixed size,
    // Escape closing it, on the look and feel's window colour. While it is up
    // the window of pOwner is not always on top, so that it cannot hide the dialog;
    // its state is restored afterwards.
    static void Run (juce::Component* pOwner, juce::String const& strTitle, juce::Component* pContent);

    // Closes the dialog window that holds content, from inside it.
    static void CloseEnclosing (juce::Component& content, int nResult = 1);

private:
    CModalDialog() = delete;
};

// Gives the keyboard focus back, when it goes out of scope, to the control that had
// it when it was made, if that control is still on screen: after a dialog or message
// box the next key goes where it went before. The window the control sits in may get
// the system's focus only a little later (from the window manager, after the box has
// gone): the focus then follows as soon as it does.
class CFocusReturn
{
public:
    // pOwner: a component of the window the keys go back to when no control has them.
    explicit CFocusReturn (juce::Component* pOwner = nullptr);
    ~CFocusReturn();

    // The control itself, where the focus goes back to.
    static void GiveBack (juce::Component* pControl);

private:
    juce::Component::SafePointer<juce::Component> m_pFocused;
    juce::Component::SafePointer<juce::Component> m_pWindow;

    JUCE_DECLARE_NON_COPYABLE (CFocusReturn)
};
