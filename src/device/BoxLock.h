// SPDX-License-Identifier: GPL-3.0-or-later
// One box's lock, shared by every program of ours on the machine: held
// exclusively while a program writes the box's firmware, shared around each
// transfer of the others. Nothing else keeps two processes off one box.
// The lock is the box's device node itself, the same file for every user and
// session (sudo, cron, ssh); a lock file in the user's runtime folder stands in
// only where the node cannot be opened.
#pragma once
#include <juce_core/juce_core.h>
#include <atomic>

class CBoxLock
{
public:
    // The box's serial number. Nothing is looked up or opened until a lock or a probe
    // needs it: the scan makes and drops device objects that never get that far.
    // strNode: the box's device node as the HID layer lists it.
    CBoxLock (juce::String const& strSerial, juce::String const& strNode);
    ~CBoxLock();

    // The lock file of a box: in the user's runtime folder, named from the serial number.
    // Empty when that folder is missing or unsafe, or the box has no serial number: the
    // program then runs without the lock.
    static juce::String PathFor (juce::String const& strSerial);

    enum TAKE
    {
        TAKE_HELD,     // this object holds the lock
        TAKE_BUSY,     // another program's update holds it
        TAKE_INUSE,    // for an update: other programs' transfers held it past TRANSFERWAITMS
        TAKE_NOLOCK    // no lock file can be had; go on without one
    };

    // How long an update waits for other programs' transfers: a box that stalls holds each
    // read for up to the USB control timeout (5 s), and a read-back is three reads under one hold.
    static constexpr int TRANSFERWAITMS = 16000;

    // The caller serialises these (the device's own lock): they share one open file.
    // Exclusive, for an update. While only transfers hold the lock (shared) it waits for
    // them, up to TRANSFERWAITMS; another update (exclusive) is given a moment, then counts.
    TAKE TakeExclusive (int nTransferWaitMs = TRANSFERWAITMS);
    // Shared, for the transfers of one operation.
    TAKE TakeShared();
    void Release();

    // True while another open lock file holds the lock exclusively (another program's
    // update, or this object's own). Any thread; never waits.
    bool IsHeldExclusivelyElsewhere() const;

private:
    // Opens the box's node, else its lock file: a descriptor, or -1 when there is none to be had.
    int OpenFile() const;
    int OpenNode() const;
    static constexpr int NOTOPENED = -2;

    juce::String const m_strSerial;
    juce::String const m_strNode;
    // For the transfers and the update, under the caller's lock.
    int m_nHeldFile = NOTOPENED;
    // For the probes, from any thread: opened once, on the first.
    mutable std::atomic<int> m_nProbeFile { NOTOPENED };

    JUCE_DECLARE_NON_COPYABLE (CBoxLock)
};
