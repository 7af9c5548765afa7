// SPDX-License-Identifier: GPL-3.0-or-later
// Tooltips for the controls of one window, shown only when asked for.
#pragma once
#include "JuceHeader.h"

// The framework's tooltip window polls the mouse about eighteen times a second for
// as long as it lives, and this window stays open all day. Here the mouse's own
// events start a one-shot wait: a pause over a control with a tooltip opens a
// tooltip window for it, and a move to another control, a click, the wheel or
// leaving the window closes it again. Nothing runs while the mouse is still.
class CTooltips : private juce::MouseListener, private juce::Timer
{
public:
    CTooltips (juce::Component& owner, int nDelayMs);
    ~CTooltips() override;

    // The tooltip window while a tip is shown, else nullptr.
    juce::TooltipWindow* GetShown() const { return m_pWindow.get(); }
    juce::String GetShownTip() const { return m_pWindow != nullptr ? m_strTip : juce::String(); }

private:
    void mouseEnter (juce::MouseEvent const& e) override;
    void mouseMove (juce::MouseEvent const& e) override;
    void mouseExit (juce::MouseEvent const& e) override;
    void mouseDown (juce::MouseEvent const& e) override;
    void mouseWheelMove (juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel) override;
    void timerCallback() override;

    void Hide();

    juce::Component& m_Owner;
    const int m_nDelayMs;
    juce::Component::SafePointer<juce::Component> m_pUnder;   // the control the mouse is over
    juce::Point<int> m_ptMouse;                              // where, on the screen
    std::unique_ptr<juce::TooltipWindow> m_pWindow;
    juce::String m_strTip;
};
