// SPDX-License-Identifier: GPL-3.0-or-later
// Input labels between the running window and pellixctl, on libhidsim boxes: both ways,
// across a power cycle, another port and a restart, read by the screen reader, and
// never in the reports to the measurement application.
#include "CtlRun.h"
#include "ScreenReaderView.h"
#include <sstream>
#include <unistd.h>

using namespace e2e;

namespace
{
std::string const NAMEA = "Lbl A" + RUNTAG;
std::string const NAMEB = "Lbl B" + RUNTAG;
std::string const BOXA = "name=" + NAMEA + "\nserial=LBL-0001\n";
std::string const BOXB = "name=" + NAMEB + "\nserial=LBL-0002\n";

// The label pellixctl lists for one input ("" for none, "?" when the list fails).
std::string Listed (CProgramRun const& run, std::string const& strSerial, int nInput)
{
    const CTLRESULT result = Ctl (run, { "list" }, false);
    if (result.nExit != 0)
        return "?";
    bool bBox = false;
    std::istringstream lines (result.strOut);
    for (std::string strLine; std::getline (lines, strLine);)
    {
        if (strLine.rfind ("   input ", 0) != 0)
        {
            bBox = strLine.find ("  serial " + strSerial + "  ") != std::string::npos;
            continue;
        }
        if (! bBox || strLine.rfind ("   input " + std::to_string (nInput) + " ", 0) != 0)
            continue;
        const size_t nAt = strLine.find ("  label \"");
        return nAt == std::string::npos ? std::string() : strLine.substr (nAt + 9, strLine.size() - nAt - 10);
    }
    return "?";
}

bool IsShown (CProgramRun const& run, std::string const& strName)
{
    return ShownControls (run.Pid()).count (strName) == 1;
}

// The peer's lines from nFrom on.
std::vector<std::string> LinesSince (CProgramRun const& run, size_t nFrom)
{
    const auto aLines = run.PeerLines();
    return nFrom < aLines.size() ? std::vector<std::string> (aLines.begin() + long (nFrom), aLines.end()) : std::vector<std::string>();
}

// Sets input 1 of box A to 20.99 dB and back to 0 by pellixctl; the peer's lines that brought.
std::vector<std::string> GainRoundTrip (CProgramRun& run)
{
    const size_t nBefore = run.PeerLines().size();
    EXPECT_EQ (Ctl (run, { "gain", "LBL-0001", "1", "20.99" }).nExit, 0);
    EXPECT_TRUE (WaitFor ([&] { return LinesSince (run, nBefore).size() >= 1; }, SOON)) << run.Output();
    EXPECT_EQ (Ctl (run, { "gain", "LBL-0001", "1", "--step", "0" }).nExit, 0);
    EXPECT_TRUE (WaitFor ([&] { return LinesSince (run, nBefore).size() >= 2; }, SOON)) << run.Output();
    return LinesSince (run, nBefore);
}
}

TEST (LabelE2E, LabelsGoBothWaysAreReadOutAndNeverReachThePeer)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA }, { "b", BOXB } }));
    ASSERT_TRUE (WaitFor ([&] { return IsShown (run, NAMEA + ", input 1 gain"); }, 30000)) << ShownText (run.Pid());
    ASSERT_TRUE (WaitFor ([&] { return run.PeerLines().size() >= 4; }, 15000)) << run.Output();
    const std::vector<std::string> aWithout = GainRoundTrip (run);
    ASSERT_EQ (aWithout.size(), 2u);

    // pellixctl to the window: within a scan, in the names the screen reader reads.
    const CTLRESULT labelled = Ctl (run, { "label", NAMEA, "1", "Kick In" });
    ASSERT_EQ (labelled.nExit, 0) << labelled.strErr;
    EXPECT_TRUE (WaitFor ([&] { return IsShown (run, NAMEA + ", input 1, Kick In, gain"); }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (IsShown (run, NAMEA + ", input 1, Kick In, 48V")) << ShownText (run.Pid());
    EXPECT_TRUE (IsShown (run, NAMEA + ", input 2 gain")) << ShownText (run.Pid());
    EXPECT_TRUE (IsShown (run, NAMEB + ", input 1 gain")) << ShownText (run.Pid());

    // The window to pellixctl: F2 on box A's input 2 gain, typed, Return.
    run.Focus();
    for (int i = 0; i < 3; ++i)
        run.Key ("Tab");
    run.Key ("F2");
    run.Type ("Vox 1");
    run.Key ("Return");
    EXPECT_TRUE (WaitFor ([&] { return Listed (run, "LBL-0001", 2) == "Vox 1"; }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (IsShown (run, NAMEA + ", input 2, Vox 1, gain")) << ShownText (run.Pid());
    EXPECT_EQ (Listed (run, "LBL-0001", 1), "Kick In");
    EXPECT_EQ (Listed (run, "LBL-0002", 1), "");

    // A refused label changes nothing and says why.
    const CTLRESULT refused = Ctl (run, { "label", NAMEB, "2", "Say \"hi\"" });
    EXPECT_EQ (refused.nExit, 1);
    EXPECT_NE (refused.strErr.find ("double quote"), std::string::npos) << refused.strErr;
    EXPECT_EQ (Listed (run, "LBL-0002", 2), "");

    // The same changes bring the peer the same bytes, and no label.
    EXPECT_EQ (GainRoundTrip (run), aWithout);
    for (auto const& strLine : run.PeerLines())
    {
        EXPECT_EQ (strLine.find ("Kick"), std::string::npos) << strLine;
        EXPECT_EQ (strLine.find ("Vox"), std::string::npos) << strLine;
    }
}

TEST (LabelE2E, ALabelStaysThroughAPowerCycleAnotherPortAndARestart)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA } }));
    ASSERT_EQ (Ctl (run, { "label", "LBL-0001", "2", "Snare" }).nExit, 0);
    const std::string strNamed = NAMEA + ", input 2, Snare, gain";
    ASSERT_TRUE (WaitFor ([&] { return IsShown (run, strNamed); }, 30000)) << ShownText (run.Pid());

    WriteFile (run.BoxPath ("a", ".cycle"), "");
    ASSERT_TRUE (WaitFor ([&] { return ::access (run.BoxPath ("a", ".cycle").c_str(), F_OK) != 0; }, SOON)) << "not cycled";
    EXPECT_TRUE (WaitFor ([&] { return IsShown (run, strNamed); }, SOON)) << ShownText (run.Pid());

    // Another USB port: another path, the same serial number.
    run.RemoveBox ("a");
    ASSERT_TRUE (WaitFor ([&] { return ! IsShown (run, strNamed); }, SOON)) << ShownText (run.Pid());
    run.AddBox ("elsewhere", BOXA);
    EXPECT_TRUE (WaitFor ([&] { return IsShown (run, strNamed); }, SOON)) << ShownText (run.Pid());

    ASSERT_TRUE (run.Quit());
    ASSERT_TRUE (run.Start());
    EXPECT_TRUE (WaitFor ([&] { return IsShown (run, strNamed); }, 30000)) << ShownText (run.Pid());
    EXPECT_TRUE (IsShown (run, NAMEA + ", input 1 gain")) << ShownText (run.Pid());
    EXPECT_EQ (Listed (run, "LBL-0001", 2), "Snare");
}
