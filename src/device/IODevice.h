// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the rest of the program talks to a box.
//
// What callers rely on:
// - Every operation but the two table copies returns true on success only. On
//   false the gain and 48V getters still deliver the last value the box reported
//   or took (0 and false before the first), never a half-read or out-of-range one:
//   a caller that must not show a guess checks the result, not the value. Name,
//   serial and firmware version come back empty on false.
// - A setter that returns false did not change the box as far as the device knows,
//   and leaves what the getters report unchanged: the caller shows the value the
//   getter gives, not the one it tried to set.
// - A getter reads the box where the box can tell (gains, 48V); name, serial and
//   firmware version are what the box presented when it was found.
// - An unplugged box keeps its object usable; its transfers then fail until the
//   next scan removes it.
// - While another program of ours on the machine writes a box's firmware, every
//   transfer and SetName fail without sending anything, and IsFirmwareUpdateRunning
//   says why. (The programs meet at the box's device node, which they lock; a lock file
//   in the user's runtime folder stands in only where the node cannot be opened.)
// - Calls come from the message thread, except GetFirmwareProgress and
//   IsFirmwareUpdateRunning, which any thread may call while an update runs.
// - The window never waits for a box: it asks (AskInputGainNominal, AskPhantom,
//   StartAnswerProbe), and each ask runs on a worker of the device's own, in the order
//   asked. What the box told or took is kept (GetTold) and the outcomes are handed out
//   on the caller's thread (TakeOutcome). A device deleted while a transfer is under way
//   does not wait for it: the transfer ends on the worker, and is told to nobody.
#pragma once
#include "text/NameChars.h"
#include <juce_core/juce_core.h>
#include <functional>

// A box that is plugged in but cannot be used, as far as the host can tell without opening it.
struct UNOPENABLEBOX
{
    juce::String strSerial;
    juce::String strName;
    juce::String strWhy;     // the system's reason, e.g. "Permission denied"
};

class IIODevice
{
public:
    virtual ~IIODevice() {}

    // The defaults (SetName, SetSerial, UpdateFirmware, EraseEPROM, ...) return false
    // and change nothing: a device family without that capability need not override them.
    virtual bool GetName (juce::String& strName) = 0;
    virtual bool SetName (juce::String const& strName) { juce::ignoreUnused (strName); return false; }
    // True after SetName until the box lists the new name (it takes it at its next power-up);
    // GetName gives the new name meanwhile.
    virtual bool IsNamePending() { return false; }
    // A name written through another object of this box (before the bus was listed again)
    // that the box takes at its next power-up: GetName gives it and IsNamePending is true,
    // unless the box lists it already.
    virtual void KeepPendingName (juce::String const& strName) { juce::ignoreUnused (strName); }
    virtual bool GetSerial (juce::String& strSerial) = 0;
    virtual bool SetSerial (juce::String const& strSerial) { juce::ignoreUnused (strSerial); return false; }
    virtual bool GetFirmwareVersion (juce::String& strVersion) = 0;
    virtual bool UpdateFirmware (juce::String const& strPath) { juce::ignoreUnused (strPath); return false; }
    virtual bool GetNumChsInput (int& nChs) = 0;
    virtual bool SetInputGainActual (int nCh, float fGain) = 0;
    virtual bool GetInputGainActual (int nCh, float& fGain) = 0;
    virtual bool SetInputGainNominal (int nCh, int nGain) = 0;
    virtual bool GetInputGainNominal (int nCh, int& nGain) = 0;
    virtual bool GetInputGainRangeActual (int nCh, float& fMin, float& fMax) = 0;
    virtual bool GetInputGainRangeNominal (int nCh, int& nMin, int& nMax) = 0;
    virtual bool SetPhantom (int nCh, bool bOn) = 0;
    virtual bool GetPhantom (int nCh, bool& bOn) = 0;
    virtual bool GetInputSensitivity (float& fSensitivity) = 0;
    virtual bool EraseEPROM() { return false; }
    // How far a running firmware update is, in bytes of the image; callable from any
    // thread while the update runs. False when the device cannot tell.
    virtual bool GetFirmwareProgress (int& nWritten, int& nTotal) { juce::ignoreUnused (nWritten, nTotal); return false; }
    // True from the start of UpdateFirmware to its return, and while another program
    // on the machine updates the same box; callable from any thread without waiting
    // (two system calls, after an open on the first call; no transfer, no thread,
    // no timer). An update holds the device for its whole length, so a caller on the
    // message thread skips such a device rather than freeze the window; one updated
    // elsewhere would refuse every transfer anyway.
    virtual bool IsFirmwareUpdateRunning() const { return false; }
    // False once the box has left the bus under this object (unplugged, or enumerated
    // afresh after a replug, hub reset or resume): its transfers can never succeed
    // again, and the scanner replaces the object. A device that cannot tell says true.
    virtual bool IsAttached() { return true; }
    // False when the device knows that no other program has been at the box since the
    // last call, so that reading it back would find what this object last read or wrote;
    // true when one may have been (the first call says true), or the device cannot tell.
    // Asks no report of the box. A program that kept the box open from before this
    // object was made is not seen: callers still read back now and then.
    virtual bool MayHaveChangedElsewhere() { return true; }
    // For a box that answers late: its gains and 48V read on a thread of the device's
    // own, so that the caller never waits for the answer. StartAnswerProbe starts one
    // unless one runs, and says false when the device cannot probe in the background (the
    // caller then reads on its own thread). TakeAnswerProbe says true once a probe has
    // finished since it was last asked, with what the box told; nothing the getters
    // deliver changes. A user's transfer on the box waits for a running probe, as it would
    // for any slow transfer of its own.
    struct ANSWERPROBE
    {
        juce::uint32 nSlowestMs = 0;   // the longest the box took for one read
        juce::Array<int> aSteps;       // per channel: the gain step, -1 where the box did not tell
        juce::Array<int> aPhantom;     // per channel: 1 on, 0 off, -1 where the box did not tell
        juce::uint32 nAsk = 0;         // the ask that started it (see AskInputGainNominal)
    };
    virtual bool StartAnswerProbe() { return false; }
    virtual bool TakeAnswerProbe (ANSWERPROBE& answer) { juce::ignoreUnused (answer); return false; }

    // A write for a caller that must not wait: true when it is asked (nAsk: its number,
    // larger than that of every ask before it, the probes' included), false when the device
    // cannot ask in the background or the channel does not exist (the caller then does it
    // itself). The box is written after everything asked before; the outcome is told once.
    // A probe asked before a write says nothing about that write's input.
    struct OUTCOME
    {
        enum KIND { KIND_GAIN, KIND_PHANTOM };
        KIND eKind = KIND_GAIN;
        juce::uint32 nAsk = 0;
        int nChannel = 0;
        bool bTaken = false;   // the box took it; GetTold says what it holds now
    };
    virtual bool AskInputGainNominal (int nCh, int nGain, juce::uint32& nAsk) { juce::ignoreUnused (nCh, nGain, nAsk); return false; }
    virtual bool AskPhantom (int nCh, bool bOn, juce::uint32& nAsk) { juce::ignoreUnused (nCh, bOn, nAsk); return false; }
    // The outcomes of the writes asked, one at a time in the order they ended.
    virtual bool TakeOutcome (OUTCOME& outcome) { juce::ignoreUnused (outcome); return false; }
    // Called on the device's worker when an outcome is ready or a probe changed what the
    // box told; never once the device is gone or another listener replaced it. It must not
    // wait (post a message).
    virtual void SetOutcomeListener (std::function<void()> fnReady) { juce::ignoreUnused (fnReady); }
    // What the box last told or took, on any thread's transfer: step and 48V (1 on, 0 off),
    // -1 where it has told nothing. Asks nothing of the box. False when the device keeps no such record.
    virtual bool GetTold (int nCh, int& nGain, int& nPhantom) { nGain = nPhantom = -1; juce::ignoreUnused (nCh); return false; }
    // 48V of every input, one entry per channel, with as few transfers as the box
    // allows (one report carries both channels of ours): the scan's read-back asks
    // this instead of GetPhantom per channel. On false the entries are the last
    // values, as with GetPhantom.
    virtual bool GetPhantomAll (juce::Array<bool>& aOn)
    {
        aOn.clearQuick();
        int nChs = 0;
        bool bRead = GetNumChsInput (nChs);
        for (int nCh = 0; nCh < nChs; ++nCh)
        {
            bool bOn = false;
            bRead = GetPhantom (nCh, bOn) && bRead;
            aOn.add (bOn);
        }
        return bRead;
    }
    // Why the last SetName or UpdateFirmware failed, for the message the user reads.
    enum FAILURE
    {
        FAILURE_NONE,        // no cause known (or nothing failed)
        FAILURE_NOTIMAGE,    // the file is no firmware image for this box; nothing was written
        FAILURE_NOANSWER,    // the box stopped taking reports part way through
        FAILURE_UNPLUGGED,   // the box is no longer attached
        FAILURE_BUSY,        // another program is updating the box's firmware; nothing was written
        FAILURE_INUSE        // another program's transfers kept the box past the update's wait; nothing was written
    };
    virtual bool GetLastFailure (FAILURE& eFailure) { juce::ignoreUnused (eFailure); return false; }
    virtual juce::Array<int> GetNominalGains() = 0;
    virtual juce::Array<float> GetActualGains() = 0;

    // The rule every new box name meets, whoever asks for it (the rename dialog, the
    // command line, the device itself). After trimming: 1 to MAXNAMEUNITS UTF-16 code
    // units (what the box's name record holds), no double quote (it ends the name in
    // a gain report), no control character and no invisible one (IsInvisibleChar).
    // strWhy says what is wrong in one line, naming the character.
    static constexpr int MAXNAMEUNITS = 12;
    static bool CheckName (juce::String const& strName, juce::String& strWhy)
    {
        strWhy = juce::String();
        const juce::String strTrimmed = strName.trim();
        const auto nUnits = juce::CharPointer_UTF16::getBytesRequiredFor (strTrimmed.getCharPointer()) / 2;
        if (strTrimmed.isEmpty())
            strWhy = "the name is empty";
        else if (nUnits > size_t (MAXNAMEUNITS))
            strWhy = "the name is longer than " + juce::String (MAXNAMEUNITS) + " characters";
        else if (strTrimmed.containsChar ('"'))
            strWhy = "the name contains a double quote";
        else
            for (auto p = strTrimmed.getCharPointer(); ! p.isEmpty(); ++p)
            {
                if (IsControlChar (*p))
                    strWhy = "the name contains a control character (" + CodePoint (*p) + ")";
                else if (IsInvisibleChar (*p))
                    strWhy = "the name contains an invisible character (" + CodePoint (*p) + ")";
                if (strWhy.isNotEmpty())
                    break;
            }
        return strWhy.isEmpty();
    }

    static bool IsControlChar (juce::juce_wchar c) { return namechars::IsControlChar (char32_t (c)); }
    static bool IsInvisibleChar (juce::juce_wchar c) { return namechars::IsInvisibleChar (char32_t (c)); }

    // "U+200B".
    static juce::String CodePoint (juce::juce_wchar c)
    {
        return "U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4);
    }

    // A name as the window shows it: a control or invisible character the box already
    // carries (written before the rule, or by other software) appears as "<U+200B>".
    static juce::String VisibleName (juce::String const& strName)
    {
        juce::String strShown;
        for (auto p = strName.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (IsControlChar (*p) || IsInvisibleChar (*p))
                strShown << "<" << CodePoint (*p) << ">";
            else
                strShown << juce::String::charToString (*p);
        }
        return strShown;
    }

    // Said when a box is given a name another box has (the window and the command line alike).
    static juce::String SharedNameNote()
    {
        return "gains are not reported to Pellix while two boxes share a name";
    }

    // What the user is told after a change that the box takes only at its next power-up.
    static juce::String PowerCycleNotice()
    {
        return "The device must have its power cycled for the changes to take affect. "
               "Please disconnect the USB cable and the external power source. "
               "Then wait for 10 seconds and reconnect the USB cable and external power source.";
    }

    // The box keeps its name record from this address of its memory on: a firmware image
    // longer than this writes over it, and the box comes back with whatever name the
    // image carries there.
    static constexpr juce::int64 NAMERECORDADDRESS = 0x1FE0;
    static bool ImageReplacesName (juce::int64 nImageBytes) { return nImageBytes > NAMERECORDADDRESS; }
    // Said before such an image is written; the name as the caller shows names.
    static juce::String NameReplacedNotice (juce::String const& strShownName)
    {
        return "This image also replaces the box's name \"" + strShownName + "\".";
    }
};
