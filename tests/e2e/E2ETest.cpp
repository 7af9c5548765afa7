// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program against simulated boxes, driven with the mouse and keys.
#include "E2EDriver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace e2e;

namespace
{
// Generous bounds: the program scans every 500 ms and reports within 300 ms; shared machines are slow.
constexpr int SOON = 5000;

std::string const BOXA = "name=E2E A\nserial=E2E-0001\n";
std::string const BOXB = "name=E2E B\nserial=E2E-0002\n";

struct GAINREPORT
{
    std::string strName;
    int nChannel = -1;
    double fGain = -1.0;
    double fSensitivity = 0.0;
};

// 1;"<name>";<channel>;<gain>;<sensitivity>
bool ParseReport (std::string const& strLine, GAINREPORT& report)
{
    const auto nOpen = strLine.find ('"');
    const auto nClose = strLine.rfind ('"');
    if (strLine.rfind ("1;\"", 0) != 0 || nClose <= nOpen)
        return false;
    report.strName = strLine.substr (nOpen + 1, nClose - nOpen - 1);
    return std::sscanf (strLine.c_str() + nClose + 1, ";%d;%lf;%lf", &report.nChannel, &report.fGain, &report.fSensitivity) == 3;
}

// The peer's reports about our own boxes (another program on this machine may talk to a peer too).
std::vector<GAINREPORT> Reports (CProgramRun const& run)
{
    std::vector<GAINREPORT> aReports;
    for (auto const& strLine : run.PeerLines())
    {
        GAINREPORT report;
        if (ParseReport (strLine, report) && report.strName.rfind ("E2E ", 0) == 0)
            aReports.push_back (report);
    }
    return aReports;
}

bool HasReport (CProgramRun const& run, std::string const& strName, int nChannel, int nStep)
{
    // The calibrated gain of a step is within half a dB of the step's number.
    for (auto const& report : Reports (run))
        if (report.strName == strName && report.nChannel == nChannel && std::fabs (report.fGain - nStep) < 0.5
            && report.fSensitivity == 1679.0)
            return true;
    return false;
}

bool LogHas (CProgramRun const& run, std::string const& strID, std::string const& strLine)
{
    for (auto const& strLogged : Lines (run.Log (strID)))
        if (strLogged == strLine)
            return true;
    return false;
}

int StateInt (CProgramRun const& run, std::string const& strID, char const* pKey)
{
    const auto keys = run.State (strID);
    auto it = keys.find (pKey);
    return it != keys.end() ? std::atoi (it->second.c_str()) : -1;
}

std::string Hex (int n)
{
    char acText[4];
    std::snprintf (acText, sizeof (acText), "%02x", n);
    return acText;
}

// Drags a slider from its bottom to about three quarters up.
void DragSliderUp (CProgramRun& run, int nBox, int nChannel)
{
    const int x = PANELLAYOUT::SliderX (nBox, nChannel);
    const int y1 = PANELLAYOUT::SliderTop() + (PANELLAYOUT::SliderBottom() - PANELLAYOUT::SliderTop()) / 4;
    run.Drag (x, PANELLAYOUT::SliderBottom(), x, y1);
}
}

TEST (E2E, PanelsFollowBoxesPluggedAndUnplugged)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB);
    ASSERT_TRUE (run.Start());
    EXPECT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON)) << run.Window().w;

    run.AddBox ("c", "name=E2E C\nserial=E2E-0003\n");
    EXPECT_TRUE (WaitFor ([&] { return run.Window().w == 420; }, SOON)) << run.Window().w;
    EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "c", "get 02 -> 02 00"); }, SOON)) << run.Log ("c");

    run.RemoveBox ("b");
    EXPECT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON)) << run.Window().w;
    // No message box came up along the way.
    EXPECT_EQ (run.VisibleWindows().size(), 1u);
}

TEST (E2E, DraggedSliderSetsTheGainAndReportsIt)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB);
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    // The link is up once the first full set arrived.
    ASSERT_TRUE (WaitFor ([&] { return HasReport (run, "E2E B", 1, 0); }, 15000)) << run.Output();

    DragSliderUp (run, 0, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 20; }, SOON)) << run.Log ("a");
    // The box's last set is the step the slider ended on, and nothing more follows it.
    WaitFor ([&] { return false; }, 500);
    const int nStep = StateInt (run, "a", "gain0");
    EXPECT_LT (nStep, 50);
    EXPECT_TRUE (LogHas (run, "a", "set 02 " + Hex (nStep))) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return HasReport (run, "E2E A", 0, nStep); }, SOON)) << nStep;

    // The other channel and the other box are left alone.
    EXPECT_EQ (StateInt (run, "a", "gain1"), 0);
    EXPECT_EQ (run.Log ("b").find ("set "), std::string::npos) << run.Log ("b");
}

TEST (E2E, PhantomToggleSwitchesBothBitsAndShowsTheBoxState)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB + "phantom1=1\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "b", "get 01 -> 01 02"); }, SOON)) << run.Log ("b");

    // The tick box is white inside when off; on, its tick darkens the inside.
    auto ticked = [&run] (int nBox, int nChannel)
    {
        const GEOMETRY g = run.Window();
        const auto aRGB = Grab (g.x + PANELLAYOUT::ToggleX (nBox, nChannel) - 3, g.y + PANELLAYOUT::ToggleY() - 3, 6, 6);
        int nDark = 0;
        for (std::size_t i = 0; i + 2 < aRGB.size(); i += 3)
            nDark += (aRGB[i] < 80 && aRGB[i + 1] < 80 && aRGB[i + 2] < 80) ? 1 : 0;
        return nDark >= 4;
    };
    // The pointer goes away from the toggles, so that none of them is drawn hovered.
    auto settle = [&run] { run.Focus(); WaitFor ([] { return false; }, 300); };
    settle();
    // Until the window is painted, the tick boxes are dark too.
    ASSERT_TRUE (WaitFor ([&] { return ! ticked (0, 0); }, SOON));
    EXPECT_FALSE (ticked (1, 0));
    EXPECT_TRUE (ticked (1, 1)) << "box B's channel 2 shows phantom power on";

    // Box B, channel 1 on: the box keeps channel 2 on (both bits in one report).
    run.Click (PANELLAYOUT::ToggleX (1, 0), PANELLAYOUT::ToggleY());
    EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "b", "set 01 03"); }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "phantom0") == 1 && StateInt (run, "b", "phantom1") == 1; }, SOON));
    settle();
    EXPECT_TRUE (WaitFor ([&] { return ticked (1, 0); }, SOON));
    EXPECT_TRUE (WaitFor ([&] { return ticked (1, 1); }, SOON));

    // Box A, channel 2 on, then off again.
    run.Click (PANELLAYOUT::ToggleX (0, 1), PANELLAYOUT::ToggleY());
    EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "a", "set 01 02"); }, SOON)) << run.Log ("a");
    settle();
    EXPECT_TRUE (WaitFor ([&] { return ticked (0, 1); }, SOON));
    EXPECT_TRUE (WaitFor ([&] { return ! ticked (0, 0); }, SOON));
    run.Click (PANELLAYOUT::ToggleX (0, 1), PANELLAYOUT::ToggleY());
    EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "a", "set 01 00"); }, SOON)) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "phantom1") == 0; }, SOON));
    settle();
    EXPECT_TRUE (WaitFor ([&] { return ! ticked (0, 1); }, SOON));
    EXPECT_EQ (StateInt (run, "a", "phantom0"), 0);
}

TEST (E2E, PeerStartedLaterGetsTheFullSetBoxByBox)
{
    CProgramRun run;
    run.AddBox ("a", BOXA + "gain0=5\ngain1=7\n");
    run.AddBox ("b", BOXB + "gain0=20\ngain1=12\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "b", "get 03 -> 03 0c"); }, SOON)) << run.Log ("b");

    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (WaitFor ([&] { return Reports (run).size() >= 4; }, 15000)) << run.Output();
    const auto aReports = Reports (run);
    const struct { char const* pName; int nChannel; int nStep; } aExpected[] = {
        { "E2E A", 0, 5 }, { "E2E A", 1, 7 }, { "E2E B", 0, 20 }, { "E2E B", 1, 12 },
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (aReports[i].strName, aExpected[i].pName);
        EXPECT_EQ (aReports[i].nChannel, aExpected[i].nChannel);
        EXPECT_NEAR (aReports[i].fGain, aExpected[i].nStep, 0.5);
        EXPECT_EQ (aReports[i].fSensitivity, 1679.0);
    }
}

TEST (E2E, LinkedGainsMoveEveryInput)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB + "gain0=3\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "b", "get 03 -> 03 00"); }, SOON)) << run.Log ("b");

    run.Focus();
    run.Key ("alt+l");
    // Linking takes effect on the next drag; let the key arrive first.
    WaitFor ([] { return false; }, 500);
    DragSliderUp (run, 0, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 20; }, SOON)) << run.Log ("a");
    WaitFor ([] { return false; }, 1000);

    // Every input moved by the same number of steps.
    const int nMoved = StateInt (run, "a", "gain0");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain1") == nMoved; }, SOON)) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain0") == nMoved + 3; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == nMoved; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (LogHas (run, "b", "set 02 " + Hex (nMoved + 3))) << run.Log ("b");
    EXPECT_TRUE (LogHas (run, "b", "set 03 " + Hex (nMoved))) << run.Log ("b");
}

TEST (E2E, HighContrastIsKeptInTheSettingsFile)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());
    run.Focus();
    const GEOMETRY g = run.Window();
    const auto before = Grab (g.x, g.y + PANELLAYOUT::CONTENTTOP, g.w, 40);
    run.Key ("alt+c");
    EXPECT_TRUE (WaitFor ([&] { return Grab (g.x, g.y + PANELLAYOUT::CONTENTTOP, g.w, 40) != before; }, SOON))
        << "the palette did not change";
    ASSERT_TRUE (run.Quit()) << run.Output();
    EXPECT_NE (ReadFile (run.SettingsFile()).find ("<VALUE name=\"HighContrast\" val=\"1\"/>"), std::string::npos)
        << ReadFile (run.SettingsFile());
}

TEST (E2E, CloseButtonQuitsAndKeepsTheWindowState)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());
    const GEOMETRY start = run.Window();
    run.Move (123, 77);
    ASSERT_TRUE (WaitFor ([&] { return run.Window().x == 123 && run.Window().y == 77; }, SOON));

    // The round close button at the right end of the drawn title bar.
    run.Click (start.w - 15, 11);
    int nStatus = -1;
    ASSERT_TRUE (run.WaitExit (15000, nStatus)) << "the close button did not quit";
    EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus;
    const std::string strSettings = ReadFile (run.SettingsFile());
    EXPECT_NE (strSettings.find ("<VALUE name=\"WindowState\" val=\"123 77 " + std::to_string (start.w) + " "), std::string::npos)
        << strSettings;
}

TEST (E2E, BoxThatCannotBeOpenedGivesAMessage)
{
    CProgramRun run;
    run.AddBox ("a", BOXA + "open=0\n");
    ASSERT_TRUE (run.Start());
    // The message box comes up beside the main window.
    EXPECT_TRUE (WaitFor ([&] { return run.VisibleWindows().size() == 2; }, SOON));
    EXPECT_EQ (run.Window().w, 140);
    EXPECT_EQ (run.Log ("a"), "");
}
