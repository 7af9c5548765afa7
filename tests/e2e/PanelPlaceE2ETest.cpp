// SPDX-License-Identifier: GPL-3.0-or-later
// Where the panels are and what they say while boxes come, go, are power-cycled and renamed,
// read as a screen reader reads them (names, places on the screen, texts).
#include "E2EDriver.h"
#include "ScreenReaderView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

using namespace e2e;

namespace
{
constexpr int READER = 20000;   // the program joining the accessibility bus


std::string BoxName (char c)
{
    return std::string ("Place ") + c + RUNTAG;
}

std::string BoxFile (char c)
{
    return "name=" + BoxName (c) + "\nserial=PLACE-" + c + "\n";
}

// The left edge of each box's first gain slider on the screen, by box name, for the boxes named.
std::map<std::string, int> Places (CProgramRun const& run, std::string const& strBoxes)
{
    std::map<std::string, int> aPlaces;
    const auto aControls = ShownControls (run.Pid());
    for (char c : strBoxes)
    {
        const auto it = aControls.find (BoxName (c) + ", input 1 gain");
        if (it != aControls.end())
            aPlaces[BoxName (c)] = it->second.x;
    }
    return aPlaces;
}

std::string Describe (std::map<std::string, int> const& aPlaces)
{
    std::string str;
    for (auto const& place : aPlaces)
        str += "  " + place.first + " at x = " + std::to_string (place.second) + "\n";
    return str;
}

bool Sensitive (CProgramRun const& run, std::string const& strControl)
{
    const auto aControls = ShownControls (run.Pid());
    const auto it = aControls.find (strControl);
    return it != aControls.end() && it->second.bSensitive;
}

std::string Clock (std::time_t t)
{
    char acText[8];
    std::strftime (acText, sizeof (acText), "%H:%M", std::localtime (&t));
    return acText;
}

bool HasPeerLine (CProgramRun const& run, std::string const& strStart)
{
    for (auto const& strLine : run.PeerLines())
        if (strLine.rfind (strStart, 0) == 0)
            return true;
    return false;
}

// 1;"<name>";<channel>;<gain>;... for that step (the calibrated gain is within half a dB of it).
bool HasReport (CProgramRun const& run, std::string const& strName, int nChannel, int nStep)
{
    const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
    for (auto const& strLine : run.PeerLines())
    {
        double fGain = -100.0;
        if (strLine.rfind (strHead, 0) == 0 && std::sscanf (strLine.c_str() + strHead.size(), "%lf", &fGain) == 1
            && std::fabs (fGain - nStep) < 0.5)
            return true;
    }
    return false;
}

std::string OpenOptions (CProgramRun& run)
{
    run.Focus();
    run.Key ("alt+o");
    return run.WaitForWindow ("^Options$", SOON);
}

// Types strName into the rename dialog of the first box.
bool Rename (CProgramRun& run, std::string const& strOptions, std::string const& strName)
{
    run.ClickIn (strOptions, OPTIONSLAYOUT::RENAMEX, OPTIONSLAYOUT::RENAMEY);
    const std::string strRename = run.WaitForWindow ("Rename Device", SOON);
    if (strRename.empty())
        return false;
    run.ClickIn (strRename, 1 + 170, 27 + 20);
    run.Type (strName);
    run.Key ("Return");
    return true;
}
}

TEST (E2E, PanelsStayWhereTheyAreWhileBoxesComeGoAndArePowerCycled)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    // The bus lists the boxes by their files' names: "a", plugged later, comes first.
    run.AddBox ("b", BoxFile ('B'));
    run.AddBox ("c", BoxFile ('C'));
    run.AddBox ("d", BoxFile ('D'));
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return Places (run, "BCD").size() == 3; }, READER)) << ShownText (run.Pid());
    const auto aStart = Places (run, "BCD");
    const int nWindowX = run.Window().x;

    // A new box goes after the others; none of them moves.
    run.AddBox ("a", BoxFile ('A'));
    ASSERT_TRUE (WaitFor ([&] { return Places (run, "ABCD").size() == 4; }, SOON)) << ShownText (run.Pid());
    auto aNow = Places (run, "ABCD");
    for (auto const& place : aStart)
        EXPECT_EQ (aNow[place.first], place.second) << "after a plug:\n" << Describe (aNow);
    EXPECT_EQ (aNow[BoxName ('A')], aStart.at (BoxName ('D')) + 140) << Describe (aNow);
    EXPECT_EQ (run.Window().x, nWindowX);

    // Unplugged: its panel stays, greyed, and says since when; nobody moves.
    const std::time_t tBefore = std::time (nullptr);
    run.RemoveBox ("c");
    const std::string strGone = BoxName ('C') + ", input 1 gain";
    ASSERT_TRUE (WaitFor ([&] { return ! Sensitive (run, strGone) && Shown (run.Pid(), strGone) != "?"; }, SOON))
        << ShownText (run.Pid());
    const SHOWNTEXT status = FindText (run.Pid(), "Disconnected ");
    const std::time_t tAfter = std::time (nullptr);
    EXPECT_TRUE (status.strName == "Disconnected " + Clock (tBefore) || status.strName == "Disconnected " + Clock (tAfter))
        << status.strName;
    EXPECT_GE (status.x, aStart.at (BoxName ('C')) - 10);
    EXPECT_LT (status.x, aStart.at (BoxName ('C')) + 120);
    EXPECT_FALSE (Sensitive (run, BoxName ('C') + ", input 2 48V"));
    aNow = Places (run, "ABCD");
    EXPECT_EQ (aNow.size(), 4u) << Describe (aNow);
    for (auto const& place : aStart)
        EXPECT_EQ (aNow[place.first], place.second) << "after an unplug:\n" << Describe (aNow);
    run.Screenshot ("disconnected-panel");

    // A power cycle of another box: it is back in its place.
    WriteFile (run.BoxPath ("b", ".cycle"), "");
    ASSERT_TRUE (WaitFor ([&] { return run.Log ("b").find ("power cycle") != std::string::npos; }, SOON));
    ASSERT_TRUE (WaitFor ([&] { return Sensitive (run, BoxName ('B') + ", input 1 gain"); }, SOON)) << ShownText (run.Pid());
    aNow = Places (run, "ABCD");
    for (auto const& place : aStart)
        EXPECT_EQ (aNow[place.first], place.second) << "after a power cycle:\n" << Describe (aNow);

    // The box comes back (the bus now lists it last): it takes its place again.
    run.AddBox ("c", BoxFile ('C'));
    ASSERT_TRUE (WaitFor ([&] { return Sensitive (run, strGone); }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (FindText (run.Pid(), "Disconnected ").strName.empty());
    aNow = Places (run, "ABCD");
    for (auto const& place : aStart)
        EXPECT_EQ (aNow[place.first], place.second) << "after it came back:\n" << Describe (aNow);
    EXPECT_EQ (run.Window().x, nWindowX);

    // The order outlives the program (the bus would list A first).
    const auto aBeforeQuit = Places (run, "ABCD");
    ASSERT_TRUE (run.Quit());
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return Places (run, "ABCD").size() == 4; }, READER)) << ShownText (run.Pid());
    aNow = Places (run, "ABCD");
    const int nShift = run.Window().x - nWindowX;
    for (auto const& place : aBeforeQuit)
        EXPECT_EQ (aNow[place.first] - nShift, place.second) << "after a restart:\n" << Describe (aNow);
}

TEST (E2E, DismissedPanelOfAGoneBoxLeavesTheStrip)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", BoxFile ('A'));
    run.AddBox ("b", BoxFile ('B'));
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return Places (run, "AB").size() == 2; }, READER)) << ShownText (run.Pid());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON));

    run.RemoveBox ("a");
    ASSERT_TRUE (WaitFor ([&] { return ! FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON)) << ShownText (run.Pid());
    EXPECT_EQ (run.Window().w, 280);
    // The small close button at the panel's top right corner.
    run.Click (PANELLAYOUT::ControlX (0, 0) + 120 - 7, PANELLAYOUT::CONTENTTOP + 7);
    EXPECT_TRUE (WaitFor ([&] { return Places (run, "AB").size() == 1 && FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON))
        << ShownText (run.Pid());
    EXPECT_TRUE (WaitFor ([&] { return run.Window().w == 140; }, SOON)) << run.Window().w;
    EXPECT_TRUE (Sensitive (run, BoxName ('B') + ", input 1 gain"));
}

TEST (E2E, RenameToAnotherBoxsNameIsWarnedAndTheIndicatorSaysReportsArePaused)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", BoxFile ('A'));
    run.AddBox ("b", BoxFile ('B'));
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return FindText (run.Pid(), "Connected to Pellix").strName == "Connected to Pellix"; }, READER))
        << ShownText (run.Pid());

    const std::string strOptions = OpenOptions (run);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    ASSERT_TRUE (Rename (run, strOptions, BoxName ('B')));
    // The question first (its default answer writes the name), then "name set" and the power-cycle notice.
    EXPECT_TRUE (run.AnswerMessageBox (SOON)) << "no question";
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON)) << "the power-cycle notice";
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));

    // At once, not at the next explicit scan: the indicator, and the warning.
    const std::string strPaused = "Reports paused: two boxes are named \"" + BoxName ('B') + "\"";
    EXPECT_TRUE (WaitFor ([&] { return FindText (run.Pid(), "Reports paused").strName == strPaused; }, SOON))
        << ShownText (run.Pid()) << FindText (run.Pid(), "Reports paused").strName;
    EXPECT_EQ (FindText (run.Pid(), "Reports paused").strDescription, "Connected to Pellix");
    const std::string strWarning = run.WaitForWindow ("^Pellix I-O$", SOON);
    EXPECT_FALSE (strWarning.empty()) << "no unique-name warning";
    run.Screenshot ("reports-paused");
    if (! strWarning.empty())
    {
        run.Key ("Escape");
        EXPECT_TRUE (run.WaitWindowGone (strWarning, SOON));
    }
}

TEST (E2E, IndicatorSaysWhichBoxIsNotReportedForAnInvisibleCharacter)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    // Written by other software before the name rule: a zero-width space inside.
    const std::string strName = "Place\xE2\x80\x8BZ" + RUNTAG;
    run.AddBox ("a", BoxFile ('A'));
    run.AddBox ("z", "name=" + strName + "\nserial=PLACE-Z\n");
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    const std::string strPaused = "Reports paused for \"Place<U+200B>Z" + RUNTAG + "\": its name holds an invisible character (U+200B)";
    EXPECT_TRUE (WaitFor ([&] { return FindText (run.Pid(), "Reports paused").strName == strPaused; }, READER))
        << ShownText (run.Pid()) << FindText (run.Pid(), "Reports paused").strName;
    // The other box is reported all the same.
    EXPECT_TRUE (WaitFor ([&] { return HasPeerLine (run, "1;\"" + BoxName ('A') + "\";1;"); }, SOON));
}

TEST (E2E, RenamedBoxSendsItsFullSetUnderTheNewNameAndShowsItPendingUntilThePowerCycle)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", "name=" + BoxName ('A') + "\nserial=PLACE-A\ngain0=12\ngain1=30\n");
    run.AddBox ("b", BoxFile ('B'));
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return HasPeerLine (run, "1;\"" + BoxName ('B') + "\";1;"); }, READER)) << run.Output();

    const std::string strNewName = "Kick" + RUNTAG;
    const std::string strOptions = OpenOptions (run);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    ASSERT_TRUE (Rename (run, strOptions, strNewName));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));

    // Both inputs under the new name, without a gain change.
    EXPECT_TRUE (WaitFor ([&] { return HasReport (run, strNewName, 0, 12) && HasReport (run, strNewName, 1, 30); }, SOON))
        << run.Output();
    const std::string strPending = strNewName + " (after power cycle)";
    EXPECT_TRUE (WaitFor ([&] { return FindText (run.Pid(), strPending).strName == strPending; }, SOON)) << ShownText (run.Pid());
    run.Screenshot ("pending-name");

    // The cable out and in: the box lists its new name, nothing is pending.
    run.RemoveBox ("a");
    ASSERT_TRUE (WaitFor ([&] { return ! FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON));
    run.AddBox ("a", "name=" + BoxName ('A') + "\nserial=PLACE-A\n");
    EXPECT_TRUE (WaitFor ([&] { return FindText (run.Pid(), strNewName).strName == strNewName; }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (FindText (run.Pid(), strPending).strName.empty());
}
