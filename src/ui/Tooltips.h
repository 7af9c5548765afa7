// SPDX-License-Identifier: GPL-3.0-or-later
// Tooltips for the controls of one window, shown only when asked for.
#pragma once
#include "JuceHeader.h"
#include <vector>

// The framework's tooltip window polls the mouse about eighteen times a second for
// as long as it lives, and this window stays open all day. Here the mouse's own
// events start a one-shot wait: a pause over a control with a tooltip opens a
// tooltip window for it, and a move to another control, a click, the wheel or
// leaving the window closes it again. Nothing runs while the mouse is still and no
// tip is up; while one is, its text is read again every REFRESHMS, so that a gain
// shown there is the gain now. A tip over a box's panel goes below the panels (above
// them where the screen ends first), so that it covers no other channel. One tip at
// a time: another kind of tip (OtherTipShown) takes the place of these.
class CTooltips : private juce::MouseListener, private juce::Timer
{
public:
    CTooltips (juce::Component& owner, int nDelayMs);
    ~CTooltips() override;

    // The tooltip window while a tip is shown, else nullptr.
    juce::TooltipWindow* GetShown() const { return m_pWindow.get(); }
    juce::String GetShownTip() const { return m_pWindow != nullptr ? m_strTip : juce::String(); }

    // A tip of another kind comes (true) or goes (false): the shown tips of every window
    // go, and none comes while such a tip is up. Message thread.
    static void OtherTipShown (bool bShown);

    static constexpr int REFRESHMS = 100;

private:
    void mouseEnter (juce::MouseEvent const& e) override;
    void mouseMove (juce::MouseEvent const& e) override;
    void mouseExit (juce::MouseEvent const& e) override;
    void mouseDown (juce::MouseEvent const& e) override;
    void mouseWheelMove (juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel) override;
    void timerCallback() override;

    void Show();
    void Refresh();
    void Place();
    void Hide();
    // The tip for the control under the mouse: its own, or the nearest of its parents' that has one.
    juce::String FindTip() const;

    juce::Component& m_Owner;
    const int m_nDelayMs;
    juce::Component::SafePointer<juce::Component> m_pUnder;   // the control the mouse is over
    juce::Point<int> m_ptMouse;                              // where, on the screen
    std::unique_ptr<juce::TooltipWindow> m_pWindow;
    juce::String m_strTip;

    static std::vector<CTooltips*> s_apAll;
    static int s_nOtherTips;
};
