// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/module/GLibPump.h"
#include <poll.h>

// Drives GLib's main context by hand from JUCE's message loop. Pump runs GLib's prepare, query,
// poll, check and dispatch steps without blocking until nothing is ready, then Watch registers the
// descriptors and the timeout GLib asked for. A ready descriptor, the timer or an async update
// leads back into Pump. If the context could not be acquired, Pump returns at once.
CGLibPump::CGLibPump()
    : m_pContext (g_main_context_default()),
      m_bOwner (g_main_context_acquire (m_pContext) != FALSE),
      m_bPumping (false)
{
    jassert (m_bOwner);
    Pump();
}

CGLibPump::~CGLibPump()
{
    stopTimer();
    cancelPendingUpdate();
    // The callbacks capture this, so they must be gone before the object is.
    for (auto const& w : m_aWatched)
        juce::LinuxEventLoop::unregisterFdCallback (w.first);
    m_aWatched.clear();
    if (m_bOwner)
        g_main_context_release (m_pContext);
}

void CGLibPump::Pump()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! m_bOwner || m_bPumping)
        return;
    // A source may be dispatched into code that runs the message loop (a modal
    // dialog): that loop's callbacks land here again and must not re-enter.
    m_bPumping = true;
    int nTimeoutMs = -1;
    // Bounded: a source that is always ready must not starve the message loop.
    for (int nRound = 0; nRound < 16; ++nRound)
    {
        gint nPriority = 0;
        g_main_context_prepare (m_pContext, &nPriority);
        gint nFds = 0;
        // Query returns the count it needs: with room for 0 and a return of 3, the vector grows to
        // 3 and the query is repeated.
        for (;;)
        {
            nFds = g_main_context_query (m_pContext, nPriority, &nTimeoutMs, m_aFds.data(), (gint) m_aFds.size());
            if (nFds <= (gint) m_aFds.size())
                break;
            m_aFds.resize ((size_t) nFds);
        }
        std::vector<GPollFD> aReady (m_aFds.begin(), m_aFds.begin() + nFds);
        std::vector<pollfd> aPoll;
        aPoll.reserve (aReady.size());
        for (auto const& fd : aReady)
            aPoll.push_back ({ fd.fd, (short) fd.events, 0 });
        if (! aPoll.empty())
            ::poll (aPoll.data(), aPoll.size(), 0);
        for (size_t i = 0; i < aReady.size(); ++i)
            aReady[i].revents = (gushort) aPoll[i].revents;
        // Nothing is ready, so the set just queried is what to wait for.
        if (! g_main_context_check (m_pContext, nPriority, aReady.data(), nFds))
        {
            Watch (aReady, nTimeoutMs);
            m_bPumping = false;
            return;
        }
        g_main_context_dispatch (m_pContext);
    }
    // Still busy: come back after the loop has had its turn.
    Watch ({}, 0);
    m_bPumping = false;
}

void CGLibPump::Watch (std::vector<GPollFD> const& aFds, int nTimeoutMs)
{
    // GLib may list a descriptor more than once, but the loop gets one callback for each: POLLIN
    // (1) and POLLOUT (4) merge to 5.
    std::map<int, short> aWanted;
    for (auto const& fd : aFds)
        aWanted[fd.fd] |= (short) fd.events;
    // A descriptor whose events changed is dropped here too, so that the loop below registers it
    // with the new mask.
    for (auto it = m_aWatched.begin(); it != m_aWatched.end();)
    {
        auto wanted = aWanted.find (it->first);
        if (wanted == aWanted.end() || wanted->second != it->second)
        {
            juce::LinuxEventLoop::unregisterFdCallback (it->first);
            it = m_aWatched.erase (it);
        }
        else
            ++it;
    }
    for (auto const& w : aWanted)
    {
        if (m_aWatched.count (w.first) != 0)
            continue;
        juce::LinuxEventLoop::registerFdCallback (w.first, [this] (int) { Pump(); }, w.second);
        m_aWatched.emplace (w.first, w.second);
    }
    // 0 means ready now; a negative timeout means waiting on descriptors alone.
    if (nTimeoutMs == 0)
    {
        stopTimer();
        triggerAsyncUpdate();
    }
    else if (nTimeoutMs > 0)
        startTimer (nTimeoutMs);
    else
        stopTimer();
}

void CGLibPump::timerCallback()
{
    // JUCE timers repeat; Watch starts it again if GLib still has a timeout.
    stopTimer();
    Pump();
}

void CGLibPump::handleAsyncUpdate()
{
    Pump();
}
