// SPDX-License-Identifier: GPL-3.0-or-later
// How the program's dialogs are shown and closed, in one place.
#pragma once
#include "JuceHeader.h"

class CModalDialog
{
public:
    // Runs pContent (not owned) in a modal dialog window: centred, fixed size,
    // Escape not closing it, on the look and feel's window colour. While it is up
    // the window of pOwner is not always on top, so that it cannot hide the dialog;
    // its state is restored afterwards.
    static void Run (juce::Component* pOwner, juce::String const& strTitle, juce::Component* pContent);

    // Closes the dialog window that holds content, from inside it.
    static void CloseEnclosing (juce::Component& content, int nResult = 1);

private:
    CModalDialog() = delete;
};
