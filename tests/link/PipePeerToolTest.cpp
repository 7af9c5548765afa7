// SPDX-License-Identifier: GPL-3.0-or-later
// pellix-pipe-peer, run as a separate process against the real link.
#include "Waits.h"
#include "link/PellixIOIPC.h"
#include "PosixPeer.h"
#include "RecordingListener.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace pipetest;

namespace
{

// The tool as a child process, its standard output going to a file.
class CPeerProcess
{
public:
    // stdoutFd: where the tool's standard output goes; by default a file.
    explicit CPeerProcess (std::vector<std::string> args, int stdoutFd = -1)
    {
        m_Output = m_Temp.m_Dir.getChildFile ("stdout.txt");
        // In this test binary's pipe folder, where the link and the POSIX peer look.
        args.insert (args.begin(), { PELLIX_PIPE_PEER, "--folder", testutil::PipeFolder() });
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen (&actions, 1, m_Output.getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_bStarted = posix_spawn (&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~CPeerProcess()
    {
        if (m_bStarted && ! m_bExited)
        {
            ::kill (m_nPid, SIGKILL);
            ::waitpid (m_nPid, nullptr, 0);
        }
    }

    // The exit code, or -1 if it has not ended within timeoutMs.
    int WaitForExit (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid (m_nPid, &status, WNOHANG) == m_nPid)
            {
                m_bExited = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            testutil::Pump (20);
        }
        return -1;
    }

    void Signal (int signal) { ::kill (m_nPid, signal); }
    juce::String Output() const { return m_Output.loadFileAsString(); }

    bool m_bStarted = false;

private:
    testutil::CTempDir m_Temp;
    juce::File m_Output;
    pid_t m_nPid = -1;
    bool m_bExited = false;
};

bool PipeFilesExist()
{
    return CPipeConnection::IsSafePipeFile (INPATH) && CPipeConnection::IsSafePipeFile (OUTPATH);
}

bool PipeFilesGone()
{
    struct stat st {};
    return ::lstat (INPATH, &st) != 0 && ::lstat (OUTPATH, &st) != 0;
}

class PipePeerToolTest : public ::testing::Test
{
protected:
    void SetUp() override { RemovePipeFiles(); }
    void TearDown() override { RemovePipeFiles(); }
};

TEST_F (PipePeerToolTest, PrintsWhatTheUtilitySendsAndEndsAfterCount)
{
    CPeerProcess peer ({ "--count", "3" });
    ASSERT_TRUE (peer.m_bStarted);
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));

    CRecordingListener listener;
    CPellixIOIPC link (false);
    link.AddListener (&listener);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return listener.m_nMade == 1; }, testwait::SOON));
    link.SendGainChange ("Box A", 0, 0.0f, 1679.0f);
    link.SendGainChange (juce::String::fromUTF8 ("B\xc3\xb6x"), 1, 20.985430f, 1679.0f);
    link.SendMessage ("two\nlines");

    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 0);
    EXPECT_EQ (peer.Output(), juce::String::fromUTF8 ("1;\"Box A\";0;0.000000;1679.000000\n"
                                                      "1;\"B\xc3\xb6x\";1;20.985430;1679.000000\n"
                                                      "two\\nlines\n"));
    EXPECT_TRUE (PipeFilesGone());
    // The link notices that its peer has gone.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return listener.m_nLost == 1; }, testwait::SOON));
}

TEST_F (PipePeerToolTest, EndsAndRemovesItsFilesWhenItsOutputIsClosed)
{
    // As in "pellix-pipe-peer | head -1".
    int output[2];
    ASSERT_EQ (::pipe2 (output, O_CLOEXEC), 0);
    CPeerProcess peer ({}, output[1]);
    ::close (output[1]);
    ASSERT_TRUE (peer.m_bStarted);
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));

    CRecordingListener listener;
    CPellixIOIPC link (false);
    link.AddListener (&listener);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return listener.m_nMade == 1; }, testwait::SOON));
    link.SendMessage ("first");

    std::string line;
    char c = 0;
    pollfd pfd { output[0], POLLIN, 0 };
    while (line.size() < 6 && ::poll (&pfd, 1, testwait::SOON) > 0 && ::read (output[0], &c, 1) == 1)
        line += c;
    EXPECT_EQ (line, "first\n");
    ::close (output[0]);

    link.SendMessage ("second");
    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 0);
    EXPECT_TRUE (PipeFilesGone());
}

TEST_F (PipePeerToolTest, RemovesItsFilesOnSignalsAndAfterItsTime)
{
    for (const int signal : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signal);
        CPeerProcess peer ({});
        ASSERT_TRUE (peer.m_bStarted);
        ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));
        peer.Signal (signal);
        EXPECT_EQ (peer.WaitForExit (testwait::SOON), 0);
        EXPECT_TRUE (PipeFilesGone());
    }

    CPeerProcess timed ({ "--seconds", "1" });
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));
    EXPECT_EQ (timed.WaitForExit (testwait::SOON), 0);
    EXPECT_TRUE (PipeFilesGone());
}

TEST_F (PipePeerToolTest, RefusesAPathThatIsNotItsFifo)
{
    testutil::CTempDir temp;
    const auto precious = temp.m_Dir.getChildFile ("precious.txt");
    ASSERT_TRUE (precious.replaceWithText ("precious\n", false, false, nullptr));
    ASSERT_EQ (::symlink (precious.getFullPathName().toRawUTF8(), OUTPATH), 0);

    CPeerProcess peer ({ "--seconds", "1" });
    ASSERT_TRUE (peer.m_bStarted);
    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 1);
    EXPECT_EQ (precious.loadFileAsString(), "precious\n");
    struct stat st {};
    EXPECT_NE (::lstat (INPATH, &st), 0);
    ASSERT_EQ (::lstat (OUTPATH, &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
}

TEST_F (PipePeerToolTest, RejectsUnknownOptions)
{
    CPeerProcess peer ({ "--bogus" });
    ASSERT_TRUE (peer.m_bStarted);
    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 2);
    EXPECT_TRUE (PipeFilesGone());
}
}
