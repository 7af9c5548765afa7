// SPDX-License-Identifier: GPL-3.0-or-later
// The gain-report link to the measurement application: a named-pipe connection
// with a sending thread (connects, sends queued texts) and a notification
// thread (hands received gain reports to the listeners).
#pragma once
#include <juce_events/juce_events.h>
#include "link/pipe/PipeConnection.h"

class CPellixIOIPC;

class IIOIPCListener
{
public:
    // On the message thread.
    virtual void IOIPCConnectionMade() = 0;
    virtual void IOIPCConnectionLost() = 0;
    // Never called by the link.
    virtual void IOIPCNameChange (const juce::String& /*oldName*/, const juce::String& /*newName*/) {}
    // On the notification thread, for every valid incoming gain report.
    virtual void IOIPCGainChange (const juce::String& /*name*/, int /*channel*/, float /*gain*/, float /*sensitivity*/) {}

protected:
    ~IIOIPCListener() = default;
};

// Sending thread: one pass every 300 ms connects if the pipe files are there
// and sends the texts queued since the last pass; a queued text starts a pass
// at once.
class CMsgThread : public juce::Thread
{
public:
    explicit CMsgThread (CPellixIOIPC& owner);
    ~CMsgThread() override;

    void SendMsg (const juce::String& text);
    void run() override;

private:
    CPellixIOIPC& m_Owner;
    juce::CriticalSection m_csQueue;
    juce::StringArray m_aQueue;

    JUCE_DECLARE_NON_COPYABLE (CMsgThread)
};

// Notification thread: parses each received text as it arrives.
class CNotifyThread : public juce::Thread
{
public:
    explicit CNotifyThread (CPellixIOIPC& owner);
    ~CNotifyThread() override;

    // Texts waiting for the next pass; one more is dropped (and counted in the
    // debug log). Each text comes from one received message, so the queue
    // holds at most this many times CPellixIOIPC::MAXTEXTBYTES.
    static constexpr int MAXQUEUEDTEXTS = 64;

    void SendNotify (const juce::String& text);
    void run() override;

private:
    CPellixIOIPC& m_Owner;
    juce::CriticalSection m_csQueue;
    juce::StringArray m_aQueue;
    juce::uint64 m_nDropped = 0;

    JUCE_DECLARE_NON_COPYABLE (CNotifyThread)
};

class CPellixIOIPC : public CPipeConnection
{
public:
    static const juce::String NAME;
    static constexpr juce::uint32 HEADERNUMBER = 0x4269766F;
    // One pass of each worker thread: the sending thread's connection check and
    // the notification thread's parsing.
    static constexpr int PASSMS = 300;
    // Texts in either direction are shorter than this many bytes. A gain
    // report is under 200; anything near the limit is not one of ours and is
    // refused at its header.
    static constexpr juce::uint32 MAXTEXTBYTES = 4096;

    // server false: connecting role (polls for the peer's pipe files and sends);
    // true: creating role (makes the pipe files, only listens).
    explicit CPellixIOIPC (bool server);
    ~CPellixIOIPC() override;

    void Init();
    void Connect();
    bool IsConnected();
    bool AllowConnect();
    // True if a pipe file is there but is not one we may trust (another user may
    // write into it, it is not a FIFO, or not ours): why no connection comes.
    bool PipeFilesRefused() const;
    void Disconnect();

    void AddListener (IIOIPCListener* listener);
    void RemoveListener (IIOIPCListener* listener);

    bool SendMessage (const juce::String& text);
    // False if not queued: no sending thread, or a name IsReportableName refuses.
    bool SendGainChange (const juce::String& name, int channel, float gain, float sensitivity);
    bool NotifyListeners (const juce::String& text);

    // The gain-report text: 1;"<name>";<channel>;<gain>;<sensitivity>, numbers
    // as %d and %f print them in the C locale, whatever the process locale.
    static juce::String FormatGainChange (const juce::String& name, int channel, float gain, float sensitivity);
    // False for a name the peer would misread: a double quote ends the name
    // field early (the rest would be read as channel and gain); control and
    // invisible characters (Unicode's Cf, Zl, Zp) have no place in a box name.
    static bool IsReportableName (const juce::String& name);
    // Text to payload bytes (UTF-8, no terminator) and back (up to the first zero byte).
    static juce::MemoryBlock TextToPayload (const juce::String& text);
    static juce::String PayloadToText (const juce::MemoryBlock& payload);

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;

private:
    // Under the listeners lock, in list order, skipping null entries. By index:
    // a listener may add another listener from its callback.
    template <typename Fn>
    void CallListeners (Fn&& fn)
    {
        const juce::ScopedLock lock (m_csListeners);
        for (int i = 0; i < m_apListeners.size(); ++i)
            if (auto* listener = m_apListeners.getUnchecked (i))
                fn (*listener);
    }

    juce::Array<IIOIPCListener*, juce::DummyCriticalSection, 8> m_apListeners;
    juce::CriticalSection m_csListeners;
    juce::CriticalSection m_csConnection;
    CMsgThread* m_pMsgThread = nullptr;
    CNotifyThread* m_pNotifyThread = nullptr;
    const bool m_bServer;

    JUCE_DECLARE_NON_COPYABLE (CPellixIOIPC)
};
