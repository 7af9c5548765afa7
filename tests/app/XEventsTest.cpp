// SPDX-License-Identifier: GPL-3.0-or-later
// Input that a call waiting for the X server has already read from the connection.
#include "TestUtil.h"
#include <gtest/gtest.h>

namespace
{
struct CClickCounter : juce::Component
{
    void mouseDown (juce::MouseEvent const&) override { ++m_nDown; }
    void mouseUp (juce::MouseEvent const&) override { ++m_nUp; }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
    int m_nDown = 0;
    int m_nUp = 0;
};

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
    // Mapped, exposed and painted: from here on the server has nothing to say unasked.
    testutil::Pump (500);

    const auto centre = window.getScreenBounds().getCentre();
    ASSERT_TRUE (RunXdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y),
                               "mousedown", "1", "mouseup", "1" }));
    // Time for the server to write the events to our connection, then a query that
    // reads them into Xlib's queue along with its reply.
    juce::Thread::sleep (300);
    EXPECT_EQ (juce::Desktop::getMousePosition(), centre);

    EXPECT_TRUE (testutil::PumpUntil ([&] { return window.m_nDown == 1 && window.m_nUp == 1; }, 3000))
        << "down " << window.m_nDown << ", up " << window.m_nUp;
}
