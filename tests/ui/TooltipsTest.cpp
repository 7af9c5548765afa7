// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Tooltips.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

namespace
{
bool MovePointer (juce::Point<int> pt)
{
    juce::ChildProcess process;
    return process.start (juce::StringArray { "/usr/bin/xdotool", "mousemove", "--sync", juce::String (pt.x), juce::String (pt.y) }, 0)
           && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
}

int TooltipWindowsOnTheDesktop()
{
    int nCount = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)) != nullptr)
            ++nCount;
    return nCount;
}

struct CTipWindow : juce::Component
{
    CTipWindow()
    {
        m_Tipped.setTooltip ("The box did not take the change");
        m_Tipped.setBounds (10, 10, 100, 30);
        m_Plain.setBounds (10, 60, 100, 30);
        addAndMakeVisible (m_Tipped);
        addAndMakeVisible (m_Plain);
        setBounds (300, 300, 200, 120);
        addToDesktop (0);
        setVisible (true);
    }
    juce::Label m_Tipped;
    juce::Label m_Plain;
};
}

// A tip comes after a pause over its control, goes when the mouse moves to one without
// a tip, and no tooltip window (with its polling of the mouse) lives in between.
TEST (Tooltips, ShownOnlyWhileTheMouseRestsOnATippedControl)
{
    CTipWindow window;
    CTooltips tips (window, 200);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    window.toFront (true);
    ASSERT_TRUE (testutil::PumpUntil ([] { return juce::Process::isForegroundProcess(); }));

    ASSERT_TRUE (MovePointer (window.m_Plain.getScreenBounds().getCentre()));
    EXPECT_TRUE (testutil::PumpWhile ([&] { return tips.GetShown() == nullptr && TooltipWindowsOnTheDesktop() == 0; }, 800))
        << "a tooltip window over a control without a tip";

    ASSERT_TRUE (MovePointer (window.m_Tipped.getScreenBounds().getCentre()));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() != nullptr && tips.GetShown()->isVisible(); }));
    EXPECT_EQ (tips.GetShownTip(), "The box did not take the change");
    // It stays while the mouse rests: nothing closes it behind the user's back.
    EXPECT_TRUE (testutil::PumpWhile ([&] { return tips.GetShown() != nullptr && tips.GetShown()->isVisible(); }, 800));

    ASSERT_TRUE (MovePointer (window.m_Plain.getScreenBounds().getCentre()));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() == nullptr && TooltipWindowsOnTheDesktop() == 0; }));
    EXPECT_TRUE (testutil::PumpWhile ([&] { return tips.GetShown() == nullptr; }, 800));

    // Leaving the window takes a shown tip with it.
    ASSERT_TRUE (MovePointer (window.m_Tipped.getScreenBounds().getCentre()));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() != nullptr; }));
    ASSERT_TRUE (MovePointer (window.getScreenBounds().getBottomRight() + juce::Point<int> (100, 100)));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() == nullptr && TooltipWindowsOnTheDesktop() == 0; }));
}
