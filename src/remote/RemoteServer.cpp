// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteServer.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Serves box gains, 48V, names and labels as OSC over UDP. A reader thread receives and parses
// datagrams and queues them under m_csQueue; an async update then takes the queue to the message
// thread, where the sender is checked and Handle answers, refuses or passes a change to the
// target. Step changes are held back to one per COALESCEMS for each input, with a timer for the
// last value held. Changes the target reports go out to subscribers until their subscriptions
// expire. Close joins the reader before it closes the descriptors that thread uses.
constexpr std::uint32_t LOOPBACK = 0x7f000001u;

juce::String AddressText (std::uint32_t nAddress)
{
    return juce::String (int (nAddress >> 24)) + "." + juce::String (int ((nAddress >> 16) & 0xff)) + "."
         + juce::String (int ((nAddress >> 8) & 0xff)) + "." + juce::String (int (nAddress & 0xff));
}

std::string Utf8 (const juce::String& str) { return str.toStdString(); }

std::string BoxPath (const juce::String& strSerial) { return "/pellix/box/" + Utf8 (strSerial); }

std::string InputPath (const juce::String& strSerial, int nInput)
{
    return BoxPath (strSerial) + "/" + std::to_string (nInput);
}

// These texts go over the wire as the second argument of /pellix/error, so a client may match on
// them.
const char* const NOSUCHBOX = "no such box";
const char* const NOSUCHINPUT = "no such input";
const char* const NOPERMISSION = "no permission";
const char* const LOCKED = "locked";
const char* const OUTOFRANGE = "out of range";
const char* const BADARGUMENT = "bad argument";
const char* const UNKNOWNADDRESS = "unknown address";
const char* const READONLY = "read only";
const char* const NOTKNOWN = "not known yet";
const char* const TOOMANYSUBSCRIBERS = "too many subscribers";
}

CRemoteServer::CRemoteServer (IRemoteTarget& target, Clock clock)
    : m_Target (target), m_Clock (std::move (clock))
{
    m_Target.AddRemoteListener (this);
}

// Close joins the reader first; after that nothing in this class can trigger another update, and
// cancelPendingUpdate removes the last one for good.
CRemoteServer::~CRemoteServer()
{
    Close();
    m_Target.RemoveRemoteListener (this);
    cancelPendingUpdate();
    stopTimer();
}

// An empty clock falls back to JUCE's millisecond counter. Subscription ends and set times are all
// compared on this one scale.
double CRemoteServer::Now() const
{
    return m_Clock ? m_Clock() : juce::Time::getMillisecondCounterHiRes();
}

// Starts from scratch each time: the old socket, its subscribers and the queue go, and addresses
// asked about or denied may be asked about again. Returns true when disabled, as there is nothing
// to open; on failure m_strLastError holds the reason and the server stays closed.
bool CRemoteServer::ApplySettings (const SRemoteSettings& settings)
{
    Close();
    m_Settings = settings;
    m_aAsked.clear();
    m_aDenied.clear();
    m_strLastError = {};
    if (! settings.bEnabled)
        return true;
    if (settings.nPort < 0 || settings.nPort > 65535)
    {
        m_strLastError = "The port must be between 1 and 65535.";
        return false;
    }
    const int nSocket = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (nSocket < 0)
    {
        m_strLastError = "No socket: " + juce::String (std::strerror (errno));
        return false;
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons (std::uint16_t (settings.nPort));
    addr.sin_addr.s_addr = htonl (settings.bAllowOtherComputers ? INADDR_ANY : LOOPBACK);
    // getsockname overwrites addr with what was really bound. With port 0 the system picks the
    // port, and m_nBoundPort must show that one.
    socklen_t nLen = sizeof (addr);
    if (::bind (nSocket, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0
        || ::getsockname (nSocket, reinterpret_cast<sockaddr*> (&addr), &nLen) != 0
        || ::pipe2 (m_aWake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        // The text is built before ::close, which could change errno.
        m_strLastError = "UDP port " + juce::String (settings.nPort) + " cannot be used: " + juce::String (std::strerror (errno));
        ::close (nSocket);
        m_aWake[0] = m_aWake[1] = -1;
        return false;
    }
    // Everything the reader uses is set before the thread starts, so it can read m_nSocket,
    // m_aWake and m_bLocalOnly without a lock.
    m_nSocket = nSocket;
    m_nBoundPort = ntohs (addr.sin_port);
    m_bLocalOnly = ! settings.bAllowOtherComputers;
    m_Thread = std::thread ([this] { Reader(); });
    return true;
}

// Can be called when nothing is open: the thread is not joinable then and descriptors at -1 are
// skipped. Must run on a thread other than the reader, since it waits for that one to end.
void CRemoteServer::Close()
{
    if (m_Thread.joinable())
    {
        // The byte's value does not matter; it makes the pipe readable, which ends the reader's
        // poll.
        const char c = 0;
        [[maybe_unused]] const auto n = ::write (m_aWake[1], &c, 1);
        m_Thread.join();
    }
    for (int* p : { &m_nSocket, &m_aWake[0], &m_aWake[1] })
    {
        if (*p >= 0)
            ::close (*p);
        *p = -1;
    }
    m_nBoundPort = 0;
    m_aSubscribers.clear();
    // The thread has ended, but packets it queued may remain. They came in under the old settings
    // and must not be handled under new ones.
    const std::lock_guard<std::mutex> lock (m_csQueue);
    m_aQueue.clear();
}

// Body of the reader thread. It leaves the target, the subscribers and the approvals alone; those
// belong to the message thread. Packets that are foreign, malformed or over the queue's limit are
// counted and dropped without a reply.
void CRemoteServer::Reader()
{
    // One byte more than the reader takes, so that a longer datagram shows as one.
    std::vector<std::uint8_t> aBuffer (COscReader::MAXPACKET + 1);
    pollfd fds[2] = { { m_nSocket, POLLIN, 0 }, { m_aWake[0], POLLIN, 0 } };
    for (;;)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        // Reads until the non-blocking socket reports an error, normally that it is empty, then
        // goes back to poll.
        for (;;)
        {
            sockaddr_in from {};
            socklen_t nFromLen = sizeof (from);
            // MSG_TRUNC returns the datagram's real length, which may exceed the buffer.
            const ssize_t n = ::recvfrom (m_nSocket, aBuffer.data(), aBuffer.size(), MSG_TRUNC,
                                          reinterpret_cast<sockaddr*> (&from), &nFromLen);
            if (n < 0)
                break;
            ++m_nPacketsRead;
            SIncoming in;
            in.from.nAddress = ntohl (from.sin_addr.s_addr);
            in.from.nPort = ntohs (from.sin_port);
            // Bound to the loopback, another local address can still reach us: its
            // packets go unread.
            if (m_bLocalOnly && in.from.nAddress != LOOPBACK)
            {
                ++m_nForeign;
                continue;
            }
            // The length test comes first: for a datagram of 20000 bytes n is 20000 although the
            // buffer holds 8193, and Read must not be given that size.
            if (std::size_t (n) > COscReader::MAXPACKET
                || COscReader::Read (aBuffer.data(), std::size_t (n), in.messages) != EOscRead::OK)
            {
                ++m_nMalformed;
                continue;
            }
            if (in.messages.empty())
                continue;
            {
                const std::lock_guard<std::mutex> lock (m_csQueue);
                // When the queue is full the newest packet is the one lost; those already waiting
                // keep their order.
                if (m_aQueue.size() >= MAXQUEUE)
                {
                    ++m_nQueueFull;
                    continue;
                }
                m_aQueue.push_back (std::move (in));
            }
            triggerAsyncUpdate();
        }
    }
}

// Runs on the message thread. Several triggers may arrive as one call, so it takes the whole
// queue.
void CRemoteServer::handleAsyncUpdate()
{
    std::deque<SIncoming> aQueue;
    {
        // Swapped out under the lock, so the reader can go on queueing while the packets are
        // handled.
        const std::lock_guard<std::mutex> lock (m_csQueue);
        aQueue.swap (m_aQueue);
    }
    for (const auto& in : aQueue)
    {
        // Handling a packet calls into the target, which may close the server; the rest of the
        // batch is then dropped.
        if (! IsListening())
            return;
        if (in.from.nAddress != LOOPBACK && ! IsApproved (in.from.nAddress))
        {
            ++m_nUnapproved;
            const auto nAddress = in.from.nAddress;
            // One question per address at a time, none for a denied one, and no more than
            // MAXPENDINGAPPROVALS open. The packet itself is not kept: once approved, the sender
            // has to send again.
            if (m_aAsked.count (nAddress) == 0 && m_aDenied.count (nAddress) == 0
                && m_aAsked.size() < std::size_t (MAXPENDINGAPPROVALS))
            {
                // Entered before asking, so that an answer given during the call finds the address
                // to erase.
                m_aAsked.insert (nAddress);
                m_Target.AskRemoteApproval (AddressText (nAddress));
            }
            continue;
        }
        for (const auto& msg : in.messages)
            Handle (in.from, msg);
    }
}

bool CRemoteServer::IsApproved (std::uint32_t nAddress)
{
    return m_Settings.approvedAddresses.contains (AddressText (nAddress));
}

// Answers the question asked in handleAsyncUpdate. Approval goes into this object's copy of the
// settings and holds from the next packet on. Text that is not an IPv4 address is ignored.
void CRemoteServer::SetApproval (const juce::String& strAddress, bool bApproved)
{
    in_addr a {};
    if (::inet_pton (AF_INET, strAddress.toRawUTF8(), &a) != 1)
        return;
    const std::uint32_t nAddress = ntohl (a.s_addr);
    m_aAsked.erase (nAddress);
    if (bApproved)
    {
        m_aDenied.erase (nAddress);
        // Written back through AddressText, so the entry has the exact form IsApproved looks for.
        m_Settings.approvedAddresses.addIfNotAlreadyThere (AddressText (nAddress));
    }
    else if (m_aDenied.size() < 4096)
    {
        m_aDenied.insert (nAddress);
    }
}

// The counters are read one after another while the reader may be counting, so the figures can be
// a packet apart.
SRemoteStats CRemoteServer::GetStats() const
{
    SRemoteStats s;
    s.nPacketsRead = m_nPacketsRead;
    s.nMalformed = m_nMalformed;
    s.nForeign = m_nForeign;
    s.nQueueFull = m_nQueueFull;
    s.nUnapproved = m_nUnapproved;
    s.nRefused = m_nRefused;
    return s;
}

// Does more than count: ProcessDue drops expired subscribers first and also hands over any set
// that is due.
int CRemoteServer::GetSubscriberCount()
{
    ProcessDue();
    return int (m_aSubscribers.size());
}

// Sorts a message by address. The three queries take no arguments, and giving one counts as an
// attempt to write. /pellix/sendall answers with the box list, each box's state and the show lock,
// in that order.
void CRemoteServer::Handle (const SEndpoint& from, const COscMessage& msg)
{
    const juce::String strAddress = juce::String::fromUTF8 (msg.strAddress.data(), int (msg.strAddress.size()));
    if (strAddress == "/pellix/boxes" || strAddress == "/pellix/sendall" || strAddress == "/pellix/showlock")
    {
        if (! msg.args.empty())
            return Refuse (from, msg.strAddress, READONLY);
        if (strAddress == "/pellix/showlock")
            return SendShowLock (from);
        SendBoxes (from);
        if (strAddress == "/pellix/boxes")
            return;
        for (const auto& strSerial : m_Target.GetRemoteSerials())
            SendBox (from, strSerial);
        SendShowLock (from);
        return;
    }
    if (strAddress == "/pellix/subscribe")
    {
        // Just the port can be chosen, not the address: a request from port 50000 with the
        // argument 9000 subscribes port 9000 on the same computer. Refusals still go to the port
        // that asked.
        SEndpoint to = from;
        if (msg.args.size() > 1 || (msg.args.size() == 1 && msg.args[0].cType != 'i'))
            return Refuse (from, msg.strAddress, BADARGUMENT);
        if (msg.args.size() == 1)
        {
            if (msg.args[0].nValue < 1 || msg.args[0].nValue > 65535)
                return Refuse (from, msg.strAddress, OUTOFRANGE);
            to.nPort = std::uint16_t (msg.args[0].nValue);
        }
        // Expired entries are cleared before the limit is checked, so they do not take up a place.
        ProcessDue();
        // A known subscriber passes even when the list is full, so that it can renew.
        if (m_aSubscribers.count (to) == 0 && int (m_aSubscribers.size()) >= MAXSUBSCRIBERS)
            return Refuse (from, msg.strAddress, TOOMANYSUBSCRIBERS);
        m_aSubscribers[to] = Now() + SUBSCRIPTIONMS;
        Send (to, COscWriter ("/pellix/subscribed").Int (SUBSCRIPTIONMS / 1000));
        return;
    }
    if (strAddress.startsWith ("/pellix/box/"))
    {
        juce::StringArray parts;
        // The leading slash gives an empty first part: "/pellix/box/A1/2/step" splits into 6
        // parts, with "A1" at 3, "2" at 4 and "step" at 5.
        parts.addTokens (strAddress, "/", "");
        return HandleBox (from, msg, parts);
    }
    Refuse (from, msg.strAddress, UNKNOWNADDRESS);
}

// Checks run from the outside in: shape, box, input, leaf, then arguments, so the error names the
// first part that is wrong. Without an argument the message is a query; with one it is a set.
void CRemoteServer::HandleBox (const SEndpoint& from, const COscMessage& msg, const juce::StringArray& parts)
{
    // "", "pellix", "box", serial, name | input, leaf
    const std::string& strAddress = msg.strAddress;
    if (parts.size() != 5 && parts.size() != 6)
        return Refuse (from, strAddress, UNKNOWNADDRESS);
    const juce::String& strSerial = parts[3];
    if (strSerial.isEmpty() || ! m_Target.GetRemoteSerials().contains (strSerial))
        return Refuse (from, strAddress, NOSUCHBOX);
    if (parts.size() == 5)
    {
        if (parts[4] != "name")
            return Refuse (from, strAddress, UNKNOWNADDRESS);
        if (! msg.args.empty())
            return Refuse (from, strAddress, READONLY);
        return SendName (from, strSerial);
    }
    const juce::String& strInput = parts[4];
    // Compared as text, so "01" or "1x" is no input, where a number conversion might let it pass.
    const int nInput = strInput == "1" ? 1 : strInput == "2" ? 2 : 0;
    if (nInput == 0)
        return Refuse (from, strAddress, NOSUCHINPUT);
    const juce::String& strLeaf = parts[5];
    if (strLeaf != "step" && strLeaf != "db" && strLeaf != "48v" && strLeaf != "label")
        return Refuse (from, strAddress, UNKNOWNADDRESS);
    if (msg.args.size() > 1)
        return Refuse (from, strAddress, BADARGUMENT);
    if (msg.args.empty())
    {
        // A value the target does not have yet gets an error reply, so that the client is not left
        // waiting. A label is sent in any case.
        bool bKnown = true;
        if (strLeaf == "label")
            SendLabel (from, strSerial, nInput);
        else if (strLeaf == "48v")
            bKnown = Send48V (from, strSerial, nInput);
        else
            bKnown = SendGain (from, strSerial, nInput);
        if (! bKnown)
            Refuse (from, strAddress, NOTKNOWN);
        return;
    }
    const COscArg& arg = msg.args[0];
    if (strLeaf == "label")
        return Refuse (from, strAddress, READONLY);
    if (strLeaf == "step")
    {
        if (arg.cType != 'i' && arg.cType != 'h')
            return Refuse (from, strAddress, BADARGUMENT);
        if (arg.nValue < 0 || arg.nValue > IRemoteTarget::MAXSTEP)
            return Refuse (from, strAddress, OUTOFRANGE);
        return QueueSet (from, strAddress, strSerial, nInput, int (arg.nValue));
    }
    if (strLeaf == "db")
    {
        double dDb;
        if (arg.cType == 'f' || arg.cType == 'd')
            dDb = arg.dValue;
        else if (arg.cType == 'i' || arg.cType == 'h')
            dDb = double (arg.nValue);
        else
            return Refuse (from, strAddress, BADARGUMENT);
        // NaN would pass the range test below, as its comparisons are all false, and step 0 would
        // be set.
        if (! std::isfinite (dDb))
            return Refuse (from, strAddress, OUTOFRANGE);
        // Finds the step whose dB value is nearest, and the ends of the scale on the way. The
        // steps need not be in rising order. On a tie the lower step wins, since a later one must
        // be strictly nearer.
        int nBest = -1;
        double dBest = 0.0, dMin = 0.0, dMax = 0.0;
        for (int nStep = 0; nStep <= IRemoteTarget::MAXSTEP; ++nStep)
        {
            const double d = m_Target.GetRemoteStepDb (strSerial, nStep);
            dMin = nStep == 0 ? d : std::min (dMin, d);
            dMax = nStep == 0 ? d : std::max (dMax, d);
            if (nBest < 0 || std::abs (d - dDb) < dBest)
            {
                nBest = nStep;
                dBest = std::abs (d - dDb);
            }
        }
        // Half a dB of slack at either end, for a surface's rounding.
        if (dDb < dMin - 0.5 || dDb > dMax + 0.5)
            return Refuse (from, strAddress, OUTOFRANGE);
        return QueueSet (from, strAddress, strSerial, nInput, nBest);
    }
    // 48V: switched for the sender without the window's question; the permission
    // stands for it.
    if (arg.cType != 'i' && arg.cType != 'h' && arg.cType != 'T' && arg.cType != 'F')
        return Refuse (from, strAddress, BADARGUMENT);
    // T and F arrive as 1 and 0, so one test covers all four types.
    if (arg.nValue != 0 && arg.nValue != 1)
        return Refuse (from, strAddress, OUTOFRANGE);
    // The permission is checked before the lock, and both before the target is asked. Unlike a
    // gain, 48V goes straight to the target and is not held back.
    if (! m_Settings.bAllow48V)
        return Refuse (from, strAddress, NOPERMISSION);
    if (m_Target.IsRemote48VLocked (strSerial, nInput))
        return Refuse (from, strAddress, LOCKED);
    juce::String strWhy;
    if (! m_Target.SetRemote48V (strSerial, nInput, arg.nValue == 1, strWhy))
        Refuse (from, strAddress, strWhy.toRawUTF8());
}

// Limits how often the target is set. The first value after a pause goes at once; those that
// follow within COALESCEMS overwrite each other, and the timer delivers the last. If 10, 11 and 12
// come in quick succession, 10 and 12 are set.
void CRemoteServer::QueueSet (const SEndpoint& from, const std::string& strAddress, const juce::String& strSerial,
                              int nInput, int nStep)
{
    auto& set = m_aSets[{ strSerial, nInput }];
    const double dNow = Now();
    // Due: this value goes now, whether or not an older one was held. A steady stream
    // must not wait for the timer, which each message would put off again.
    if (dNow - set.dLastHanded >= COALESCEMS)
    {
        // Noted before HandOver, because the target may call back and RemoteBoxUnplugged may erase
        // this entry; set must not be used after that call.
        set.bPending = false;
        set.dLastHanded = dNow;
        HandOver (from, strAddress, strSerial, nInput, nStep);
        ScheduleTimer();
        return;
    }
    // The sender is replaced along with the value, so a refusal goes to whoever sent the value
    // that was tried.
    set.bPending = true;
    set.nStep = nStep;
    set.from = from;
    set.strAddress = strAddress;
    ScheduleTimer();
}

// Success sends no reply from here; a refusal carries the target's own reason back to the sender.
void CRemoteServer::HandOver (const SEndpoint& from, const std::string& strAddress, const juce::String& strSerial,
                              int nInput, int nStep)
{
    juce::String strWhy;
    if (! m_Target.SetRemoteStep (strSerial, nInput, nStep, strWhy))
        Refuse (from, strAddress, strWhy.toRawUTF8());
}

// Drops subscribers whose time is up, then hands over the sets that have waited long enough.
// Called by the timer, and before subscribers are counted or added.
void CRemoteServer::ProcessDue()
{
    const double dNow = Now();
    for (auto it = m_aSubscribers.begin(); it != m_aSubscribers.end();)
        it = dNow >= it->second ? m_aSubscribers.erase (it) : std::next (it);
    // The target may call back into us (a listener): hand over from a copy of what is due.
    std::vector<std::pair<std::pair<juce::String, int>, SPendingSet>> aDue;
    for (auto& [key, set] : m_aSets)
    {
        if (set.bPending && dNow - set.dLastHanded >= COALESCEMS)
        {
            set.bPending = false;
            // Marked as handed over before the target is called, so a nested call does not deliver
            // the same value twice.
            set.dLastHanded = dNow;
            aDue.push_back ({ key, set });
        }
    }
    for (const auto& [key, set] : aDue)
        HandOver (set.from, set.strAddress, key.first, key.second, set.nStep);
    ScheduleTimer();
}

void CRemoteServer::timerCallback()
{
    // JUCE timers repeat. Stopping also makes ScheduleTimer see no running timer; otherwise it
    // would compare with the due time just passed and leave the old interval in place.
    stopTimer();
    ProcessDue();
}

void CRemoteServer::ScheduleTimer()
{
    // Runs only while a set waits: no wake-ups when nothing is pending.
    bool bAny = false;
    double dSoonest = 0.0;
    const double dNow = Now();
    for (const auto& [key, set] : m_aSets)
    {
        if (! set.bPending)
            continue;
        // Time left for this set; zero or less means it is already due.
        const double dDue = set.dLastHanded + COALESCEMS - dNow;
        dSoonest = bAny ? std::min (dSoonest, dDue) : dDue;
        bAny = true;
    }
    if (! bAny)
        return stopTimer();
    // Started again only for a sooner due: restarting puts the timer off, and a stream of
    // messages would put it off for as long as it lasts.
    const double dDue = dNow + std::max (1.0, std::ceil (dSoonest));
    if (isTimerRunning() && m_dTimerDue <= dDue)
        return;
    m_dTimerDue = dDue;
    startTimer (std::max (1, int (std::ceil (dSoonest))));
}

// Replies with /pellix/error, the address as received and the reason. The count goes up even if
// the reply is lost.
void CRemoteServer::Refuse (const SEndpoint& to, const std::string& strAddress, const char* szReason)
{
    ++m_nRefused;
    Send (to, COscWriter ("/pellix/error").String (strAddress).String (szReason));
}

void CRemoteServer::Send (const SEndpoint& to, const COscWriter& w)
{
    // Close may have run while a message was being handled; the reply is then dropped.
    if (m_nSocket < 0)
        return;
    // Sent from the listening socket, so a client sees the reply come from the port it wrote to.
    const auto packet = w.Packet();
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons (to.nPort);
    addr.sin_addr.s_addr = htonl (to.nAddress);
    // A full socket buffer drops the reply, as UDP may: the message thread never waits.
    [[maybe_unused]] const auto n = ::sendto (m_nSocket, packet.data(), packet.size(), MSG_DONTWAIT,
                                              reinterpret_cast<const sockaddr*> (&addr), sizeof (addr));
}

// Sends step and dB together, whichever was asked for; the dB value is worked out from the step
// just read, so the two agree. Returns false and sends nothing while the step is unknown.
bool CRemoteServer::SendGain (const SEndpoint& to, const juce::String& strSerial, int nInput)
{
    const auto step = m_Target.GetRemoteStep (strSerial, nInput);
    if (! step.has_value())
        return false;
    const std::string strPath = InputPath (strSerial, nInput);
    Send (to, COscWriter (strPath + "/step").Int (*step));
    Send (to, COscWriter (strPath + "/db").Float (m_Target.GetRemoteStepDb (strSerial, *step)));
    return true;
}

// Off and unknown differ: off is sent as 0, unknown sends nothing and returns false.
bool CRemoteServer::Send48V (const SEndpoint& to, const juce::String& strSerial, int nInput)
{
    const auto on = m_Target.GetRemote48V (strSerial, nInput);
    if (! on.has_value())
        return false;
    Send (to, COscWriter (InputPath (strSerial, nInput) + "/48v").Int (*on ? 1 : 0));
    return true;
}

void CRemoteServer::SendLabel (const SEndpoint& to, const juce::String& strSerial, int nInput)
{
    Send (to, COscWriter (InputPath (strSerial, nInput) + "/label").String (Utf8 (m_Target.GetRemoteLabel (strSerial, nInput))));
}

void CRemoteServer::SendName (const SEndpoint& to, const juce::String& strSerial)
{
    Send (to, COscWriter (BoxPath (strSerial) + "/name").String (Utf8 (m_Target.GetRemoteName (strSerial))));
}

void CRemoteServer::SendBoxes (const SEndpoint& to)
{
    // One message with a string for each box; with no boxes it has no arguments, which tells the
    // client the list is empty.
    COscWriter w ("/pellix/boxes");
    for (const auto& strSerial : m_Target.GetRemoteSerials())
        w.String (Utf8 (strSerial));
    Send (to, w);
}

void CRemoteServer::SendShowLock (const SEndpoint& to)
{
    Send (to, COscWriter ("/pellix/showlock").Int (m_Target.IsRemoteShowLocked() ? 1 : 0));
}

// The results of SendGain and Send48V are ignored on purpose of completeness: what is not known
// yet is left out, without an error, and the rest still goes.
void CRemoteServer::SendBox (const SEndpoint& to, const juce::String& strSerial)
{
    SendName (to, strSerial);
    for (int nInput = 1; nInput <= IRemoteTarget::NUMINPUTS; ++nInput)
    {
        SendGain (to, strSerial, nInput);
        Send48V (to, strSerial, nInput);
        SendLabel (to, strSerial, nInput);
    }
}

// Calls send for each live subscriber and drops expired ones on the way, so expiry does not depend
// on the timer. The iterator is held across the call: send must not change m_aSubscribers.
void CRemoteServer::ToSubscribers (const std::function<void (const SEndpoint&)>& send)
{
    if (! IsListening())
        return;
    const double dNow = Now();
    for (auto it = m_aSubscribers.begin(); it != m_aSubscribers.end();)
    {
        if (dNow >= it->second)
        {
            it = m_aSubscribers.erase (it);
            continue;
        }
        send (it->first);
        ++it;
    }
}

// The value is read again from the target for each subscriber, so what goes out is the current
// state and not one stored with the change.
void CRemoteServer::RemoteGainChanged (const juce::String& strSerial, int nInput)
{
    ToSubscribers ([&] (const SEndpoint& to) { SendGain (to, strSerial, nInput); });
}

void CRemoteServer::Remote48VChanged (const juce::String& strSerial, int nInput)
{
    ToSubscribers ([&] (const SEndpoint& to) { Send48V (to, strSerial, nInput); });
}

// The list goes first, so that a client knows the serial before the box's values arrive.
void CRemoteServer::RemoteBoxPlugged (const juce::String& strSerial)
{
    ToSubscribers ([&] (const SEndpoint& to) { SendBoxes (to); SendBox (to, strSerial); });
}

void CRemoteServer::RemoteBoxUnplugged (const juce::String& strSerial)
{
    // Held values go with the box; otherwise the timer would set them after it is gone, or on the
    // same box plugged in again. This happens whether or not the server is listening.
    for (int nInput = 1; nInput <= IRemoteTarget::NUMINPUTS; ++nInput)
        m_aSets.erase ({ strSerial, nInput });
    ToSubscribers ([&] (const SEndpoint& to) { SendBoxes (to); });
}

void CRemoteServer::RemoteNameChanged (const juce::String& strSerial)
{
    ToSubscribers ([&] (const SEndpoint& to) { SendName (to, strSerial); });
}

void CRemoteServer::RemoteLabelChanged (const juce::String& strSerial, int nInput)
{
    ToSubscribers ([&] (const SEndpoint& to) { SendLabel (to, strSerial, nInput); });
}

void CRemoteServer::RemoteShowLockChanged()
{
    ToSubscribers ([&] (const SEndpoint& to) { SendShowLock (to); });
}
