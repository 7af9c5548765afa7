// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard focus in dialogs: a ring round the focused button, combo box and
// text field in both palettes, none after a click, and how far it stands out.
#include "LookAndFeelFixture.h"
#include "ui/dialogs/Options.h"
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
// focus-in; hand the focus over once, as a window manager would. (At the end of the
// file: Xlib's macros clash with the framework's names.)
void HandOverDisplayFocus (void* pNativeWindow);

// A window on the display that can hold the keyboard focus.
::testing::AssertionResult PutOnDisplay (juce::Component& window)
{
    window.setVisible (true);
    if (! window.isOnDesktop())
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    if (! testutil::PumpUntil ([&] { return window.getPeer() != nullptr; }))
        return ::testing::AssertionFailure() << "no peer";
    HandOverDisplayFocus (window.getPeer()->getNativeHandle());
    if (! testutil::PumpUntil ([&] { return window.getPeer()->isFocused(); }))
        return ::testing::AssertionFailure() << "the window never got the keyboard focus";
    return ::testing::AssertionSuccess();
}

bool IsRing (juce::Colour c, juce::Colour ring)
{
    return lnftest::Near (c, ring, 10);
}

// A dialog's body: the window colour behind its controls, as the dialog windows paint it.
struct CDialogBody : juce::Component
{
    CDialogBody()
    {
        setWantsKeyboardFocus (true);
        setOpaque (true);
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
    }

    void TearDown() override
    {
        m_Body.removeFromDesktop();
        LookAndFeelTest::TearDown();
    }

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

// Mouse users see the dialogs as before: a click leaves the focus on the button but
// draws no ring; Tab away and back, and the keyboard's ring is there.
TEST_F (FocusRingTest, ClickedButtonShowsNoRingUntilTheKeyboardMovesTheFocus)
{
    m_Body.grabKeyboardFocus();
    const auto before = Shot (m_Ok);

    auto* pPeer = m_Body.getPeer();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    // Events a second apart, as a hand makes them: no double clicks, no two in one millisecond.
    auto nTime = juce::Time::currentTimeMillis();
    const auto press = [&] (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        nTime += 1000;
        pPeer->handleMouseEvent (mouse, pos, mods, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, nTime);
    };
    const auto centre = m_Ok.getBounds().getCentre().toFloat();
    press (centre, juce::ModifierKeys::leftButtonModifier);
    press (centre, {});
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false)) << "the click gave the button the focus";
    EXPECT_EQ (RingSides (Shot (m_Ok), NORMALRING), (std::array<int, 4> {})) << "a ring after a click";

    // The mouse gone, the button looks as it did before the click.
    press ({ 290.0f, 100.0f }, {});

    // Tab to Cancel, Shift+Tab back: now the keyboard put it there.
    pPeer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    ASSERT_TRUE (m_Cancel.hasKeyboardFocus (false));
    EXPECT_GE (RingSides (Shot (m_Cancel), NORMALRING)[0], 2 * (50 - 8));
    pPeer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));
    EXPECT_GE (RingSides (Shot (m_Ok), NORMALRING)[0], 2 * (50 - 8));

    // A click on the focused button takes the ring away again.
    press (centre, juce::ModifierKeys::leftButtonModifier);
    press (centre, {});
    press ({ 290.0f, 100.0f }, {});
    ASSERT_TRUE (m_Ok.hasKeyboardFocus (false));
    EXPECT_TRUE (lnftest::SameImage (Shot (m_Ok), before));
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

#include <X11/Xlib.h>

namespace
{
void HandOverDisplayFocus (void* pNativeWindow)
{
    if (auto* pDisplay = XOpenDisplay (nullptr))
    {
        XSetInputFocus (pDisplay, PointerRoot, RevertToNone, CurrentTime);
        XSync (pDisplay, False);
        XSetInputFocus (pDisplay, (Window) pNativeWindow, RevertToParent, CurrentTime);
        XSync (pDisplay, False);
        XCloseDisplay (pDisplay);
    }
}
}
