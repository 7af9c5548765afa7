// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl as a process on libhidsim boxes, without a display: what a script or
// an ssh session sees, and Ctrl+C during a firmware update.
#include "CtlRun.h"
#include "FirmwareImage.h"
#include <csignal>
#include <sys/stat.h>

using namespace e2e;

namespace
{
std::string FirmwareImage (int nSize)
{
    return testfw::Image (std::size_t (nSize));
}

// Reports that changed something in the box.
int Sets (CProgramRun const& run, std::string const& strID)
{
    int n = 0;
    for (auto const& strLine : Lines (run.Log (strID)))
        n += strLine.rfind ("set ", 0) == 0 ? 1 : 0;
    return n;
}

int MemoryWrites (CProgramRun const& run, std::string const& strID)
{
    int n = 0;
    for (auto const& strLine : Lines (run.Log (strID)))
        n += strLine.rfind ("set 04 ", 0) == 0 ? 1 : 0;
    return n;
}
}

TEST (CtlProcess, ListRunsWithoutADisplay)
{
    CProgramRun run;
    run.AddBox ("a", "name=Box A\nserial=CTL-1\ngain0=21\nphantom1=1\n");
    run.AddBox ("b", "name=Box B\nserial=CTL-2\nopen=0\n");
    const CTLRESULT result = Ctl (run, { "list" }, false);
    EXPECT_EQ (result.nExit, 0) << result.strErr;
    EXPECT_EQ (result.strErr, "");
    EXPECT_EQ (Lines (result.strOut), (std::vector<std::string> {
        "1  Box A  serial CTL-1  firmware 1.02",
        "   input 1  20.99 dB (step 21)  48V off",
        "   input 2   0.00 dB (step 0)  48V on",
        "2  Box B  serial CTL-2  not accessible: Permission denied",
        "   A device was found but could not be opened. Install the udev rule that comes with Pellix I-O "
        "(/usr/lib/udev/rules.d/70-pellix-io.rules; see \"man pellixctl\"), then unplug the device and plug it in again." }));

    // And the exit code a script reads for that box.
    const CTLRESULT locked = Ctl (run, { "gain", "CTL-2", "1", "0" }, false);
    EXPECT_EQ (locked.nExit, 3);
    EXPECT_EQ (Lines (locked.strErr), std::vector<std::string> { "pellixctl: box \"Box B\" (CTL-2) cannot be opened: Permission denied" });
}

TEST (CtlProcess, VersionAndHelp)
{
    CProgramRun run;
    const CTLRESULT version = Ctl (run, { "--version" }, false);
    EXPECT_EQ (version.nExit, 0);
    EXPECT_EQ (version.strOut.rfind ("pellixctl 1.", 0), 0u) << version.strOut;

    const CTLRESULT help = Ctl (run, { "--help" }, false);
    EXPECT_EQ (help.nExit, 0);
    for (char const* pCommand : { "list", "gain", "phantom", "rename", "firmware", "watch", "save", "restore" })
        EXPECT_NE (help.strOut.find (std::string ("pellixctl ") + pCommand), std::string::npos) << pCommand;

    // What the texts point to is installed with the program; the README is not.
    EXPECT_EQ (help.strOut.find ("README"), std::string::npos) << help.strOut;
    EXPECT_NE (help.strOut.find ("/usr/lib/udev/rules.d/70-pellix-io.rules"), std::string::npos) << help.strOut;
    EXPECT_NE (help.strOut.find ("man pellixctl"), std::string::npos) << help.strOut;

    const CTLRESULT details = Ctl (run, { "restore", "--help" }, false);
    EXPECT_EQ (details.nExit, 0);
    EXPECT_NE (details.strOut.find ("--dry-run"), std::string::npos) << details.strOut;
    EXPECT_NE (details.strOut.find ("Exit codes:"), std::string::npos) << details.strOut;
}

// One Ctrl+C is refused with a message and the image is written whole; a second stops it.
TEST (CtlProcess, CtrlCDuringAFirmwareUpdate)
{
    for (int nPresses : { 1, 2 })
    {
        SCOPED_TRACE (nPresses);
        CProgramRun run;
        run.AddBox ("a", "name=Box A\nserial=CTL-1\n");
        // 512 reports of 10 ms each: about five seconds to press Ctrl+C in.
        const std::string strImage = FirmwareImage (2048);
        WriteFile (run.m_strDir + "/fw.bin", strImage);

        CChild child;
        ASSERT_TRUE (StartCtl (child, run, { "firmware", "Box A", run.m_strDir + "/fw.bin" }, "fw", false));
        ASSERT_TRUE (WaitFor ([&] { return MemoryWrites (run, "a") >= 10; }, 20000)) << run.Log ("a");
        child.Signal (SIGINT);
        ASSERT_TRUE (WaitFor ([&] { return ReadFile (run.m_strDir + "/ctl-fw.err").find ("Press Ctrl+C again") != std::string::npos; }, 10000));
        if (nPresses == 2)
            child.Signal (SIGINT);
        const CTLRESULT result = FinishCtl (child, run, "fw");

        if (nPresses == 1)
        {
            EXPECT_EQ (result.nExit, 0) << result.strErr;
            EXPECT_EQ (MemoryWrites (run, "a"), 512);
            EXPECT_NE (result.strOut.find ("100%"), std::string::npos) << result.strOut;
            EXPECT_NE (result.strOut.find ("The device firmware was successfully updated."), std::string::npos);
            // The simulated box may write its memory file a moment after it answered.
            EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (0, strImage.size()) == strImage; }, 10000))
                << "the image was not written whole";
        }
        else
        {
            EXPECT_EQ (result.nExit, 130) << result.strErr;
            EXPECT_LT (MemoryWrites (run, "a"), 512);
            EXPECT_NE (result.strErr.find ("firmware update stopped"), std::string::npos) << result.strErr;
        }
    }
}

// Under sudo, cron or ssh there is no runtime folder: the box's device node still keeps
// a second program off the box while the first writes its firmware.
TEST (CtlProcess, NoGainWriteLandsAmongTheMemoryWritesWithoutARuntimeFolder)
{
    CProgramRun run;
    run.AddBox ("a", "name=Box A\nserial=CTL-1\n");
    WriteFile (run.m_strDir + "/fw.bin", FirmwareImage (2048));
    const auto start = [&] (CChild& child, std::vector<std::string> const& args, std::string const& strTag)
    {
        std::vector<std::string> aCommand { "/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "DISPLAY",
                                            PELLIXE2EBUILDDIR "/bin/pellixctl" };
        aCommand.insert (aCommand.end(), args.begin(), args.end());
        const std::string strBase = run.m_strDir + "/ctl-" + strTag;
        return child.Start (aCommand,
                            { { "LD_PRELOAD", PELLIXE2EBUILDDIR "/lib/libhidsim.so" }, { "HIDSIM_DIR", run.m_strBoxes },
                              { "HOME", run.m_strHome } },
                            strBase + ".out", strBase + ".err");
    };

    CChild updater;
    ASSERT_TRUE (start (updater, { "firmware", "Box A", run.m_strDir + "/fw.bin" }, "fw"));
    ASSERT_TRUE (WaitFor ([&] { return MemoryWrites (run, "a") >= 10; }, 20000)) << run.Log ("a");
    CChild gain;
    ASSERT_TRUE (start (gain, { "gain", "Box A", "2", "--step", "40" }, "gain"));
    const CTLRESULT gainResult = FinishCtl (gain, run, "gain");
    const CTLRESULT fwResult = FinishCtl (updater, run, "fw");

    EXPECT_NE (gainResult.nExit, 0) << "the gain was set during the update: " << gainResult.strOut;
    EXPECT_EQ (fwResult.nExit, 0) << fwResult.strErr;
    EXPECT_EQ (MemoryWrites (run, "a"), 512);
    for (auto const& strLine : Lines (run.Log ("a")))
        EXPECT_NE (strLine.rfind ("set 02 ", 0), 0u) << strLine;
    EXPECT_EQ (run.State ("a").at ("gain1"), "0");
}

// Two programs on the same boxes (as the window and pellixctl are): each sees what the other set.
TEST (CtlProcess, ProgramsShareTheBoxes)
{
    CProgramRun run;
    run.AddBox ("a", "name=Box A\nserial=CTL-1\ngain0=3\n");
    ASSERT_EQ (Ctl (run, { "gain", "Box A", "2", "--step", "40" }, false).nExit, 0);
    ASSERT_EQ (Ctl (run, { "phantom", "1", "1", "on" }, false).nExit, 0);
    const CTLRESULT result = Ctl (run, { "list" }, false);
    EXPECT_NE (result.strOut.find ("input 1   2.92 dB (step 3)  48V on"), std::string::npos) << result.strOut;
    EXPECT_NE (result.strOut.find ("input 2  40.05 dB (step 40)  48V off"), std::string::npos) << result.strOut;
    const auto state = run.State ("a");
    EXPECT_EQ (state.at ("gain0"), "3");
    EXPECT_EQ (state.at ("gain1"), "40");
    EXPECT_EQ (state.at ("phantom0"), "1");
}

// Bytes that are not UTF-8 never reach the framework's string conversion, whose copy of
// such bytes overruns its buffer: a usage error, and no box is touched.
TEST (CtlProcess, ArgumentsThatAreNotUtf8AreAUsageError)
{
    CProgramRun run;
    run.AddBox ("a", "name=Box A\nserial=CTL-1\ngain0=3\n");
    const std::string strLong = "\x80" + std::string (3000, 'x');
    const std::vector<std::vector<std::string>> aCases {
        { "list", strLong },                       // a lone continuation byte, then many more
        { "gain", "\xff", "1", "0" },               // a byte that never occurs in UTF-8
        { "rename", "CTL-1", "Box\xc0\xaf" },       // an overlong form of "/"
        { "rename", "CTL-1", "Box\xed\xa0\x80" },   // a surrogate
        { "phantom", "CTL-1", "1", "o\xe2\x82" },   // cut short
        { "gain", "CTL-1", "1", "0", "--nearest\xf5\x80\x80\x80" }   // past U+10FFFF
    };
    for (auto const& args : aCases)
    {
        SCOPED_TRACE (args[0] + " " + args[1]);
        const CTLRESULT result = Ctl (run, args, false);
        EXPECT_EQ (result.nExit, 1) << result.strErr;
        EXPECT_EQ (result.strOut, "");
        const auto aErr = Lines (result.strErr);
        ASSERT_EQ (aErr.size(), 1u) << result.strErr;
        EXPECT_EQ (aErr[0].rfind ("pellixctl: argument ", 0), 0u) << aErr[0];
        EXPECT_NE (aErr[0].find (" is not valid UTF-8"), std::string::npos) << aErr[0];
    }
    EXPECT_EQ (Sets (run, "a"), 0) << run.Log ("a");
}

// restore judges what it reads before the parser does: only a regular file, at most 1 MiB,
// no deeper than a snapshot. Each is refused in one line, at once, whatever the file claims.
TEST (CtlProcess, RestoreReadsOnlyASnapshotSizedRegularFile)
{
    CProgramRun run;
    run.AddBox ("a", "name=Box A\nserial=CTL-1\ngain0=3\n");
    const std::string strNested = run.m_strDir + "/nested.json";
    WriteFile (strNested, "{\"format\": \"pellix-io setup\", \"version\": 1, \"boxes\": " + std::string (120 * 1024, '['));
    const std::string strLarge = run.m_strDir + "/large.json";
    WriteFile (strLarge, "{\"format\": \"pellix-io setup\", \"version\": 1, \"boxes\": {}}" + std::string (1024 * 1024, ' '));
    const std::string strFifo = run.m_strDir + "/fifo.json";
    ASSERT_EQ (::mkfifo (strFifo.c_str(), 0600), 0);

    struct CASE { std::string strFile; char const* pWhy; };
    const CASE aCases[] = {
        { strNested, "is nested deeper than a snapshot is" },
        { strLarge, "is too large for a snapshot" },
        { "/dev/zero", "is not a regular file" },
        { strFifo, "is not a regular file" },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.strFile);
        CChild child;
        ASSERT_TRUE (StartCtl (child, run, { "restore", test.strFile }, "restore", false));
        const CTLRESULT result = FinishCtl (child, run, "restore", 10000);
        child.Stop();
        EXPECT_EQ (result.nExit, 5) << result.strErr;
        const auto aErr = Lines (result.strErr);
        ASSERT_EQ (aErr.size(), 1u) << result.strErr;
        EXPECT_NE (aErr[0].find (test.pWhy), std::string::npos) << aErr[0];
    }
    EXPECT_EQ (Sets (run, "a"), 0) << run.Log ("a");
}

// Hangup, terminate and a reader that goes away are held while the firmware is written,
// as the first Ctrl+C is: every memory write lands, and the image is whole. The three
// updates run side by side, each on a box of its own, so the test costs one update's time.
TEST (CtlProcess, AFirmwareUpdateOutlivesHangupTerminateAndAClosedPipe)
{
    struct CASE { char const* pName; int nSignal; bool bPipe; char const* pID; char const* pSerial; };
    const CASE aCases[] = { { "| head -1", 0, true, "a", "CTL-1" }, { "SIGHUP", SIGHUP, false, "b", "CTL-2" },
                            { "SIGTERM", SIGTERM, false, "c", "CTL-3" } };
    CProgramRun run;
    const std::string strImage = FirmwareImage (4096);   // 1024 memory writes
    const std::string strImageFile = run.m_strDir + "/fw.bin";
    WriteFile (strImageFile, strImage);
    CChild aChildren[std::size (aCases)];
    for (std::size_t i = 0; i < std::size (aCases); ++i)
    {
        auto const& test = aCases[i];
        SCOPED_TRACE (test.pName);
        run.AddBox (test.pID, std::string ("name=Box ") + test.pID + "\nserial=" + test.pSerial + "\n");
        const std::string strTag = std::string ("fw-") + test.pID;
        if (test.bPipe)
        {
            // The shell reports pellixctl's own exit status, not head's.
            std::map<std::string, std::string> env = run.HidEnv();
            env["HOME"] = run.m_strHome;
            ASSERT_TRUE (aChildren[i].Start ({ "/bin/bash", "-c", "\"$0\" firmware \"$3\" \"$1\" | head -1; echo \"${PIPESTATUS[0]}\" > \"$2\"",
                                               PELLIXE2EBUILDDIR "/bin/pellixctl", strImageFile, run.m_strDir + "/status", test.pSerial },
                                             env, run.m_strDir + "/ctl-" + strTag + ".out", run.m_strDir + "/ctl-" + strTag + ".err"));
        }
        else
            ASSERT_TRUE (StartCtl (aChildren[i], run, { "firmware", test.pSerial, strImageFile }, strTag, false));
    }
    for (std::size_t i = 0; i < std::size (aCases); ++i)
    {
        auto const& test = aCases[i];
        SCOPED_TRACE (test.pName);
        ASSERT_TRUE (WaitFor ([&] { return MemoryWrites (run, test.pID) >= 20; }, 20000)) << run.Log (test.pID);
        if (test.nSignal != 0)
            aChildren[i].Signal (test.nSignal);
    }
    for (std::size_t i = 0; i < std::size (aCases); ++i)
    {
        auto const& test = aCases[i];
        SCOPED_TRACE (test.pName);
        const CTLRESULT result = FinishCtl (aChildren[i], run, std::string ("fw-") + test.pID);

        EXPECT_EQ (MemoryWrites (run, test.pID), 1024);
        // The box holds every write; its .mem file follows within its flush interval.
        EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath (test.pID, ".mem")).substr (0, strImage.size()) == strImage; }, 10000))
            << "the image was cut short";
        if (test.bPipe)
        {
            EXPECT_EQ (result.nExit, 0);
            EXPECT_EQ (ReadFile (run.m_strDir + "/status"), "0\n");
            EXPECT_EQ (Lines (result.strOut).size(), 1u) << result.strOut;
        }
        else
        {
            EXPECT_EQ (result.nExit, 0) << result.strErr;
            EXPECT_NE (result.strOut.find ("The device firmware was successfully updated."), std::string::npos) << result.strOut;
        }
    }
}

// Each command's help describes the arguments it takes and no others.
TEST (CtlProcess, CommandHelpDescribesOnlyItsOwnArguments)
{
    CProgramRun run;
    struct CASE { char const* pCommand; bool bInput; bool bAll; };
    const CASE aCases[] = { { "rename", false, false }, { "firmware", false, false }, { "gain", true, true }, { "phantom", true, true } };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pCommand);
        const CTLRESULT help = Ctl (run, { test.pCommand, "--help" }, false);
        EXPECT_EQ (help.nExit, 0);
        EXPECT_NE (help.strOut.find ("BOX is a serial number"), std::string::npos) << help.strOut;
        EXPECT_EQ (help.strOut.find ("INPUT is") != std::string::npos, test.bInput) << help.strOut;
        EXPECT_EQ (help.strOut.find ("or all.") != std::string::npos, test.bAll) << help.strOut;
    }
}
