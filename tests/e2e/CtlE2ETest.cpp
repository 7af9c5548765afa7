// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl beside the running window and the pipe peer, all on libhidsim boxes.
#include "CtlRun.h"
#include "FirmwareImage.h"
#include "ScreenReaderView.h"
#include <unistd.h>
#include <cmath>

using namespace e2e;

namespace
{
// Our boxes' names carry the run's tag (testwait::RUNTAG). Both names have the same
// length, so a rename and its undoing write name records of the same size.
std::string const NAMEA = "Ctl A" + RUNTAG;
std::string const NAMEB = "Ctl B" + RUNTAG;
std::string const NAMEZ = "Ctl Z" + RUNTAG;

// Looks through all lines the peer has received so far, so an earlier report counts as well as the
// latest. Channels are counted from 0 here. For channel 0 of a box called X the line has to begin
// with 1;"X";0; and the number after that may differ from fGain by less than 0.0005.
bool PeerHasReport (CProgramRun const& run, std::string const& strName, int nChannel, double fGain)
{
    for (auto const& strLine : run.PeerLines())
    {
        const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
        double fReported = 0.0;
        if (strLine.rfind (strHead, 0) == 0 && std::sscanf (strLine.c_str() + strHead.size(), "%lf", &fReported) == 1
            && std::fabs (fReported - fGain) < 0.0005)
            return true;
    }
    return false;
}

}

TEST (CtlE2E, GainSetByTheCommandLineShowsInTheWindowAndReachesThePeer)
{
    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", "name=" + NAMEA + "\nserial=CTL-0001\n" },
                                                 { "b", "name=" + NAMEB + "\nserial=CTL-0002\n" } }));
    // The starting values have to be out, at the peer and in the window, before the command runs;
    // otherwise what is seen later could not be told from the start-up.
    ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEB, 1, 0.0); }, 15000)) << run.Output();
    ASSERT_TRUE (WaitFor ([&] { return Shown (run.Pid(), NAMEA + ", input 1 gain") == "0.00 dB"; }, 30000)) << ShownText (run.Pid());

    // The command line counts inputs from 1, the state file and the peer from 0: input 1 is gain0
    // and channel 0. The 20.99 asked for is step 21, whose value goes to the peer as 20.985430 and
    // is shown rounded to two places.
    const CTLRESULT result = Ctl (run, { "gain", NAMEA, "1", "20.99" });
    ASSERT_EQ (result.nExit, 0) << result.strErr;
    EXPECT_EQ (Keys (ReadFile (run.BoxPath ("a", ".state"))).at ("gain0"), "21");

    // The window follows within a scan and reports it as if its own slider had moved.
    EXPECT_TRUE (WaitFor ([&] { return Shown (run.Pid(), NAMEA + ", input 1 gain") == "20.99 dB"; }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 0, 20.985430); }, SOON));
    // Nothing else moved.
    const auto state = Keys (ReadFile (run.BoxPath ("b", ".state")));
    EXPECT_EQ (state.at ("gain0"), "0");
    EXPECT_EQ (state.at ("gain1"), "0");
}

TEST (CtlE2E, SaveThenRestoreBringsEveryBoxBackByteForByte)
{
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", "name=" + NAMEA + "\nserial=CTL-0001\ngain0=12\ngain1=30\nphantom1=1\n" },
                                                 { "b", "name=" + NAMEB + "\nserial=CTL-0002\ngain0=50\nphantom0=1\n" } }));
    ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEB, 0, 50.030315); }, 15000)) << run.Output();

    const std::string strSnapshot = run.m_strDir + "/setup.json";
    const CTLRESULT saved = Ctl (run, { "save", strSnapshot });
    ASSERT_EQ (saved.nExit, 0) << saved.strErr;
    // Both state files are read after the save and before any change; they are what the restore is
    // measured against, byte for byte.
    const std::string strStateA = ReadFile (run.BoxPath ("a", ".state"));
    const std::string strStateB = ReadFile (run.BoxPath ("b", ".state"));

    // Everything changed: gains, 48V, and a name (taken up by a power cycle).
    ASSERT_EQ (Ctl (run, { "gain", "all", "all", "--step", "7" }).nExit, 0);
    ASSERT_EQ (Ctl (run, { "phantom", "all", "all", "off" }).nExit, 0);
    // Box b began with 48V on input 1 only and now has it on input 2 only, so the restore must
    // switch one input on and the other off.
    ASSERT_EQ (Ctl (run, { "phantom", "CTL-0002", "2", "on" }).nExit, 0);
    ASSERT_EQ (Ctl (run, { "rename", NAMEA, NAMEZ }).nExit, 0);
    // The .cycle file makes the simulated box go through a power cycle. The rename changes only
    // the stored record, and the state file shows the new name after the cycle, hence the wait.
    WriteFile (run.BoxPath ("a", ".cycle"), "");
    ASSERT_TRUE (WaitFor ([&] { return Keys (ReadFile (run.BoxPath ("a", ".state")))["name"] == NAMEZ; }, SOON));
    // Without a real difference in both boxes the comparisons after the restore would pass even if
    // it did nothing.
    ASSERT_NE (ReadFile (run.BoxPath ("a", ".state")), strStateA);
    ASSERT_NE (ReadFile (run.BoxPath ("b", ".state")), strStateB);

    const CTLRESULT restored = Ctl (run, { "restore", strSnapshot, "--with-48v" });
    ASSERT_EQ (restored.nExit, 0) << restored.strErr;
    EXPECT_NE (restored.strOut.find ("name -> \"" + NAMEA + "\""), std::string::npos) << restored.strOut;
    // The restored name needs a power cycle too before the state of box a can match. Box b was
    // never renamed and is compared at once.
    WriteFile (run.BoxPath ("a", ".cycle"), "");
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".state")) == strStateA; }, SOON))
        << ReadFile (run.BoxPath ("a", ".state")) << "\n----\n" << strStateA;
    EXPECT_EQ (ReadFile (run.BoxPath ("b", ".state")), strStateB);

    // A second restore finds nothing to do.
    const CTLRESULT again = Ctl (run, { "restore", strSnapshot, "--with-48v" });
    EXPECT_EQ (again.nExit, 0) << again.strErr;
    // The order counts here: one line per box, a before b.
    EXPECT_EQ (Lines (again.strOut), (std::vector<std::string> { "\"" + NAMEA + "\" (CTL-0001): as in the snapshot",
                                                                  "\"" + NAMEB + "\" (CTL-0002): as in the snapshot" }));
}

TEST (CtlE2E, ListJsonParsesWithPythonAndMatchesTheBoxes)
{
    CProgramRun run;
    run.AddBox ("a", "name=" + NAMEA + "\nserial=CTL-0001\ngain0=21\ngain1=50\nphantom0=1\n");
    run.AddBox ("b", "name=" + NAMEB + "\nserial=CTL-0002\ngain1=3\nphantom1=1\n");
    ASSERT_TRUE (run.Start());

    const CTLRESULT listed = Ctl (run, { "list", "--json" });
    ASSERT_EQ (listed.nExit, 0) << listed.strErr;
    const std::string strJson = run.m_strDir + "/list.json";
    WriteFile (strJson, listed.strOut);
    // python3's json module reads it; one line per box: serial name gain0 gain1 phantom0 phantom1.
    const std::string strScript =
        "import json, sys\n"
        "for box in json.load(open(sys.argv[1]))['boxes']:\n"
        "    i = box['inputs']\n"
        "    print(box['serial'], box['name'], i[0]['step'], i[1]['step'], int(i[0]['phantom']), int(i[1]['phantom']), sep='|')\n";
    // The script prints the fields in the order in which the expected line is put together below,
    // and int() turns JSON's true and false into the 1 and 0 of the state file.
    WriteFile (run.m_strDir + "/read.py", strScript);
    const auto aLines = Lines (e2e::Run ({ "/usr/bin/python3", run.m_strDir + "/read.py", strJson }));
    // Must stop the test on a wrong count, since the loop reads both lines by index.
    ASSERT_EQ (aLines.size(), 2u) << listed.strOut;
    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto state = Keys (ReadFile (run.BoxPath (i == 0 ? "a" : "b", ".state")));
        EXPECT_EQ (aLines[i], state.at ("serial") + "|" + state.at ("name") + "|" + state.at ("gain0") + "|"
                                  + state.at ("gain1") + "|" + state.at ("phantom0") + "|" + state.at ("phantom1"));
    }
}

// Nothing but the box's lock file keeps two programs apart: the window reads every
// box at each scan, and would read between pellixctl's memory writes.
TEST (CtlE2E, TheWindowAndOtherCommandsKeepOffABoxWhileItsFirmwareIsWritten)
{
    CProgramRun run;
    run.AddBox ("a", "name=" + NAMEA + "\nserial=CTL-0001\n");
    ASSERT_TRUE (run.Start());
    // The window must be seen reading the box first. If it never read at all, a log without reads
    // between the writes would prove nothing.
    ASSERT_TRUE (WaitFor ([&] { return run.Log ("a").find ("get ") != std::string::npos; }, 15000))
        << "the window is not reading the box\n" << run.Output();

    // 512 memory writes: five seconds and more, ten scans of the window.
    const std::string strImage = testfw::Image (2048);
    // The image has 2048 bytes and a memory write carries four of them, which makes the 512 writes
    // counted below.
    WriteFile (run.m_strDir + "/fw.bin", strImage);

    CChild updater;
    ASSERT_TRUE (StartCtl (updater, run, { "firmware", "CTL-0001", run.m_strDir + "/fw.bin" }, "fw"));
    // Once the first memory write is in the log the update is under way, so the second command
    // meets a box that is being written.
    ASSERT_TRUE (WaitFor ([&] { return run.Log ("a").find ("set 04 ") != std::string::npos; }, SOON));
    const CTLRESULT second = Ctl (run, { "gain", NAMEA, "1", "20.99" });
    const CTLRESULT result = FinishCtl (updater, run, "fw");
    ASSERT_EQ (result.nExit, 0) << result.strErr;
    EXPECT_EQ (second.nExit, 4) << second.strErr;
    EXPECT_NE (second.strErr.find ("a firmware update of this box is running"), std::string::npos) << second.strErr;

    const std::vector<std::string> aLog = Lines (run.Log ("a"));
    std::vector<std::size_t> aWrites;
    for (std::size_t i = 0; i < aLog.size(); ++i)
        if (aLog[i].rfind ("set 04 ", 0) == 0)
            aWrites.push_back (i);
    // This also guards front() and back() below, which must not be called on an empty list.
    ASSERT_EQ (aWrites.size(), 512u);
    std::vector<std::string> aBetween;
    // Only the stretch from the first memory write to the last is looked at; reads before and
    // after it are allowed. Any other report in between is collected, whichever program sent it.
    for (std::size_t i = aWrites.front(); i < aWrites.back(); ++i)
        if (aLog[i].rfind ("set 04 ", 0) != 0)
            aBetween.push_back (aLog[i]);
    // The message is put together only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE (aBetween.empty()) << aBetween.size() << " reports between the memory writes, the first: " << aBetween.front();
    // The window goes on reading the box once the update is through.
    EXPECT_TRUE (WaitFor ([&] { return Lines (run.Log ("a")).back().rfind ("get ", 0) == 0; }, SOON));
}
