// SPDX-License-Identifier: GPL-3.0-or-later
// The pipe transport's own limits: bounded waits, bounded lengths, safe files.
#include "Waits.h"
#include "PosixPeer.h"
#include "TestUtil.h"
#include "link/pipe/PipeConnection.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace pipetest;

namespace
{
// Drives one end of the pipe link against a hand-made peer on the same two FIFOs and checks how
// sending, receiving, disconnecting and file creation behave at their limits. A test sets the
// message time if it depends on it, creates the files through the peer, connects, and then decides
// whether the peer opens, reads, fills or closes its ends. Sends report their outcome directly,
// while made, lost and received events arrive as callbacks that the tests wait for by pumping. The
// FIFOs and the pipe folder are shared by the whole process, so each test starts and ends by
// removing the files.
constexpr juce::uint32 HEADER = 0x4269766F;
const juce::String NAME ("PellixIOPipe");
// What a write may take beyond the message time on a loaded machine: less than one
// message time, so that a write that waits it twice fails.
constexpr int MESSAGETIMEMS = 3000;
constexpr int SLACKMS = 2000;

// The kernel's thread number, not the pthread handle, because it names the thread's directory
// under /proc/self/task.
pid_t ThreadID() { return (pid_t) ::syscall (SYS_gettid); }

// Whether a thread of this process is asleep (blocked in a wait or a sleep), as the kernel says.
bool Asleep (pid_t nThread)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (nThread) + "/stat");
    std::string strLine;
    std::getline (stat, strLine);
    // The thread's name stands in brackets and may itself hold spaces or brackets, so the search
    // runs from the end. In "12 (a) b) S 1" the last bracket is the one after b, and the state
    // letter stands two places on.
    const auto nEnd = strLine.rfind (')');
    // A thread that has ended leaves the line empty, which counts as not asleep. Only the
    // interruptible sleep S counts, so a running thread (R) gives false.
    return nEnd != std::string::npos && nEnd + 2 < strLine.size() && strLine[nEnd + 2] == 'S';
}

using CClock = std::chrono::steady_clock;

// A steady clock, so a change of the system time cannot bend the measured waits. Part milliseconds
// are cut off.
long long MsSince (CClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (CClock::now() - start).count();
}

class CTestConnection : public CPipeConnection
{
public:
    CTestConnection() : CPipeConnection (HEADER) {}
    ~CTestConnection() override
    {
        // Must happen here and not be left to the base class: once this destructor is over, the
        // counters are gone and virtual calls no longer reach these overrides.
        cancelCallbacks();
        disconnect (4000, Notify::no);
    }
    void connectionMade() override { ++m_nMade; }
    void connectionLost() override { ++m_nLost; }
    void messageReceived (const juce::MemoryBlock& message) override { m_aMessages.push_back (message); }

    // Plain members without a lock, so the callbacks have to run on the thread that reads them.
    // Tests therefore pump while they wait for a count.
    int m_nMade = 0;
    int m_nLost = 0;
    std::vector<juce::MemoryBlock> m_aMessages;
};

// Leaves out the closing zero: "hello" gives 5 bytes, the length that the header check expects.
juce::MemoryBlock Text (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

class PipeConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override { RemovePipeFiles(); }
    void TearDown() override { RemovePipeFiles(); }
};

TEST_F (PipeConnectionTest, WriteGivesUpWithinTheMessageTimeWhenNobodyReads)
{
    // Declared before the connection, so it is destroyed after it and the message time still holds
    // while the connection shuts down.
    const CScopedMessageTime messageTime (MESSAGETIMEMS);
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    const auto start = CClock::now();
    bool nobodyReads = false;
    EXPECT_FALSE (connection.sendMessage (Text ("lost"), &nobodyReads));
    // The bound is 3000 + 2000 = 5000 ms; waiting the message time twice would take 6000 ms and
    // fail.
    EXPECT_LT (MsSince (start), MESSAGETIMEMS + SLACKMS);
    EXPECT_TRUE (nobodyReads);
    EXPECT_TRUE (connection.isConnected()); // a lost text does not end the connection
}

TEST_F (PipeConnectionTest, WriteReachesAReaderThatAppearsWithinTheMessageTime)
{
    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    // The reader comes once the write waits for one.
    const pid_t nWriter = ThreadID();
    // The writer is the test's own thread, so its number is taken outside the lambda; asked for
    // inside, it would be the reader's.
    std::thread lateReader ([&] {
        testutil::WaitUntil ([&] { return Asleep (nWriter); });
        peer.OpenEnds();
    });
    // A check that carries on after failing: leaving the test here would destroy a thread not yet
    // joined, which ends the process.
    EXPECT_TRUE (connection.sendMessage (Text ("hello")));
    lateReader.join();

    const auto message = peer.ReadMessage (testwait::SOON);
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->aHeader, Frame ("", MAGIC, 5));
    EXPECT_EQ (message->strPayload, "hello");
}

TEST_F (PipeConnectionTest, WriteGivesUpWhenThePipeStaysFullAndNeverSplitsAMessage)
{
    const CScopedMessageTime messageTime (MESSAGETIMEMS);
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds()); // opened, never read
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    // With the 8 header bytes a message is 4008 bytes, below Linux's 4096-byte limit for atomic
    // pipe writes, so the kernel can take it whole or not at all.
    const std::string payload (4000, 'x');
    const juce::MemoryBlock block (payload.data(), payload.size());
    int sent = 0;
    long long failedAfterMs = -1;
    // Starts as true so that the check for false below proves the failing call set it.
    bool nobodyReads = true;
    // The cap only ends the loop if writes never fail. A default 64 KiB Linux pipe holds about 16
    // such messages, and 100 would need 400,800 bytes.
    while (sent < 100)
    {
        // Restarted for each message, so only the send that fails is timed and not the ones that
        // filled the pipe.
        const auto start = CClock::now();
        if (! connection.sendMessage (block, &nobodyReads))
        {
            failedAfterMs = MsSince (start);
            break;
        }
        ++sent;
    }
    EXPECT_GT (sent, 0);
    ASSERT_GE (failedAfterMs, 0) << "the pipe never filled up";
    EXPECT_LT (failedAfterMs, MESSAGETIMEMS + SLACKMS);
    EXPECT_FALSE (nobodyReads); // a reader that is only slow
    // Only whole messages may be in the pipe: after 16 sends, 16 * 4008 = 64,128 bytes. A piece of
    // the refused one would show as a surplus.
    EXPECT_EQ (peer.Pending(), sent * (8 + 4000));
}

TEST_F (PipeConnectionTest, AMessageWrittenOnlyInPartEndsTheConnection)
{
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds()); // opened, never read
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return connection.m_nMade == 1; }, testwait::SOON));

    // More than the pipe holds: the first part goes in, the rest never can.
    EXPECT_FALSE (connection.sendMessage (juce::MemoryBlock (1024 * 1024, true)));
    // Bytes in the pipe show that the send failed half-way and was not turned down beforehand for
    // its length.
    EXPECT_GT (peer.Pending(), 0);
    // After a partial message the reader would take the next header for missing payload, so the
    // stream cannot go on. A text lost whole leaves it in step, and there the connection stays.
    EXPECT_FALSE (connection.isConnected());
    EXPECT_TRUE (testutil::PumpUntil ([&] { return connection.m_nLost == 1; }, testwait::SOON));
    EXPECT_FALSE (connection.sendMessage (Text ("after")));
}

TEST_F (PipeConnectionTest, DisconnectDoesNotWaitForAStuckWrite)
{
    // Long, so that a quick return below cannot come from the write's own time running out.
    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    std::atomic<bool> result { true };
    // 0 means the thread has not stored its number yet; no thread has that number.
    std::atomic<pid_t> nSender { 0 };
    std::thread sender ([&] { nSender = ThreadID(); result = connection.sendMessage (Text ("stuck")); });
    // Disconnect only once the write waits for a reader.
    ASSERT_TRUE (testutil::WaitUntil ([&] { return nSender != 0 && Asleep (nSender); }));
    const auto start = CClock::now();
    connection.disconnect();
    EXPECT_LT (MsSince (start), ATONCEMS);
    // The result is final only after the join; before it, the starting value true might still be
    // read.
    sender.join();
    EXPECT_FALSE (result);
    EXPECT_FALSE (connection.isConnected());
}

TEST_F (PipeConnectionTest, WriteToAPeerThatHasGoneFailsWithoutTouchingSigPipe)
{
    // Programs we start inherit the disposition: it must stay the default.
    struct sigaction defaultAction {}, oldAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ASSERT_EQ (::sigaction (SIGPIPE, &defaultAction, &oldAction), 0);

    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds());
    {
        CTestConnection connection;
        ASSERT_TRUE (connection.connectToPipe (NAME, -1));
        ASSERT_TRUE (connection.sendMessage (Text ("first")));

        peer.CloseEnds();
        // With SIGPIPE at its default, a signal raised here would end the test process.
        bool nobodyReads = false;
        // Writing to a pipe without readers raises SIGPIPE by default, so merely getting past this
        // call is part of the test.
        EXPECT_FALSE (connection.sendMessage (Text ("second"), &nobodyReads));
        EXPECT_TRUE (nobodyReads);
        EXPECT_TRUE (connection.isConnected()); // a lost text does not end the connection
    }

    struct sigaction now {};
    ASSERT_EQ (::sigaction (SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ (now.sa_handler, SIG_DFL);
    sigset_t pending, mask;
    // A signal that was blocked but left pending would strike later, when unblocked, so both the
    // pending set and this thread's mask are looked at.
    ASSERT_EQ (::sigpending (&pending), 0);
    EXPECT_EQ (sigismember (&pending, SIGPIPE), 0);
    ASSERT_EQ (::pthread_sigmask (SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ (sigismember (&mask, SIGPIPE), 0);

    ::sigaction (SIGPIPE, &oldAction, nullptr);
}

TEST_F (PipeConnectionTest, HeadersOutsideTheLimitsEndTheConnectionUndelivered)
{
    struct CCase
    {
        const char* szName;
        std::vector<std::uint8_t> aBytes;
        bool bAtTheHeader; // refused at once, not after the message time
    };
    // The first number is HEADER with its bytes reversed. The three bad lengths come without
    // payload, so waiting for one would miss the time limit; the largest would be -1 as a signed
    // 32-bit number. The last case announces 100 bytes and brings 9.
    const CCase cases[] = {
        { "another header number", Frame ("abc", 0x6F766942), true },
        { "length 0", Frame ("", MAGIC, 0), true },
        { "length 10 MiB", Frame ("", MAGIC, 10u * 1024u * 1024u), true },
        { "length 4 GiB - 1", Frame ("", MAGIC, 0xFFFFFFFFu), true },
        { "payload cut short", Frame ("only this", MAGIC, 100), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szName);
        // Long where the refusal must come at once, short where the payload is waited for.
        const CScopedMessageTime messageTime (c.bAtTheHeader ? LONGMESSAGEMS : MESSAGETIMEMS);
        // SetUp runs once for the whole test, so each case clears the files of the one before.
        RemovePipeFiles();
        CPosixPeer peer;
        ASSERT_TRUE (peer.CreateFiles());
        ASSERT_TRUE (peer.OpenEnds());
        CTestConnection connection;
        ASSERT_TRUE (connection.connectToPipe (NAME, -1));
        ASSERT_TRUE (testutil::PumpUntil ([&] { return connection.m_nMade == 1; }, testwait::SOON));

        ASSERT_TRUE (peer.Write (c.aBytes));
        // A payload that stops half-way is given up after the message time.
        const auto start = CClock::now();
        ASSERT_TRUE (testutil::PumpUntil ([&] { return connection.m_nLost == 1; }, ATONCEMS));
        if (c.bAtTheHeader)
        {
            EXPECT_LT (MsSince (start), ATONCEMS);
        }
        else
        {
            EXPECT_LT (MsSince (start), MESSAGETIMEMS + SLACKMS);
        }
        EXPECT_FALSE (connection.isConnected());
        // The 9 bytes that did arrive must not be handed on as a shortened message.
        EXPECT_TRUE (connection.m_aMessages.empty());
    }
}

TEST_F (PipeConnectionTest, AcceptsTheLongestPayloadAndTheNextMessage)
{
    // 10 MiB on a loaded machine: the size is at stake here, not the pace.
    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds());
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    // One byte under the limit is the longest payload accepted; the limit itself is refused.
    // Distinct first and last bytes reveal a shifted or truncated payload.
    std::string big (CPipeConnection::MAXMESSAGEBYTES - 1, 'b');
    big.front() = 'F';
    big.back() = 'L';
    // The payload is far larger than the pipe, so it only fits while the connection reads. Writing
    // on a second thread leaves this one free to pump.
    std::thread writer ([&] {
        peer.Write (Frame (big));
        peer.Write (Frame ("next"));
    });
    const bool both = testutil::PumpUntil ([&] { return connection.m_aMessages.size() == 2; }, 2 * LONGMESSAGEMS);
    // Joined before the result is asserted, since a failed assertion leaves the test and would
    // destroy a running thread.
    writer.join();
    ASSERT_TRUE (both);
    ASSERT_EQ (connection.m_aMessages[0].getSize(), (size_t) CPipeConnection::MAXMESSAGEBYTES - 1);
    EXPECT_EQ (connection.m_aMessages[0][0], 'F');
    EXPECT_EQ (connection.m_aMessages[0][big.size() - 1], 'L');
    EXPECT_EQ (connection.m_aMessages[1].toString(), "next");
    EXPECT_EQ (connection.m_nLost, 0);
}

TEST_F (PipeConnectionTest, RefusesToSendWhatTheReceiverWouldRefuse)
{
    CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds());
    CTestConnection connection;
    ASSERT_TRUE (connection.connectToPipe (NAME, -1));

    EXPECT_FALSE (connection.sendMessage ({}));
    EXPECT_FALSE (connection.sendMessage (juce::MemoryBlock (CPipeConnection::MAXMESSAGEBYTES, true)));
    // Writes are over when the call returns.
    EXPECT_EQ (peer.Pending(), 0);
}

TEST_F (PipeConnectionTest, CreatePipeMakesPrivateFifosAndRemovesThemAgain)
{
    // The umask could hide a mode that is too open: 0666 under umask 077 also ends up as 0600. The
    // initialiser sets 0 and keeps the old value, which the destructor restores on every way out.
    struct CUmaskGuard
    {
        ~CUmaskGuard() { ::umask (nOld); }
        const mode_t nOld = ::umask (0); // the mode must not depend on the umask
    } umaskGuard;
    {
        CTestConnection connection;
        ASSERT_TRUE (connection.createPipe (NAME, -1));
        struct stat st {};
        for (const char* path : { INPATH, OUTPATH })
        {
            ASSERT_EQ (::lstat (path, &st), 0) << path;
            EXPECT_TRUE (S_ISFIFO (st.st_mode)) << path;
            // The mask keeps the set-ID and sticky bits as well, so those must be clear too.
            EXPECT_EQ (st.st_mode & 07777, 0600u) << path;
        }
        EXPECT_TRUE (connection.isConnected());

        connection.disconnect();
        EXPECT_NE (::lstat (INPATH, &st), 0);
        EXPECT_NE (::lstat (OUTPATH, &st), 0);

        // Our own FIFOs left behind are reused, unless they must not exist.
        CPosixPeer leftovers;
        ASSERT_TRUE (leftovers.CreateFiles());
        // The third argument demands that the files be new, so leftovers make it fail; without it
        // the next call takes them over.
        EXPECT_FALSE (connection.createPipe (NAME, -1, true));
        EXPECT_TRUE (connection.createPipe (NAME, -1));
        EXPECT_TRUE (connection.isConnected());
    }
    struct stat st {};
    // The destructor alone has to remove the files here, including those taken over from the peer.
    EXPECT_NE (::lstat (INPATH, &st), 0);
}

TEST_F (PipeConnectionTest, FileChecksRefuseAllButOurFifos)
{
    testutil::CTempDir temp;
    const auto fifo = temp.m_Dir.getChildFile ("fifo").getFullPathName();
    const auto file = temp.m_Dir.getChildFile ("file").getFullPathName();
    const auto link = temp.m_Dir.getChildFile ("link").getFullPathName();
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File (file).replaceWithText ("x", false, false, nullptr));
    // The link leads to a FIFO that passes, so it can only be refused for being a link.
    ASSERT_EQ (::symlink (fifo.toRawUTF8(), link.toRawUTF8()), 0);

    EXPECT_TRUE (CPipeConnection::IsSafePipeFile (fifo));
    EXPECT_FALSE (CPipeConnection::IsSafePipeFile (file));
    EXPECT_FALSE (CPipeConnection::IsSafePipeFile (link));
    EXPECT_FALSE (CPipeConnection::IsSafePipeFile (temp.m_Dir.getFullPathName()));
    EXPECT_FALSE (CPipeConnection::IsSafePipeFile (fifo + "-missing"));

    // Giving a file to another user takes root, so other users skip this part. Type and mode stay
    // the same, which leaves the owner as the only reason to refuse.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (fifo.toRawUTF8(), 65534, 65534), 0);
        EXPECT_FALSE (CPipeConnection::IsSafePipeFile (fifo));
    }

    // The program's own files stay where the measurement application looks for them;
    // the tests use a folder of their own.
    CPipeConnection::SetPipeFolderForTesting ({});
    EXPECT_EQ (CPipeConnection::GetPipeFilePath (NAME, "_in"), "/tmp/PellixIOPipe_in");
    EXPECT_EQ (CPipeConnection::GetPipeFilePath (NAME, "_out"), "/tmp/PellixIOPipe_out");
    // The folder is set for the whole process, so it must be put back for later tests. The checks
    // above do not leave the test on failure, so this line is still reached.
    CPipeConnection::SetPipeFolderForTesting (testutil::PipeFolder());
    EXPECT_EQ (CPipeConnection::GetPipeFilePath (NAME, "_in").toStdString(), INPATH);
}
}
