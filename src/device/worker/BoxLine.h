// SPDX-License-Identifier: GPL-3.0-or-later
// What one box's transfers share, on whichever thread they run: the device lock, the
// HID handle, the lock the programs of ours meet at, and what the box last told or took.
// The device object and the jobs on its worker each hold the line, so that a transfer
// under way when the object goes finishes on its own.
#pragma once
#include "device/IODevice.h"
#include "device/BoxLock.h"
#include "device/hid/HidLayer.h"
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The box's lock for one operation, given back however the operation ends.
class CBoxLockHold
{
public:
    CBoxLockHold (CBoxLock& lock, bool bExclusive)
        : m_Lock (lock), m_eTake (bExclusive ? lock.TakeExclusive() : lock.TakeShared())
    {
    }
    ~CBoxLockHold()
    {
        if (m_eTake == CBoxLock::TAKE_HELD)
            m_Lock.Release();
    }
    // Another program is writing the box's firmware (or, for an update, kept the box
    // past the wait): nothing may be sent.
    bool IsBusy() const { return m_eTake == CBoxLock::TAKE_BUSY || m_eTake == CBoxLock::TAKE_INUSE; }
    CBoxLock::TAKE GetTake() const { return m_eTake; }

    CBoxLockHold (CBoxLockHold const&) = delete;
    CBoxLockHold& operator= (CBoxLockHold const&) = delete;

private:
    CBoxLock& m_Lock;
    const CBoxLock::TAKE m_eTake;
};

// What one device object asked of its box and has not yet been told: the outcomes of its
// writes, its probe's answer, and whom to call when there is news. Each object has its own
// (the scan makes and drops objects over one box), shared with the jobs it asked for.
class CBoxMailbox
{
public:
    bool TakeOutcome (IIODevice::OUTCOME& outcome);
    // One read-back at a time: false when one is asked and has not answered.
    bool StartReadBack();
    void EndReadBackAsk();   // the job could not be posted
    bool TakeReadBack (IIODevice::ANSWERPROBE& answer);
    void SetListener (std::function<void()> fnReady);

    void AddOutcome (IIODevice::OUTCOME const& outcome);
    void PutReadBack (IIODevice::ANSWERPROBE answer, bool bNews);
    // What the box told or took changed through another object's asking.
    void TellNews();

private:
    void Tell();   // under m_Mutex

    std::mutex m_Mutex;
    juce::Array<IIODevice::OUTCOME> m_aOutcomes;
    bool m_bReadBackAsked = false;
    bool m_bReadBackDone = false;
    IIODevice::ANSWERPROBE m_ReadBack;
    std::function<void()> m_fnReady;
};

class CBoxLine
{
public:
    static constexpr int CHANNELS = 2;

    CBoxLine (HIDDEVICEREF pDevice, juce::String const& strSerial, juce::Array<int> aSteps);

    // The line of an open handle: every device object made over the same handle (the scan
    // makes one afresh for each box whenever the set of boxes changes) shares one, with
    // what the box told, so that a new panel shows a late box at once and their transfers
    // keep to one device lock.
    static std::shared_ptr<CBoxLine> For (HIDDEVICEREF const& pDevice, juce::String const& strSerial, juce::Array<int> const& aSteps);

    // The device lock: around each transfer and the whole firmware update.
    juce::CriticalSection m_Lock;
    HIDDEVICEREF const m_pDevice;
    CBoxLock m_BoxLock;

    // One feature report, under the device lock and the shared hold of the box's lock.
    // False when the box did not take or tell it, or another program's update holds the box.
    bool Transfer (bool bRead, juce::uint8* pReport, int nLength);

    // The jobs of the worker. Each keeps what the box told or took, and tells the asking
    // object's mailbox; when what the box told changed, every other object's too.
    void ReadBack (juce::uint32 nAsk, std::shared_ptr<CBoxMailbox> const& pMailbox);
    void WriteGain (juce::uint32 nAsk, int nChannel, int nStep, std::shared_ptr<CBoxMailbox> const& pMailbox);
    void WritePhantom (juce::uint32 nAsk, int nChannel, bool bOn, std::shared_ptr<CBoxMailbox> const& pMailbox);
    void AddMailbox (std::shared_ptr<CBoxMailbox> const& pMailbox);

    // What the box last told or took; -1 where it has told nothing.
    void GetTold (int nChannel, int& nStep, int& nPhantom) const;
    // For the transfers of the caller's own thread: what the box told or took there.
    void SetToldStep (int nChannel, int nStep);
    void SetToldPhantom (int nChannel, bool bOn);

private:
    bool RawTransfer (bool bRead, juce::uint8* pReport, int nLength);   // under both locks
    void TellOthers (CBoxMailbox const* pAsker);   // under m_StateMutex

    juce::Array<int> const m_aSteps;   // the gain table's steps: a step outside it is no answer
    mutable std::mutex m_StateMutex;
    int m_anStep[CHANNELS] = { -1, -1 };
    int m_anPhantom[CHANNELS] = { -1, -1 };
    std::vector<std::weak_ptr<CBoxMailbox>> m_apMailboxes;
};
