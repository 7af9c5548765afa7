// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP quit through the application's own path; a second one
// ends a program whose message thread is stuck; a hold keeps the quit until it ends.
#include "E2EDriver.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <fstream>

using namespace e2e;

namespace
{
class CStandInRun
{
public:
    explicit CStandInRun (const char* pMode)
        : m_strDir (m_Dir.m_Dir.getFullPathName().toStdString())
    {
        m_bStarted = m_Child.Start ({ PELLIXQUITSTANDIN, m_strDir, pMode }, {}, m_strDir + "/out")
            && Says ("ready");
    }

    bool Says (const std::string& strLine)
    {
        return testutil::WaitUntil ([&] { return Output().find (strLine + "\n") != std::string::npos; });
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

TEST (QuitSignals, SecondSignalEndsAProgramWhoseMessageThreadIsStuck)
{
    for (const int nSignal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (Name (nSignal));
        CStandInRun run ("stuck");
        ASSERT_TRUE (run.m_bStarted) << run.Output();
        // Signals of one kind do not queue: send until one comes after the first.
        int nStatus = -1;
        testutil::WaitUntil ([&]
        {
            run.m_Child.Signal (nSignal);
            return run.m_Child.WaitExit (50, nStatus);
        });
        EXPECT_TRUE (WIFSIGNALED (nStatus) && WTERMSIG (nStatus) == nSignal) << nStatus;
        EXPECT_EQ (run.Output().find ("shutdown"), std::string::npos) << run.Output();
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
