// SPDX-License-Identifier: GPL-3.0-or-later
// The HID layer's watch on the nodes of open handles, on plain files: an open, a close
// or a change of permissions by anyone else is seen by the next question, once; what
// goes through a descriptor that was open before (a transfer) is not.
#include "device/hid/NodeWatch.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
class NodeWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char acFolder[] = "/tmp/pellix-nodewatch.XXXXXX";
        ASSERT_NE (::mkdtemp (acFolder), nullptr);
        m_strFolder = acFolder;
        m_strNode = m_strFolder + "/hidraw0";
        ASSERT_TRUE (Make (m_strNode));
    }
    void TearDown() override
    {
        std::remove (m_strNode.c_str());
        ::rmdir (m_strFolder.c_str());
    }
    static bool Make (std::string const& strPath)
    {
        const int nFile = ::open (strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        return nFile >= 0 && ::close (nFile) == 0;
    }

    std::string m_strFolder;
    std::string m_strNode;
    CHidNodeWatch m_Watch;
};
}

TEST_F (NodeWatchTest, WhatAnotherProgramDoesToTheNodeIsSeenOnceByTheNextQuestion)
{
    // The handle's own descriptor, opened after the watch as the HID layer does.
    const int nWatch = m_Watch.Add (m_strNode);
    ASSERT_GE (nWatch, 0);
    const int nOwn = ::open (m_strNode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (nOwn, 0);
    EXPECT_TRUE (m_Watch.Take (nWatch)) << "the first question knows nothing of the time before";
    EXPECT_FALSE (m_Watch.Take (nWatch)) << "nobody came";

    // A transfer on the handle's own descriptor is no news: it is what the handle itself did.
    char c = 0;
    EXPECT_GE (::pread (nOwn, &c, 1, 0), 0);
    EXPECT_FALSE (m_Watch.Take (nWatch));

    struct ACT { const char* what; std::function<bool()> act; };
    const ACT acts[] = {
        { "opened and closed to read", [&] { const int n = ::open (m_strNode.c_str(), O_RDONLY | O_CLOEXEC); return n >= 0 && ::close (n) == 0; } },
        { "opened to write", [&] { const int n = ::open (m_strNode.c_str(), O_RDWR | O_CLOEXEC); return n >= 0 && ::close (n) == 0; } },
        { "permissions changed (udev's access list)", [&] { return ::chmod (m_strNode.c_str(), 0666) == 0; } },
    };
    for (auto const& act : acts)
    {
        ASSERT_TRUE (act.act()) << act.what;
        EXPECT_TRUE (m_Watch.Take (nWatch)) << act.what;
        EXPECT_FALSE (m_Watch.Take (nWatch)) << act.what << ": told once";
    }

    // A program that opens the box and keeps it open (a second window, a running
    // pellixctl watch) is seen while it holds it, not only once it lets go.
    const int nOther = ::open (m_strNode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (nOther, 0);
    EXPECT_TRUE (m_Watch.Take (nWatch)) << "opened and kept open";
    EXPECT_FALSE (m_Watch.Take (nWatch)) << "opened and kept open: told once";
    ASSERT_EQ (::close (nOther), 0);
    EXPECT_TRUE (m_Watch.Take (nWatch)) << "closed at last";

    // Gone from /dev: every question says touched from now on.
    ASSERT_EQ (std::remove (m_strNode.c_str()), 0);
    ::close (nOwn);
    EXPECT_TRUE (m_Watch.Take (nWatch));
    EXPECT_TRUE (m_Watch.Take (nWatch)) << "a node nobody watches any more is never known to be untouched";
    m_Watch.Remove (nWatch);
}

TEST_F (NodeWatchTest, TwoHandlesOnOneNodeShareItsWatchUntilBothLetGo)
{
    const int nFirst = m_Watch.Add (m_strNode);
    ASSERT_GE (nFirst, 0);
    EXPECT_TRUE (m_Watch.Take (nFirst));
    EXPECT_FALSE (m_Watch.Take (nFirst));

    const int nSecond = m_Watch.Add (m_strNode);
    EXPECT_EQ (nSecond, nFirst) << "one node, one watch";
    EXPECT_TRUE (m_Watch.Take (nSecond)) << "the newcomer knows nothing of the time before";
    m_Watch.Remove (nSecond);

    // The first still watches.
    EXPECT_FALSE (m_Watch.Take (nFirst));
    ASSERT_TRUE (Make (m_strNode));
    EXPECT_TRUE (m_Watch.Take (nFirst));
    m_Watch.Remove (nFirst);
    EXPECT_TRUE (m_Watch.Take (nFirst)) << "no watch: no promise";
}

TEST_F (NodeWatchTest, NoWatchToBeHadMeansAlwaysTouched)
{
    EXPECT_EQ (m_Watch.Add (m_strFolder + "/missing"), -1);
    EXPECT_TRUE (m_Watch.Take (-1));
    EXPECT_TRUE (m_Watch.Take (-1));
}

// More events than the kernel queues for one watcher (fs.inotify.max_queued_events):
// those past the limit are lost, and a node whose only event was among them must still
// be counted as touched.
TEST_F (NodeWatchTest, EventsLostToAFullQueueCountAsTouchedOnEveryNode)
{
    const std::string strQuiet = m_strFolder + "/hidraw1";
    ASSERT_TRUE (Make (strQuiet));
    const int nBusy = m_Watch.Add (m_strNode);
    const int nQuiet = m_Watch.Add (strQuiet);
    ASSERT_GE (nBusy, 0);
    ASSERT_GE (nQuiet, 0);
    ASSERT_NE (nBusy, nQuiet);
    m_Watch.Take (nBusy);
    m_Watch.Take (nQuiet);
    ASSERT_FALSE (m_Watch.Take (nQuiet));

    long nLimit = 0;
    if (FILE* pLimit = std::fopen ("/proc/sys/fs/inotify/max_queued_events", "r"))
    {
        if (std::fscanf (pLimit, "%ld", &nLimit) != 1)
            nLimit = 0;
        std::fclose (pLimit);
    }
    ASSERT_GT (nLimit, 0) << "the kernel's queue limit cannot be read";
    // Each open and close leaves two events (the kernel merges only identical neighbours).
    for (long n = 0; n < nLimit / 2 + 8; ++n)
    {
        const int nFile = ::open (m_strNode.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (nFile, 0);
        ::close (nFile);
    }
    // The quiet node's one event comes after the queue is full.
    ASSERT_EQ (::chmod (strQuiet.c_str(), 0666), 0);
    EXPECT_TRUE (m_Watch.Take (nQuiet)) << "its event was lost with the queue full";
    EXPECT_TRUE (m_Watch.Take (nBusy));

    // The queue works again afterwards: nothing new, nothing told.
    EXPECT_FALSE (m_Watch.Take (nQuiet));
    EXPECT_FALSE (m_Watch.Take (nBusy));
    ASSERT_EQ (::chmod (strQuiet.c_str(), 0660), 0);
    EXPECT_TRUE (m_Watch.Take (nQuiet));
    EXPECT_FALSE (m_Watch.Take (nBusy));

    m_Watch.Remove (nQuiet);
    m_Watch.Remove (nBusy);
    std::remove (strQuiet.c_str());
}

// A scan asks every box's node once: however many boxes, one read of the events per
// scan; what happens between two of its questions is told at the next scan, not lost.
TEST_F (NodeWatchTest, AScanOverManyNodesReadsTheEventsOnce)
{
    constexpr int NODES = 16;
    std::vector<std::string> aPaths;
    std::vector<int> aWatches;
    for (int i = 0; i < NODES; ++i)
    {
        aPaths.push_back (m_strFolder + "/node" + std::to_string (i));
        ASSERT_TRUE (Make (aPaths.back()));
        aWatches.push_back (m_Watch.Add (aPaths.back()));
        ASSERT_GE (aWatches.back(), 0);
    }
    for (int nWatch : aWatches)
        m_Watch.Take (nWatch);

    const unsigned long nBefore = m_Watch.GetReads();
    constexpr int SCANS = 3;
    for (int nScan = 0; nScan < SCANS; ++nScan)
        for (int i = 0; i < NODES; ++i)
        {
            const bool bTouched = m_Watch.Take (aWatches[size_t (i)]);
            // Node 0 is touched right after its question of each scan: the next scan tells.
            EXPECT_EQ (bTouched, nScan > 0 && i == 0) << "scan " << nScan << ", node " << i;
            if (i == 0)
            {
                ASSERT_EQ (::chmod (aPaths[0].c_str(), nScan % 2 == 0 ? 0666 : 0660), 0);
            }
        }
    EXPECT_EQ (m_Watch.GetReads() - nBefore, static_cast<unsigned long> (SCANS)) << "one read per scan";

    for (size_t i = 0; i < aPaths.size(); ++i)
    {
        m_Watch.Remove (aWatches[i]);
        std::remove (aPaths[i].c_str());
    }
}
