// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// The keyboard's walk through the main window: the panels from left to right,
// in each panel input 1's gain slider and 48V, then input 2's. The value boxes
// above the sliders are no stops of their own (a digit on a slider opens its box).
class CFocusOrder : public juce::ComponentTraverser
{
public:
    // The stops below pRoot, in order; only visible, enabled controls.
    static std::vector<juce::Component*> GetStops (juce::Component* pRoot);

    juce::Component* getDefaultComponent (juce::Component* pParent) override;
    juce::Component* getNextComponent (juce::Component* pCurrent) override;
    juce::Component* getPreviousComponent (juce::Component* pCurrent) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* pParent) override;

    // Tab and Shift+Tab while the window itself has the focus (as after start-up):
    // the framework only walks from a focused child, so the first Tab would be lost.
    // Add to the main window as a key listener.
    static juce::KeyListener* GetWindowKeys();

private:
    juce::Component* Step (juce::Component* pCurrent, int nDirection);
};

// A screen reader's walk: the framework's own order (explicit focus order, always on top,
// top to bottom, left to right), but with controls that are shown disabled, which the
// framework leaves out. A gain the box does not tell disables its slider; the listener
// must still find the control and hear why it does nothing.
class CReadingOrder : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* pParent) override;
    juce::Component* getNextComponent (juce::Component* pCurrent) override;
    juce::Component* getPreviousComponent (juce::Component* pCurrent) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* pParent) override;

private:
    juce::Component* Step (juce::Component* pCurrent, int nDirection);
};
