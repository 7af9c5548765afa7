// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control over OSC 1.0 / UDP. A thread of its own only reads, checks the
// sender and parses; everything that touches the target runs on the message
// thread. Addresses name boxes by serial, so they never change meaning.
#pragma once
#include "remote/OscPacket.h"
#include "remote/RemoteTarget.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct SRemoteSettings
{
    static constexpr int DEFAULTPORT = 9000;
    bool bEnabled = false;
    int nPort = DEFAULTPORT;          // 0: any free port (tests)
    bool bAllowOtherComputers = false; // off: 127.0.0.1 only
    bool bAllow48V = false;
    juce::StringArray approvedAddresses;
};

struct SRemoteStats
{
    std::uint64_t nPacketsRead = 0;
    std::uint64_t nMalformed = 0;     // did not parse, or past the reader's limits
    std::uint64_t nForeign = 0;       // from another address with other computers off
    std::uint64_t nUnapproved = 0;    // from an address not (yet) approved
    std::uint64_t nQueueFull = 0;
    std::uint64_t nRefused = 0;       // answered with /pellix/error
};

class CRemoteServer : private IRemoteTargetListener, private juce::AsyncUpdater, private juce::Timer
{
public:
    static constexpr int SUBSCRIPTIONMS = 10000;
    static constexpr int MAXSUBSCRIBERS = 8;
    static constexpr int COALESCEMS = 24;
    static constexpr std::size_t MAXQUEUE = 256;
    static constexpr int MAXPENDINGAPPROVALS = 16;

    // Milliseconds, monotonic; the tests give one they move by hand.
    using Clock = std::function<double()>;

    explicit CRemoteServer (IRemoteTarget& target, Clock clock = {});
    ~CRemoteServer() override;

    // Opens, moves or closes the socket. False (and GetLastError) when the port cannot
    // be had; the server is off then.
    bool ApplySettings (const SRemoteSettings& settings);
    const SRemoteSettings& GetSettings() const { return m_Settings; }
    juce::String GetLastError() const { return m_strLastError; }
    bool IsListening() const { return m_nSocket >= 0; }
    int GetBoundPort() const { return m_nBoundPort; }

    // The window's answer to IRemoteTarget::AskRemoteApproval. An approval is kept
    // (GetSettings().approvedAddresses, for the settings file); a refusal lasts until
    // the settings change.
    void SetApproval (const juce::String& strAddress, bool bApproved);
    // The approved addresses, for the settings file; setting them keeps the socket open.
    juce::StringArray GetApprovedAddresses() const { return m_Settings.approvedAddresses; }
    void SetApprovedAddresses (const juce::StringArray& addresses) { m_Settings.approvedAddresses = addresses; }

    SRemoteStats GetStats() const;
    int GetSubscriberCount();

    // Hands over the coalesced sets that are due and drops lapsed subscriptions; the
    // server's timer calls it, and tests with a clock of their own.
    void ProcessDue();
    // Handles what the socket thread queued (normally from the message loop).
    void ProcessQueued() { handleAsyncUpdate(); }

private:
    struct SEndpoint
    {
        std::uint32_t nAddress = 0; // host order
        std::uint16_t nPort = 0;
        bool operator< (const SEndpoint& o) const { return nAddress != o.nAddress ? nAddress < o.nAddress : nPort < o.nPort; }
        bool operator== (const SEndpoint& o) const { return nAddress == o.nAddress && nPort == o.nPort; }
    };
    struct SIncoming
    {
        SEndpoint from;
        std::vector<COscMessage> messages;
    };
    struct SPendingSet
    {
        bool bPending = false;
        int nStep = 0;
        double dLastHanded = -1.0e12;
        // Who asked for the value held, to be told if the window refuses it.
        SEndpoint from;
        std::string strAddress;
    };
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void Close();
    void Handle (const SEndpoint& from, const COscMessage& msg);
    void HandleBox (const SEndpoint& from, const COscMessage& msg, const juce::StringArray& parts);
    void QueueSet (const SEndpoint& from, const std::string& strAddress, const juce::String& strSerial, int nInput, int nStep);
    void HandOver (const SEndpoint& from, const std::string& strAddress, const juce::String& strSerial, int nInput, int nStep);
    void Refuse (const SEndpoint& to, const std::string& strAddress, const char* szReason);
    void Send (const SEndpoint& to, const COscWriter& w);
    bool SendGain (const SEndpoint& to, const juce::String& strSerial, int nInput);
    bool Send48V (const SEndpoint& to, const juce::String& strSerial, int nInput);
    void SendLabel (const SEndpoint& to, const juce::String& strSerial, int nInput);
    void SendName (const SEndpoint& to, const juce::String& strSerial);
    void SendBoxes (const SEndpoint& to);
    void SendShowLock (const SEndpoint& to);
    void SendBox (const SEndpoint& to, const juce::String& strSerial);
    void ToSubscribers (const std::function<void (const SEndpoint&)>& send);
    void ScheduleTimer();
    bool IsApproved (std::uint32_t nAddress);
    double Now() const;
    void Reader(); // the socket thread's loop

    void RemoteGainChanged (const juce::String& strSerial, int nInput) override;
    void Remote48VChanged (const juce::String& strSerial, int nInput) override;
    void RemoteBoxPlugged (const juce::String& strSerial) override;
    void RemoteBoxUnplugged (const juce::String& strSerial) override;
    void RemoteNameChanged (const juce::String& strSerial) override;
    void RemoteLabelChanged (const juce::String& strSerial, int nInput) override;
    void RemoteShowLockChanged() override;

    IRemoteTarget& m_Target;
    Clock m_Clock;
    SRemoteSettings m_Settings;
    juce::String m_strLastError;
    int m_nSocket = -1;
    int m_nBoundPort = 0;
    int m_aWake[2] = { -1, -1 };
    std::thread m_Thread;
    bool m_bLocalOnly = true; // read by the socket thread, written only while it is stopped

    std::mutex m_csQueue;
    std::deque<SIncoming> m_aQueue;

    std::atomic<std::uint64_t> m_nPacketsRead { 0 }, m_nMalformed { 0 }, m_nForeign { 0 }, m_nQueueFull { 0 };
    std::uint64_t m_nUnapproved = 0, m_nRefused = 0;

    std::map<SEndpoint, double> m_aSubscribers; // where to, until when
    std::map<std::pair<juce::String, int>, SPendingSet> m_aSets;
    double m_dTimerDue = 0.0; // when the running timer fires, on Now()'s clock
    std::set<std::uint32_t> m_aAsked, m_aDenied;
};
