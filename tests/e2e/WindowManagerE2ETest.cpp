// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program under a window manager: an X server of its own with jwm on it,
// so that the other tests keep their bare display.
#include "E2EDriver.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
// A window manager may take its time: the longer bound.
constexpr int WMWAIT = testwait::DEADLINEMS;

bool IsAbove (std::string const& strWindow)
{
    return Run ({ "/usr/bin/xprop", "-id", strWindow, "_NET_WM_STATE" }).find ("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// The program's visible windows with the main window's title (the title has a leading space).
std::vector<std::string> MainWindows (CProgramRun const& run)
{
    std::vector<std::string> aFound;
    for (auto const& strID : run.VisibleWindows())
        if (CProgramRun::WindowName (strID) == " Pellix I-O")
            aFound.push_back (strID);
    return aFound;
}
}

TEST (E2EWindowManager, AlwaysOnTopKeepsTheWindow)
{
    CManagedDisplay display;
    ASSERT_TRUE (display.Start());

    CProgramRun run;
    run.AddBox ("a", "name=On Top\nserial=TOP-0001\n");
    ASSERT_TRUE (run.Start());
    const std::string strWindow = run.WindowId();
    ASSERT_TRUE (Activate (strWindow, WMWAIT));
    EXPECT_FALSE (IsAbove (strWindow));

    // On: the manager's "above" state on the same window, no second window.
    run.Key ("alt+t");
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, WMWAIT)) << e2e::Run ({ "/usr/bin/xprop", "-id", strWindow });
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // A dialog opened while it is on takes the state away for its time and gives it back.
    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", WMWAIT);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.Key ("Escape");
    ASSERT_TRUE (run.WaitWindowGone (strOptions, WMWAIT));
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, WMWAIT));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // Off again, still the same window.
    ASSERT_TRUE (Activate (strWindow, WMWAIT));
    run.Key ("alt+t");
    EXPECT_TRUE (WaitFor ([&] { return ! IsAbove (strWindow); }, WMWAIT));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // Stored on: a fresh start asks for the state before its window is mapped.
    ASSERT_TRUE (Activate (strWindow, WMWAIT));
    run.Key ("alt+t");
    ASSERT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, WMWAIT));
    ASSERT_TRUE (run.Quit()) << run.Output();
    ASSERT_TRUE (run.Start());
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (run.WindowId()); }, WMWAIT));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { run.WindowId() });
}
