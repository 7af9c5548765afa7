// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Tooltips.h"
#include "ui/ChannelCtrl.h"
#include "ui/GainSlider.h"
#include "ui/DeviceComponent.h"
#include "simlayer/SimBoxes.h"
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

namespace
{
// Two boxes' panels side by side in one window, as the main window shows them.
struct CPanelsWindow : juce::Component
{
    CPanelsWindow()
    {
        m_pA = m_Boxes.Add ("Box A", "A1", 20, 30);
        m_pB = m_Boxes.Add ("Box B", "B1", 21, 50);
        int x = 10;
        for (auto const& pBox : { m_pA, m_pB })
        {
            m_apDevices.push_back (m_Boxes.Device (pBox));
            m_apPanels.push_back (std::make_unique<CDeviceComponent> (m_apDevices.back().get(), nullptr));
            m_apPanels.back()->setBounds (x, 10, 120, 220);
            addAndMakeVisible (*m_apPanels.back());
            x += 140;
        }
        setBounds (300, 200, x, 240);
        addToDesktop (0);
        setVisible (true);
    }
    CChannelCtrl* Ctrl (int nPanel, int nChannel) const { return m_apPanels[(size_t) nPanel]->GetChannelCtrl (nChannel); }

    CSimBoxes m_Boxes;
    SIMBOXREF m_pA, m_pB;
    std::vector<std::unique_ptr<IIODevice>> m_apDevices;
    std::vector<std::unique_ptr<CDeviceComponent>> m_apPanels;
};

// The pointer onto pComponent at pt, once the window has seen it arrive there.
::testing::AssertionResult MoveOnto (juce::Component* pComponent, juce::Point<int> pt)
{
    if (! MovePointer (pt))
        return ::testing::AssertionFailure() << "xdotool";
    if (! testutil::PumpUntil ([&] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == pComponent; }))
        return ::testing::AssertionFailure() << "the pointer never arrived on " << pComponent->getName();
    return ::testing::AssertionSuccess();
}

juce::Label* ValueBox (juce::Slider* pSlider)
{
    for (auto* pChild : pSlider->getChildren())
        if (auto* pBox = dynamic_cast<juce::Label*> (pChild))
            return pBox;
    return nullptr;
}
}

// A gain's tip tells the gain the box has now, over the slider and over its value box
// alike, follows a change while it is up, and lies where it covers no other channel.
TEST (Tooltips, GainTipsTellTheGainNowAndCoverNoOtherChannel)
{
    CPanelsWindow window;
    CTooltips tips (window, 200);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    window.toFront (true);
    ASSERT_TRUE (testutil::PumpUntil ([] { return juce::Process::isForegroundProcess(); }));
    ASSERT_NE (ValueBox (window.Ctrl (0, 0)->GetSlider()), nullptr);

    // The box's table as it is written down for these steps.
    struct CASE
    {
        int nPanel, nChannel;
        bool bValueBox;       // the value box above the slider, or the slider's track
        char const* pTip;
    };
    const CASE aCases[] = {
        { 0, 0, false, "19.98 dB" }, { 0, 0, true, "19.98 dB" }, { 0, 1, true, "29.95 dB" },
        { 1, 0, true, "20.99 dB" },  { 1, 1, false, "50.03 dB" },
    };
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (juce::String (tc.nPanel) + "/" + juce::String (tc.nChannel) + (tc.bValueBox ? " value box" : " slider"));
        auto* pSlider = window.Ctrl (tc.nPanel, tc.nChannel)->GetSlider();
        juce::Component* pOver = tc.bValueBox ? (juce::Component*) ValueBox (pSlider) : pSlider;
        auto pt = pOver->getScreenBounds().getCentre();
        if (! tc.bValueBox)
            pt.y = pSlider->getScreenY() + pSlider->getHeight() * 2 / 3;
        // Away first: a tip comes after a rest on a control.
        ASSERT_TRUE (MovePointer (window.getScreenBounds().getBottomRight() + juce::Point<int> (50, 50)));
        ASSERT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() == nullptr; }));
        ASSERT_TRUE (MoveOnto (pOver, pt));
        ASSERT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() != nullptr && tips.GetShown()->isVisible(); }));
        EXPECT_EQ (tips.GetShownTip(), tc.pTip);

        const auto tip = tips.GetShown()->getScreenBounds();
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 2; ++c)
                if (p != tc.nPanel || c != tc.nChannel)
                {
                    EXPECT_FALSE (tip.intersects (window.Ctrl (p, c)->getScreenBounds()))
                        << "the tip " << tip.toString() << " covers panel " << p << " channel " << c;
                }
        EXPECT_EQ (TooltipWindowsOnTheDesktop(), 1);
    }

    // The gain changes while the tip is up (a key, a linked slider, another program):
    // the tip says the new gain, or is gone; never the old one.
    auto* pSlider = window.Ctrl (1, 1)->GetSlider();
    pSlider->setValue (21, juce::sendNotificationSync);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() == nullptr || tips.GetShownTip() == "20.99 dB"; }))
        << tips.GetShownTip();
    pSlider->setValue (30, juce::sendNotificationSync);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() == nullptr || tips.GetShownTip() == "29.95 dB"; }))
        << tips.GetShownTip();
    EXPECT_LE (TooltipWindowsOnTheDesktop(), 1);
    // Its value box, made when the gain was another, tells the gain now too.
    ASSERT_TRUE (MoveOnto (ValueBox (pSlider), ValueBox (pSlider)->getScreenBounds().getCentre()));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return tips.GetShown() != nullptr && tips.GetShown()->isVisible(); }));
    EXPECT_EQ (tips.GetShownTip(), "29.95 dB");

    // A gain typed that the box cannot have: the range under the value box is then the
    // one tip on the screen.
    ASSERT_NE (tips.GetShown(), nullptr) << "the tip went with the change: the rest of this test needs one up";
    pSlider->showTextBox();
    auto* pEditor = ValueBox (pSlider)->getCurrentTextEditor();
    ASSERT_NE (pEditor, nullptr);
    pEditor->setText ("60");
    pSlider->hideTextBox (false);
    auto* pGain = dynamic_cast<CGainSlider*> (pSlider);
    ASSERT_NE (pGain, nullptr);
    EXPECT_EQ (pGain->GetShownTip(), "0 to 50 dB");
    // For as long as the range is up, with the pointer resting on the value box, it is the one tip.
    juce::String strSecond;
    EXPECT_TRUE (testutil::PumpUntil ([&] {
        if (tips.GetShown() != nullptr || TooltipWindowsOnTheDesktop() > 0)
            strSecond = tips.GetShownTip() + " (a tooltip window)";
        return pGain->GetShownTip().isEmpty();
    }, 3 * CGainSlider::RANGESHOWNMS));
    EXPECT_TRUE (strSecond.isEmpty()) << "two tips: " << strSecond << " and the range";
}
