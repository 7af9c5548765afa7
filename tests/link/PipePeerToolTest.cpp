// SPDX-License-Identifier: GPL-3.0-or-later
// pellix-pipe-peer, run as a separate process against the real link.
#include "Waits.h"
#include "link/PellixIOIPC.h"
#include "PosixPeer.h"
#include "RecordingListener.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the tool as a child process and checks it from outside, by its exit code, its output and
// the FIFOs it leaves or removes. Tests that need a link first wait until both FIFOs exist, then
// create a CPellixIOIPC in this process and wait for its listener to report the connection.
// Messages sent through the link should then come out as lines on the tool's standard output.
// Waiting is done by pumping the message loop, so the link's callbacks can arrive meanwhile.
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
        // Holds pointers into the strings of args, which must not change again before posix_spawn
        // has been called.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The copy made on descriptor 1 stays open in the tool even if stdoutFd itself is marked
        // close-on-exec.
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen (&actions, 1, m_Output.getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn returns an error number and not -1, so only 0 means started.
        m_bStarted = posix_spawn (&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~CPeerProcess()
    {
        // Once waited for, the process number may belong to another process, so it must not be
        // signalled again.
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
                // An end by signal never looks like success: SIGKILL, number 9, gives 137.
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            // Pumps instead of sleeping, so the link in this process keeps working while the tool
            // finishes.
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

// Not the opposite of PipeFilesExist: with one file left over, both are false. lstat does not
// follow links, so even a dangling link counts as still there.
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

// The full set a window with 128 boxes sends after a plug: two reports per box in one
// burst, far more than a receiver that hands messages to a loop keeps pending.
TEST_F (PipePeerToolTest, PrintsEveryReportOfAFullSetOf128Boxes)
{
    constexpr int BOXES = 128;
    CPeerProcess peer ({ "--count", std::to_string (2 * BOXES) });
    ASSERT_TRUE (peer.m_bStarted);
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));

    CRecordingListener listener;
    CPellixIOIPC link (false);
    link.AddListener (&listener);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return listener.m_nMade == 1; }, testwait::SOON));
    std::string strExpected;
    for (int nBox = 1; nBox <= BOXES; ++nBox)
        for (int nChannel = 0; nChannel < 2; ++nChannel)
        {
            char acName[16], acLine[96];
            std::snprintf (acName, sizeof (acName), "Box %03d", nBox);
            const float fGain = 0.5f * float (nBox) + float (nChannel);
            ASSERT_TRUE (link.SendGainChange (acName, nChannel, fGain, 1679.0f));
            std::snprintf (acLine, sizeof (acLine), "1;\"%s\";%d;%f;1679.000000\n", acName, nChannel, double (fGain));
            strExpected += acLine;
        }

    EXPECT_EQ (peer.WaitForExit (3 * testwait::SOON), 0) << "not all " << 2 * BOXES << " reports arrived";
    const std::string strOutput = peer.Output().toStdString();
    ASSERT_EQ (std::count (strOutput.begin(), strOutput.end(), '\n'), 2 * BOXES);
    EXPECT_EQ (strOutput, strExpected);
}

// A frame that is not ours puts the stream out of step: the peer makes its files afresh
// (a new connection, which starts at a frame boundary) and prints what comes there.
// A writer may hand a frame over in pieces (a long one, or one cut at the pipe's size).
TEST_F (PipePeerToolTest, PrintsFramesThatComeInPieces)
{
    CPeerProcess peer ({ "--count", "2" });
    ASSERT_TRUE (peer.m_bStarted);
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));
    const int nFile = ::open (INPATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (nFile, 0);
    auto aBytes = Frame ("first in pieces");
    const auto aSecond = Frame ("second");
    aBytes.insert (aBytes.end(), aSecond.begin(), aSecond.end());
    // The header alone, then half the payload, then the rest with the whole second frame;
    // each piece once the peer has taken the one before.
    for (auto const& [nFrom, nTo] : { std::pair<size_t, size_t> { 0, 8 }, { 8, 15 }, { 15, aBytes.size() } })
    {
        EXPECT_EQ (::write (nFile, aBytes.data() + nFrom, nTo - nFrom), ssize_t (nTo - nFrom));
        EXPECT_TRUE (testutil::PumpUntil ([nFile]
        {
            int nPending = -1;
            return ::ioctl (nFile, FIONREAD, &nPending) == 0 && nPending == 0;
        }, testwait::SOON));
    }
    ::close (nFile);
    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 0);
    EXPECT_EQ (peer.Output(), "first in pieces\nsecond\n");
}

TEST_F (PipePeerToolTest, StartsAfreshAfterAFrameThatIsNotOurs)
{
    CPeerProcess peer ({ "--count", "1" });
    ASSERT_TRUE (peer.m_bStarted);
    ASSERT_TRUE (testutil::PumpUntil (PipeFilesExist, testwait::SOON));

    const int nOld = ::open (INPATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (nOld, 0);
    const auto aBad = Frame ("not ours", MAGIC ^ 1);
    EXPECT_EQ (::write (nOld, aBad.data(), aBad.size()), ssize_t (aBad.size()));
    // The peer lets go of the old file (its write end reports an error) ...
    const bool bLetGo = testutil::PumpUntil ([nOld]
    {
        pollfd fd { nOld, POLLOUT, 0 };
        return ::poll (&fd, 1, 0) == 1 && (fd.revents & POLLERR) != 0;
    }, testwait::SOON);
    ::close (nOld);
    ASSERT_TRUE (bLetGo) << "the peer kept the file whose stream is out of step";
    // ... and reads a new one (opening it for writing alone succeeds once it does).
    int nNew = -1;
    ASSERT_TRUE (testutil::PumpUntil ([&nNew]
    {
        nNew = ::open (INPATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return nNew >= 0;
    }, testwait::SOON)) << "no new file";
    const auto aGood = Frame ("after");
    EXPECT_EQ (::write (nNew, aGood.data(), aGood.size()), ssize_t (aGood.size()));
    ::close (nNew);
    EXPECT_EQ (peer.WaitForExit (testwait::SOON), 0);
    EXPECT_EQ (peer.Output(), "after\n");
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
