// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/StatusWatch.h"
#include "platform/atspi/SessionBus.h"
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace
{
constexpr char const* A11Y_BUS = "org.a11y.Bus";
constexpr char const* A11Y_PATH = "/org/a11y/bus";
constexpr char const* A11Y_STATUS = "org.a11y.Status";
constexpr char const* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr char const* DRIVER = "org.freedesktop.DBus";
constexpr char const* DRIVER_PATH = "/org/freedesktop/DBus";

bool DriverCall (CSessionBus& bus, char const* szMember, std::string const& strArg, int nTimeoutMs,
                 DBUSMESSAGE& reply, std::string& strError)
{
    return bus.Call (DRIVER, DRIVER_PATH, DRIVER, szMember, { strArg }, nTimeoutMs, reply, strError);
}

// A change of the status worth asking about: its owner's PropertiesChanged of
// org.a11y.Status on its path, or a new owner. Unicast signals reach the program
// whatever its match rules, so everything is checked here.
bool Counts (DBUSMESSAGE const& msg, std::string& strOwner)
{
    if (msg.strSender == DRIVER && msg.strPath == DRIVER_PATH && msg.strInterface == DRIVER
        && msg.strMember == "NameOwnerChanged")
    {
        const std::vector<std::string> aArgs = msg.LeadingStrings();
        if (aArgs.size() != 3 || aArgs[0] != A11Y_BUS || aArgs[2] == strOwner)
            return false;
        strOwner = aArgs[2];
        return ! strOwner.empty();
    }
    return ! strOwner.empty() && msg.strSender == strOwner && msg.strPath == A11Y_PATH
           && msg.strInterface == PROPERTIES && msg.strMember == "PropertiesChanged"
           && msg.FirstString() == std::optional<std::string> (A11Y_STATUS);
}
} // namespace

CA11yStatusWatch::CA11yStatusWatch (std::string strAddress, LISTENER fnListener, TIMING timing)
    : m_strAddress (std::move (strAddress)), m_fnListener (std::move (fnListener)), m_Timing (timing),
      m_nStop (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_Thread = std::thread ([this] { Run(); });
}

CA11yStatusWatch::~CA11yStatusWatch()
{
    // An eventfd takes a write of 1 unless its count is full, which this one never is;
    // every wait of the thread watches it, so the join is at once.
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t nWritten = ::write (m_nStop, &nOne, sizeof (nOne));
    m_Thread.join();
    ::close (m_nStop);
}

void CA11yStatusWatch::Run()
{
    CSessionBus bus;
    bus.SetCancelFd (m_nStop);
    auto stopping = [this] {
        pollfd p { m_nStop, POLLIN, 0 };
        return ::poll (&p, 1, 0) > 0;
    };
    auto note = [&] (std::string const& str) {
        if (! stopping())
            m_fnListener (EEvent::NOTE, str);
    };
    std::string strError;
    DBUSMESSAGE reply;
    // Listening before asking: a change between the two is not missed.
    if (! bus.Connect (m_strAddress, m_Timing.nConnectMs, strError)
        || ! DriverCall (bus, "AddMatch", std::string ("type='signal',sender='") + DRIVER + "',path='" + DRIVER_PATH
                             + "',interface='" + DRIVER + "',member='NameOwnerChanged',arg0='" + A11Y_BUS + "'",
                         m_Timing.nCallMs, reply, strError)
        || ! DriverCall (bus, "AddMatch", std::string ("type='signal',sender='") + A11Y_BUS + "',path='" + A11Y_PATH
                             + "',interface='" + PROPERTIES + "',member='PropertiesChanged'",
                         m_Timing.nCallMs, reply, strError))
    {
        note ("session bus not reached (" + strError + "), not started");
        return;
    }
    std::string strOwner;
    for (bool bAsk = true;;)
    {
        if (bAsk)
        {
            // Asking starts the accessibility bus's launcher when it is not running:
            // its owner is asked for after.
            bool bEnabled = false;
            for (char const* szProperty : { "IsEnabled", "ScreenReaderEnabled" })
            {
                if (! bus.Call (A11Y_BUS, A11Y_PATH, PROPERTIES, "Get", { A11Y_STATUS, szProperty }, m_Timing.nCallMs,
                                reply, strError))
                {
                    note ("accessibility bus not reached (" + strError + "), not started");
                    return;
                }
                bEnabled = bEnabled || reply.VariantBool().value_or (false);
            }
            strOwner = DriverCall (bus, "GetNameOwner", A11Y_BUS, m_Timing.nCallMs, reply, strError)
                           ? reply.FirstString().value_or ("") : "";
            if (bEnabled)
            {
                // The bridge's own client waits for the accessibility bus without a
                // limit: it is handed a bus that has just answered.
                std::string strA11y;
                if (const char* sz = std::getenv ("AT_SPI_BUS_ADDRESS"); sz != nullptr && *sz != 0)
                    strA11y = sz;
                else if (bus.Call (A11Y_BUS, A11Y_PATH, A11Y_BUS, "GetAddress", {}, m_Timing.nCallMs, reply, strError))
                    strA11y = reply.FirstString().value_or ("");
                CSessionBus a11y;
                a11y.SetCancelFd (m_nStop);
                if (! strA11y.empty() && a11y.Connect (strA11y, m_Timing.nConnectMs, strError))
                {
                    if (! stopping())
                        m_fnListener (EEvent::ENABLED, strA11y);
                    return;
                }
                // Another change may bring one that answers.
                note ("accessibility bus not reached (" + (strA11y.empty() ? strError : strA11y + ": " + strError)
                      + "), not started yet");
            }
        }
        // What came while it asked counts too: judged against the owner asked for
        // last, before waiting for more.
        bAsk = false;
        while (! bAsk)
        {
            for (auto const& msg : bus.TakeSignals())
                bAsk = Counts (msg, strOwner) || bAsk;
            if (! bAsk && ! bus.Pump (-1))
                return;
        }
    }
}
