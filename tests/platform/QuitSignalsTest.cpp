// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP quit through the application's own path; other signals
// while the quit is under way change nothing; the same one again after the grace
// period ends a program that is stuck; a hold keeps the quit until it ends.
#include "E2EDriver.h"
#include "platform/QuitSignals.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <algorithm>
#include <fstream>
#include <vector>

using namespace e2e;

namespace
{
class CStandInRun
{
public:
    explicit CStandInRun (const char* pMode, int nGraceMs = CQuitSignals::GRACEMS)
        : m_strDir (m_Dir.m_Dir.getFullPathName().toStdString())
    {
        m_bStarted = m_Child.Start ({ PELLIXQUITSTANDIN, m_strDir, pMode, std::to_string (nGraceMs) }, {}, m_strDir + "/out")
            && Says ("ready");
    }

    bool Says (const std::string& strLine, int nTimes = 1)
    {
        return testutil::WaitUntil ([&] { return Count (strLine + "\n") >= nTimes; });
    }
    int Count (const std::string& strText) const
    {
        const std::string strOut = Output();
        int n = 0;
        for (auto i = strOut.find (strText); i != std::string::npos; i = strOut.find (strText, i + 1))
            ++n;
        return n;
    }
    std::string Output() const { return ReadFile (m_strDir + "/out"); }
    void Touch (const char* pName) const { std::ofstream (m_strDir + "/" + pName) << ""; }
    // The status, or -1 if it did not end within the suite's deadline.
    int WaitExit()
    {
        int nStatus = -1;
        return m_Child.WaitExit (testutil::DEADLINEMS, nStatus) ? nStatus : -1;
    }

    testutil::CTempDir m_Dir;
    std::string m_strDir;
    CChild m_Child;
    bool m_bStarted = false;
};

const char* Name (int nSignal) { return nSignal == SIGTERM ? "SIGTERM" : nSignal == SIGINT ? "SIGINT" : "SIGHUP"; }
}

TEST (QuitSignals, EachQuitsThroughTheApplication)
{
    for (const int nSignal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (Name (nSignal));
        CStandInRun run ("responsive");
        ASSERT_TRUE (run.m_bStarted) << run.Output();
        run.m_Child.Signal (nSignal);
        const int nStatus = run.WaitExit();
        EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus;
        EXPECT_NE (run.Output().find ("shutdown"), std::string::npos) << run.Output();
    }
}

// A stuck message thread: the quit asked for is not taken up before the next signal.
TEST (QuitSignals, TheSameSignalAgainAfterTheGracePeriodEndsAStuckProgram)
{
    for (const int nSignal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (Name (nSignal));
        CStandInRun run ("stuck", 0);
        ASSERT_TRUE (run.m_bStarted) << run.Output();
        run.m_Child.Signal (nSignal);
        // Signals of one kind do not queue: the second is sent once the first is taken.
        ASSERT_TRUE (run.Says (std::string ("CQuitSignals: ") + Name (nSignal) + ": quitting")) << run.Output();
        run.m_Child.Signal (nSignal);
        const int nStatus = run.WaitExit();
        EXPECT_TRUE (WIFSIGNALED (nStatus) && WTERMSIG (nStatus) == nSignal) << nStatus << run.Output();
        EXPECT_EQ (run.Output().find ("shutdown"), std::string::npos) << run.Output();
    }
}

// A logout sends SIGTERM and SIGHUP together; others may follow. None of them is a
// repeat, so even with no grace period left the normal shut-down runs once the
// message thread is free again. Sent back to back, or each once the last was taken.
TEST (QuitSignals, OtherSignalsWhileTheQuitIsUnderWayRunTheNormalShutDown)
{
    struct CASE { const char* pWhat; std::vector<int> aSignals; int nGraceMs; bool bBackToBack; };
    const CASE aCases[] = {
        { "TERM HUP back to back", { SIGTERM, SIGHUP }, 0, true },
        { "TERM then HUP", { SIGTERM, SIGHUP }, 0, false },
        { "HUP then TERM then INT", { SIGHUP, SIGTERM, SIGINT }, 0, false },
        // Within the grace period even the same one again is kept.
        { "TERM then TERM within the grace period", { SIGTERM, SIGTERM }, 3600 * 1000, false },
    };
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        CStandInRun run ("stuck", tc.nGraceMs);
        ASSERT_TRUE (run.m_bStarted) << run.Output();
        for (size_t i = 0; i < tc.aSignals.size(); ++i)
        {
            run.m_Child.Signal (tc.aSignals[i]);
            if (! tc.bBackToBack)
            {
                ASSERT_TRUE (run.Says (i == 0 ? std::string ("CQuitSignals: ") + Name (tc.aSignals[i]) + ": quitting"
                                              : std::string ("the quit is already under way"), int (std::max<size_t> (i, 1))))
                    << run.Output();
            }
        }
        // Every signal was taken (back to back, the lower-numbered one may come first).
        ASSERT_TRUE (run.Says ("the quit is already under way", int (tc.aSignals.size()) - 1)) << run.Output();
        EXPECT_EQ (run.Count (": quitting"), 1) << run.Output();
        run.Touch ("unstick");
        const int nStatus = run.WaitExit();
        EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus << run.Output();
        EXPECT_NE (run.Output().find ("shutdown"), std::string::npos) << run.Output();
    }
}

// One signal waits for the message thread: once it runs, the quit takes the normal path.
TEST (QuitSignals, OneSignalWaitsForAStuckMessageThread)
{
    CStandInRun run ("stuck");
    ASSERT_TRUE (run.m_bStarted) << run.Output();
    run.m_Child.Signal (SIGTERM);
    run.Touch ("unstick");
    const int nStatus = run.WaitExit();
    EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus;
    EXPECT_NE (run.Output().find ("shutdown"), std::string::npos) << run.Output();
}

TEST (QuitSignals, HoldKeepsTheQuitUntilItEnds)
{
    for (const int nSignal : { SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (Name (nSignal));
        CStandInRun run ("hold");
        ASSERT_TRUE (run.m_bStarted) << run.Output();
        run.m_Child.Signal (nSignal);
        ASSERT_TRUE (run.Says ("held")) << run.Output();
        // The message thread takes this one up too: it is kept, not a reason to end.
        run.m_Child.Signal (nSignal);
        run.Touch ("release");
        const int nStatus = run.WaitExit();
        EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << nStatus;
        const std::string strOut = run.Output();
        const auto nReleased = strOut.find ("released");
        ASSERT_NE (nReleased, std::string::npos) << strOut;
        EXPECT_NE (strOut.find ("shutdown", nReleased), std::string::npos) << strOut;
    }
}
