// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ChannelCtrl.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>

namespace
{
// One callback as it arrived. Gain and 48V reports share this type, and nAt is the millisecond
// counter read inside the callback, so tests can measure delays and gaps.
struct REPORT
{
    CChannelCtrl* pCtrl;
    float fGain;
    juce::uint32 nAt;
};

// Keeps callbacks in arrival order until a test clears the lists. Controls are told apart by
// address alone.
class CRecorder : public IChannelCtrlListener
{
public:
    void ChannelCtrlGainChange (CChannelCtrl* pCtrl, float fGain) override
    {
        m_aGains.push_back ({ pCtrl, fGain, juce::Time::getMillisecondCounter() });
    }
    void ChannelCtrlPhantomChange (CChannelCtrl* pCtrl, bool bOn) override
    {
        // The on/off state travels in fGain as 1 or 0.
        m_aPhantoms.push_back ({ pCtrl, bOn ? 1.0f : 0.0f, juce::Time::getMillisecondCounter() });
    }
    std::vector<REPORT> m_aGains, m_aPhantoms;

    // An empty result means the control never reported; more than one entry means it reported
    // repeatedly.
    std::vector<float> GainsOf (CChannelCtrl* p) const
    {
        std::vector<float> v;
        for (auto const& r : m_aGains)
            if (r.pCtrl == p)
                v.push_back (r.fGain);
        return v;
    }
};

// The linked switch is static and so common to every control in the process, while controls and
// recorder belong to one test.
class LinkingTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Resetting the switch matters as much as dropping the controls: left on, it would link
        // the controls of whichever test runs next.
        m_apCtrls.clear();
        CChannelCtrl::SetLinkedCtrls (false);
    }

    // Controls laid out as a device panel lays them out, range 0 to 50. The controls
    // listed in anUnknown keep their value but lose it, as those of a box that fell silent.
    void Make (std::vector<float> const& gains, std::vector<int> const& anUnknown = {}, float fMax = 50.0f)
    {
        for (size_t i = 0; i < gains.size(); ++i)
        {
            // The cast binds before the remainder, so channels run 0, 1, 0, 1: four gains stand
            // for two boxes of two inputs.
            auto p = std::make_unique<CChannelCtrl> ("Ch", (int) i % 2, 0.0f, fMax, &m_Recorder);
            // The value has to be set before it is marked unknown, so that the slider still holds
            // it. With gains 10, 20, 50 and control 2 unknown, slider 2 stays at 50.
            p->SetGain (gains[i]);
            if (std::find (anUnknown.begin(), anUnknown.end(), (int) i) != anUnknown.end())
                p->SetGainUnknown();
            p->setSize (60, 195);
            m_apCtrls.push_back (std::move (p));
        }
    }

    std::vector<float> Sliders() const
    {
        std::vector<float> v;
        for (auto const& p : m_apCtrls)
            v.push_back ((float) p->GetSlider()->getValue());
        return v;
    }

    // The user moves a slider (as a drag or the value box would).
    void Move (int i, float fValue) { m_apCtrls[(size_t) i]->GetSlider()->setValue (fValue, juce::sendNotificationSync); }

    // A running timer is the sign of a gain report still waiting to go out.
    bool NonePending() const
    {
        for (auto const& p : m_apCtrls)
            if (p->isTimerRunning())
                return false;
        return true;
    }

    // Waits until every pending report went out (a control reports as its timer
    // stops), then watches a short quiet window in which nothing more may come.
    bool Settle()
    {
        if (! testutil::PumpUntil ([this] { return NonePending(); }))
            return false;
        // The counts are taken only after the timers stopped, so the reports just delivered are
        // not mistaken for late ones. One more report, or a timer starting again, within the 300
        // ms makes the result false.
        const auto nGains = m_Recorder.m_aGains.size();
        const auto nPhantoms = m_Recorder.m_aPhantoms.size();
        return testutil::PumpWhile ([&] {
            return NonePending() && m_Recorder.m_aGains.size() == nGains && m_Recorder.m_aPhantoms.size() == nPhantoms;
        }, 300);
    }

    // Declared before the controls and so destroyed after them: they hold a pointer to it.
    CRecorder m_Recorder;
    std::vector<std::unique_ptr<CChannelCtrl>> m_apCtrls;
};
}

// Each row sets up fresh controls, moves one slider, and checks first the positions and then the
// reports.
TEST_F (LinkingTest, LinkedMovesAndPullBack)
{
    struct CASE
    {
        const char* what;
        bool bLinked;
        std::vector<float> before;
        int nMover;
        float fTo;
        std::vector<float> after;
        // Controls whose gain is unknown: they neither move nor hold the others back.
        std::vector<int> unknown = {};
    };
    // The step is cut for all alike when one control would leave the range. From 40 and 48, moving
    // the first to 45 is +5, which would put the second at 53; 3 too many, so both end 3 lower, at
    // 42 and 50. From 3 and 10, moving the second to 0 is -10, which would put the first at -7, so
    // both end 7 higher, at 0 and 7.
    const CASE cases[] = {
        { "off moves one", false, { 10, 20 }, 0, 15, { 15, 20 } },
        { "on moves all by the same steps", true, { 10, 20 }, 0, 15, { 15, 25 } },
        { "on, down", true, { 10, 20 }, 1, 12, { 2, 12 } },
        { "pulled back at the top", true, { 40, 48 }, 0, 45, { 42, 50 } },
        { "pulled back at the bottom", true, { 3, 10 }, 1, 0, { 0, 7 } },
        { "one at the maximum pins all", true, { 10, 50 }, 0, 15, { 10, 50 } },
        { "two boxes, four channels", true, { 10, 20, 30, 5 }, 2, 33, { 13, 23, 33, 8 } },
        // A box that never answered sits at the bottom; one that went quiet keeps its last value.
        { "down past a silent box at the bottom", true, { 10, 20, 0 }, 1, 12, { 2, 12, 0 }, { 2 } },
        { "up past a silent box at the top", true, { 10, 20, 50 }, 0, 15, { 15, 25, 50 }, { 2 } },
        { "down past a silent box lower than the step", true, { 30, 40, 3, 4 }, 0, 20, { 20, 30, 3, 4 }, { 2, 3 } },
        { "the known ones still pull back", true, { 4, 20, 0 }, 1, 10, { 0, 16, 0 }, { 2 } },
    };
    for (auto const& tc : cases)
    {
        // Make appends, so the old controls must go first. The old reports go too, since a new
        // control may get the address of a destroyed one and GainsOf would count them as its own.
        m_apCtrls.clear();
        m_Recorder.m_aGains.clear();
        CChannelCtrl::SetLinkedCtrls (tc.bLinked);
        Make (tc.before, tc.unknown);
        Move (tc.nMover, tc.fTo);
        // Checked before any message is pumped: the linked sliders have to follow inside the move
        // itself.
        EXPECT_EQ (Sliders(), tc.after) << tc.what;
        for (int i : tc.unknown)
            EXPECT_FALSE (m_apCtrls[(size_t) i]->IsGainKnown()) << tc.what << ", control " << i;

        ASSERT_TRUE (Settle()) << tc.what;
        // Every control that moved reports its own value once; the mover always reports.
        for (size_t i = 0; i < tc.before.size(); ++i)
        {
            auto const gains = m_Recorder.GainsOf (m_apCtrls[i].get());
            // The mover counts even when it was pulled back to where it began: with 10 and 50,
            // moving the first to 15 ends at 10 again, and that 10 is still reported.
            const bool bMoved = (int) i == tc.nMover || tc.after[i] != tc.before[i];
            if (bMoved)
                EXPECT_EQ (gains, std::vector<float> { tc.after[i] }) << tc.what << ", control " << i;
            else
                EXPECT_TRUE (gains.empty()) << tc.what << ", control " << i;
        }
    }
}

// Values set by the program, unlike those set through the slider, neither carry linked controls
// along nor produce reports.
TEST_F (LinkingTest, SwitchingOnAndSettingValuesMoveNothing)
{
    Make ({ 10, 20, 30 });
    CChannelCtrl::SetLinkedCtrls (true);
    EXPECT_TRUE (CChannelCtrl::GetLinkedCtrls());
    EXPECT_EQ (Sliders(), (std::vector<float> { 10, 20, 30 }));

    m_apCtrls[0]->SetGain (5);
    m_apCtrls[1]->SetPhantom (true);
    EXPECT_EQ (Sliders(), (std::vector<float> { 5, 20, 30 }));
    EXPECT_TRUE (m_apCtrls[1]->GetPhantom());
    EXPECT_TRUE (Settle());
    EXPECT_TRUE (m_Recorder.m_aGains.empty());
    EXPECT_TRUE (m_Recorder.m_aPhantoms.empty());

    CChannelCtrl::SetLinkedCtrls (false);
    EXPECT_FALSE (CChannelCtrl::GetLinkedCtrls());
}

TEST_F (LinkingTest, PhantomReportsAtOnceAndIsNeverLinked)
{
    CChannelCtrl::SetLinkedCtrls (true);
    Make ({ 10, 20 });
    m_apCtrls[0]->GetPhantomToggle()->setToggleState (true, juce::sendNotificationSync);
    // Nothing has been pumped since the click, so a report sent by a timer could not be here yet.
    ASSERT_EQ (m_Recorder.m_aPhantoms.size(), 1u) << "reported inside the click, no delay";
    EXPECT_EQ (m_Recorder.m_aPhantoms[0].pCtrl, m_apCtrls[0].get());
    EXPECT_EQ (m_Recorder.m_aPhantoms[0].fGain, 1.0f);
    EXPECT_FALSE (m_apCtrls[1]->GetPhantom());
    EXPECT_TRUE (Settle());
    EXPECT_TRUE (m_Recorder.m_aGains.empty());
}

TEST_F (LinkingTest, BurstGivesOneReportWithTheLatestValue)
{
    Make ({ 10 });
    // Taken before the first move, so the 200 ms checked below run from the start of the burst,
    // not from its last value.
    const auto nStart = juce::Time::getMillisecondCounter();
    Move (0, 11);
    Move (0, 12);
    // Lets timers and messages run in mid-burst, while the first report is still held back; the 17
    // must replace the 12.
    testutil::Pump (50);
    Move (0, 17);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! m_Recorder.m_aGains.empty(); }));
    EXPECT_TRUE (Settle());
    ASSERT_EQ (m_Recorder.m_aGains.size(), 1u);
    EXPECT_EQ (m_Recorder.m_aGains[0].fGain, 17.0f);
    EXPECT_GE (m_Recorder.m_aGains[0].nAt - nStart, 200u);
}

TEST_F (LinkingTest, LongDragReportsRegularlyAndEndsWithTheFinalValue)
{
    Make ({ 0 });
    const auto nStart = juce::Time::getMillisecondCounter();
    float fValue = 0;
    while (juce::Time::getMillisecondCounter() - nStart < 1000)
    {
        // Runs 1 to 50, then 0 and up again, so that every move changes the value; a slider set to
        // the value it already has notifies nobody.
        fValue = fValue >= 50 ? 0 : fValue + 1;
        Move (0, fValue);
        testutil::Pump (10);
    }
    const auto nDragEnd = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (Settle());
    // One report per ~216 ms window while the drag goes on, however slowly a loaded
    // machine runs the timers, plus the final one.
    size_t nDuringDrag = 0;
    for (auto const& r : m_Recorder.m_aGains)
        nDuringDrag += r.nAt <= nDragEnd ? 1 : 0;
    EXPECT_GE (nDuringDrag, 2u);
    // The limit grows with the time the drag really took: 1000 ms allow 1000 / 200 + 2 = 7
    // reports, a drag stretched to 1400 ms allows 9.
    EXPECT_LE (m_Recorder.m_aGains.size(), (size_t) ((nDragEnd - nStart) / 200 + 2));
    ASSERT_FALSE (m_Recorder.m_aGains.empty());
    EXPECT_EQ (m_Recorder.m_aGains.back().fGain, fValue);
    // Starts at the second report, as each is compared with the one before it.
    for (size_t i = 1; i < m_Recorder.m_aGains.size(); ++i)
        EXPECT_GE (m_Recorder.m_aGains[i].nAt - m_Recorder.m_aGains[i - 1].nAt, 200u);
}

TEST_F (LinkingTest, WithoutListenerNothingIsReportedAndNothingBreaks)
{
    CChannelCtrl ctrl ("Ch 1", 0, 0.0f, 50.0f, nullptr);
    ctrl.setSize (60, 195);
    ctrl.GetSlider()->setValue (7, juce::sendNotificationSync);
    // Waiting for the timer to stop takes the control past the moment of reporting, where there is
    // no listener to call.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ! ctrl.isTimerRunning(); }));
    EXPECT_EQ (ctrl.GetGain(), 7.0f);
}

// The bounds are relative to the control and hold for the 60 by 195 size that Make gives it.
TEST_F (LinkingTest, LayoutOfTheControl)
{
    Make ({ 3 });
    auto& c = *m_apCtrls[0];
    EXPECT_EQ (c.GetSlider()->getBounds(), juce::Rectangle<int> (0, 20, 60, 165));
    EXPECT_EQ (c.GetSlider()->getName(), "SpnGain");
    EXPECT_EQ (c.GetSlider()->getInterval(), 1.0);
    EXPECT_EQ (c.GetSlider()->getTextBoxPosition(), juce::Slider::TextBoxAbove);
    EXPECT_EQ (c.GetSlider()->getValue(), 3.0);
    EXPECT_EQ (c.GetPhantomToggle()->getBounds(), juce::Rectangle<int> (12, 175, 60, 21));
    EXPECT_EQ (c.GetPhantomToggle()->getButtonText(), "48V");
    EXPECT_EQ (c.GetPhantomToggle()->getName(), "ChkPhantom");
    // Without this flag the test would pass if no child label carried the text, as the check in
    // the loop would never run.
    bool bLabel = false;
    // Only direct children are visited, so labels inside the slider, such as its value box, are
    // not considered.
    for (auto* pChild : c.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (pChild); l != nullptr && l->getText() == "Ch")
        {
            bLabel = true;
            EXPECT_EQ (l->getBounds(), juce::Rectangle<int> (0, 0, 60, 20));
        }
    EXPECT_TRUE (bLabel);
}
