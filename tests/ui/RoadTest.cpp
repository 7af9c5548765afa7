// SPDX-License-Identifier: GPL-3.0-or-later
// The window's changes on their one road: the history (undo, redo, steps), the show
// lock and the question before 48V goes on, with simulated boxes behind real panels.
#include "ui/AppComponent.h"
#include "ui/ChannelCtrl.h"
#include "ui/ChannelWidgets.h"
#include "ui/Announcer.h"
#include "ui/commands/CommandIds.h"
#include "app/AppWindow.h"
#include "app/AppCmdMgr.h"
#include "inputs/InputStore.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include "Pixels.h"
#include <gtest/gtest.h>

namespace
{
using KP = juce::KeyPress;

// Two simulated boxes stand behind a real window: "A1" with gains 10 and 20, and "B1" with gains
// 30 and 40. Panels and channels count from 0 here, while the road, the store and the spoken names
// count inputs from 1, so Ctrl (0, 1) is input 2 of "A1".
class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both files go before the window opens. A lock or a "48V locked off" mark saved by an
        // earlier test would otherwise be read at start-up and refuse the changes the next test
        // makes. The linking flag is static, so it needs the same reset.
        CAppWindow::GetSettingsFile().deleteFile();
        CInputStore::DefaultFolder().getChildFile (CInputStore::FILENAME).deleteFile();
        CChannelCtrl::SetLinkedCtrls (false);
        CAnnouncer::SetObserver ([this] (juce::String const& s) { m_aSaid.add (s); });
        // These numbers are the starting point of every gain check below. The tests also take
        // panel 0 for Box A and panel 1 for Box B.
        m_pA = m_Boxes.Add ("Box A", "A1", 10, 20);
        m_pB = m_Boxes.Add ("Box B", "B1", 30, 40);
        OpenWindow();
    }

    // Runs from SetUp() and again when a test restarts the window. It deletes no files, so
    // whatever the last window saved is still there for the new one.
    void OpenWindow()
    {
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
        m_pMain = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        ASSERT_NE (m_pMain, nullptr);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 2; }, 5000));
        // A device count of 2 does not yet mean usable controls. Each panel must also exist and
        // have no request outstanding, or a test could act on a control before the box's values
        // have arrived.
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            for (int i = 0; i < 2; ++i)
                if (m_pMain->GetDevicePanel (i) == nullptr || m_pMain->GetDevicePanel (i)->IsWaitingForTheBox())
                    return false;
            return true;
        }, 5000));
        // Key(), Mouse() and Wheel() hand their events to the peer, so it has to exist before a
        // test body runs.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pWindow->getPeer() != nullptr; }, 5000));
        // The steps are grouped by this clock, not the wall's.
        m_pMain->GetRoad().SetClock ([this] { return m_nNow; });
    }

    // The observer captures this fixture, so it is taken off before anything else. The window goes
    // before the command manager is reset, the same order the restart test uses.
    void TearDown() override
    {
        CAnnouncer::SetObserver (nullptr);
        m_pWindow.reset();
        CChannelCtrl::SetLinkedCtrls (false);
        CAppCmdMgr::ResetForTesting();
    }

    // Gives null when there is no such panel. The tests use the result directly, relying on
    // OpenWindow() having waited for both panels.
    CChannelCtrl* Ctrl (int nPanel, int nChannel) const
    {
        auto* pPanel = m_pMain->GetDevicePanel (nPanel);
        return pPanel != nullptr ? pPanel->GetChannelCtrl (nChannel) : nullptr;
    }
    // Calls perform() on the main component directly, without a menu or shortcut. The test fails
    // if the command is not handled; a command that is handled but refuses its work still passes
    // here.
    void Command (int nId) { ASSERT_TRUE (m_pMain->perform (juce::ApplicationCommandTarget::InvocationInfo (nId))); }
    // The peer passes a key press to whichever component has the focus, so the focus is moved
    // first.
    void Key (juce::Component* pOn, int nCode)
    {
        pOn->grabKeyboardFocus();
        m_pWindow->getPeer()->handleKeyPress (KP (nCode, juce::ModifierKeys(), 0));
    }
    // bDown is the state of the left button during the event, not a click. True after false is a
    // press, true after true is a drag, and false after true is a release. The point is relative
    // to pOn and is converted to the window's coordinates.
    void Mouse (juce::Component* pOn, juce::Point<int> pt, bool bDown)
    {
        // Time stamps grow by a second per event, so two presses in a row are too far apart to
        // pass for a double click.
        m_nMouseTime += 1000;
        const auto pos = m_pWindow->getLocalPoint (pOn, pt).toFloat();
        m_pWindow->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos,
                                                bDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                                juce::MouseInputSource::defaultPressure,
                                                juce::MouseInputSource::defaultOrientation, m_nMouseTime);
    }
    void Wheel (juce::Component* pOn)
    {
        // One upward notch: no sideways movement, not reversed, not smooth, not inertial.
        juce::MouseWheelDetails wheel { 0.0f, 1.0f, false, false, false };
        m_nMouseTime += 1000;
        m_pWindow->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                                m_pWindow->getLocalPoint (pOn, pOn->getLocalBounds().getCentre()).toFloat(),
                                                m_nMouseTime, wheel);
    }
    // The middle of the slider's width at the height of its current value, so a press there grabs
    // the thumb where it stands. The slider is vertical: a smaller y means a higher gain.
    juce::Point<int> Thumb (juce::Slider* pSlider) const
    {
        return { pSlider->getWidth() / 2, juce::roundToInt (pSlider->getPositionOfValue (pSlider->getValue())) };
    }
    // Reads the box itself, not the slider, and waits up to five seconds for it. Both inputs must
    // match at the same moment, so a change that spills over to the neighbouring input fails as
    // well.
    static bool Gains (SIMBOXREF const& pBox, int n0, int n1)
    {
        return testutil::PumpUntil ([&] { return pBox->m_State.anGain[0] == n0 && pBox->m_State.anGain[1] == n1; }, 5000);
    }
    // No gain or 48V write reached the box since its journal was cleared.
    static int Writes (SIMBOXREF const& pBox)
    {
        // The journal also holds entries without bSet; they are left out of the count.
        int n = 0;
        for (auto const& r : pBox->Journal())
            n += r.bSet ? 1 : 0;
        return n;
    }
    juce::Component* Question() const
    {
        // Panel indexes have no gaps, so the first null ends the walk. Null as the result means
        // that no panel has a question open.
        for (int i = 0; m_pMain->GetDevicePanel (i) != nullptr; ++i)
            if (auto* p = m_pMain->GetDevicePanel (i)->GetPhantomQuestion())
                return p;
        return nullptr;
    }
    juce::Button* Button (juce::Component* pIn, juce::String const& strText) const
    {
        // Looks at direct children and compares the whole text; null if nothing matches.
        for (auto* pChild : pIn->getChildren())
            if (auto* pButton = dynamic_cast<juce::Button*> (pChild); pButton != nullptr && pButton->getButtonText() == strText)
                return pButton;
        return nullptr;
    }

    CSimBoxes m_Boxes;
    SIMBOXREF m_pA, m_pB;
    std::unique_ptr<CAppWindow> m_pWindow;
    CAppComponent* m_pMain = nullptr;
    // The road's clock in milliseconds. It stands still unless a test moves it, so a slow machine
    // cannot split or merge steps. The mouse time below is separate and does not touch the
    // grouping.
    juce::uint32 m_nNow = 100000;
    juce::int64 m_nMouseTime = 0;
    // Collects every announcement since the window opened. Tests clear it before an action when
    // the text must come from that action.
    juce::StringArray m_aSaid;
};

// A drag that the box takes in several writes is one step, however long it is held;
// undo and redo write the box.
TEST_F (RoadTest, DragIsOneStepAndUndoRedoReachTheBox)
{
    auto* pSlider = Ctrl (0, 0)->GetSlider();
    const auto pt = Thumb (pSlider);
    // A move with no button down comes first, so the pointer is already over the slider when the
    // press arrives.
    Mouse (pSlider, pt, false);
    Mouse (pSlider, pt, true);
    const int anDy[] = { -10, -20, -30 };
    int nLast = 10;
    for (int nDy : anDy)
    {
        Mouse (pSlider, pt + juce::Point<int> (0, nDy), true);
        // How much gain ten pixels make depends on the slider's height, so the expected value is
        // read back from the slider rather than fixed.
        const int nWant = juce::roundToInt (pSlider->getValue());
        // Each part must really raise the gain. Without this the box might see one write, and a
        // single undo step would prove nothing.
        ASSERT_GT (nWant, nLast);
        ASSERT_TRUE (Gains (m_pA, nWant, 20)) << "the box takes each part of the drag";
        nLast = nWant;
        m_nNow += 10000;   // held far longer than the grouping time: still the same drag
    }
    Mouse (pSlider, pt + juce::Point<int> (0, -30), false);
    auto& road = m_pMain->GetRoad();
    EXPECT_EQ (road.GetUndoSteps(), 1);
    EXPECT_EQ (road.GetUndoName(), "Undo Gain Change (Box A, input 1)");

    m_pA->ClearJournal();
    Command (CMDUNDO);
    EXPECT_TRUE (Gains (m_pA, 10, 20)) << "undo puts the gain from before the drag back on the box";
    EXPECT_EQ (pSlider->getValue(), 10.0);
    EXPECT_EQ (road.GetRedoName(), "Redo Gain Change (Box A, input 1)");
    Command (CMDREDO);
    EXPECT_TRUE (Gains (m_pA, nLast, 20));
    EXPECT_EQ (pSlider->getValue(), (double) nLast);
    EXPECT_FALSE (road.CanRedo());
}

// Key presses: a held key (repeats within the grouping time) is one step, presses
// further apart are a step each.
TEST_F (RoadTest, KeysApartAreStepsHeldKeyIsOne)
{
    auto* pSlider = Ctrl (1, 1)->GetSlider();
    auto& road = m_pMain->GetRoad();
    for (int i = 0; i < 3; ++i)
    {
        Key (pSlider, KP::upKey);
        ASSERT_TRUE (Gains (m_pB, 30, 41 + i));
        // The three presses fall at 0, a third and two thirds of GROUPMS, so they belong together:
        // 40 goes to 43 in one step.
        m_nNow += CChangeRoad::GROUPMS / 3;
    }
    EXPECT_EQ (road.GetUndoSteps(), 1) << "a held key";
    // Together with the third added after the last press, the gap is now longer than GROUPMS, so
    // the next press opens a second step. Undo then goes from 44 to 43, and from there straight to
    // 40.
    m_nNow += CChangeRoad::GROUPMS + 1;
    Key (pSlider, KP::upKey);
    ASSERT_TRUE (Gains (m_pB, 30, 44));
    EXPECT_EQ (road.GetUndoSteps(), 2);
    Command (CMDUNDO);
    EXPECT_TRUE (Gains (m_pB, 30, 43));
    Command (CMDUNDO);
    EXPECT_TRUE (Gains (m_pB, 30, 40));
    EXPECT_FALSE (road.CanUndo());
}

// A linked move is one step; its undo sets every input back exactly, without linking.
TEST_F (RoadTest, LinkedMoveUndonePutsEveryInputBack)
{
    // Page up adds 5 to all four inputs: 10, 20, 30, 40 become 15, 25, 35, 45. Linking stays on
    // during the undo, so if the undo were itself linked, each restored input would drag the
    // others along and the old values would not come back.
    CChannelCtrl::SetLinkedCtrls (true);
    Key (Ctrl (0, 0)->GetSlider(), KP::pageUpKey);
    ASSERT_TRUE (Gains (m_pA, 15, 25));
    ASSERT_TRUE (Gains (m_pB, 35, 45));
    auto& road = m_pMain->GetRoad();
    EXPECT_EQ (road.GetUndoSteps(), 1);
    EXPECT_EQ (road.GetUndoName(), "Undo Linked Gain Change");
    Command (CMDUNDO);
    EXPECT_TRUE (Gains (m_pA, 10, 20));
    EXPECT_TRUE (Gains (m_pB, 30, 40));
    EXPECT_EQ (Ctrl (1, 1)->GetSlider()->getValue(), 40.0);
}

// A step whose box is gone is skipped and said so; the one before it is undone.
TEST_F (RoadTest, StepOfAGoneBoxIsSkippedAndSaid)
{
    Key (Ctrl (0, 1)->GetSlider(), KP::upKey);
    ASSERT_TRUE (Gains (m_pA, 10, 21));
    // Moves the clock on so that time cannot join the two presses. The history then holds Box A,
    // input 2 (20 to 21), and on top of it Box B, input 1 (30 to 31).
    m_nNow += 10000;
    Key (Ctrl (1, 0)->GetSlider(), KP::upKey);
    ASSERT_TRUE (Gains (m_pB, 31, 40));
    m_Boxes.m_Bus.RemoveBox (m_pB);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 1; }, 5000));
    m_aSaid.clear();
    // One command does both: it passes over the step of Box B and takes Box A back from 21 to 20.
    Command (CMDUNDO);
    EXPECT_TRUE (Gains (m_pA, 10, 20)) << "the step before the gone box's is undone";
    EXPECT_TRUE (m_aSaid.joinIntoString ("|").contains ("\"Box B\" is gone")) << m_aSaid.joinIntoString ("|");
}

// The history keeps at least 100 steps.
TEST_F (RoadTest, HistoryKeepsAHundredSteps)
{
    // The clock does not move during the loop, yet at least 100 steps must remain, so these calls
    // are not merged the way a held key is. The gain alternates between 10 and 11 to make each
    // call differ from the one before.
    auto& road = m_pMain->GetRoad();
    juce::String strWhy;
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE (road.SetStep ("A1", 1, 10 + (i % 2), CChangeRoad::SOURCE::REMOTE, strWhy)) << strWhy;
    EXPECT_GE (road.GetUndoSteps(), 100);
    EXPECT_LE (road.GetUndoSteps(), CChangeRoad::HISTORYSTEPS);
}

// Locked: mouse, wheel and keys change no gain and no 48V; a change by another program
// is still shown; the banner and the screen reader say so.
TEST_F (RoadTest, LockRefusesMouseWheelAndKeysAndShowsOtherPrograms)
{
    // The command is a toggle: the same one unlocks further down.
    Command (CMDLOCKCONTROLS);
    ASSERT_TRUE (m_pMain->GetControlsLocked());
    ASSERT_NE (m_pMain->GetLockBanner(), nullptr);
    EXPECT_TRUE (m_pMain->GetLockBanner()->isVisible());
    EXPECT_EQ (m_pMain->GetLockBanner()->getTitle(), "Controls locked (Ctrl+L to unlock)");
    EXPECT_TRUE (m_aSaid.contains ("Controls locked (Ctrl+L to unlock)"));

    m_pA->ClearJournal();
    auto* pSlider = Ctrl (0, 0)->GetSlider();
    auto* pToggle = Ctrl (0, 0)->GetPhantomToggle();
    struct CASE { const char* pWhat; std::function<void()> fn; };
    const CASE aCases[] = {
        { "drag", [&] { const auto pt = Thumb (pSlider); Mouse (pSlider, pt, true); Mouse (pSlider, pt + juce::Point<int> (0, -40), true); Mouse (pSlider, pt + juce::Point<int> (0, -40), false); } },
        { "wheel", [&] { Wheel (pSlider); } },
        { "up key", [&] { Key (pSlider, KP::upKey); } },
        { "end key", [&] { Key (pSlider, KP::endKey); } },
        { "click on 48V", [&] { const auto pt = pToggle->getLocalBounds().getCentre(); Mouse (pToggle, pt, true); Mouse (pToggle, pt, false); } },
        { "space on 48V", [&] { Key (pToggle, KP::spaceKey); } },
    };
    // All cases share one window without a reset, so anything a case leaves behind also shows in
    // the checks of the next.
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        tc.fn();
        // Refused where it came in: nothing moved, nothing waits to go to the box.
        EXPECT_EQ (pSlider->getValue(), 10.0);
        // The journal is read without waiting, so a write still on its way would not be counted.
        // These two checks cover that gap.
        EXPECT_FALSE (Ctrl (0, 0)->IsChangePending());
        EXPECT_FALSE (m_pMain->GetDevicePanel (0)->IsWaitingForTheBox());
        EXPECT_FALSE (pToggle->getToggleState());
        EXPECT_EQ (Question(), nullptr);
        EXPECT_EQ (Writes (m_pA), 0);
    }
    EXPECT_FALSE (m_pMain->GetRoad().CanUndo());

    // Another program (pellixctl) changes the box: shown as ever.
    m_pA->m_State.anGain[0] = 33;
    EXPECT_TRUE (testutil::PumpUntil ([&] { return pSlider->getValue() == 33.0; }, 5000));

    // The slider stands at 33 from the other program's change, so one key press must give 34.
    Command (CMDLOCKCONTROLS);
    EXPECT_FALSE (m_pMain->GetLockBanner()->isVisible());
    Key (pSlider, KP::upKey);
    EXPECT_TRUE (Gains (m_pA, 34, 20)) << "unlocked, the keys act again";
}

// The lock is remembered by the window's settings and shown at start-up.
TEST_F (RoadTest, LockSurvivesARestart)
{
    Command (CMDLOCKCONTROLS);
    // Close, reset, open stands for a restart. SetUp() does not run again, so the settings file
    // survives.
    m_pWindow.reset();
    CAppCmdMgr::ResetForTesting();
    OpenWindow();
    EXPECT_TRUE (m_pMain->GetControlsLocked());
    EXPECT_TRUE (m_pMain->GetLockBanner()->isVisible());
    // The second round shows that unlocking is remembered too, not just locking.
    Command (CMDLOCKCONTROLS);
    m_pWindow.reset();
    CAppCmdMgr::ResetForTesting();
    OpenWindow();
    EXPECT_FALSE (m_pMain->GetControlsLocked());
}

// Switching 48V on asks, naming box and input; only Yes switches it on.
TEST_F (RoadTest, PhantomQuestion)
{
    // "Yes" has to be the last case: the others need 48V off at their start, since Space on a
    // toggle that is on would not ask to switch it on.
    struct CASE { const char* pWhat; std::function<void (juce::Component*)> answer; bool bOn; };
    const CASE aCases[] = {
        { "No", [&] (juce::Component* q) { Button (q, "No")->triggerClick(); }, false },
        { "Escape", [&] (juce::Component* q) { q->getPeer()->handleKeyPress (KP (KP::escapeKey)); }, false },
        { "Return", [&] (juce::Component* q) { q->getPeer()->handleKeyPress (KP (KP::returnKey)); }, false },
        { "a stray Space", [&] (juce::Component* q) { q->getPeer()->handleKeyPress (KP (KP::spaceKey, juce::ModifierKeys(), ' ')); }, false },
        { "Yes", [&] (juce::Component* q) { Button (q, "Yes")->triggerClick(); }, true },
    };
    auto* pToggle = Ctrl (1, 1)->GetPhantomToggle();
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        m_pB->ClearJournal();
        Key (pToggle, KP::spaceKey);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return Question() != nullptr; }, 5000)) << "Space on the toggle opens the question";
        auto* pQuestion = Question();
        auto* pAlert = dynamic_cast<juce::AlertWindow*> (pQuestion);
        ASSERT_NE (pAlert, nullptr);
        EXPECT_TRUE (pAlert->getDescription().endsWith ("Switch 48V on for \"Box B\", input 2?")) << pAlert->getDescription();
        EXPECT_FALSE (pToggle->getToggleState()) << "off while the question is open";
        // A bare display hands the new window the focus only as a window manager would.
        testutil::HandOverDisplayFocus (pQuestion->getPeer()->getNativeHandle());
        // Return and Space act on the focused button, so the answer is sent after "No" has the
        // focus. That is why both keys refuse.
        EXPECT_TRUE (testutil::PumpUntil ([&] { return Button (pQuestion, "No")->hasKeyboardFocus (false); }, 5000)) << "No is the default";
        tc.answer (pQuestion);
        juce::Component::SafePointer<juce::Component> pGone (pQuestion);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return pGone == nullptr; }, 5000));
        if (tc.bOn)
            EXPECT_TRUE (testutil::PumpUntil ([&] { return m_pB->m_State.abPhantom[1] && pToggle->getToggleState(); }, 5000));
        else
        {
            // Checked at once, without waiting: a request under way would show here before any
            // write reached the journal.
            EXPECT_FALSE (m_pMain->GetDevicePanel (1)->IsWaitingForTheBox()) << "nothing was asked of the box";
            EXPECT_FALSE (pToggle->getToggleState());
            EXPECT_EQ (Writes (m_pB), 0);
        }
    }
    EXPECT_EQ (m_pMain->GetRoad().GetUndoName(), "Undo 48V Change (Box B, input 2)");
    // Going off needs no answer: the undo reaches the box without a question.
    Command (CMDUNDO);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ! m_pB->m_State.abPhantom[1]; }, 5000));

    // Redo is one key too: it says why and leaves 48V off.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! m_pMain->GetDevicePanel (1)->IsWaitingForTheBox(); }, 5000));
    m_pB->ClearJournal();
    m_aSaid.clear();
    EXPECT_EQ (m_pMain->GetRoad().GetRedoName(), "Redo 48V Change (Box B, input 2)");
    // The command counts as handled although it is refused; the reason comes as an announcement.
    Command (CMDREDO);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_aSaid.joinIntoString ("|").contains ("48V goes on only from its toggle"); }, 5000))
        << m_aSaid.joinIntoString ("|");
    EXPECT_FALSE (m_pMain->GetDevicePanel (1)->IsWaitingForTheBox()) << "nothing was asked of the box";
    EXPECT_EQ (Writes (m_pB), 0);
    EXPECT_FALSE (m_pB->m_State.abPhantom[1]);
    EXPECT_FALSE (pToggle->getToggleState());
}

// "48V locked off", set by another program (pellixctl) in the shared file, shows within a
// scan; the window's toggle then refuses with the reason, and so does the road.
TEST_F (RoadTest, PhantomLockedOffByAnotherProgram)
{
    // A second store on the same folder plays the other program; the two share nothing but the
    // file.
    CInputStore other (CInputStore::DefaultFolder(), CInputStore::WAITING::BRIEFLY);
    juce::String strWhy;
    ASSERT_TRUE (other.SetPhantomLockedOff ("A1", 2, true, strWhy)) << strWhy;
    auto* pCtrl = Ctrl (0, 1);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pCtrl->IsPhantomLockedOff(); }, 5000));
    EXPECT_EQ (pCtrl->GetPhantomToggle()->getTooltip(), "48V is locked off for this input");
    // The mark belongs to one input, so its neighbour on the same box stays free.
    EXPECT_FALSE (Ctrl (0, 0)->IsPhantomLockedOff());

    m_pA->ClearJournal();
    m_aSaid.clear();
    Key (pCtrl->GetPhantomToggle(), KP::spaceKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_aSaid.joinIntoString ("|").contains ("48V is locked off for this input"); }, 5000));
    // The refusal comes before the question, so there is nothing to answer.
    EXPECT_EQ (Question(), nullptr);
    EXPECT_FALSE (pCtrl->GetPhantomToggle()->getToggleState());
    // A caller that bypasses the toggle is turned down as well: false, with the reason in strWhy.
    EXPECT_FALSE (m_pMain->GetRoad().Set48V ("A1", 2, true, CChangeRoad::SOURCE::REMOTE, strWhy));
    EXPECT_TRUE (strWhy.contains ("48V is locked off for this input"));
    EXPECT_EQ (Writes (m_pA), 0);

    // Cleared from the window's context menu: the other program reads it.
    ASSERT_TRUE (m_pMain->GetDevicePanel (0)->SetPhantomLockedOff (1, false));
    // The other store is polled on each turn of the wait, so that it picks up what the window
    // wrote.
    EXPECT_TRUE (testutil::PumpUntil ([&] { other.Poll(); return ! other.Get ("A1", 2).bPhantomLockedOff; }, 5000));
}
}

namespace
{
// Listeners hear each change with its source, and again once the box holds it; another
// program's change is heard too, and stays out of the history.
struct CHEARD : CChangeRoad::IListener
{
    // The changes are copied, so they can be checked after the callback has returned.
    std::vector<CChangeRoad::CHANGE> aAsked, aTaken;
    void RoadChange (CChangeRoad::CHANGE const& c) override { aAsked.push_back (c); }
    void RoadTaken (CChangeRoad::CHANGE const& c) override { aTaken.push_back (c); }
    // Looks through everything taken so far, not just the latest, and accepts serial "B1" alone.
    bool Took (CChangeRoad::SOURCE eSource, int nInput, int nValue) const
    {
        for (auto const& c : aTaken)
            if (c.eSource == eSource && c.nInput == nInput && c.nValue == nValue && c.strSerial == "B1")
                return true;
        return false;
    }
};

TEST_F (RoadTest, ListenersHearEverySourceAndOtherProgramsStayOutOfTheHistory)
{
    CHEARD heard;
    auto& road = m_pMain->GetRoad();
    road.AddListener (&heard);
    juce::String strWhy;
    // The serial is passed in lower case while Took() compares with "B1", so the road must find
    // the box regardless of case and report the box's own spelling.
    ASSERT_TRUE (road.SetStep ("b1", 2, 44, CChangeRoad::SOURCE::REMOTE, strWhy)) << strWhy;
    // No waiting here: RoadChange() is heard before SetStep() returns, whereas RoadTaken() follows
    // once the box holds the value.
    ASSERT_FALSE (heard.aAsked.empty());
    EXPECT_EQ (heard.aAsked.back().eSource, CChangeRoad::SOURCE::REMOTE);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return heard.Took (CChangeRoad::SOURCE::REMOTE, 2, 44); }, 5000));
    EXPECT_EQ (m_pB->m_State.anGain[1], 44);
    EXPECT_EQ (road.GetUndoSteps(), 1);

    m_pB->m_State.anGain[0] = 7;
    EXPECT_TRUE (testutil::PumpUntil ([&] { return heard.Took (CChangeRoad::SOURCE::ELSEWHERE, 1, 7); }, 5000));
    EXPECT_EQ (road.GetUndoSteps(), 1) << "another program's change is not the window's to undo";
    // The last change on the box was input 1 going to 7, but the undo takes back the window's own
    // step: input 2 returns from 44 to 40 and the 7 stays.
    Command (CMDUNDO);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return heard.Took (CChangeRoad::SOURCE::UNDO, 2, 40); }, 5000));
    EXPECT_TRUE (Gains (m_pB, 7, 40));

    // Both refusals come back directly as false: 51 is beyond the gain range, and no box has the
    // serial "Z9".
    EXPECT_FALSE (road.SetStep ("B1", 1, 51, CChangeRoad::SOURCE::REMOTE, strWhy));
    EXPECT_TRUE (strWhy.contains ("out of range")) << strWhy;
    EXPECT_FALSE (road.SetStep ("Z9", 1, 5, CChangeRoad::SOURCE::REMOTE, strWhy));
    // The listener is a local and the road lives on until TearDown(), so it is taken off before it
    // goes out of scope.
    road.RemoveListener (&heard);
}
}
