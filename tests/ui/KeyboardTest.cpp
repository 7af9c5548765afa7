// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven from the keyboard only: keys go in through the window's
// peer, the way the display delivers them, and the boxes show what arrived.
#include "ui/AppComponent.h"
#include "ui/ChannelCtrl.h"
#include "ui/FocusOrder.h"
#include "ui/Announcer.h"
#include "ui/look/LookAndFeelIO.h"
#include "app/AppWindow.h"
#include "app/AppCmdMgr.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "DialogDriver.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include "Pixels.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <cmath>
#include <iostream>

namespace
{
using testutil::HandOverDisplayFocus;
using KP = juce::KeyPress;

class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAppWindow::GetSettingsFile().deleteFile();
        CChannelCtrl::SetLinkedCtrls (false);
        m_pA = m_Boxes.Add ("Box A", "A1", 10, 20);
        m_pB = m_Boxes.Add ("Box B", "B1", 30, 40);
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
        m_pMain = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        ASSERT_NE (m_pMain, nullptr);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 2; }, 5000));
        // The boxes tell their gains on their workers: until then the controls are dead.
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            for (int i = 0; i < 2; ++i)
                if (m_pMain->GetDevicePanel (i) == nullptr || m_pMain->GetDevicePanel (i)->IsWaitingForTheBox())
                    return false;
            return true;
        }, 5000));
        // Under a display without a window manager the window may be mapped without
        // the framework ever seeing its focus-in; a later stray focus-in then makes it
        // focus the window itself, away from the control a key put the focus on. Hand
        // the focus over once, as a window manager would, and wait until it arrived.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pWindow->getPeer() != nullptr; }, 5000));
        HandOverDisplayFocus (m_pWindow->getPeer()->getNativeHandle());
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pWindow->getPeer()->isFocused() && Focused() == m_pWindow.get(); }, 5000))
            << "the window never got the keyboard focus";
        m_pA->ClearJournal();
        m_pB->ClearJournal();
    }

    void TearDown() override
    {
        m_pWindow.reset();
        CChannelCtrl::SetLinkedCtrls (false);
        // The window shuts the command manager down: the next test's window needs a new
        // one, or it gets neither the command keys nor Tab.
        CAppCmdMgr::ResetForTesting();
    }

    void Press (KP const& key) { m_pWindow->getPeer()->handleKeyPress (key); }
    void Press (int nCode, int nMods = 0) { Press (KP (nCode, juce::ModifierKeys (nMods), 0)); }
    void Type (char c) { Press (KP (0, juce::ModifierKeys(), (juce::juce_wchar) c)); }

    CChannelCtrl* Ctrl (int nPanel, int nChannel) const
    {
        auto* pPanel = m_pMain->GetDevicePanel (nPanel);
        return pPanel != nullptr ? pPanel->GetChannelCtrl (nChannel) : nullptr;
    }
    juce::Component* Focused() const { return juce::Component::getCurrentlyFocusedComponent(); }

    // Switching 48V on asks first: the answer, by its button.
    bool Answer48V (bool bYes)
    {
        juce::Component* pQuestion = nullptr;
        if (! testutil::PumpUntil ([&] {
                for (int i = 0; m_pMain->GetDevicePanel (i) != nullptr; ++i)
                    if ((pQuestion = m_pMain->GetDevicePanel (i)->GetPhantomQuestion()) != nullptr)
                        return true;
                return false;
            }, 5000))
            return false;
        for (auto* pChild : pQuestion->getChildren())
            if (auto* pButton = dynamic_cast<juce::Button*> (pChild); pButton != nullptr && pButton->getButtonText() == (bYes ? "Yes" : "No"))
                pButton->triggerClick();
        juce::Component::SafePointer<juce::Component> pGone (pQuestion);
        return testutil::PumpUntil ([&] { return pGone == nullptr; }, 5000);
    }

    // Writes of one report id the box accepted (or, with bAccepted false, refused).
    static int Writes (SIMBOXREF const& pBox, int nReport, bool bAccepted = true)
    {
        int n = 0;
        for (auto const& r : pBox->Journal())
            if (r.bSet && r.bAccepted == bAccepted && ! r.aBytes.empty() && r.aBytes[0] == nReport)
                ++n;
        return n;
    }

    static juce::String ValueBoxText (juce::Slider* pSlider)
    {
        for (auto* pChild : pSlider->getChildren())
            if (auto* pBox = dynamic_cast<juce::Label*> (pChild))
                return pBox->getText();
        return "(no value box)";
    }

    // Mouse events through the window's peer, as the display delivers them; a second
    // apart, as a hand makes them (no double clicks).
    void Mouse (juce::Component* pOn, juce::Point<int> pt, bool bDown)
    {
        m_nMouseTime += 1000;
        const auto pos = m_pWindow->getLocalPoint (pOn, pt).toFloat();
        m_pWindow->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos,
                                                bDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                                juce::MouseInputSource::defaultPressure,
                                                juce::MouseInputSource::defaultOrientation, m_nMouseTime);
    }
    // A press, a drag of nDy pixels in steps, a release: on a slider's thumb, or the middle of pOn.
    void Drag (juce::Component* pOn, int nDy)
    {
        juce::Point<int> pt = pOn->getLocalBounds().getCentre();
        if (auto* pSlider = dynamic_cast<juce::Slider*> (pOn))
            pt.y = juce::roundToInt (pSlider->getPositionOfValue (pSlider->getValue()));
        Mouse (pOn, pt, false);
        Mouse (pOn, pt, true);
        for (int i = 1; i <= 4; ++i)
            Mouse (pOn, pt + juce::Point<int> (0, nDy * i / 4), true);
        Mouse (pOn, pt + juce::Point<int> (0, nDy), false);
    }
    void Click (juce::Component* pOn) { Drag (pOn, 0); }

    // Pixels of the focus ring's colour in the normal palette along the control's left edge.
    int RingPixels (juce::Component* pControl) const
    {
        const auto area = m_pWindow->getLocalArea (pControl, juce::Rectangle<int> (0, 0, 4, pControl->getHeight()));
        const auto shot = m_pWindow->createComponentSnapshot (area, true, 1.0f);
        const juce::Colour ring (0xffffc53d);
        int n = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
            {
                const auto c = shot.getPixelAt (x, y);
                n += std::abs (c.getRed() - ring.getRed()) + std::abs (c.getGreen() - ring.getGreen())
                             + std::abs (c.getBlue() - ring.getBlue()) < 30 ? 1 : 0;
            }
        return n;
    }

    void FocusSlider (int nPanel, int nChannel)
    {
        auto* pSlider = Ctrl (nPanel, nChannel)->GetSlider();
        pSlider->grabKeyboardFocus();
        ASSERT_EQ (Focused(), pSlider);
    }

    CSimBoxes m_Boxes;
    SIMBOXREF m_pA;
    SIMBOXREF m_pB;
    std::unique_ptr<CAppWindow> m_pWindow;
    CAppComponent* m_pMain = nullptr;
    juce::int64 m_nMouseTime = juce::Time::currentTimeMillis();
};
}

TEST_F (KeyboardTest, TabWalksPanelsLeftToRightSliderThen48V)
{
    const std::vector<juce::Component*> order = {
        Ctrl (0, 0)->GetSlider(), Ctrl (0, 0)->GetPhantomToggle(), Ctrl (0, 1)->GetSlider(), Ctrl (0, 1)->GetPhantomToggle(),
        Ctrl (1, 0)->GetSlider(), Ctrl (1, 0)->GetPhantomToggle(), Ctrl (1, 1)->GetSlider(), Ctrl (1, 1)->GetPhantomToggle(),
    };
    EXPECT_EQ (CFocusOrder::GetStops (m_pMain), order);

    // From a fresh start nothing inside is focused; the first Tab lands on the first slider.
    ASSERT_FALSE (m_pMain->isParentOf (Focused()));
    for (size_t i = 0; i < order.size(); ++i)
    {
        Press (KP::tabKey);
        ASSERT_EQ (Focused(), order[i]) << "Tab number " << i + 1;
    }
    Press (KP::tabKey);
    EXPECT_EQ (Focused(), order.front()) << "Tab after the last stop wraps round";

    Press (KP::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (Focused(), order.back()) << "Shift+Tab from the first stop wraps back";
    for (size_t i = order.size() - 1; i-- > 0;)
    {
        Press (KP::tabKey, juce::ModifierKeys::shiftModifier);
        ASSERT_EQ (Focused(), order[i]) << "Shift+Tab back to stop " << i;
    }
    EXPECT_EQ (Writes (m_pA, 1) + Writes (m_pB, 1), 0) << "walking never switches phantom power";
}

// After a Tab (the keys on box A's first gain), a touch on another control takes the keys
// there; a click on what is no control takes them from every control. A key never
// changes a control other than the one last touched or tabbed to.
TEST_F (KeyboardTest, KeysActOnTheControlTouchedLast)
{
    enum TARGET { SLIDER, TOGGLE, NAME };
    struct CASE
    {
        char const* pWhat;
        int nPanel, nChannel;
        TARGET eTarget;
        int nDragY;   // pixels, up is negative
        int nKey;
    };
    const CASE aCases[] = {
        { "drag on box B input 2's slider", 1, 1, SLIDER, -20, KP::upKey },
        { "click on box B input 1's slider", 1, 0, SLIDER, 0, KP::upKey },
        { "click on box A input 2's slider", 0, 1, SLIDER, 0, KP::downKey },
        { "click on box B input 1's 48V", 1, 0, TOGGLE, 0, KP::spaceKey },
        { "click on box B's name", 1, 0, NAME, 0, KP::upKey },
    };
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        m_pWindow->grabKeyboardFocus();
        Press (KP::tabKey);
        ASSERT_EQ (Focused(), Ctrl (0, 0)->GetSlider());

        auto* pCtrl = Ctrl (tc.nPanel, tc.nChannel);
        juce::Component* pTarget = tc.eTarget == SLIDER ? (juce::Component*) pCtrl->GetSlider()
                                 : tc.eTarget == TOGGLE ? (juce::Component*) pCtrl->GetPhantomToggle()
                                                        : (juce::Component*) m_pMain->GetDevicePanel (tc.nPanel)->GetNameLabel();
        Drag (pTarget, tc.nDragY);
        if (tc.eTarget == TOGGLE)
        {
            ASSERT_TRUE (Answer48V (true));
        }
        if (tc.eTarget == NAME)
        {
            const auto stops = CFocusOrder::GetStops (m_pMain);
            EXPECT_EQ (std::find (stops.begin(), stops.end(), Focused()), stops.end()) << "a click on a name gave a control the keys";
        }
        else
        {
            EXPECT_EQ (Focused(), pTarget) << "the touched control did not get the keys";
        }
        if (tc.nDragY != 0)
        {
            EXPECT_GT (pCtrl->GetSlider()->getValue(), 40.0) << "the drag did not move the slider";
        }

        // Every control as the touch left it, then the key.
        std::map<juce::Component*, double> before;
        for (auto* pStop : CFocusOrder::GetStops (m_pMain))
            before[pStop] = dynamic_cast<juce::Slider*> (pStop) != nullptr ? static_cast<juce::Slider*> (pStop)->getValue()
                                                                            : (static_cast<juce::Button*> (pStop)->getToggleState() ? 1.0 : 0.0);
        Press (tc.nKey);
        // A toggle's click arrives through the loop (a slider moves at once).
        if (tc.eTarget == TOGGLE)
        {
            EXPECT_TRUE (testutil::PumpUntil ([&] { return pCtrl->GetPhantomToggle()->getToggleState() != (before[pTarget] == 1.0); }, 5000));
        }
        for (auto* pStop : CFocusOrder::GetStops (m_pMain))
        {
            const double dNow = dynamic_cast<juce::Slider*> (pStop) != nullptr ? static_cast<juce::Slider*> (pStop)->getValue()
                                                                                : (static_cast<juce::Button*> (pStop)->getToggleState() ? 1.0 : 0.0);
            const bool bTouched = tc.eTarget != NAME && pStop == pTarget;
            if (bTouched)
                EXPECT_NE (dNow, before[pStop]) << "the key did not act on the touched control";
            else
                EXPECT_EQ (dNow, before[pStop]) << "a key changed a control that was not touched last";
        }
        // The box got what its control shows.
        if (tc.eTarget == SLIDER)
        {
            auto const& pBox = tc.nPanel == 0 ? m_pA : m_pB;
            const int nWant = juce::roundToInt (pCtrl->GetSlider()->getValue());
            EXPECT_TRUE (testutil::PumpUntil ([&] { return pBox->m_State.anGain[tc.nChannel] == nWant; }, 5000));
        }
        // Settle the pending reports before the next case reads the boxes.
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            for (int p = 0; p < 2; ++p)
                for (int c = 0; c < 2; ++c)
                    if (Ctrl (p, c)->IsChangePending())
                        return false;
            return true;
        }, 5000));
        EXPECT_EQ (m_pA->m_State.anGain[0], 10) << "box A's first gain, where Tab put the keys, moved";
    }
}

// A click gives the keys without a ring; an arrow key or Tab shows it, the next click
// hides it again (as browsers' focus-visible).
TEST_F (KeyboardTest, FocusRingShowsOnceTheKeyboardIsUsed)
{
    m_pWindow->SetHighContrast (false);
    auto* pSlider = Ctrl (1, 0)->GetSlider();
    auto* pToggle = Ctrl (1, 0)->GetPhantomToggle();
    ASSERT_EQ (RingPixels (pSlider), 0);

    Click (pSlider);
    ASSERT_EQ (Focused(), pSlider);
    EXPECT_EQ (RingPixels (pSlider), 0) << "a ring after a click";
    Press (KP::upKey);
    EXPECT_GE (RingPixels (pSlider), 40) << "no ring once an arrow key moved the slider";
    Click (pSlider);
    EXPECT_EQ (RingPixels (pSlider), 0) << "the ring stayed after the next click";
    // At the top already: the key changes nothing, yet it is the keyboard at work.
    pSlider->setValue (pSlider->getMaximum(), juce::dontSendNotification);
    Press (KP::upKey);
    EXPECT_GE (RingPixels (pSlider), 40) << "no ring after an arrow key at the end of the range";

    // On already: the click switches it off, with no question in between.
    m_pB->m_State.abPhantom[0] = true;
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pToggle->getToggleState(); }, 5000));
    Click (pToggle);
    ASSERT_EQ (Focused(), pToggle);
    EXPECT_EQ (RingPixels (pSlider) + RingPixels (pToggle), 0);
    Press (KP::tabKey, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ (Focused(), pSlider);
    EXPECT_GE (RingPixels (pSlider), 40) << "no ring after Shift+Tab";
}

TEST_F (KeyboardTest, SliderKeysMoveByStepsAndReachTheBox)
{
    struct CASE { const char* what; int nStart; int nKey; int nExpected; };
    const CASE cases[] = {
        { "Up", 10, KP::upKey, 11 },          { "Right", 10, KP::rightKey, 11 },
        { "Down", 10, KP::downKey, 9 },       { "Left", 10, KP::leftKey, 9 },
        { "Page Up", 10, KP::pageUpKey, 15 }, { "Page Down", 10, KP::pageDownKey, 5 },
        { "Home", 10, KP::homeKey, 0 },       { "End", 10, KP::endKey, 50 },
        { "Page Up near the top", 48, KP::pageUpKey, 50 },
        { "Page Down near the bottom", 2, KP::pageDownKey, 0 },
        { "Up at the top", 50, KP::upKey, 50 },
    };
    for (auto const& tc : cases)
    {
        // Start from a box value the panel shows.
        Ctrl (1, 1)->SetGain ((float) tc.nStart);
        m_pB->m_State.anGain[1] = (std::uint8_t) tc.nStart;
        m_pB->ClearJournal();
        FocusSlider (1, 1);

        Press (tc.nKey);
        EXPECT_EQ (Ctrl (1, 1)->GetSlider()->getValue(), (double) tc.nExpected) << tc.what;
        if (tc.nExpected != tc.nStart)
        {
            EXPECT_TRUE (testutil::PumpUntil ([&] { return m_pB->m_State.anGain[1] == tc.nExpected; }, 5000)) << tc.what;
        }
        EXPECT_EQ (m_pB->m_State.anGain[0], 30) << tc.what << ": the other input is untouched";
    }
}

TEST_F (KeyboardTest, HeldKeyIsPacedLikeADragAndLinkingFollows)
{
    FocusSlider (0, 0);
    // Auto-repeat: many presses before the message loop runs again.
    for (int i = 0; i < 12; ++i)
        Press (KP::upKey);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pA->m_State.anGain[0] == 22; }, 5000));
    testutil::Pump (300);
    EXPECT_EQ (Writes (m_pA, 2), 1) << "one write for the whole burst, with its last value";

    CChannelCtrl::SetLinkedCtrls (true);
    m_pA->ClearJournal();
    // A bare display may have handed the focus back to the window while the loop ran.
    FocusSlider (0, 0);
    Press (KP::pageDownKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] {
        return m_pA->m_State.anGain[0] == 17 && m_pA->m_State.anGain[1] == 15
            && m_pB->m_State.anGain[0] == 25 && m_pB->m_State.anGain[1] == 35;
    }, 5000)) << "every linked input moves by the same five steps";
}

TEST_F (KeyboardTest, SpaceSwitches48VAndReturnNever)
{
    Press (KP::tabKey);
    Press (KP::tabKey);
    auto* pToggle = Ctrl (0, 0)->GetPhantomToggle();
    ASSERT_EQ (Focused(), pToggle);

    // Return first: were it a click, the Space after it would switch phantom power back off.
    Press (KP::returnKey);
    Press (KP::spaceKey);
    ASSERT_TRUE (Answer48V (true));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pA->m_State.abPhantom[0] && pToggle->getToggleState(); }, 5000));
    testutil::Pump (300);
    EXPECT_EQ (Writes (m_pA, 1), 1) << "only Space wrote report 1";
    EXPECT_TRUE (pToggle->getToggleState());
    EXPECT_FALSE (m_pA->m_State.abPhantom[1]);

    // (A bare display may move the focus back to the window while the loop runs.)
    pToggle->grabKeyboardFocus();
    Press (KP::spaceKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ! m_pA->m_State.abPhantom[0] && ! pToggle->getToggleState(); }, 5000));

    // A box that does not take it: the toggle shows the box, as after a click.
    m_pA->m_State.aRefusedReports.insert (1);
    m_pA->ClearJournal();
    pToggle->grabKeyboardFocus();
    Press (KP::spaceKey);
    ASSERT_TRUE (Answer48V (true));
    // The toggle was already off: only the box's journal shows that the Space arrived.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return Writes (m_pA, 1, false) == 1; })) << "the Space never reached the box";
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ! pToggle->getToggleState(); }));
    EXPECT_FALSE (m_pA->m_State.abPhantom[0]);
}

TEST_F (KeyboardTest, DigitOpensTheValueBoxEnterAppliesEscapeRestores)
{
    auto* pSlider = Ctrl (0, 1)->GetSlider();
    FocusSlider (0, 1);

    Type ('2');
    ASSERT_TRUE (pSlider->isParentOf (Focused())) << "the value box opened for editing";
    Type ('5');
    Press (KP::returnKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_pA->m_State.anGain[1] == 25; }, 5000));
    EXPECT_EQ (pSlider->getValue(), 25.0);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return Focused() == pSlider; }, 5000)) << "the focus goes back to the slider";

    m_pA->ClearJournal();
    Type ('3');
    Type ('3');
    Press (KP::escapeKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return Focused() == pSlider; }, 5000));
    EXPECT_EQ (pSlider->getValue(), 25.0);
    EXPECT_EQ (ValueBoxText (pSlider), pSlider->getTextFromValue (25.0));
    testutil::Pump (300);
    EXPECT_EQ (Writes (m_pA, 3), 0) << "Escape sends nothing";
    EXPECT_EQ (m_pA->m_State.anGain[1], 25);

    // A digit typed on the slider itself replaces the shown value.
    pSlider->grabKeyboardFocus();
    Type ('8');
    Press (KP::returnKey);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_pA->m_State.anGain[1] == 8; }, 5000));
    EXPECT_EQ (pSlider->getValue(), 8.0);
}

TEST_F (KeyboardTest, FocusScrollsItsPanelIntoView)
{
    auto c = m_Boxes.Add ("Box C", "C1");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 3; }, 5000));
    // Its controls take the keys once its panel has heard from it (on a loaded machine, later).
    ASSERT_TRUE (testutil::PumpUntil ([&] { return Ctrl (2, 1) != nullptr && Ctrl (2, 1)->GetPhantomToggle()->isEnabled()
                                                   && Ctrl (2, 0)->GetSlider()->isEnabled(); }, 5000));
    auto* pViewport = dynamic_cast<juce::Viewport*> (m_pMain->findChildWithID (CAppComponent::VIEWPORT));
    if (pViewport == nullptr)
        for (auto* pChild : m_pMain->getChildren())
            if (auto* p = dynamic_cast<juce::Viewport*> (pChild))
                pViewport = p;
    ASSERT_NE (pViewport, nullptr);
    // A window narrower than its panels (a small screen): one panel in view.
    pViewport->setSize (140, pViewport->getHeight());
    pViewport->setViewPosition (0, 0);

    auto* pLast = m_pMain->GetDevicePanel (2);
    Ctrl (2, 1)->GetPhantomToggle()->grabKeyboardFocus();
    auto const view = pViewport->getViewArea();
    EXPECT_TRUE (view.contains (pLast->getBounds())) << view.toString() << " does not show " << pLast->getBounds().toString();

    Press (KP::tabKey);
    EXPECT_EQ (Focused(), Ctrl (0, 0)->GetSlider());
    EXPECT_TRUE (pViewport->getViewArea().contains (m_pMain->GetDevicePanel (0)->getBounds()));

    // A click takes the keys where the pointer is: the panels do not move under it.
    // (48V on already: the click switches it off, with no question in between.)
    m_pB->m_State.abPhantom[0] = true;
    ASSERT_TRUE (testutil::PumpUntil ([&] { return Ctrl (1, 0)->GetPhantomToggle()->getToggleState(); }, 5000));
    pViewport->setSize (200, pViewport->getHeight());
    pViewport->setViewPosition (0, 0);
    for (auto* pHalfShown : { (juce::Component*) Ctrl (1, 0)->GetSlider(), (juce::Component*) Ctrl (1, 0)->GetPhantomToggle() })
    {
        ASSERT_FALSE (pViewport->getViewArea().contains (m_pMain->GetDevicePanel (1)->getBounds()));
        Click (pHalfShown);
        EXPECT_EQ (Focused(), pHalfShown);
        EXPECT_EQ (pViewport->getViewPosition(), juce::Point<int> (0, 0)) << "a click scrolled the panels under the pointer";
    }
}


namespace
{
void Walk (juce::AccessibilityHandler* pHandler, std::vector<juce::AccessibilityHandler*>& all)
{
    all.push_back (pHandler);
    for (auto* pChild : pHandler->getChildren())
        Walk (pChild, all);
}
}

TEST_F (KeyboardTest, EveryControlTellsAssistiveTechnologyItsBoxInputAndValue)
{
    m_pB->m_State.abPhantom[1] = true;
    Ctrl (1, 1)->SetPhantom (true);

    auto* pRoot = m_pWindow->getAccessibilityHandler();
    ASSERT_NE (pRoot, nullptr);
    EXPECT_TRUE (pRoot->getTitle().contains ("Pellix I-O"));
    std::vector<juce::AccessibilityHandler*> all;
    Walk (pRoot, all);

    // Gains from the box's calibration table at steps 10, 20, 30 and 40.
    std::map<juce::String, juce::String> expected = {
        { "Box A, input 1 gain", "9.93 dB" },  { "Box A, input 2 gain", "19.98 dB" },
        { "Box B, input 1 gain", "29.95 dB" }, { "Box B, input 2 gain", "40.05 dB" },
        { "Box A, input 1 48V", "off" },       { "Box A, input 2 48V", "off" },
        { "Box B, input 1 48V", "off" },       { "Box B, input 2 48V", "on" },
    };
    std::map<juce::String, juce::AccessibilityHandler*> seen;
    for (auto* pHandler : all)
    {
        const auto role = pHandler->getRole();
        const bool bControl = role == juce::AccessibilityRole::slider || role == juce::AccessibilityRole::toggleButton
                              || role == juce::AccessibilityRole::button || role == juce::AccessibilityRole::editableText
                              || role == juce::AccessibilityRole::comboBox;
        if (bControl)
        {
            EXPECT_TRUE (pHandler->getTitle().isNotEmpty()) << "an untitled control: " << pHandler->getComponent().getName();
        }
        if (role == juce::AccessibilityRole::slider || role == juce::AccessibilityRole::toggleButton)
        {
            EXPECT_EQ (seen.count (pHandler->getTitle()), 0u) << pHandler->getTitle() << " twice";
            seen[pHandler->getTitle()] = pHandler;
        }
        EXPECT_NE (role, juce::AccessibilityRole::editableText) << "the value boxes are part of their sliders";
    }

    ASSERT_EQ (seen.size(), expected.size());
    for (auto const& [title, value] : expected)
    {
        ASSERT_EQ (seen.count (title), 1u) << "no element titled " << title;
        auto* pHandler = seen[title];
        const bool bGain = title.endsWith ("gain");
        EXPECT_EQ (pHandler->getRole(), bGain ? juce::AccessibilityRole::slider : juce::AccessibilityRole::toggleButton) << title;
        ASSERT_NE (pHandler->getValueInterface(), nullptr) << title;
        EXPECT_EQ (pHandler->getValueInterface()->getCurrentValueAsString(), value) << title;
        if (bGain)
        {
            const auto range = pHandler->getValueInterface()->getRange();
            EXPECT_EQ (range.getMinimumValue(), 0.0) << title;
            EXPECT_EQ (range.getMaximumValue(), 50.0) << title;
            EXPECT_EQ (range.getInterval(), 1.0) << title;
            EXPECT_EQ (pHandler->getDescription(), "51 steps from 0.00 dB to 50.03 dB") << title;
        }
        else
        {
            EXPECT_EQ (pHandler->getCurrentState().isChecked(), value == "on") << title;
        }
    }

    // The value follows the box, and a change through the handler is a change like any other.
    FocusSlider (0, 0);
    Press (KP::upKey);
    EXPECT_EQ (seen["Box A, input 1 gain"]->getValueInterface()->getCurrentValueAsString(), "10.96 dB");
    seen["Box B, input 1 gain"]->getValueInterface()->setValue (21.0);
    EXPECT_EQ (seen["Box B, input 1 gain"]->getValueInterface()->getCurrentValueAsString(), "20.99 dB");
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_pB->m_State.anGain[0] == 21 && m_pA->m_State.anGain[0] == 11; }, 5000));

    // Renamed box: the titles follow its name.
    m_pMain->GetDevicePanel (0)->GetDevice()->SetName ("Desk");
    EXPECT_EQ (Ctrl (0, 1)->GetPhantomToggle()->getAccessibilityHandler()->getTitle(), "Desk, input 2 48V");
}

namespace
{
using testutil::Contrast;
using testutil::Luminance;
using testutil::Mean;

// The strongest contrast any pixel of the area has against the background: for
// text, the core of its strokes.
double TextContrast (juce::Image const& image, juce::Rectangle<int> area, juce::Colour background)
{
    double best = 1.0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, Contrast (image.getPixelAt (x, y), background));
    return best;
}
}

// A gain or 48V the box did not tell disables its control: a screen reader still finds it,
// and hears that the box does not report it rather than the slider's resting value.
TEST_F (KeyboardTest, ControlsOfAnUntoldGainStayInTheTreeAndSayWhy)
{
    Ctrl (1, 1)->SetGainUnknown();
    Ctrl (1, 1)->SetPhantomUnknown();
    ASSERT_FALSE (Ctrl (1, 1)->GetSlider()->isEnabled());

    std::vector<juce::AccessibilityHandler*> all;
    Walk (m_pWindow->getAccessibilityHandler(), all);
    std::map<juce::String, juce::AccessibilityHandler*> seen;
    for (auto* pHandler : all)
        seen[pHandler->getTitle()] = pHandler;
    for (auto const* pTitle : { "Box B, input 2 gain", "Box B, input 2 48V", "Box B, input 1 gain" })
        ASSERT_EQ (seen.count (pTitle), 1u) << pTitle << " is missing from the tree";
    EXPECT_EQ (seen["Box B, input 2 gain"]->getValueInterface()->getCurrentValueAsString(), "The box does not report this gain");
    EXPECT_TRUE (seen["Box B, input 2 gain"]->getValueInterface()->isReadOnly());
    EXPECT_EQ (seen["Box B, input 1 gain"]->getValueInterface()->getCurrentValueAsString(), "29.95 dB");
}

TEST_F (KeyboardTest, HighContrastPaletteReachesItsRatiosAndTheFocusRingShowsInBoth)
{
    auto* pSlider = Ctrl (0, 0)->GetSlider();
    auto* pToggle = Ctrl (0, 0)->GetPhantomToggle();
    auto* pLabel = Ctrl (0, 0)->getChildComponent (2);   // "Ch 1": slider, toggle, then the attached label
    for (auto* pChild : Ctrl (0, 0)->getChildren())
        if (auto* p = dynamic_cast<juce::Label*> (pChild))
            pLabel = p;
    ASSERT_NE (pLabel, nullptr);
    const auto in = [&] (juce::Component* pComponent, juce::Rectangle<int> local)
    {
        return m_pWindow->getLocalArea (pComponent, local);
    };
    const juce::File dir (PELLIX_SCREENSHOT_DIR);
    dir.createDirectory();

    for (bool bHigh : { false, true })
    {
        m_pWindow->SetHighContrast (bHigh);
        m_pWindow->grabKeyboardFocus();
        const auto plain = m_pWindow->createComponentSnapshot (m_pWindow->getLocalBounds());

        // The window colour, between the first two panels.
        const auto gap = in (m_pMain->GetDevicePanel (0), { 122, 60, 6, 60 });
        const juce::Colour background = Mean (plain, gap);

        // Texts: channel name, box name, the scale's numbers, "48V".
        const double textRatios[] = {
            TextContrast (plain, in (pLabel, pLabel->getLocalBounds()), background),
            TextContrast (plain, in (m_pMain->GetDevicePanel (0)->GetNameLabel(), m_pMain->GetDevicePanel (0)->GetNameLabel()->getLocalBounds()), background),
            TextContrast (plain, in (pSlider, { 40, 40, 20, 100 }), background),
            TextContrast (plain, in (pToggle, { 22, 0, 30, 21 }), background),
        };

        // The track: its middle column above the thumb (gain 10 of 50 puts the thumb low).
        const int nTrackX = pSlider->getWidth() / 2;
        const double trackRatio = Contrast (Mean (plain, in (pSlider, { nTrackX - 1, 40, 2, 40 })), background);
        // The thumb where it meets the window: its outer edge left of the track, the
        // stronger of its two edge columns across the middle rows (off the rounded
        // corners). Its face there may be as light as the window, as in high contrast,
        // where a rim does the work. The thumb's area as the look and feel paints it.
        auto& lnf = pSlider->getLookAndFeel();
        const auto sliderArea = lnf.getSliderLayout (*pSlider).sliderBounds;
        const auto thumb = CLookAndFeel::GetLinearThumbArea (sliderArea.getX(), sliderArea.getY(), sliderArea.getWidth(),
                                                             sliderArea.getHeight(), (float) pSlider->getPositionOfValue (pSlider->getValue()),
                                                             (float) lnf.getSliderThumbRadius (*pSlider), true).toNearestInt();
        double thumbRatio = 1.0, offThumbRatio = 1.0;
        for (int x = thumb.getX(); x < thumb.getX() + 2; ++x)
        {
            thumbRatio = juce::jmax (thumbRatio, Contrast (Mean (plain, in (pSlider, { x, thumb.getY() + 3, 1, 4 })), background));
            // The same columns just below the thumb, clear of the ticks: the window, so
            // what was measured above is the thumb's.
            offThumbRatio = juce::jmax (offThumbRatio, Contrast (Mean (plain, in (pSlider, { x, thumb.getBottom() + 1, 1, 4 })), background));
        }
        // The toggle's box: the darkest of the rows of its outline.
        double boxRatio = 1.0;
        for (int y = 2; y < 19; ++y)
            boxRatio = juce::jmax (boxRatio, Contrast (Mean (plain, in (pToggle, { 2, y, 8, 1 })), background));

        // Focused, the slider gets a ring along its edges; unfocused it has none.
        // (Snapshots right after the focus move: a bare display may move it back
        // to the window while the loop runs.)
        const auto edgeRatio = [&] (juce::Image const& shot, juce::Component* pComponent, bool bColumns, juce::Rectangle<int> span)
        {
            // The strongest line of the span: a column (or row) of the ring.
            double best = 1.0;
            for (int i = 0; i < (bColumns ? span.getWidth() : span.getHeight()); ++i)
            {
                const auto line = bColumns ? span.withX (span.getX() + i).withWidth (1) : span.withY (span.getY() + i).withHeight (1);
                best = juce::jmax (best, Contrast (Mean (shot, in (pComponent, line)), background));
            }
            return best;
        };
        // The ring shows while the keyboard is in use: Tab from the window to this slider.
        Press (KP::tabKey);
        pSlider->grabKeyboardFocus();
        ASSERT_TRUE (pSlider->hasKeyboardFocus (false));
        const auto focused = m_pWindow->createComponentSnapshot (m_pWindow->getLocalBounds());
        const double ringRatio = edgeRatio (focused, pSlider, true, { 0, 60, 4, 40 });
        const double unfocusedEdgeRatio = edgeRatio (plain, pSlider, true, { 0, 60, 4, 40 });

        pToggle->grabKeyboardFocus();
        ASSERT_TRUE (pToggle->hasKeyboardFocus (false));
        const auto toggleFocused = m_pWindow->createComponentSnapshot (m_pWindow->getLocalBounds());
        const double toggleRingRatio = edgeRatio (toggleFocused, pToggle, false, { 30, 0, 10, 4 });

        const char* palette = bHigh ? "high contrast" : "normal";
        std::cout << palette << ": texts";
        for (double d : textRatios)
            std::cout << " " << d;
        std::cout << ", track " << trackRatio << ", thumb " << thumbRatio << ", toggle box " << boxRatio
                  << ", focus ring " << ringRatio << " / " << toggleRingRatio << std::endl;

        EXPECT_GE (ringRatio, 3.0) << palette << ": the slider's focus ring is visible";
        EXPECT_GE (toggleRingRatio, 3.0) << palette << ": the toggle's focus ring is visible";
        EXPECT_LT (unfocusedEdgeRatio, 1.5) << palette << ": no ring without the focus";
        EXPECT_LT (offThumbRatio, 1.5) << palette << ": the columns measured show the window just off the thumb, so the ratio above is the thumb's";
        if (bHigh)
        {
            for (double d : textRatios)
                EXPECT_GE (d, 7.0) << "a text below 7:1";
            EXPECT_GE (trackRatio, 4.5);
            EXPECT_GE (thumbRatio, 4.5);
            EXPECT_GE (boxRatio, 4.5);
            EXPECT_GE (ringRatio, 4.5);
            EXPECT_GE (toggleRingRatio, 4.5);
        }

        juce::PNGImageFormat png;
        const auto file = dir.getChildFile (juce::String ("keyboard-focus-") + (bHigh ? "high-contrast" : "normal") + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (focused, out));
    }
}

namespace
{
// The commonest colour of a row of the area: what lies behind a text there.
juce::Colour RowBackdrop (juce::Image const& image, juce::Rectangle<int> area, int y)
{
    std::unordered_map<juce::uint32, int> counts;
    for (int x = area.getX(); x < area.getRight(); ++x)
        ++counts[image.getPixelAt (x, y).getARGB()];
    auto const most = std::max_element (counts.begin(), counts.end(), [] (auto const& a, auto const& b) { return a.second < b.second; });
    return most != counts.end() ? juce::Colour (most->first) : juce::Colour();
}

// A text on a backdrop that may change from row to row (a gradient, a glass button):
// its strongest pixel against the weakest backdrop of the rows it covers. Zero when
// the area holds no text at all.
double TextContrastOnItsRows (juce::Image const& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    double worst = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto backdrop = RowBackdrop (image, area, y);
        const auto row = area.withY (y).withHeight (1);
        if (TextContrast (image, row, backdrop) < 1.5)
            continue;   // no stroke in this row
        const double d = TextContrast (image, area, backdrop);
        worst = worst == 0.0 ? d : juce::jmin (worst, d);
    }
    return worst;
}
}

// The texts around the panels in both palettes: the menu bar's menus, the drawn title
// bar's title, and the options dialog's captions, labels and buttons. Each is measured
// on the rows it covers, against what is behind it there.
TEST_F (KeyboardTest, HighContrastTextsOfMenuBarTitleBarAndOptionsReachSevenToOne)
{
    struct TEXT { juce::String strWhat; double dRatio; };
    for (bool bHigh : { false, true })
    {
        const char* palette = bHigh ? "high contrast" : "normal";
        SCOPED_TRACE (palette);
        m_pWindow->SetHighContrast (bHigh);
        // A change of palette makes the title bar's buttons anew: found after it.
        auto* pMenuBar = dynamic_cast<juce::MenuBarComponent*> (m_pWindow->getMenuBarComponent());
        ASSERT_NE (pMenuBar, nullptr);
        auto* pClose = m_pWindow->getCloseButton();
        ASSERT_NE (pClose, nullptr);
        m_pWindow->grabKeyboardFocus();
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pWindow->isActiveWindow() && pMenuBar->isEnabled(); }))
            << "an inactive window greys its menu bar";
        const auto shot = m_pWindow->createComponentSnapshot (m_pWindow->getLocalBounds());
        std::vector<TEXT> texts;

        // The menus, laid out from the left as the menu bar does; its top and bottom rows are lines.
        auto* pModel = pMenuBar->getModel();
        ASSERT_NE (pModel, nullptr);
        int x = 0;
        const auto names = pModel->getMenuBarNames();
        for (int i = 0; i < names.size(); ++i)
        {
            const int w = pMenuBar->getLookAndFeel().getMenuBarItemWidth (*pMenuBar, i, names[i]);
            const auto area = m_pWindow->getLocalArea (pMenuBar, juce::Rectangle<int> (x, 1, w, pMenuBar->getHeight() - 2));
            texts.push_back ({ "menu " + names[i], TextContrastOnItsRows (shot, area) });
            x += w;
        }

        // The title: the title bar left of its button.
        const auto bar = m_pWindow->getTitleBarArea();
        const auto buttonX = m_pWindow->getLocalArea (pClose->getParentComponent(), pClose->getBounds()).getX();
        texts.push_back ({ "window title", TextContrastOnItsRows (shot, bar.withRight (buttonX - 2)) });

        // The options dialog, as it comes up.
        juce::Image dialogShot;
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> dialogAreas;
        dlgtest::CModalDriver driver;
        driver.Then ([&] (juce::Component* pTop) {
            auto* pDlg = dynamic_cast<juce::DialogWindow*> (pTop);
            auto* pOptions = pDlg != nullptr ? dynamic_cast<COptions*> (pDlg->getContentComponent()) : nullptr;
            if (pOptions == nullptr || ! pDlg->isShowing())
                return false;
            const auto inDialog = [&] (juce::Component* pChild, juce::Rectangle<int> local) { return pDlg->getLocalArea (pChild, local); };
            const auto titleBar = pDlg->getTitleBarArea();
            auto* pDlgClose = pDlg->getCloseButton();
            dialogAreas.emplace_back ("dialog title", pDlgClose != nullptr
                                                          ? titleBar.withRight (inDialog (pDlgClose->getParentComponent(), pDlgClose->getBounds()).getX() - 2)
                                                          : titleBar);
            std::vector<juce::Component*> all;
            std::function<void (juce::Component*)> collect = [&] (juce::Component* p) {
                for (auto* pChild : p->getChildren())
                {
                    all.push_back (pChild);
                    collect (pChild);
                }
            };
            collect (pOptions);
            for (auto* p : all)
            {
                if (! p->isShowing())
                    continue;
                if (auto* pGroup = dynamic_cast<juce::GroupComponent*> (p))
                    // The caption, in the gap of the outline's top edge.
                    dialogAreas.emplace_back ("caption " + pGroup->getText(),
                                              inDialog (p, { 9, 0, juce::Font (15.0f).getStringWidth (pGroup->getText()) + 8, 15 }));
                else if (auto* pButton = dynamic_cast<juce::TextButton*> (p))
                    // Inside the lozenge's outline.
                    dialogAreas.emplace_back ("button " + pButton->getButtonText(), inDialog (p, p->getLocalBounds().reduced (3, 2)));
                else if (auto* pLabel = dynamic_cast<juce::Label*> (p); pLabel != nullptr && pLabel->getText().isNotEmpty())
                    dialogAreas.emplace_back ("label " + pLabel->getText(), inDialog (p, p->getLocalBounds()));
            }
            dialogShot = pDlg->createComponentSnapshot (pDlg->getLocalBounds());
            dlgtest::Click (pOptions, COptions::BTNOK);
            return true;
        });
        m_pMain->PopOptionsDlg();
        ASSERT_TRUE (driver.Done());
        ASSERT_TRUE (dialogShot.isValid());
        for (auto const& [strWhat, area] : dialogAreas)
            texts.push_back ({ "options " + strWhat, TextContrastOnItsRows (dialogShot, area) });

        std::cout << palette << ":";
        for (auto const& t : texts)
            std::cout << " " << t.strWhat << " " << t.dRatio << ";";
        std::cout << std::endl;

        // Every text of the dialog was found: the group captions, the version, the four buttons, the title.
        EXPECT_EQ (dialogAreas.size(), 9u);
        for (auto const& t : texts)
        {
            EXPECT_GT (t.dRatio, 0.0) << t.strWhat << ": no text found where it should be";
            if (bHigh)
            {
                EXPECT_GE (t.dRatio, 7.0) << t.strWhat << " below 7:1";
            }
        }
    }
}

TEST_F (KeyboardTest, PluggedAndUnpluggedBoxesAreAnnounced)
{
    std::vector<juce::String> heard;
    CAnnouncer::SetObserver ([&] (juce::String const& strText) { heard.push_back (strText); });

    auto c = m_Boxes.Add ("Box C", "C1");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 3; }, 5000));
    m_Boxes.m_Bus.RemoveBox (m_pA);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_pMain->GetNumDevices() == 2; }, 5000));
    testutil::Pump (600);   // a scan that finds nothing new says nothing
    CAnnouncer::SetObserver (nullptr);

    EXPECT_EQ (heard, (std::vector<juce::String> { "Box C plugged in", "Box A unplugged" }));
}
