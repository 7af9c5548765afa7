// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard focus in dialogs: a ring round the focused button, combo box and
// text field in both palettes, none after a click, and how far it stands out.
#include "LookAndFeelFixture.h"
#include "ui/dialogs/Options.h"
#include "ui/look/DialogKeys.h"
#include "TestUtil.h"
#include <iostream>

using lnftest::Argb;
using lnftest::Contrast;
using lnftest::Mean;

namespace
{
// The ring of the gain slider and the 48V toggle, which the dialogs share.
const juce::Colour NORMALRING (0xffffc53d);
const juce::Colour HIGHRING (0xff0b2f80);

// Under a display without a window manager a new window may never see its
// focus-in; hand the focus over once, as a window manager would.
using testutil::HandOverDisplayFocus;

// A window on the display that can hold the keyboard focus.
::testing::AssertionResult PutOnDisplay (juce::Component& window)
{
    window.setVisible (true);
    if (! window.isOnDesktop())
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    if (! testutil::PumpUntil ([&] { return window.getPeer() != nullptr; }))
        return ::testing::AssertionFailure() << "no peer";
    HandOverDisplayFocus (window.getPeer()->getNativeHandle());
    // Until the framework has seen the focus arrive: a focus-in it takes late would
    // pull the focus back to the window from a control the test put it on.
    if (! testutil::PumpUntil ([&] { return window.getPeer()->isFocused() && window.hasKeyboardFocus (true); }))
        return ::testing::AssertionFailure() << "the window never got the keyboard focus";
    return ::testing::AssertionSuccess();
}

bool IsRing (juce::Colour c, juce::Colour ring)
{
    return lnftest::Near (c, ring, 10);
}

// A dialog's body: the window colour behind its controls, as the dialog windows paint
// it, and the keys every dialog has.
struct CDialogBody : juce::Component
{
    CDialogBody()
    {
        setWantsKeyboardFocus (true);
        setOpaque (true);
        addKeyListener (CDialogKeys::Get());
    }
    ~CDialogBody() override
    {
        removeKeyListener (CDialogKeys::Get());
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
    }
};

class FocusRingTest : public lnftest::LookAndFeelTest
{
protected:
    void SetUp() override
    {
        LookAndFeelTest::SetUp();
        m_Body.setBounds (100, 100, 300, 110);
        for (auto* p : std::initializer_list<juce::Component*> { &m_Ok, &m_Cancel, &m_Combo, &m_Editor })
            m_Body.addAndMakeVisible (p);
        // The sizes of the program's dialogs.
        m_Ok.setBounds (20, 10, 50, 19);
        m_Cancel.setBounds (80, 10, 50, 19);
        m_Combo.setBounds (20, 40, 185, 20);
        m_Combo.addItem ("Stage Left", 1);
        m_Combo.setSelectedId (1, juce::dontSendNotification);
        m_Editor.setBounds (20, 75, 220, 20);
        m_Editor.setText ("Desk", false);
        ASSERT_TRUE (PutOnDisplay (m_Body));
        // Whatever an earlier test left: the mouse leads, as at the program's start.
        Click (EMPTY);
        ASSERT_FALSE (CDialogKeys::Get()->KeyboardLeads());
    }

    void TearDown() override
    {
        m_Body.removeFromDesktop();
        LookAndFeelTest::TearDown();
    }

    // Mouse events through the window's peer, as the display delivers them; a second
    // apart, as a hand makes them (no double clicks, no two in one millisecond).
    void Mouse (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        m_nTime += 1000;
        m_Body.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, m_nTime);
    }
    void Click (juce::Point<float> pos)
    {
        Mouse (pos, juce::ModifierKeys::leftButtonModifier);
        Mouse (pos, {});
    }
    static bool Tab (juce::Component& window, bool bShift = false)
    {
        return window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey,
                                                                 bShift ? juce::ModifierKeys::shiftModifier : 0, 0));
    }

    // A spot of the dialog with no control.
    static constexpr juce::Point<float> EMPTY { 290.0f, 100.0f };

    // The control with a margin of the dialog round it, as on the display now.
    juce::Image Shot (juce::Component& control)
    {
        return m_Body.createComponentSnapshot (control.getBounds().expanded (3), true, 1.0f);
    }

    CDialogBody m_Body;
    juce::TextButton m_Ok { "OK" };
    juce::TextButton m_Cancel { "Cancel" };
    juce::ComboBox m_Combo;
    juce::TextEditor m_Editor;
    juce::int64 m_nTime = juce::Time::currentTimeMillis();
};

// Ring pixels along each side of a control shot by FocusRingTest::Shot (3-pixel margin).
std::array<int, 4> RingSides (juce::Image const& shot, juce::Colour ring)
{
    const auto control = shot.getBounds().reduced (3);
    const auto count = [&] (juce::Rectangle<int> area)
    {
        return lnftest::CountPixels (shot, area, [&] (juce::Colour c) { return IsRing (c, ring); });
    };
    return { count (control.withHeight (2)), count (control.withTop (control.getBottom() - 2)),
             count (control.withWidth (2)), count (control.withLeft (control.getRight() - 2)) };
}
}

TEST_F (FocusRingTest, FocusedControlsShowTheRingAndUnfocusedOnesNone)
{
    struct CASE
    {
        const char* name;
        juce::Component* pControl;
    };
    const CASE cases[] = { { "button", &m_Ok }, { "combo box", &m_Combo }, { "text editor", &m_Editor } };

    // Into the dialog with Tab: from here on the keyboard leads.
    ASSERT_TRUE (Tab (m_Body));
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));

    for (bool bHigh : { false, true })
    {
        m_LookAndFeel.SetPalette (bHigh);
        m_Body.sendLookAndFeelChange();
        const auto ring = bHigh ? HIGHRING : NORMALRING;
        for (auto const& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (bHigh ? ", high contrast" : ", normal"));
            auto& control = *c.pControl;

            // Snapshots right after the focus moves: the loop may hand it back to the window.
            control.grabKeyboardFocus();
            ASSERT_TRUE (control.hasKeyboardFocus (true));
            const auto focused = Shot (control);
            m_Body.grabKeyboardFocus();
            ASSERT_FALSE (control.hasKeyboardFocus (true));
            const auto unfocused = Shot (control);

            // All four sides, two pixels deep, less the rounded corners.
            const auto sides = RingSides (focused, ring);
            const int w = control.getWidth(), h = control.getHeight();
            EXPECT_GE (sides[0], 2 * (w - 8)) << "top";
            EXPECT_GE (sides[1], 2 * (w - 8)) << "bottom";
            EXPECT_GE (sides[2], 2 * (h - 8)) << "left";
            EXPECT_GE (sides[3], 2 * (h - 8)) << "right";
            // Inside the control's bounds only: the margin keeps the dialog's colour.
            EXPECT_TRUE (lnftest::PixelNear (focused, 1, focused.getHeight() / 2,
                                             m_LookAndFeel.findColour (juce::ResizableWindow::backgroundColourId)));
            EXPECT_EQ (lnftest::CountPixels (unfocused, unfocused.getBounds(), [&] (juce::Colour px) { return IsRing (px, ring); }), 0)
                << "a ring without the focus";
        }
    }
}

// Mouse users see the dialogs as before: neither a dialog's own focus on its default
// button nor a click shows a ring; Tab does, until the next mouse press.
TEST_F (FocusRingTest, NoRingForTheMouseUntilTabMovesTheFocus)
{
    ASSERT_TRUE (m_Body.hasKeyboardFocus (false));
    const auto before = Shot (m_Ok);

    // As a message box puts the focus on its first button when it opens.
    m_Ok.grabKeyboardFocus();
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));
    EXPECT_TRUE (lnftest::SameImage (Shot (m_Ok), before)) << "a ring on the default button";

    const auto centre = m_Ok.getBounds().getCentre().toFloat();
    m_Body.grabKeyboardFocus();
    Click (centre);
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false)) << "the click gave the button the focus";
    EXPECT_EQ (RingSides (Shot (m_Ok), NORMALRING), (std::array<int, 4> {})) << "a ring after a click";
    // The mouse gone, the button looks as it did before the click.
    Mouse (EMPTY, {});
    EXPECT_TRUE (lnftest::SameImage (Shot (m_Ok), before));

    // Tab to Cancel, Shift+Tab back: the keyboard moves the focus, the ring follows.
    ASSERT_TRUE (Tab (m_Body));
    ASSERT_TRUE (m_Cancel.hasKeyboardFocus (false));
    EXPECT_GE (RingSides (Shot (m_Cancel), NORMALRING)[0], 2 * (50 - 8));
    EXPECT_EQ (RingSides (Shot (m_Ok), NORMALRING), (std::array<int, 4> {}));
    ASSERT_TRUE (Tab (m_Body, true));
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));
    EXPECT_GE (RingSides (Shot (m_Ok), NORMALRING)[0], 2 * (50 - 8));

    // A click on the focused button: the mouse leads again.
    Click (centre);
    Mouse (EMPTY, {});
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));
    EXPECT_TRUE (lnftest::SameImage (Shot (m_Ok), before));
}

// A Tab with nowhere else to go (a message box with one button) leaves the focus where
// it was: the button is drawn again on the display, now with the ring.
TEST_F (FocusRingTest, TabOnALoneButtonRedrawsItWithTheRing)
{
    struct CCountingButton : juce::TextButton
    {
        using juce::TextButton::TextButton;
        void paintButton (juce::Graphics& g, bool bOver, bool bDown) override
        {
            ++m_nPaints;
            m_bPaintedFocused = hasKeyboardFocus (false);
            juce::TextButton::paintButton (g, bOver, bDown);
        }
        int m_nPaints = 0;
        bool m_bPaintedFocused = false;
    };
    CDialogBody body;
    CCountingButton ok ("OK");
    body.setBounds (100, 250, 90, 40);
    body.addAndMakeVisible (ok);
    ok.setBounds (20, 10, 50, 19);
    ASSERT_TRUE (PutOnDisplay (body));

    // On the display with the focus, and nothing more to draw.
    ok.grabKeyboardFocus();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ok.m_bPaintedFocused; })) << "never drawn focused on the display";
    testutil::Pump (100);
    ASSERT_TRUE (ok.hasKeyboardFocus (false));
    ASSERT_TRUE (ok.m_bPaintedFocused);

    const int nBefore = ok.m_nPaints;
    ASSERT_TRUE (Tab (body));
    ASSERT_TRUE (ok.hasKeyboardFocus (false));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ok.m_nPaints > nBefore; })) << "the ring waits for some other repaint";
    EXPECT_GE (RingSides (body.createComponentSnapshot (ok.getBounds().expanded (3), true, 1.0f), NORMALRING)[0], 2 * (50 - 8));
}

namespace
{
// The ring against what it is seen on: the dialog round the control and the control's
// own face just inside. Core pixels only: straight runs of the top edge, off the corners.
struct RINGCONTRAST
{
    double dOutside;
    double dInside;
};

RINGCONTRAST MeasureRing (juce::Image const& focused, juce::Rectangle<int> control)
{
    const auto run = control.reduced (8, 0);
    const auto ring = Mean (focused, run.withHeight (2));
    const auto outside = Mean (focused, run.withY (control.getY() - 3).withHeight (2));
    const auto inside = Mean (focused, run.withY (control.getY() + 2).withHeight (2));
    std::cout << "  ring " << Argb (ring) << ", outside " << Argb (outside) << ", inside " << Argb (inside) << "\n";
    return { Contrast (ring, outside), Contrast (ring, inside) };
}
}

// Measured on a real message box and the options dialog: in high contrast the ring
// reaches 4.5:1 against the dialog and against the control's face; in the normal
// palette it stands out from the dialog. Pictures of the focused message box button,
// device chooser and text field go to the screenshots.
TEST_F (FocusRingTest, RingContrastOnDialogsAndScreenshots)
{
    const juce::File dir (PELLIX_SCREENSHOT_DIR);
    ASSERT_TRUE (dir.createDirectory());
    juce::OwnedArray<IIODevice> none;

    for (bool bHigh : { false, true })
    {
        const char* palette = bHigh ? "high contrast" : "normal";
        SCOPED_TRACE (palette);
        m_LookAndFeel.SetPalette (bHigh);
        m_Body.sendLookAndFeelChange();

        // The message box's buttons, as the program asks the look and feel for it.
        std::unique_ptr<juce::AlertWindow> pAlert (m_LookAndFeel.createAlertWindow (
            "Pellix I-O", "Rename the device?", "OK", "Cancel", {}, juce::MessageBoxIconType::QuestionIcon, 2, nullptr));
        ASSERT_NE (pAlert, nullptr);
        ASSERT_TRUE (PutOnDisplay (*pAlert));
        juce::TextButton* pOk = nullptr;
        juce::TextButton* pCancel = nullptr;
        for (auto* pChild : pAlert->getChildren())
            if (auto* pButton = dynamic_cast<juce::TextButton*> (pChild))
                (pButton->getButtonText() == "OK" ? pOk : pCancel) = pButton;
        ASSERT_TRUE (pOk != nullptr && pCancel != nullptr);

        // The keyboard takes over with a Tab; then the focus on OK.
        ASSERT_TRUE (Tab (*pAlert));
        pOk->grabKeyboardFocus();
        ASSERT_TRUE (pOk->hasKeyboardFocus (false));
        const auto alertShot = pAlert->createComponentSnapshot (pAlert->getLocalBounds(), true, 1.0f);
        const auto closeUp = pAlert->createComponentSnapshot (pOk->getBounds().expanded (12).getUnion (pCancel->getBounds()),
                                                              true, 3.0f);
        std::cout << palette << ", message box button:\n";
        const auto button = MeasureRing (alertShot, pOk->getBounds());

        // The options dialog's device chooser.
        COptions options (none, 0);
        CDialogBody body;
        body.setBounds (100, 250, options.getWidth(), options.getHeight());
        body.addAndMakeVisible (options);
        ASSERT_TRUE (PutOnDisplay (body));
        auto* pCombo = options.GetDeviceChooser();
        ASSERT_NE (pCombo, nullptr);
        ASSERT_TRUE (Tab (body));
        pCombo->grabKeyboardFocus();
        ASSERT_TRUE (pCombo->hasKeyboardFocus (true));
        const auto optionsShot = body.createComponentSnapshot (body.getLocalBounds(), true, 1.0f);
        std::cout << palette << ", options device chooser:\n";
        const auto combo = MeasureRing (optionsShot, body.getLocalArea (pCombo, pCombo->getLocalBounds()));
        body.removeFromDesktop();
        body.removeChildComponent (&options);

        // A text field, with the framework's outline turned into the ring.
        ASSERT_TRUE (PutOnDisplay (m_Body));
        m_Editor.grabKeyboardFocus();
        ASSERT_TRUE (m_Editor.hasKeyboardFocus (true));
        const auto editorShot = m_Body.createComponentSnapshot (m_Body.getLocalBounds(), true, 1.0f);
        std::cout << palette << ", text editor:\n";
        const auto editor = MeasureRing (editorShot, m_Editor.getBounds());

        std::cout << palette << ": ring against dialog / face: button " << button.dOutside << " / " << button.dInside
                  << ", combo box " << combo.dOutside << " / " << combo.dInside
                  << ", text editor " << editor.dOutside << " / " << editor.dInside << std::endl;

        for (auto const& r : { button, combo, editor })
        {
            EXPECT_GE (r.dOutside, 3.0) << "the ring against the dialog";
            if (bHigh)
            {
                EXPECT_GE (r.dOutside, 4.5);
                EXPECT_GE (r.dInside, 4.5);
            }
        }

        const juce::String strPalette (bHigh ? "-highcontrast" : "-normal");
        for (auto const& [image, strName] : { std::pair<juce::Image const&, juce::String> { alertShot, "focus-message-box-button" },
                                              { closeUp, "focus-message-box-button-closeup" },
                                              { optionsShot, "focus-options-device-chooser" },
                                              { editorShot, "focus-text-field" } })
        {
            const auto file = dir.getChildFile (strName + strPalette + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << strName;
        }
    }
}
