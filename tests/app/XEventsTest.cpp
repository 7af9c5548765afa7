// SPDX-License-Identifier: GPL-3.0-or-later
// Input that a call waiting for the X server has already read from the connection.
#include <gtest/gtest.h>
// The framework's own X connection is looked at directly: its headers with Xlib's
// (after the test framework's, whose names Xlib's macros would take).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "TestUtil.h"
#include "ui/look/LookAndFeelIO.h"
#include <poll.h>

namespace
{
struct CClickCounter : juce::Component
{
    void mouseDown (juce::MouseEvent const&) override { ++m_nDown; }
    void mouseUp (juce::MouseEvent const&) override { ++m_nUp; }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); ++m_nPaints; }
    int m_nDown = 0;
    int m_nUp = 0;
    int m_nPaints = 0;
};

::Display* FrameworkDisplay() { return juce::XWindowSystem::getInstance()->getDisplay(); }

// Whether the server has written to the framework's connection what nobody read yet.
bool ServerHasWritten (int nWaitMs)
{
    pollfd pfd { ConnectionNumber (FrameworkDisplay()), POLLIN, 0 };
    return ::poll (&pfd, 1, nWaitMs) == 1;
}

bool RunXdotool (juce::StringArray args)
{
    args.insert (0, "/usr/bin/xdotool");
    juce::ChildProcess process;
    return process.start (args, 0) && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
}
}

// A press and release that arrive while the program is busy, and are then read by a
// pointer query before the event loop looks, must still reach the window at once: the
// server sends nothing more that would wake the loop (a user's release would otherwise
// wait for the next mouse move, with the slider still held).
TEST (XEvents, ClickReadByAPointerQueryReachesTheWindowWithoutAnotherEvent)
{
    CClickCounter window;
    window.setBounds (200, 200, 160, 120);
    window.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
    window.setVisible (true);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    // Mapped, exposed and painted, and every event read and handled: from here on the
    // server has nothing to say unasked.
    ASSERT_TRUE (testutil::PumpUntil ([&] {
        return window.m_nPaints > 0 && XEventsQueued (FrameworkDisplay(), QueuedAlready) == 0 && ! ServerHasWritten (0);
    }));

    const auto centre = window.getScreenBounds().getCentre();
    ASSERT_TRUE (RunXdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y),
                               "mousedown", "1", "mouseup", "1" }));
    // xdotool synchronised before it ended: the events are on our connection. Then a
    // query that reads them into Xlib's queue along with its reply.
    ASSERT_TRUE (ServerHasWritten (testutil::DEADLINEMS));
    EXPECT_EQ (juce::Desktop::getMousePosition(), centre);

    EXPECT_TRUE (testutil::PumpUntil ([&] { return window.m_nDown == 1 && window.m_nUp == 1; }))
        << "down " << window.m_nDown << ", up " << window.m_nUp;
}

namespace
{
struct CKeyCounter : juce::Component
{
    CKeyCounter() { setWantsKeyboardFocus (true); }
    bool keyPressed (juce::KeyPress const&) override { ++m_nKeys; return true; }
    int m_nKeys = 0;
};

// Every event the server sent has been read and handled.
bool Drained()
{
    return XEventsQueued (FrameworkDisplay(), QueuedAlready) == 0 && ! ServerHasWritten (0);
}
}

// A message box closes: the control that had the keys before it has them again, and
// the very next key goes to it, not to the window around it (a window, as a document
// window does, takes the focus itself when it gets the system's focus and no control
// of it had the focus when it lost it; a modal box takes the focus before that).
TEST (XEvents, KeyRightAfterAMessageBoxReachesTheControlThatHadTheFocus)
{
    CLookAndFeel lookAndFeel;
    juce::Component window;
    CKeyCounter control;
    window.setLookAndFeel (&lookAndFeel);
    window.setWantsKeyboardFocus (true);
    window.addAndMakeVisible (control);
    control.setBounds (20, 20, 60, 30);
    window.setBounds (300, 300, 200, 120);
    window.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
    window.setVisible (true);
    window.toFront (true);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return window.getPeer() != nullptr && window.getPeer()->isFocused() && Drained(); }));
    control.grabKeyboardFocus();
    ASSERT_TRUE (control.hasKeyboardFocus (false));

    juce::AlertWindow::showAsync (juce::MessageBoxOptions().withTitle ("Box").withMessage ("Text").withButton ("OK")
                                      .withAssociatedComponent (&control), nullptr);
    juce::Component::SafePointer<juce::Component> box;
    ASSERT_TRUE (testutil::PumpUntil ([&]
    {
        box = juce::Component::getCurrentlyModalComponent();
        return box != nullptr && box->getPeer() != nullptr && box->getPeer()->isFocused() && Drained();
    }));
    ASSERT_FALSE (control.hasKeyboardFocus (false));

    box->exitModalState (0);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return box == nullptr && Drained(); }));
    EXPECT_TRUE (control.hasKeyboardFocus (false))
        << "focused: " << (juce::Component::getCurrentlyFocusedComponent() == &window ? "the window" : "another");
    ASSERT_TRUE (RunXdotool ({ "key", "Up" }));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return control.m_nKeys == 1; })) << control.m_nKeys;
    window.setLookAndFeel (nullptr);
}
