// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program against simulated boxes, driven with the mouse and keys.
#include "E2EDriver.h"
#include "FirmwareImage.h"
#include "StepGains.h"
#include "ScreenReaderView.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>

using namespace e2e;

namespace
{
std::string const NAMEA = "E2E A" + RUNTAG;
std::string const NAMEB = "E2E B" + RUNTAG;
std::string const BOXA = "name=" + NAMEA + "\nserial=E2E-0001\n";
std::string const BOXB = "name=" + NAMEB + "\nserial=E2E-0002\n";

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
        if (ParseReport (strLine, report) && (report.strName == NAMEA || report.strName == NAMEB))
            aReports.push_back (report);
    }
    return aReports;
}

// The calibrated gain of a step, from the table written down for the tests.
double StepDb (int nStep)
{
    if (nStep < 0 || nStep >= testgains::STEPS)
    {
        ADD_FAILURE() << "no gain written down for step " << nStep;
        return -1.0;
    }
    return testgains::STEPDB[nStep];
}

bool HasReport (CProgramRun const& run, std::string const& strName, int nChannel, int nStep)
{
    for (auto const& report : Reports (run))
        if (report.strName == strName && report.nChannel == nChannel
            && std::fabs (report.fGain - StepDb (nStep)) < testgains::TOLERANCEDB && report.fSensitivity == 1679.0)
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

    // Its panel stays until dismissed.
    run.RemoveBox ("b");
    EXPECT_TRUE (run.DismissPanel (1, 280, SOON)) << run.Window().w;
    // No message box came up along the way.
    EXPECT_EQ (run.VisibleWindows().size(), 1u);
}

TEST (E2E, DraggedSliderSetsTheGainAndReportsIt)
{
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA }, { "b", BOXB } }));
    // The link is up once the first full set arrived.
    ASSERT_TRUE (WaitFor ([&] { return HasReport (run, NAMEB, 1, 0); }, 15000)) << run.Output();

    DragSliderUp (run, 0, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 20; }, SOON)) << run.Log ("a");
    // The step the slider ended on: the box's gain once it stops changing.
    const int nStep = WaitSteady ([&] { return StateInt (run, "a", "gain0"); }, 800, SOON);
    EXPECT_LT (nStep, 50);
    EXPECT_TRUE (LogHas (run, "a", "set 02 " + Hex (nStep))) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return HasReport (run, NAMEA, 0, nStep); }, SOON)) << nStep;

    // The other channel and the other box are left alone.
    EXPECT_EQ (StateInt (run, "a", "gain1"), 0);
    EXPECT_EQ (run.Log ("b").find ("set "), std::string::npos) << run.Log ("b");
}

TEST (E2E, BoxPowerCycledBetweenTwoScansTakesTheNextStep)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB);
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "a", "get 03 -> 03 00"); }, SOON)) << run.Log ("a");

    // Same path and serial number before and after, within one scan interval.
    WriteFile (run.BoxPath ("a", ".cycle"), "");
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "a", "power cycle"); }, SOON));
    // The panels are rebuilt once the scan finds the old handle dead: the box is read again.
    EXPECT_TRUE (WaitFor ([&]
    {
        const auto aLines = Lines (run.Log ("a"));
        const auto it = std::find (aLines.begin(), aLines.end(), "power cycle");
        return std::find (it, aLines.end(), "get 03 -> 03 00") != aLines.end();
    }, SOON)) << run.Log ("a");

    DragSliderUp (run, 0, 0);
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 20; }, SOON)) << run.Log ("a");
    EXPECT_EQ (run.Log ("a").find ("refused"), std::string::npos) << run.Log ("a");
}

TEST (E2E, PhantomToggleSwitchesBothBitsAndShowsTheBoxState)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB + "phantom1=1\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "b", "get 01 -> 01 02"); }, SOON)) << run.Log ("b");

    // The toggle's state as a screen reader reads it.
    auto ticked = [&run] (int nBox, int nChannel)
    {
        return Shown (run.Pid(), (nBox == 0 ? NAMEA : NAMEB) + ", input " + std::to_string (nChannel + 1) + " 48V") == "on";
    };
    auto settle = [&run] { run.Focus(); };
    settle();
    ASSERT_TRUE (WaitFor ([&] { return Shown (run.Pid(), NAMEA + ", input 1 48V") == "off"; }, STARTUP)) << ShownText (run.Pid());
    EXPECT_FALSE (ticked (1, 0));
    EXPECT_TRUE (ticked (1, 1)) << "box B's channel 2 shows phantom power on";

    // Box B, channel 1 on: the box keeps channel 2 on (both bits in one report).
    run.Click (PANELLAYOUT::ToggleX (1, 0), PANELLAYOUT::ToggleY());
    ASSERT_TRUE (run.AnswerPhantomQuestion (true, SOON)) << "switching 48V on asks first";
    EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "b", "set 01 03"); }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "phantom0") == 1 && StateInt (run, "b", "phantom1") == 1; }, SOON));
    settle();
    EXPECT_TRUE (WaitFor ([&] { return ticked (1, 0); }, SOON));
    EXPECT_TRUE (WaitFor ([&] { return ticked (1, 1); }, SOON));

    // Box A, channel 2 on, then off again.
    run.Click (PANELLAYOUT::ToggleX (0, 1), PANELLAYOUT::ToggleY());
    ASSERT_TRUE (run.AnswerPhantomQuestion (true, SOON));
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
    const struct { std::string strName; int nChannel; int nStep; } aExpected[] = {
        { NAMEA, 0, 5 }, { NAMEA, 1, 7 }, { NAMEB, 0, 20 }, { NAMEB, 1, 12 },
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (aReports[i].strName, aExpected[i].strName);
        EXPECT_EQ (aReports[i].nChannel, aExpected[i].nChannel);
        EXPECT_NEAR (aReports[i].fGain, aExpected[i].nStep, 0.5);
        EXPECT_EQ (aReports[i].fSensitivity, 1679.0);
    }
}

TEST (E2E, RestartedPeerGetsTheFullSetWithTheCurrentValues)
{
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA + "gain0=5\ngain1=7\n" },
                                                 { "b", BOXB + "gain0=20\ngain1=12\n" } }));
    ASSERT_TRUE (WaitFor ([&] { return HasReport (run, NAMEB, 1, 12); }, 15000)) << run.Output();

    // The measurement application goes; while it is away a slider moves.
    run.StopPeer();
    DragSliderUp (run, 1, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain0") > 20; }, SOON)) << run.Log ("b");
    const int nStep = WaitSteady ([&] { return StateInt (run, "b", "gain0"); }, 800, SOON);

    // Back, it gets every input of every box again, each with what the box holds now.
    const std::size_t nBefore = Reports (run).size();
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (WaitFor ([&] { return Reports (run).size() >= nBefore + 4; }, 15000)) << run.Output();
    const auto aReports = Reports (run);
    const struct { std::string strName; int nChannel; int nStep; } aExpected[] = {
        { NAMEA, 0, 5 }, { NAMEA, 1, 7 }, { NAMEB, 0, nStep }, { NAMEB, 1, 12 },
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (aReports[nBefore + i].strName, aExpected[i].strName);
        EXPECT_EQ (aReports[nBefore + i].nChannel, aExpected[i].nChannel);
        EXPECT_NEAR (aReports[nBefore + i].fGain, aExpected[i].nStep, 0.5);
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
    // The X server keeps the key before the drag that follows.
    run.Key ("alt+l");
    DragSliderUp (run, 0, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 20; }, SOON)) << run.Log ("a");

    // Every input moved by the same number of steps.
    const int nMoved = WaitSteady ([&] { return StateInt (run, "a", "gain0"); }, 800, SOON);
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain1") == nMoved; }, SOON)) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain0") == nMoved + 3; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == nMoved; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (LogHas (run, "b", "set 02 " + Hex (nMoved + 3))) << run.Log ("b");
    EXPECT_TRUE (LogHas (run, "b", "set 03 " + Hex (nMoved))) << run.Log ("b");
}

// A logout sends SIGTERM and SIGHUP together: still one normal shut-down.
TEST (E2E, HighContrastIsKeptInTheSettingsFileWhetherTerminatedInterruptedOrHungUp)
{
    struct CASE { char const* pWhat; std::vector<int> aSignals; };
    const CASE aCases[] = {
        { "SIGTERM", { SIGTERM } }, { "SIGINT", { SIGINT } }, { "SIGHUP", { SIGHUP } },
        { "SIGTERM and SIGHUP", { SIGTERM, SIGHUP } },
    };
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        CProgramRun run;
        run.AddBox ("a", BOXA);
        ASSERT_TRUE (run.Start());
        run.Focus();
        const GEOMETRY g = run.Window();
        const auto before = Grab (g.x, g.y + PANELLAYOUT::CONTENTTOP, g.w, 40);
        run.Key ("alt+c");
        EXPECT_TRUE (WaitFor ([&] { return Grab (g.x, g.y + PANELLAYOUT::CONTENTTOP, g.w, 40) != before; }, SOON))
            << "the palette did not change";
        for (size_t i = 0; i + 1 < tc.aSignals.size(); ++i)
            run.Signal (tc.aSignals[i]);
        ASSERT_TRUE (run.Quit (tc.aSignals.back())) << run.Output();
        EXPECT_NE (ReadFile (run.SettingsFile()).find ("<VALUE name=\"HighContrast\" val=\"1\"/>"), std::string::npos)
            << ReadFile (run.SettingsFile());
    }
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

namespace
{
std::string OpenOptions (CProgramRun& run)
{
    run.Focus();
    run.Key ("alt+o");
    return run.WaitForWindow ("^Options$", SOON);
}
}

namespace
{
struct RENAMECASE
{
    char const* pszWhat;
    std::string strName;   // UTF-8; ends in RUNTAG, as the reports of another run must not count
};

std::ostream& operator<< (std::ostream& out, RENAMECASE const& c)
{
    return out << c.pszWhat;
}

// Beyond ASCII too, whatever the user's environment says: the program runs in the POSIX locale.
std::vector<RENAMECASE> RenameCases()
{
    return { { "Ascii", "Stage" + RUNTAG }, { "BeyondAscii", "B\xC3\xBChne " + RUNTAG } };
}

class BoxRenameTest : public ::testing::TestWithParam<RENAMECASE> {};
}

TEST_P (BoxRenameTest, ThroughTheDialogShowsAfterAPowerCycle)
{
    const std::string strNewName = GetParam().strName;
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA }, { "b", BOXB } }));
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON));

    const std::string strOptions = OpenOptions (run);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.ClickIn (strOptions, OPTIONSLAYOUT::RENAMEX, OPTIONSLAYOUT::RENAMEY);
    const std::string strRename = run.WaitForWindow ("Rename Device", SOON);
    ASSERT_FALSE (strRename.empty()) << "no rename dialog";
    run.ClickIn (strRename, 1 + 170, 27 + 20);
    run.Type (strNewName);
    run.Key ("Return");
    // "name set", then the notice to power-cycle the box, which closes the options dialog.
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));

    const std::string strRecord = NameRecord (strNewName);
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (NAMERECORDADDRESS, strRecord.size()) == strRecord; }, SOON));
    // Until the box is power-cycled it keeps its old name.
    EXPECT_EQ (run.State ("a")["name"], NAMEA);

    // Power cycle: the cable out and in again (its panel waits for it, greyed).
    run.RemoveBox ("a");
    ASSERT_TRUE (WaitFor ([&] { return ! FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON)) << ShownText (run.Pid());
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (WaitFor ([&] { return FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON)) << "the renamed box is not listed again";
    EXPECT_EQ (run.State ("a")["name"], strNewName);
    // The panel's title is the device's name, which every gain report of the new panel carries.
    EXPECT_TRUE (WaitFor ([&]
    {
        for (auto const& strLine : run.PeerLines())
            if (strLine.rfind ("1;\"" + strNewName + "\";1;", 0) == 0)
                return true;
        return false;
    }, SOON)) << run.Output();
}

INSTANTIATE_TEST_SUITE_P (E2E, BoxRenameTest, ::testing::ValuesIn (RenameCases()),
    [] (::testing::TestParamInfo<RENAMECASE> const& caseInfo) { return std::string (caseInfo.param.pszWhat); });

TEST (E2E, FirmwareUpdateThroughTheDialogFillsTheBoxMemory)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());

    // A small image: the header the program checks, then a pattern.
    std::string strImage ("\x00\x00\x12\x34\x2B\x8E\x00\x01", 8);
    for (int i = 0; i < 250; ++i)
        strImage += char ((i * 7 + 3) & 0xFF);
    const std::string strFile = run.m_strDir + "/image.bin";
    WriteFile (strFile, strImage);

    const std::string strOptions = OpenOptions (run);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.ClickIn (strOptions, OPTIONSLAYOUT::FIRMWAREPATHX, OPTIONSLAYOUT::FIRMWAREPATHY);
    run.Type (strFile);
    run.ClickIn (strOptions, OPTIONSLAYOUT::UPDATEX, OPTIONSLAYOUT::UPDATEY);
    // The progress window, "update done" and the notice to power-cycle the box all carry the
    // program's name; the last one closes the options dialog.
    EXPECT_TRUE (WaitFor ([&] { run.AnswerMessageBox (2000); return run.WaitWindowGone (strOptions, 100); }, 60000));

    EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (0, strImage.size()) == strImage; }, SOON));
    const std::string strMemory = ReadFile (run.BoxPath ("a", ".mem"));
    ASSERT_EQ (strMemory.size(), 65536u);
    // Nothing written past the image (a 4-byte report may pad the last one).
    EXPECT_EQ (strMemory.find_first_not_of ('\xFF', (strImage.size() + 3) / 4 * 4), std::string::npos);
    EXPECT_NE (run.Log ("a").find ("set 04 00 00 00 00 12 34"), std::string::npos) << run.Log ("a");
}

// A hangup or terminate (twice) in the middle of a firmware update: the image is
// written to its end, then the program quits as usual, its settings saved.
TEST (E2E, QuitSignalsWaitForTheFirmwareUpdateToFinish)
{
    for (const int nSignal : { SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (nSignal == SIGTERM ? "SIGTERM" : "SIGHUP");
        CProgramRun run;
        run.AddBox ("a", BOXA);
        ASSERT_TRUE (run.Start());

        // 500 memory writes, about 5 s.
        std::string strBody;
        for (int i = 0; i < 1992; ++i)
            strBody += char ((i * 5 + 1) & 0xFF);
        const std::string strImage = testfw::ImageOf (strBody);
        const std::string strFile = run.m_strDir + "/image.bin";
        WriteFile (strFile, strImage);

        const std::string strOptions = OpenOptions (run);
        ASSERT_FALSE (strOptions.empty()) << "no options dialog";
        run.ClickIn (strOptions, OPTIONSLAYOUT::FIRMWAREPATHX, OPTIONSLAYOUT::FIRMWAREPATHY);
        run.Type (strFile);
        run.ClickIn (strOptions, OPTIONSLAYOUT::UPDATEX, OPTIONSLAYOUT::UPDATEY);
        ASSERT_TRUE (WaitFor ([&] { return run.Log ("a").find ("set 04 00 00 00 00 12 34") != std::string::npos; }, SOON))
            << run.Log ("a");

        run.Signal (nSignal);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        run.Signal (nSignal);
        int nStatus = -1;
        ASSERT_TRUE (run.WaitExit (60000, nStatus)) << "did not quit after the update";
        EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus;
        EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (0, strImage.size()) == strImage; }, SOON))
            << "the image was cut short";
        EXPECT_NE (ReadFile (run.SettingsFile()).find ("WindowState"), std::string::npos) << "settings not saved";
    }
}

namespace
{
// A box that answers wrongly on purpose, beside one that behaves.
struct HOSTILEBOX
{
    char const* pszWhat;
    std::string strKeys;        // .box lines added to box A's
    bool bFirmwareUpdate;       // load an image into box A through the options dialog
    bool bReadable;             // box A's gains are read in the end, so they are reported
    bool bHighContrast = false; // the palette whose thumb is drawn in two tones
};

std::ostream& operator<< (std::ostream& out, HOSTILEBOX const& box)
{
    return out << box.pszWhat;
}

class HostileBoxTest : public ::testing::TestWithParam<HOSTILEBOX> {};
}

TEST_P (HostileBoxTest, ShowsWhatTheBoxHoldsOrNothingAndTheOtherBoxWorks)
{
    HOSTILEBOX const& box = GetParam();
    // Box A's panel is read as a screen reader reads it: the value each slider shows.
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", BOXA + "gain0=17\ngain1=4\n" + box.strKeys);
    run.AddBox ("b", BOXB + "gain0=2\n");
    // Beside one that answers with zeros: box A must not show the zeros a failed read leaves behind.
    run.AddBox ("c", "name=E2E C" + RUNTAG + "\nserial=E2E-0003\n");
    if (box.bHighContrast)
    {
        ::mkdir ((run.m_strHome + "/xdg-config").c_str(), 0700);
        ::mkdir ((run.m_strHome + "/xdg-config/Pellix I-O").c_str(), 0700);
        WriteFile (run.SettingsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"HighContrast\" val=\"1\"/>\n</PROPERTIES>\n");
    }
    ASSERT_TRUE (run.StartPeer());
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 420; }, SOON));
    ASSERT_TRUE (WaitFor ([&] { return HasReport (run, NAMEB, 0, 2); }, 15000)) << run.Output();

    int nBoxB = 1;
    if (box.bFirmwareUpdate)
    {
        const int nWidth = run.Window().w;
        const std::string strFile = run.m_strDir + "/image.bin";
        WriteFirmwareImage (strFile, std::string (400, '\x5A'));
        const std::string strOptions = OpenOptions (run);
        ASSERT_FALSE (strOptions.empty()) << "no options dialog";
        run.ClickIn (strOptions, OPTIONSLAYOUT::FIRMWAREPATHX, OPTIONSLAYOUT::FIRMWAREPATHY);
        run.Type (strFile);
        run.ClickIn (strOptions, OPTIONSLAYOUT::UPDATEX, OPTIONSLAYOUT::UPDATEY);
        // "Failed to update the device firmware.", then the dialog stays open: its OK button closes it.
        EXPECT_TRUE (WaitFor ([&] { return LogHas (run, "a", "unplugged"); }, 20000)) << run.Log ("a");
        EXPECT_TRUE (run.AnswerMessageBox (SOON));
        const GEOMETRY g = run.Geometry (strOptions);
        run.ClickIn (strOptions, 1 + 335 / 2, g.h - 1 - 29 + 9);
        EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));
        // The pulled box's panel stays, greyed; the others stay where they are.
        EXPECT_TRUE (WaitFor ([&] { return ! FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON)) << ShownText (run.Pid());
        EXPECT_EQ (run.Window().w, nWidth);
    }
    else
    {
        const std::string strC = "E2E C" + RUNTAG;
        // What a screen reader says for steps 17 and 4, and for a gain the box did not tell.
        const std::string strNothing = "The box does not report this gain";
        const std::string aHeld[2] = { box.bReadable ? "17.03 dB" : strNothing, box.bReadable ? "3.93 dB" : strNothing };
        for (int nChannel = 0; nChannel < 2; ++nChannel)
        {
            const std::string strInput = ", input " + std::to_string (nChannel + 1) + " gain";
            // Box C answers: once its zero shows, box A's panel has been laid out and read too.
            ASSERT_TRUE (WaitFor ([&] { return Shown (run.Pid(), strC + strInput) == "0.00 dB"; }, STARTUP))
                << Shown (run.Pid(), strC + strInput);
            std::string strShown;
            EXPECT_TRUE (WaitFor ([&] { return (strShown = Shown (run.Pid(), NAMEA + strInput)) == aHeld[nChannel]; }, SOON))
                << "box A's panel, channel " << nChannel << ", shows \"" << strShown << "\", the box holds \""
                << aHeld[nChannel] << "\"; the controls:\n" << ShownText (run.Pid());
        }
        if (! box.bReadable)
        {
            // Nothing read is nothing shown, also a while later: the scans go on asking.
            const int nReadsBefore = (int) Lines (run.Log ("a")).size();
            ASSERT_TRUE (WaitFor ([&] { return (int) Lines (run.Log ("a")).size() > nReadsBefore + 3; }, STARTUP));
            for (int nChannel = 0; nChannel < 2; ++nChannel)
                EXPECT_EQ (Shown (run.Pid(), NAMEA + ", input " + std::to_string (nChannel + 1) + " gain"), strNothing);
        }
    }

    // The other box keeps working.
    DragSliderUp (run, nBoxB, 0);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain0") > 20; }, SOON)) << run.Log ("b");
    const int nStep = WaitSteady ([&] { return StateInt (run, "b", "gain0"); }, 800, SOON);
    EXPECT_TRUE (WaitFor ([&] { return HasReport (run, NAMEB, 0, nStep); }, SOON)) << nStep;

    if (box.bReadable)
    {
        EXPECT_TRUE (HasReport (run, NAMEA, 0, 17) && HasReport (run, NAMEA, 1, 4)) << run.Output();
    }
    // Every report about box A carries a gain the box holds.
    for (auto const& report : Reports (run))
        if (report.strName == NAMEA)
        {
            const int nHeld = StateInt (run, "a", report.nChannel == 0 ? "gain0" : "gain1");
            EXPECT_NEAR (report.fGain, StepDb (nHeld), testgains::TOLERANCEDB) << "channel " << report.nChannel;
        }
    ASSERT_TRUE (run.Quit()) << "the program did not end cleanly:\n" << run.Output();
}

INSTANTIATE_TEST_SUITE_P (E2E, HostileBoxTest, ::testing::Values (
    HOSTILEBOX { "ShortReplies", "reply=1\n", false, false },
    HOSTILEBOX { "GarbageBytes", "garbage=1\n", false, false },
    HOSTILEBOX { "GainsOutOfRange", "gain0=255\ngain1=51\n", false, false },
    HOSTILEBOX { "RefusedTransfers", "refuse=1,2,3\n", false, false },
    HOSTILEBOX { "RepliesLate", "delay=150\n", false, true },
    HOSTILEBOX { "UnpluggedMidFirmwareUpdate", "unplugafter=20\n", true, true },
    HOSTILEBOX { "ShortRepliesHighContrast", "reply=1\n", false, false, true }),
    [] (::testing::TestParamInfo<HOSTILEBOX> const& caseInfo) { return std::string (caseInfo.param.pszWhat); });
namespace
{
GEOMETRY Screen()
{
    GEOMETRY g;
    std::sscanf (Run ({ "/usr/bin/xdotool", "getdisplaygeometry" }).c_str(), "%d %d", &g.w, &g.h);
    return g;
}

// Wheel notches over a point of the main window: positive up, negative down.
void Wheel (CProgramRun& run, int x, int y, int nNotches)
{
    const GEOMETRY g = run.Window();
    // Without --sync: the pointer may already be there, and then the move never ends.
    Run ({ "/usr/bin/xdotool", "mousemove", std::to_string (g.x + x), std::to_string (g.y + y),
           "click", "--repeat", std::to_string (std::abs (nNotches)), "--delay", "40", nNotches > 0 ? "4" : "5" });
}

bool SetsOfGain (CProgramRun const& run, std::string const& strID, int nStep)
{
    return LogHas (run, strID, "set 02 " + Hex (nStep));
}

// The value box above a slider.
int ValueBoxX (int nBox, int nChannel) { return PANELLAYOUT::ControlX (nBox, nChannel) + 30; }
int ValueBoxY() { return PANELLAYOUT::ControlY() + 30; }
}

TEST (E2E, StrayClickOnTheTrackLeavesTheGainWheelAndDragMoveItByWhatTheHandDid)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "a", "get 03 -> 03 00"); }, SOON)) << run.Log ("a");

    // A click near the top of the track, where 50 dB would be.
    const int x = PANELLAYOUT::SliderX (0, 0);
    run.Click (x, PANELLAYOUT::SliderTop() + 4);
    // One wheel notch up after it: the box ends one step above where it was, not at 50 or 51.
    Wheel (run, x, PANELLAYOUT::SliderTop() + 4, 1);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 1; }, SOON)) << run.Log ("a");
    EXPECT_EQ (WaitSteady ([&] { return StateInt (run, "a", "gain0"); }, 800, SOON), 1) << run.Log ("a");
    EXPECT_FALSE (SetsOfGain (run, "a", 0x32)) << run.Log ("a");

    // Three notches: three steps.
    Wheel (run, x, PANELLAYOUT::SliderTop() + 4, 3);
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 4; }, SOON)) << run.Log ("a");
    EXPECT_EQ (WaitSteady ([&] { return StateInt (run, "a", "gain0"); }, 800, SOON), 4) << run.Log ("a");

    // A drag that starts on the track's top moves the gain by the distance dragged (a
    // tenth of the track, about 5 steps), not to the top.
    const int nTrack = PANELLAYOUT::SliderBottom() - PANELLAYOUT::SliderTop();
    run.Drag (x, PANELLAYOUT::SliderTop() + 2, x, PANELLAYOUT::SliderTop() + 2 - nTrack / 10);
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") > 4; }, SOON)) << run.Log ("a");
    const int nDragged = WaitSteady ([&] { return StateInt (run, "a", "gain0"); }, 800, SOON);
    EXPECT_GE (nDragged, 7);
    EXPECT_LE (nDragged, 12);
    EXPECT_FALSE (SetsOfGain (run, "a", 0x32)) << run.Log ("a");
    EXPECT_EQ (StateInt (run, "a", "gain1"), 0);
}

TEST (E2E, TypoInTheValueBoxSendsNothingAndAGainIsTaken)
{
    CProgramRun run;
    run.AddBox ("a", BOXA + "gain0=7\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "a", "get 02 -> 02 07"); }, SOON)) << run.Log ("a");

    // Emptied, a word, a hexadecimal number: each thrown away.
    for (auto const* pKeys : { "BackSpace", "a b c", "0 x 1 0" })
    {
        SCOPED_TRACE (pKeys);
        run.Focus();
        run.Click (ValueBoxX (0, 0), ValueBoxY());
        run.Key ("ctrl+a");
        run.Key (pKeys);
        run.Key ("Return");
    }
    // Then a real gain: the typos before it sent nothing at all.
    run.Focus();
    run.Click (ValueBoxX (0, 0), ValueBoxY());
    run.Key ("ctrl+a");
    run.Type ("23 dB");
    run.Key ("Return");
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 23; }, SOON)) << run.Log ("a");
    std::string strSets;
    for (auto const& strLine : Lines (run.Log ("a")))
        if (strLine.rfind ("set ", 0) == 0)
            strSets += strLine + "\n";
    EXPECT_EQ (strSets, "set 02 17\n");
}

TEST (E2E, WindowStaysOnTheScreenAsBoxesArrive)
{
    const GEOMETRY screen = Screen();
    ASSERT_GT (screen.w, 1120) << "the screen is too small for this test";
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());
    run.Move (screen.w - 710, 100);
    ASSERT_TRUE (WaitFor ([&] { return run.Window().x == screen.w - 710; }, SOON));

    for (int i = 1; i < 8; ++i)
        run.AddBox ("box" + std::to_string (i), "name=E2E W" + RUNTAG + "-" + std::to_string (i) + "\nserial=E2E-W" + std::to_string (i) + "\n");
    // It does not move (a panel moved under the pointer takes the next wheel notch): it grows
    // to the screen's right edge, and the strip scrolls.
    EXPECT_TRUE (WaitFor ([&] { const GEOMETRY g = run.Window(); return g.x == screen.w - 710 && g.w == 710; }, SOON))
        << run.Window().x << " + " << run.Window().w;
    run.Screenshot ("eight-boxes-on-screen");

    const int nMore = screen.w / 140 + 2;
    for (int i = 8; i < nMore; ++i)
        run.AddBox ("box" + std::to_string (i), "name=E2E W" + RUNTAG + "-" + std::to_string (i) + "\nserial=E2E-W" + std::to_string (i) + "\n");
    const int nLogsBefore = (int) run.Log ("box" + std::to_string (nMore - 1)).size();
    EXPECT_TRUE (WaitFor ([&] { return (int) run.Log ("box" + std::to_string (nMore - 1)).size() > nLogsBefore; }, SOON));
    EXPECT_EQ (run.Window().x, screen.w - 710);
    EXPECT_EQ (run.Window().w, 710);
    run.Screenshot ("more-boxes-than-fit");
    // The last box's panel can still be reached: the strip scrolls (its scroll bar sits under the panels).
    const GEOMETRY g = run.Window();
    EXPECT_LE (g.y + g.h, screen.h);
}

TEST (E2E, RestoredPositionKeepsTheWholeWindowOnTheScreen)
{
    const GEOMETRY screen = Screen();
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ::mkdir ((run.m_strHome + "/xdg-config").c_str(), 0700);
    ::mkdir ((run.m_strHome + "/xdg-config/Pellix I-O").c_str(), 0700);
    // Stored near the bottom edge: the framework alone would keep the 250-pixel content in view, not the 48V row.
    WriteFile (run.SettingsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"WindowState\" val=\"200 "
                                       + std::to_string (screen.h - 260) + " 140 250\"/>\n</PROPERTIES>\n");
    ASSERT_TRUE (run.Start());
    EXPECT_TRUE (WaitFor ([&] { const GEOMETRY g = run.Window(); return g.h == 296 && g.y + g.h <= screen.h && g.y > 0; }, SOON))
        << run.Window().y << " + " << run.Window().h;
    EXPECT_EQ (run.Window().x, 200);
}

TEST (E2E, WithoutADisplayTheProgramSaysSoInOneLine)
{
    CProgramRun run;
    struct CASE { std::vector<std::string> args; std::string strExpected; };
    const CASE cases[] = {
        { { "/usr/bin/env", "-u", "DISPLAY", std::string (PELLIXE2EBUILDDIR) + "/bin/pellix-io" }, "pellix-io: cannot open the display (DISPLAY is not set)\n" },
        { { "/usr/bin/env", "DISPLAY=:97531", std::string (PELLIXE2EBUILDDIR) + "/bin/pellix-io" }, "pellix-io: cannot open the display \":97531\"\n" },
    };
    int nCase = 0;
    for (auto const& tc : cases)
    {
        SCOPED_TRACE (tc.strExpected);
        const std::string strOutput = run.m_strDir + "/nodisplay" + std::to_string (nCase++) + ".out";
        CChild child;
        ASSERT_TRUE (child.Start (tc.args, { { "HOME", run.m_strHome }, { "HIDSIM_DIR", run.m_strBoxes } }, strOutput));
        int nStatus = -1;
        ASSERT_TRUE (child.WaitExit (15000, nStatus)) << "still running";
        EXPECT_TRUE (WIFEXITED (nStatus)) << "ended by signal " << (WIFSIGNALED (nStatus) ? WTERMSIG (nStatus) : 0);
        EXPECT_EQ (WIFEXITED (nStatus) ? WEXITSTATUS (nStatus) : -1, 1);
        EXPECT_EQ (ReadFile (strOutput), tc.strExpected);
    }
}

TEST (E2E, BoxThatRefusesAChangeIsShownOnItsPanelAndLoggedOnce)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return LogHas (run, "a", "get 03 -> 03 00"); }, SOON)) << run.Log ("a");
    // From now on the box refuses its first input's gain report (a box that refuses it
    // from the start shows no gain and takes no change).
    {
        std::string strState;
        for (auto const& strLine : Lines (ReadFile (run.BoxPath ("a", ".state"))))
            strState += (strLine.rfind ("refuse=", 0) == 0 ? std::string ("refuse=2") : strLine) + "\n";
        const std::string strTemp = run.BoxPath ("a", ".state.new");
        WriteFile (strTemp, strState);
        ASSERT_EQ (std::rename (strTemp.c_str(), run.BoxPath ("a", ".state").c_str()), 0);
    }
    ASSERT_TRUE (WaitFor ([&] { return run.Log ("a").find ("refused get 02") != std::string::npos; }, SOON)) << run.Log ("a");
    run.Focus();
    const GEOMETRY g = run.Window();
    const auto name = [&] { return Grab (g.x + 10, g.y + PANELLAYOUT::CONTENTTOP + 5, 120, 20); };
    const auto before = name();

    // Three tries, each refused by the box.
    auto refusals = [&]
    {
        int n = 0;
        for (auto const& strLine : Lines (run.Log ("a")))
            n += strLine.rfind ("refused set 02", 0) == 0 ? 1 : 0;
        return n;
    };
    for (int i = 1; i <= 3; ++i)
    {
        Wheel (run, PANELLAYOUT::SliderX (0, 0), PANELLAYOUT::SliderTop() + 20 + i, 1);
        ASSERT_TRUE (WaitFor ([&] { return refusals() >= i; }, SOON)) << run.Log ("a");
    }
    run.Focus();
    EXPECT_TRUE (WaitFor ([&] { return name() != before; }, SOON)) << "the panel's name did not change colour";
    run.Screenshot ("refused-change");

    // Said once in the debug log, and never as a failed assertion.
    const std::string strOutput = run.Output();
    std::size_t nSaid = 0;
    for (auto nAt = strOutput.find ("did not take a change"); nAt != std::string::npos; nAt = strOutput.find ("did not take a change", nAt + 1))
        ++nSaid;
    EXPECT_EQ (nSaid, 1u) << strOutput;
    EXPECT_EQ (strOutput.find ("JUCE Assertion"), std::string::npos) << strOutput;
    EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
}

TEST (E2E, BoxWithoutPermissionBesideAWorkingOneIsToldOnceAndLoggedOnce)
{
    CProgramRun run;
    run.AddBox ("a", BOXA);
    run.AddBox ("b", BOXB + "open=0\n");
    ASSERT_TRUE (run.Start());
    EXPECT_EQ (run.Window().w, 140);
    // The udev message comes up beside the working box's panel; answered, it does not come back.
    ASSERT_TRUE (run.AnswerMessageBox (SOON)) << run.Output();
    // The window away from the pointer (it rests mid-screen): a slider's tooltip under it
    // would be a window of its own.
    run.Move (-60, -60);
    ASSERT_TRUE (WaitFor ([&] { return run.VisibleWindows().size() == 1; }, SOON));
    // Several scans (every 500 ms) later, as the working box's read-backs show: still only
    // the main window, and the refusal logged once. A box nobody else is at is read back
    // once a sweep (every fourth scan, 2 s): five take 10 s, twice that and more on a loaded machine.
    const auto reads = [&run] {
        std::size_t n = 0;
        for (auto const& strLine : Lines (run.Log ("a")))
            n += strLine.rfind ("get 02", 0) == 0 ? 1 : 0;
        return n;
    };
    const std::size_t nReadsBefore = reads();
    constexpr int FIVESWEEPSMS = 5 * 2000 * 2 + 5000;
    ASSERT_TRUE (WaitFor ([&] { return reads() >= nReadsBefore + 5; }, FIVESWEEPSMS)) << run.Log ("a");
    EXPECT_EQ (run.VisibleWindows().size(), 1u);
    const std::string strOutput = run.Output();
    std::size_t nLogged = 0;
    for (auto nAt = strOutput.find ("cannot open"); nAt != std::string::npos; nAt = strOutput.find ("cannot open", nAt + 1))
        ++nLogged;
    EXPECT_EQ (nLogged, 1u) << strOutput;
}
