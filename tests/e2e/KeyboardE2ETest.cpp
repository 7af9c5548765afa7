// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program driven from the keyboard alone: no pointer moves, no clicks.
#include "E2EDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>

using namespace e2e;

namespace
{
constexpr int SOON = 5000;

// Names carry this process's number: another run elsewhere on the machine may reach our peer.
std::string const RUNTAG = std::to_string (::getpid() % 100000);
std::string const NAMEA = "Key A" + RUNTAG;
std::string const NAMEB = "Key B" + RUNTAG;

int CountLines (std::string const& strLog, std::string const& strPrefix)
{
    int n = 0;
    for (auto const& strLine : Lines (strLog))
        n += strLine.rfind (strPrefix, 0) == 0 ? 1 : 0;
    return n;
}

int StateInt (CProgramRun const& run, std::string const& strID, char const* pKey)
{
    const auto keys = run.State (strID);
    auto it = keys.find (pKey);
    return it != keys.end() ? std::atoi (it->second.c_str()) : -1;
}

// The peer got 1;"<name>";<channel>;<gain>;<sensitivity> for that step (within half a dB).
bool PeerHas (CProgramRun const& run, std::string const& strName, int nChannel, int nStep)
{
    const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
    for (auto const& strLine : run.PeerLines())
    {
        double fGain = -1.0;
        if (strLine.rfind (strHead, 0) == 0 && std::sscanf (strLine.c_str() + strHead.size(), "%lf", &fGain) == 1
            && std::fabs (fGain - nStep) < 0.5)
            return true;
    }
    return false;
}
}

TEST (E2E, KeyboardOnlyGainPhantomAndRename)
{
    CProgramRun run;
    run.AddBox ("a", "name=" + NAMEA + "\nserial=KEY-0001\n");
    run.AddBox ("b", "name=" + NAMEB + "\nserial=KEY-0002\n");
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON));
    ASSERT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 0); }, SOON)) << "the full set reached the peer";

    // Box A: input 1 gain, 48V, input 2 gain, 48V; box B: input 1 gain, 48V, input 2 gain.
    for (int i = 0; i < 7; ++i)
        run.Key ("Tab");

    for (int i = 0; i < 3; ++i)
        run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == 3; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 3); }, SOON));
    run.Key ("Prior");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == 8; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 8); }, SOON));
    EXPECT_EQ (StateInt (run, "b", "gain0"), 0);
    EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
    EXPECT_EQ (StateInt (run, "a", "gain1"), 0);

    // On to its 48V: Return does nothing there, Space switches it.
    run.Key ("Tab");
    run.Key ("Return");
    run.Key ("space");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "phantom1") == 1; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return CountLines (run.Log ("b"), "set 01 02") == 1; }, SOON)) << run.Log ("b");
    EXPECT_EQ (CountLines (run.Log ("b"), "set 01"), 1) << "only Space wrote report 1: " << run.Log ("b");
    EXPECT_EQ (CountLines (run.Log ("a"), "set 01"), 0) << run.Log ("a");

    // The focus ring round that toggle, in both palettes: light on the dark window,
    // dark on the light one.
    const auto ringPixels = [&] (int r, int g, int b)
    {
        const GEOMETRY w = run.Window();
        const auto aRGB = Grab (w.x + PANELLAYOUT::ControlX (1, 1), w.y + PANELLAYOUT::ToggleY() - 14, 60, 28);
        int n = 0;
        for (std::size_t i = 0; i + 2 < aRGB.size(); i += 3)
            n += (std::abs (aRGB[i] - r) < 40 && std::abs (aRGB[i + 1] - g) < 40 && std::abs (aRGB[i + 2] - b) < 40) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE (WaitFor ([&] { return ringPixels (0xff, 0xc5, 0x3d) > 40; }, SOON)) << "no ring in the normal palette";
    run.Screenshot ("keyboard-focus-normal");
    run.Key ("alt+c");
    EXPECT_TRUE (WaitFor ([&] { return ringPixels (0x0b, 0x2f, 0x80) > 40; }, SOON)) << "no ring in the high-contrast palette";
    run.Screenshot ("keyboard-focus-high-contrast");
    run.Key ("alt+c");

    // Options with its key; Tab to the chooser (box A), Tab to "Rename", Space.
    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.Key ("Tab");
    run.Key ("Tab");
    run.Key ("space");
    const std::string strRename = run.WaitForWindow ("Rename Device", SOON);
    ASSERT_FALSE (strRename.empty()) << "no rename dialog";
    const std::string strNewName = "Desk" + RUNTAG;
    run.Type (strNewName);
    run.Key ("Return");
    // "name set", then the power-cycle notice, each taken with Return; the dialog closes.
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));

    // The name record went into box A: a string descriptor in UTF-16LE at 0x1FE0.
    std::string strRecord = { char (2 + 2 * strNewName.size()), '\x03' };
    for (char c : strNewName)
        strRecord += { c, '\0' };
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (0x1FE0, strRecord.size()) == strRecord; }, SOON));
}
