// SPDX-License-Identifier: GPL-3.0-or-later
// The link in the connecting role against a peer made of plain POSIX calls.
#include "Waits.h"
#include "CommaLocale.h"
#include "link/PellixIOIPC.h"
#include "PosixPeer.h"
#include "RecordingListener.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pipetest;

namespace
{
constexpr int PASSMS = CPellixIOIPC::PASSMS;
// Long enough for a pass to have begun writing a message and given it up.
int GivenUpMs()
{
    return 2 * (CPipeConnection::GetMessageTimeMs() + PASSMS);
}

using CClock = std::chrono::steady_clock;

long long MsSince (CClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (CClock::now() - start).count();
}

std::vector<std::uint8_t> Header (std::uint32_t length)
{
    return Frame ("", MAGIC, length);
}

std::string ReadFile (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override { RemovePipeFiles(); }

    void TearDown() override
    {
        m_pLink.reset();
        RemovePipeFiles();
    }

    void StartLink()
    {
        m_pLink = std::make_unique<CPellixIOIPC> (false);
        m_pLink->AddListener (&m_Listener);
    }

    // A live peer, and the link connected to it.
    void ConnectLive()
    {
        ASSERT_TRUE (m_Peer.CreateFiles());
        ASSERT_TRUE (m_Peer.OpenEnds());
        StartLink();
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));
    }

    void ExpectMessage (const std::string& payload)
    {
        const auto message = m_Peer.ReadMessage (testwait::SOON);
        ASSERT_TRUE (message.has_value()) << "expected " << payload;
        EXPECT_EQ (message->aHeader, Header ((std::uint32_t) payload.size()));
        EXPECT_EQ (message->strPayload, payload);
    }

    // Nothing more arrives within a few passes.
    void ExpectSilence()
    {
        testutil::Pump (3 * PASSMS);
        EXPECT_EQ (m_Peer.Pending(), 0);
    }

    CPosixPeer m_Peer;
    CRecordingListener m_Listener;
    std::unique_ptr<CPellixIOIPC> m_pLink;
};

TEST_F (LinkTest, SendsGainReportsFramedByteForByte)
{
    ConnectLive();
    EXPECT_TRUE (m_pLink->SendGainChange ("Box A", 0, 0.0f, 1679.0f));
    EXPECT_TRUE (m_pLink->SendGainChange ("Box A", 1, 20.985430f, 1679.0f));

    const auto first = m_Peer.ReadMessage (testwait::SOON);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->aHeader, (std::vector<std::uint8_t> { 0x6F, 0x76, 0x69, 0x42, 32, 0, 0, 0 }));
    EXPECT_EQ (first->strPayload, "1;\"Box A\";0;0.000000;1679.000000");

    const auto second = m_Peer.ReadMessage (testwait::SOON);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->aHeader, (std::vector<std::uint8_t> { 0x6F, 0x76, 0x69, 0x42, 33, 0, 0, 0 }));
    EXPECT_EQ (second->strPayload, "1;\"Box A\";1;20.985430;1679.000000");

    ExpectSilence();
    EXPECT_FALSE (m_Listener.m_bWrongThread);
}

TEST_F (LinkTest, TextsOfOnePassGoOutInOrderOneMessageEach)
{
    ConnectLive();
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i)
    {
        m_pLink->SendGainChange ("Box " + juce::String (i), i % 2, (float) i * 0.5f, 1679.0f);
        expected.push_back (CPellixIOIPC::FormatGainChange ("Box " + juce::String (i), i % 2, (float) i * 0.5f, 1679.0f)
                                .toStdString());
        if (i == 3)
        {
            EXPECT_TRUE (m_pLink->SendMessage ({})); // queued, but an empty text is never sent
        }
    }
    EXPECT_TRUE (m_pLink->SendMessage ("free text"));
    expected.push_back ("free text");

    for (const auto& payload : expected)
        ExpectMessage (payload);
    ExpectSilence();
}

TEST_F (LinkTest, TextQueuedWhileWaitingIsNeverDeliveredLater)
{
    StartLink();
    testutil::Pump (2 * PASSMS);
    // The peer appears right after the text was queued: the pass that takes
    // the text is the one that connects.
    EXPECT_TRUE (m_pLink->SendGainChange ("Early", 0, 1.0f, 1679.0f));
    ASSERT_TRUE (m_Peer.CreateFiles());
    ASSERT_TRUE (m_Peer.OpenEnds());
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));
    m_pLink->SendGainChange ("Late", 0, 1.0f, 1679.0f);

    ExpectMessage ("1;\"Late\";0;1.000000;1679.000000");
    ExpectSilence();
}

TEST_F (LinkTest, FollowsThePeerComingAndGoing)
{
    // Both changes are seen within a pass or two: a link that noticed them only
    // through a write that waited out the message time would take 30 s.
    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    StartLink();
    testutil::Pump (2 * PASSMS);
    EXPECT_EQ (m_Listener.m_nMade, 0);
    EXPECT_FALSE (m_pLink->IsConnected());

    ASSERT_TRUE (m_Peer.CreateFiles());
    ASSERT_TRUE (m_Peer.OpenEnds());
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, ATONCEMS));
    EXPECT_TRUE (m_pLink->IsConnected());

    // The peer quits: it deletes its files (it may keep its descriptors a moment).
    RemovePipeFiles();
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nLost == 1; }, ATONCEMS));
    EXPECT_FALSE (m_pLink->IsConnected());
    m_pLink->SendGainChange ("After", 0, 1.0f, 1679.0f);
    ExpectSilence();

    // And comes back.
    CPosixPeer again;
    ASSERT_TRUE (again.CreateFiles());
    ASSERT_TRUE (again.OpenEnds());
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 2; }, testwait::SOON));
    m_pLink->SendGainChange ("Back", 1, 2.0f, 1679.0f);
    const auto message = again.ReadMessage (testwait::SOON);
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->strPayload, "1;\"Back\";1;2.000000;1679.000000");

    EXPECT_EQ (m_Listener.m_nLost, 1);
    EXPECT_FALSE (m_Listener.m_bWrongThread);
}

TEST_F (LinkTest, OneFileAloneGivesNoConnection)
{
    for (const bool inFile : { true, false })
    {
        SCOPED_TRACE (inFile ? "only _in" : "only _out");
        RemovePipeFiles();
        ASSERT_TRUE (m_Peer.CreateFiles (inFile, ! inFile));
        StartLink();
        testutil::Pump (4 * PASSMS);
        EXPECT_FALSE (m_pLink->AllowConnect());
        EXPECT_FALSE (m_pLink->IsConnected());
        EXPECT_EQ (m_Listener.m_nMade, 0);
        m_pLink.reset();
    }
}

// Files left behind by a peer that died: nobody reads them.
TEST_F (LinkTest, StalePipeFilesCostOneMessageTimeForAWholePass)
{
    // Six texts of their own message time each would keep the thread busy for
    // 18 s, far past the wait below and the bound on the next text.
    const CScopedMessageTime messageTime (3000);
    ASSERT_TRUE (m_Peer.CreateFiles());
    StartLink();
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));

    // A full set in one pass. Were each text given its own message time, the
    // thread would still be busy with them long after the first gave up.
    for (int i = 0; i < 6; ++i)
        m_pLink->SendGainChange ("Stale", i, 1.0f, 1679.0f);
    testutil::Pump (GivenUpMs());

    // A reader now: none of them may still be on its way (each was given up, not
    // retried), and the thread is free: the next text goes out on the next pass.
    ASSERT_TRUE (m_Peer.OpenEnds());
    const auto start = CClock::now();
    m_pLink->SendGainChange ("Next", 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"Next\";0;1.000000;1679.000000");
    EXPECT_LT (MsSince (start), CPipeConnection::GetMessageTimeMs());
    ExpectSilence();
}

TEST_F (LinkTest, DisconnectReturnsWithinItsLimitWhileSendingToStaleFiles)
{
    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    ASSERT_TRUE (m_Peer.CreateFiles());
    StartLink();
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));

    for (int i = 0; i < 5; ++i)
        m_pLink->SendGainChange ("Stuck", i, 1.0f, 1679.0f);
    testutil::Pump (3 * PASSMS); // the sending thread is now trying to write, for 30 s

    auto start = CClock::now();
    m_pLink->Disconnect();
    EXPECT_LT (MsSince (start), ATONCEMS); // the write gives up at once, not after its message time
    EXPECT_FALSE (m_pLink->IsConnected());
    EXPECT_FALSE (m_pLink->SendGainChange ("Closed", 0, 1.0f, 1679.0f));

    start = CClock::now();
    m_pLink.reset();
    EXPECT_LT (MsSince (start), ATONCEMS);
}

TEST_F (LinkTest, RefusesPipeFilesThatAreNotOurFifos)
{
    testutil::CTempDir temp;
    const auto precious = temp.m_Dir.getChildFile ("precious.txt");
    const auto elsewhereFifo = temp.m_Dir.getChildFile ("fifo").getFullPathName().toStdString();

    struct CCase
    {
        const char* szName;
        std::function<void()> fnSetUp;
    };
    const auto fifo = [] (const char* path) { ASSERT_EQ (::mkfifo (path, 0600), 0); };
    const auto linkTo = [] (const std::string& target, const char* path) { ASSERT_EQ (::symlink (target.c_str(), path), 0); };
    const auto regular = [] (const char* path) { ASSERT_TRUE (juce::File (path).replaceWithText ("not a fifo\n", false, false, nullptr)); };
    const std::string target = precious.getFullPathName().toStdString();

    const CCase cases[] = {
        { "_in links to a file of the user's", [&] { linkTo (target, INPATH); fifo (OUTPATH); } },
        { "_out links to a file of the user's", [&] { fifo (INPATH); linkTo (target, OUTPATH); } },
        { "_in is a regular file", [&] { regular (INPATH); fifo (OUTPATH); } },
        { "_out is a regular file", [&] { fifo (INPATH); regular (OUTPATH); } },
        { "_in links to a FIFO", [&] { linkTo (elsewhereFifo, INPATH); fifo (OUTPATH); } },
        { "_in writable by others", [&] { fifo (INPATH); fifo (OUTPATH); ASSERT_EQ (::chmod (INPATH, 0602), 0); } },
        { "_out writable by everyone", [&] { fifo (INPATH); fifo (OUTPATH); ASSERT_EQ (::chmod (OUTPATH, 0666), 0); } },
    };

    ASSERT_EQ (::mkfifo (elsewhereFifo.c_str(), 0600), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szName);
        RemovePipeFiles();
        ASSERT_TRUE (precious.replaceWithText ("precious\n", false, false, nullptr));
        c.fnSetUp();
        // Someone reads the FIFO behind the link: a write would show up there.
        const int fifoReader = ::open (elsewhereFifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE (fifoReader, 0);

        StartLink();
        for (int pass = 0; pass < 4; ++pass)
        {
            m_pLink->SendGainChange ("Box A", 0, 1.0f, 1679.0f);
            testutil::Pump (PASSMS);
        }
        EXPECT_FALSE (m_pLink->AllowConnect());
        EXPECT_TRUE (m_pLink->PipeFilesRefused()) << "the window tells why no connection comes";
        EXPECT_EQ (m_Listener.m_nMade, 0);
        m_pLink.reset();

        EXPECT_EQ (ReadFile (precious), "precious\n");
        int pending = -1;
        EXPECT_EQ (::ioctl (fifoReader, FIONREAD, &pending), 0);
        EXPECT_EQ (pending, 0);
        ::close (fifoReader);
        struct stat st {};
        for (const char* path : { INPATH, OUTPATH })
        {
            if (::lstat (path, &st) == 0 && S_ISREG (st.st_mode))
            {
                EXPECT_EQ (ReadFile (juce::File (path)), "not a fifo\n");
            }
        }
    }

    // No files, one file, or safe ones: nothing refused.
    RemovePipeFiles();
    StartLink();
    EXPECT_FALSE (m_pLink->PipeFilesRefused());
    fifo (INPATH);
    EXPECT_FALSE (m_pLink->PipeFilesRefused());
    fifo (OUTPATH);
    ASSERT_EQ (::chmod (OUTPATH, 0660), 0);
    EXPECT_FALSE (m_pLink->PipeFilesRefused());
    m_pLink.reset();
}

TEST_F (LinkTest, AcceptsFifosTheUsersGroupMayWrite)
{
    // A private group per user and umask 002 give FIFOs of mode 0664.
    ASSERT_TRUE (m_Peer.CreateFiles());
    for (const char* path : { INPATH, OUTPATH })
        ASSERT_EQ (::chmod (path, 0664), 0);
    ASSERT_TRUE (m_Peer.OpenEnds());
    StartLink();
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));
    m_pLink->SendGainChange ("Box A", 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"Box A\";0;1.000000;1679.000000");
}

TEST_F (LinkTest, RefusesAFifoOwnedByAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a FIFO to another user needs root";

    for (const char* foreign : { INPATH, OUTPATH })
    {
        SCOPED_TRACE (foreign);
        RemovePipeFiles();
        ASSERT_TRUE (m_Peer.CreateFiles());
        ASSERT_EQ (::chmod (foreign, 0666), 0);
        ASSERT_EQ (::chown (foreign, 65534, 65534), 0); // nobody
        ASSERT_TRUE (m_Peer.OpenEnds());

        StartLink();
        for (int pass = 0; pass < 4; ++pass)
        {
            m_pLink->SendGainChange ("Box A", 0, 1.0f, 1679.0f);
            testutil::Pump (PASSMS);
        }
        EXPECT_FALSE (m_pLink->AllowConnect());
        EXPECT_EQ (m_Listener.m_nMade, 0);
        EXPECT_EQ (m_Peer.Pending(), 0);
        m_pLink.reset();
    }
}

TEST_F (LinkTest, IncomingGainReportReachesListenersOnTheNotificationThread)
{
    ConnectLive();
    ASSERT_TRUE (m_Peer.Write (Frame (" \t1;'Box A';1;3.5;0.5\n")));
    ASSERT_TRUE (m_Peer.Write (Frame (std::string ("1;\"Tail\";0;1;2\0ignored", 22))));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.Gains().size() == 2; }, testwait::SOON));

    const auto gains = m_Listener.Gains();
    EXPECT_EQ (gains[0].strName, "Box A");
    EXPECT_EQ (gains[0].nChannel, 1);
    EXPECT_FLOAT_EQ (gains[0].fGain, 3.5f);
    EXPECT_FLOAT_EQ (gains[0].fSensitivity, 0.5f);
    EXPECT_EQ (gains[1].strName, "Tail");
    EXPECT_FALSE (m_Listener.m_bWrongThread);
}

TEST_F (LinkTest, IncomingGarbageIsNotDeliveredAndTheLinkRecovers)
{
    ConnectLive();
    struct CCase
    {
        const char* szName;
        std::vector<std::uint8_t> aBytes;
    };
    const CCase cases[] = {
        { "another header number", Frame ("", 0x4269766E, 11) },
        { "length 0", Header (0) },
        { "length 10 MiB", Header (10u * 1024u * 1024u) },
        { "length 4 GiB - 1", Header (0xFFFFFFFFu) },
    };

    const CScopedMessageTime messageTime (LONGMESSAGEMS);
    int expectedLost = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szName);
        ASSERT_TRUE (m_Peer.Write (c.aBytes));
        ++expectedLost;
        // Refused at the header, not after waiting out the message time for a payload.
        const auto start = CClock::now();
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Listener.m_nLost == expectedLost; }, ATONCEMS));
        EXPECT_LT (MsSince (start), ATONCEMS);
        // The sending thread connects again on a following pass.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Listener.m_nMade == expectedLost + 1; }, testwait::SOON));
    }

    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"Good\";0;1;2")));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_Listener.Gains().empty(); }, testwait::SOON));
    testutil::Pump (2 * PASSMS);
    const auto gains = m_Listener.Gains();
    ASSERT_EQ (gains.size(), 1u);
    EXPECT_EQ (gains[0].strName, "Good");
}

TEST_F (LinkTest, ALossDeliveredAfterTheLinkConnectedAgainKeepsTheNewConnection)
{
    ConnectLive();
    // A broken header ends the reading; the message loop is not run, so the
    // loss is still undelivered when the sending thread connects again.
    ASSERT_TRUE (m_Peer.Write (Header (0)));
    bool sawDown = false, upAgain = false;
    for (const auto start = CClock::now(); ! upAgain && MsSince (start) < testwait::SOON;)
    {
        const bool up = m_pLink->isConnected();
        sawDown = sawDown || ! up;
        upAgain = sawDown && up;
        juce::Thread::sleep (2);
    }
    ASSERT_TRUE (upAgain);

    testutil::Pump (3 * PASSMS);
    EXPECT_EQ (m_Listener.m_nLost, 1);
    EXPECT_EQ (m_Listener.m_nMade, 2);
    EXPECT_TRUE (m_pLink->IsConnected());
    m_pLink->SendGainChange ("Still", 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"Still\";0;1.000000;1679.000000");
}

TEST_F (LinkTest, AValidReportBehindAnotherHeaderNumberIsNotDelivered)
{
    ConnectLive();
    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"X\";0;1;2", 0x4269766E)));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nLost >= 1; }, testwait::SOON));
    // What follows the refused header is not read as a payload.
    testutil::Pump (3 * PASSMS);
    EXPECT_TRUE (m_Listener.Gains().empty());
}

TEST_F (LinkTest, OneBadFrameCostsOneReconnection)
{
    // A valid report padded far beyond any report's size must not get through either.
    const std::string padded = "1;\"Big\";0;1;2" + std::string (8000, ' ');
    struct CCase
    {
        const char* szName;
        std::vector<std::uint8_t> aBytes;
    };
    const CCase cases[] = {
        { "4 KiB behind another header number", Frame (std::string (4096, 'x'), 0x4269766E) },
        { "a report padded to 8 KiB", Frame (padded) },
        { "length over the limit", Frame (std::string (CPellixIOIPC::MAXTEXTBYTES, 'y')) },
    };

    ConnectLive();
    int expectedMade = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szName);
        ASSERT_TRUE (m_Peer.Write (c.aBytes));
        ++expectedMade;
        ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Listener.m_nMade == expectedMade; }, testwait::SOON));

        // The next frame is read as one: the rest of the bad one is gone.
        const std::string name = "Good " + std::to_string (expectedMade);
        const auto good = "1;\"" + name + "\";0;1;2";
        ASSERT_TRUE (m_Peer.Write (Frame (good)));
        ASSERT_TRUE (testutil::PumpUntil ([&] { return (int) m_Listener.Gains().size() == expectedMade - 1; }, testwait::SOON));
        testutil::Pump (2 * PASSMS);
        EXPECT_EQ (m_Listener.m_nLost, expectedMade - 1);
        EXPECT_EQ (m_Listener.m_nMade, expectedMade);
        EXPECT_EQ (m_Listener.Gains().back().strName, juce::String (name));
    }
    for (const auto& gain : m_Listener.Gains())
        EXPECT_TRUE (gain.strName.startsWith ("Good")) << gain.strName;
}

TEST_F (LinkTest, AFloodOfIncomingMessagesIsBoundedAndTheLinkGoesOn)
{
    ConnectLive();
    // The message loop does not run meanwhile: nothing is delivered, so
    // everything read waits in the queues.
    constexpr int FLOOD = 1000;
    const auto frame = Frame ("1;\"Flood\";0;1;2");
    for (int i = 0; i < FLOOD; ++i)
        ASSERT_TRUE (m_Peer.Write (frame));
    const auto start = CClock::now();
    while (m_Peer.Unread() != 0 && MsSince (start) < testwait::SOON)
        juce::Thread::sleep (5);
    ASSERT_EQ (m_Peer.Unread(), 0);

    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_Listener.Gains().empty(); }, testwait::SOON));
    testutil::Pump (3 * PASSMS);
    EXPECT_LE (m_Listener.Gains().size(), (size_t) CPipeConnection::MAXPENDINGMESSAGES);

    // Dropped, not disconnected: the next message arrives.
    const auto before = m_Listener.Gains().size();
    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"After\";0;1;2")));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Listener.Gains().size() == before + 1; }, testwait::SOON));
    EXPECT_EQ (m_Listener.Gains().back().strName, "After");
    EXPECT_EQ (m_Listener.m_nLost, 0);
}

// On connection made, hands the link a flood of received messages while the
// listeners lock is held, so the notification thread can take none of them yet.
class CFloodingListener : public CRecordingListener
{
public:
    void IOIPCConnectionMade() override
    {
        CRecordingListener::IOIPCConnectionMade();
        const juce::MemoryBlock message (m_strText.toRawUTF8(), m_strText.getNumBytesAsUTF8());
        for (int i = 0; i < m_nCount; ++i)
            m_pLink->messageReceived (message);
    }

    CPellixIOIPC* m_pLink = nullptr;
    int m_nCount = 0;
    juce::String m_strText;
};

TEST_F (LinkTest, ReceivedTextsWaitingForTheNotificationThreadAreBounded)
{
    m_pLink = std::make_unique<CPellixIOIPC> (true);
    CFloodingListener flooder;
    flooder.m_pLink = m_pLink.get();
    flooder.m_nCount = 1000;
    flooder.m_strText = "1;\"Flood\";0;1;2";
    m_pLink->AddListener (&flooder);

    ASSERT_TRUE (testutil::PumpUntil ([&] { return flooder.Gains().size() >= (size_t) CNotifyThread::MAXQUEUEDTEXTS; }, testwait::SOON));
    testutil::Pump (3 * PASSMS);
    // What the thread may have taken before the lock stopped it, and a full queue.
    EXPECT_LE (flooder.Gains().size(), (size_t) (2 * CNotifyThread::MAXQUEUEDTEXTS));
    m_pLink.reset();
}

TEST_F (LinkTest, APeerRestartedWithinOnePassGetsItsOwnConnection)
{
    ConnectLive();
    m_pLink->SendGainChange ("Old", 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"Old\";0;1.000000;1679.000000");

    // New files under the same names: at no moment is a path missing.
    ASSERT_TRUE (m_Peer.ReplaceFiles());
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nLost == 1 && m_Listener.m_nMade == 2; }, testwait::SOON));

    m_pLink->SendGainChange ("New", 1, 2.0f, 1679.0f);
    ExpectMessage ("1;\"New\";1;2.000000;1679.000000");
    ExpectSilence();
}

TEST_F (LinkTest, APeerThatStopsReadingCostsOneMessageTimeForAWholePass)
{
    ConnectLive();
    // The peer keeps its ends open but reads nothing: fill its pipe with whole
    // frames of its own, so that no write of the link can get in.
    const int filler = ::open (INPATH, O_WRONLY | O_NONBLOCK);
    ASSERT_GE (filler, 0);
    ::fcntl (filler, F_SETPIPE_SZ, 4096);
    const std::string fill (56, 'f');
    const auto fillFrame = Frame (fill);
    int fillers = 0;
    while (::write (filler, fillFrame.data(), fillFrame.size()) == (ssize_t) fillFrame.size())
        ++fillers;
    ::close (filler);
    ASSERT_GT (fillers, 0);

    // A full set in one pass. Were each text given its own message time, the
    // thread would still be busy with them long after the first gave up.
    for (int i = 0; i < 6; ++i)
        m_pLink->SendGainChange ("Blocked", i, 1.0f, 1679.0f);
    testutil::Pump (GivenUpMs());

    // The peer reads again: behind its own frames only what is sent from now on.
    for (int i = 0; i < fillers; ++i)
    {
        const auto message = m_Peer.ReadMessage (testwait::SOON);
        ASSERT_TRUE (message.has_value());
        ASSERT_EQ (message->strPayload, fill);
    }
    m_pLink->SendGainChange ("Next", 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"Next\";0;1.000000;1679.000000");
    ExpectSilence();
    EXPECT_EQ (m_Listener.m_nLost, 0);
}

TEST_F (LinkTest, ForgedNamesAreNeverReportedAndOtherNamesGoOn)
{
    ConnectLive();
    const juce::String forged[] = { "X\";0;50;1", "Tab\tName", "Line\nEnd", juce::String::charToString (0x7F),
                                    juce::String::charToString (0x85) };
    for (const auto& name : forged)
    {
        EXPECT_FALSE (m_pLink->SendGainChange (name, 0, 1.0f, 1679.0f)) << name;
        EXPECT_TRUE (m_pLink->SendGainChange ("Box A", 0, 1.0f, 1679.0f));
    }
    for (size_t i = 0; i < std::size (forged); ++i)
        ExpectMessage ("1;\"Box A\";0;1.000000;1679.000000");
    ExpectSilence();
}

TEST_F (LinkTest, ListenerAddedTwiceHearsEverythingTwice)
{
    ASSERT_TRUE (m_Peer.CreateFiles());
    ASSERT_TRUE (m_Peer.OpenEnds());
    StartLink();
    m_pLink->AddListener (&m_Listener);
    m_pLink->AddListener (nullptr);

    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 2; }, testwait::SOON));
    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"Box A\";0;1;2")));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.Gains().size() == 2; }, testwait::SOON));
    RemovePipeFiles();
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nLost == 2; }, testwait::SOON));
    testutil::Pump (PASSMS);
    EXPECT_EQ (m_Listener.m_nMade, 2);
    EXPECT_EQ (m_Listener.Gains().size(), 2u);
}

TEST_F (LinkTest, NamesOutsideAsciiTravelAsUtf8)
{
    ConnectLive();
    const auto name = juce::String::fromUTF8 ("B\xc3\xb6x \xe2\x82\xac");
    m_pLink->SendGainChange (name, 0, 1.0f, 1679.0f);
    ExpectMessage ("1;\"B\xc3\xb6x \xe2\x82\xac\";0;1.000000;1679.000000");

    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"\xc3\x84rger\";1;2;3")));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_Listener.Gains().empty(); }, testwait::SOON));
    EXPECT_EQ (m_Listener.Gains()[0].strName, juce::String::fromUTF8 ("\xc3\x84rger"));
}

TEST_F (LinkTest, GainTextKeepsItsDecimalPointUnderACommaLocale)
{
    CCommaLocale comma;
    if (! comma.IsActive())
        GTEST_SKIP() << comma.Reason();
    char check[32];
    std::snprintf (check, sizeof (check), "%f", 20.5);
    ASSERT_STREQ (check, "20,500000"); // the locale is really in force

    ConnectLive();
    m_pLink->SendGainChange ("Box A", 1, 20.985430f, 1679.0f);
    ExpectMessage ("1;\"Box A\";1;20.985430;1679.000000");

    ASSERT_TRUE (m_Peer.Write (Frame ("1;\"Box A\";1;3.25;1679.5")));
    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_Listener.Gains().empty(); }, testwait::SOON));
    EXPECT_FLOAT_EQ (m_Listener.Gains()[0].fGain, 3.25f);
    EXPECT_FLOAT_EQ (m_Listener.Gains()[0].fSensitivity, 1679.5f);
}

TEST_F (LinkTest, CreatingRoleMakesPrivateFifosListensAndNeverSends)
{
    m_pLink = std::make_unique<CPellixIOIPC> (true);
    m_pLink->AddListener (&m_Listener);
    // Made as soon as the files exist, before any peer.
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Listener.m_nMade == 1; }, testwait::SOON));

    struct stat st {};
    for (const char* path : { INPATH, OUTPATH })
    {
        ASSERT_EQ (::lstat (path, &st), 0) << path;
        EXPECT_TRUE (S_ISFIFO (st.st_mode)) << path;
        EXPECT_EQ (st.st_mode & 07777, 0600u) << path;
    }
    EXPECT_FALSE (m_pLink->SendGainChange ("Box A", 0, 1.0f, 1679.0f));
    EXPECT_FALSE (m_pLink->SendMessage ("text"));

    // A connecting peer in plain POSIX: it writes "_in" and reads "_out".
    const int writer = ::open (INPATH, O_WRONLY | O_NONBLOCK);
    const int reader = ::open (OUTPATH, O_RDONLY | O_NONBLOCK);
    ASSERT_GE (writer, 0);
    ASSERT_GE (reader, 0);
    const auto bytes = Frame ("1;\"Box A\";1;20.985430;1679.000000");
    ASSERT_EQ (::write (writer, bytes.data(), bytes.size()), (ssize_t) bytes.size());
    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_Listener.Gains().empty(); }, testwait::SOON));
    EXPECT_EQ (m_Listener.Gains()[0].strName, "Box A");
    EXPECT_FLOAT_EQ (m_Listener.Gains()[0].fGain, 20.985430f);

    testutil::Pump (2 * PASSMS);
    int pending = -1;
    EXPECT_EQ (::ioctl (reader, FIONREAD, &pending), 0);
    EXPECT_EQ (pending, 0);
    ::close (writer);
    ::close (reader);

    m_pLink.reset();
    EXPECT_NE (::lstat (INPATH, &st), 0);
    EXPECT_NE (::lstat (OUTPATH, &st), 0);
}

TEST_F (LinkTest, CreatingRoleLeavesAForeignPathAlone)
{
    testutil::CTempDir temp;
    const auto precious = temp.m_Dir.getChildFile ("precious.txt");
    ASSERT_TRUE (precious.replaceWithText ("precious\n", false, false, nullptr));
    ASSERT_EQ (::symlink (precious.getFullPathName().toRawUTF8(), INPATH), 0);

    m_pLink = std::make_unique<CPellixIOIPC> (true);
    m_pLink->AddListener (&m_Listener);
    testutil::Pump (2 * PASSMS);
    EXPECT_EQ (m_Listener.m_nMade, 0);
    m_pLink.reset();

    struct stat st {};
    ASSERT_EQ (::lstat (INPATH, &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
    EXPECT_NE (::lstat (OUTPATH, &st), 0); // not left half-made
    EXPECT_EQ (ReadFile (precious), "precious\n");
}
}
