// SPDX-License-Identifier: GPL-3.0-or-later
// What remote control asks of the window, and what the window tells it back.
// Every call, both ways, is made on the message thread.
#pragma once
#include <juce_core/juce_core.h>
#include <optional>

// The window tells remote control about every change, whoever made it, so that
// subscribers hear of it.
class IRemoteTargetListener
{
public:
    virtual ~IRemoteTargetListener() = default;
    virtual void RemoteGainChanged (const juce::String& strSerial, int nInput) = 0;
    virtual void Remote48VChanged (const juce::String& strSerial, int nInput) = 0;
    virtual void RemoteBoxPlugged (const juce::String& strSerial) = 0;
    virtual void RemoteBoxUnplugged (const juce::String& strSerial) = 0;
    virtual void RemoteNameChanged (const juce::String& strSerial) = 0;
    virtual void RemoteLabelChanged (const juce::String& strSerial, int nInput) = 0;
    virtual void RemoteShowLockChanged() = 0;
};

// The boxes as the window holds them. Inputs are 1 and 2. The sets are requests:
// they return at once, the box write happens later, and the change comes back
// through the listener once it did.
class IRemoteTarget
{
public:
    static constexpr int NUMINPUTS = 2;
    static constexpr int MAXSTEP = 50;

    virtual ~IRemoteTarget() = default;
    virtual juce::StringArray GetRemoteSerials() const = 0;
    // Unknown until the box has been read.
    virtual std::optional<int> GetRemoteStep (const juce::String& strSerial, int nInput) const = 0;
    // The gain table's dB for a step of that box (0..MAXSTEP).
    virtual float GetRemoteStepDb (const juce::String& strSerial, int nStep) const = 0;
    // One move of that input's slider: linking and undo as for the user's own. False, with
    // the reason, when the window refuses it (the sender is told).
    virtual bool SetRemoteStep (const juce::String& strSerial, int nInput, int nStep, juce::String& strWhy) = 0;
    virtual std::optional<bool> GetRemote48V (const juce::String& strSerial, int nInput) const = 0;
    virtual bool SetRemote48V (const juce::String& strSerial, int nInput, bool bOn, juce::String& strWhy) = 0;
    virtual bool IsRemote48VLocked (const juce::String& strSerial, int nInput) const = 0;
    virtual juce::String GetRemoteName (const juce::String& strSerial) const = 0;
    virtual juce::String GetRemoteLabel (const juce::String& strSerial, int nInput) const = 0;
    virtual bool IsRemoteShowLocked() const = 0;
    // A sender from another computer wants to act: the window asks the user, naming
    // the address, and answers later with CRemoteServer::SetApproval.
    virtual void AskRemoteApproval (const juce::String& strAddress) = 0;
    virtual void AddRemoteListener (IRemoteTargetListener* pListener) = 0;
    virtual void RemoveRemoteListener (IRemoteTargetListener* pListener) = 0;
};
