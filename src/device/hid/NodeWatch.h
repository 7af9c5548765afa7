// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Who opens, closes or re-permissions the device nodes of open handles. Another
// program that changes a box opens its node first and closes it when done, and udev
// changes a node's permissions: each leaves an event here, while a transfer (an
// ioctl on the node) leaves none. Any thread.
class CHidNodeWatch
{
public:
    CHidNodeWatch() = default;
    ~CHidNodeWatch();
    CHidNodeWatch (CHidNodeWatch const&) = delete;
    CHidNodeWatch& operator= (CHidNodeWatch const&) = delete;

    // A watch on the node at strPath, made before the caller opens it; -1 when none can
    // be had (the caller then counts the node as always touched). The same node watched
    // twice shares one watch, and its first question after each Add says touched.
    int Add (std::string const& strPath);
    void Remove (int nWatch);
    // Whether the node was touched since the last question; forgets it. A node whose
    // watch has ended (removed from /dev, its file system unmounted) always was. The
    // events are read once per round, when a node already asked in this round is asked
    // again: a scan that asks every node costs one read, however many boxes there are.
    bool Take (int nWatch);
    // How many times the events were read since the watch was made.
    unsigned long GetReads() const { return m_nReads; }

private:
    struct NODE
    {
        int nUsers = 0;
        bool bTouched = true;
        bool bGone = false;
        unsigned long nAskedInRound = 0;
    };
    void Drain();

    std::mutex m_Mutex;
    int m_nFile = -1;
    std::map<int, NODE> m_aNodes;
    unsigned long m_nRound = 1;
    std::atomic<unsigned long> m_nReads { 0 };
};
