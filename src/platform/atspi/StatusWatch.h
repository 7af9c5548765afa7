// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>
#include <string>
#include <thread>

// Asks the session bus, on a thread of its own, whether assistive technology is
// on, and listens for that to change; once it is on and the accessibility bus
// answers, it says so and ends. Everything it does with either bus has a time
// limit or gives up when the watch is deleted: whoever owns it never waits for a
// bus. Only the owner of org.a11y.Bus (as the bus names it, and as that changes)
// is believed, and each change it reports is asked about once.
class CA11yStatusWatch
{
public:
    enum class EEvent
    {
        NOTE,      // a line for the debug output: why the bridge is not started
        ENABLED    // on, and the accessibility bus at this address answered
    };
    // Called on the watch's thread.
    using LISTENER = std::function<void (EEvent eEvent, std::string const& strText)>;
    struct TIMING
    {
        int nConnectMs = 5000;   // to connect, authenticate and say Hello
        int nCallMs = 5000;      // for each answer
    };

    CA11yStatusWatch (std::string strAddress, LISTENER fnListener, TIMING timing);
    CA11yStatusWatch (std::string strAddress, LISTENER fnListener) : CA11yStatusWatch (std::move (strAddress), std::move (fnListener), TIMING {}) {}
    // Stops the thread: whatever it waits for, it gives up at once.
    ~CA11yStatusWatch();

    CA11yStatusWatch (CA11yStatusWatch const&) = delete;
    CA11yStatusWatch& operator= (CA11yStatusWatch const&) = delete;

private:
    void Run();

    const std::string m_strAddress;
    const LISTENER m_fnListener;
    const TIMING m_Timing;
    int m_nStop = -1;
    std::thread m_Thread;
};
