// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/hid/NodeWatch.h"
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace
{
// Keeps a flag for each watched node that inotify events set and a question clears. Add and Remove
// count the users of a watch, since the kernel returns one descriptor per node however often it is
// added. Take answers from the flags in m_aNodes and calls Drain to refresh them when a node asks
// twice in a round. Add, Remove and Take hold m_Mutex, and Drain relies on that.
constexpr std::uint32_t WATCHED = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
}

CHidNodeWatch::~CHidNodeWatch()
{
    if (m_nFile >= 0)
        ::close (m_nFile);
}

int CHidNodeWatch::Add (std::string const& strPath)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    if (m_nFile < 0)
        m_nFile = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (m_nFile < 0)
        return -1;
    // What is still queued for this node happened before the caller came.
    Drain();
    const int nWatch = ::inotify_add_watch (m_nFile, strPath.c_str(), WATCHED);
    if (nWatch >= 0)
    {
        NODE& node = m_aNodes[nWatch];
        ++node.nUsers;
        node.bTouched = true;
        node.bGone = false;
        // Its first question reads what the caller's own open left.
        node.nAskedInRound = m_nRound;
    }
    return nWatch;
}

void CHidNodeWatch::Remove (int nWatch)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    const auto it = m_aNodes.find (nWatch);
    // Two Adds need two Removes: the first leaves nUsers at 1 and the watch in place.
    if (it == m_aNodes.end() || --it->second.nUsers > 0)
        return;
    const bool bGone = it->second.bGone;
    m_aNodes.erase (it);
    // A watch the kernel has ended may have been handed out again already.
    if (m_nFile >= 0 && ! bGone)
        ::inotify_rm_watch (m_nFile, nWatch);
}

bool CHidNodeWatch::Take (int nWatch)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    const auto it = m_aNodes.find (nWatch);
    if (it == m_aNodes.end())
    {
        Drain();
        return true;
    }
    // With nodes A and B added in round 1, Take (A) drains and opens round 2, Take (B) still
    // carries 1 and answers from its flag, and the next Take (A) drains again.
    if (it->second.nAskedInRound == m_nRound)
    {
        Drain();
        ++m_nRound;
    }
    it->second.nAskedInRound = m_nRound;
    if (it->second.bGone)
        return true;
    return std::exchange (it->second.bTouched, false);
}

void CHidNodeWatch::Drain()
{
    alignas (inotify_event) char acEvents[4096];
    ++m_nReads;
    for (;;)
    {
        const ssize_t nRead = m_nFile >= 0 ? ::read (m_nFile, acEvents, sizeof (acEvents)) : -1;
        if (nRead < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so an emptied queue ends the loop here with an error
        // instead of a wait.
        if (nRead <= 0)
            break;
        for (ssize_t nAt = 0; nAt < nRead;)
        {
            auto const* pEvent = reinterpret_cast<inotify_event const*> (acEvents + nAt);
            nAt += ssize_t (sizeof (inotify_event) + pEvent->len);
            // Events lost: any node may have been touched.
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0)
                for (auto& entry : m_aNodes)
                    entry.second.bTouched = true;
            const auto it = m_aNodes.find (pEvent->wd);
            // Events of a removed watch, such as the IN_IGNORED that inotify_rm_watch queues, find
            // no entry.
            if (it == m_aNodes.end())
                continue;
            it->second.bTouched = true;
            if ((pEvent->mask & IN_IGNORED) != 0)
                it->second.bGone = true;
        }
    }
}
