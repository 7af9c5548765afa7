// SPDX-License-Identifier: GPL-3.0-or-later
// The window as remote control sees it: boxes by serial whose sets take effect
// later, on the message loop, as a box write would; the change is then told to the
// listeners, as the window does for any change.
#pragma once
#include "remote/RemoteTarget.h"
#include <juce_events/juce_events.h>
#include <array>
#include <functional>
#include <map>
#include <vector>

// Answers remote control's questions from a map of boxes and stands in for the window's delayed
// writes. A remote set is only recorded and queued; handleAsyncUpdate later runs the queue on the
// message loop, which changes the map and tells the listeners. The methods ending in Here, with
// Plug and Unplug, change the map and notify at once. Tests read the public members to see what
// was handed over, and fill m_strRefuse to have sets turned down. Nothing is locked, so calls
// belong on the message thread.
class CFakeRemoteTarget : public IRemoteTarget, private juce::AsyncUpdater
{
public:
    struct SBox
    {
        juce::String strName;
        std::array<juce::String, 2> labels;
        // Index 0 is input 1. An empty value means the gain is not known yet, which differs from
        // step 0.
        std::array<std::optional<int>, 2> steps;
        std::array<std::optional<bool>, 2> phantom;
        std::array<bool, 2> locked { false, false };
    };
    struct SSet
    {
        juce::String strSerial;
        int nInput = 0;
        int nStep = 0;
        // The fake's clock at the hand-over, not at the later write; 0 when no clock was given.
        double dWhen = 0.0;
    };

    // The gain table: a step of about 1.065 dB from -2 dB (step 30 is 29.95 dB).
    static float TableDb (int nStep) { return -2.0f + 1.065f * float (nStep); }

    explicit CFakeRemoteTarget (std::function<double()> clock = {}) : m_Clock (std::move (clock)) {}
    // juce::AsyncUpdater expects a pending update to be cancelled before it is destroyed. Writes
    // still queued are dropped with it.
    ~CFakeRemoteTarget() override { cancelPendingUpdate(); }

    std::map<juce::String, SBox> m_aBoxes;
    std::vector<SSet> m_aSets;                       // every set handed over, in order
    std::vector<std::pair<juce::String, bool>> m_a48VSets;
    std::vector<juce::String> m_aAsked;              // addresses that asked for approval
    bool m_bShowLocked = false;
    std::function<void (const juce::String&)> m_OnAsk;

    // A change made in the window itself.
    void ChangeStepHere (const juce::String& strSerial, int nInput, int nStep)
    {
        // Inputs count from 1 and the arrays from 0, so input 2 is index 1. The subscript would
        // create an empty box for an unknown serial: pass one that is in the map.
        m_aBoxes[strSerial].steps[size_t (nInput - 1)] = nStep;
        for (auto* p : m_aListeners)
            p->RemoteGainChanged (strSerial, nInput);
    }
    void ChangeNameHere (const juce::String& strSerial, const juce::String& strName)
    {
        m_aBoxes[strSerial].strName = strName;
        for (auto* p : m_aListeners)
            p->RemoteNameChanged (strSerial);
    }
    void Plug (const juce::String& strSerial, SBox box)
    {
        // The map changes before the listeners are told, so one that asks back from its callback
        // already finds the box.
        m_aBoxes[strSerial] = std::move (box);
        for (auto* p : m_aListeners)
            p->RemoteBoxPlugged (strSerial);
    }
    void Unplug (const juce::String& strSerial)
    {
        m_aBoxes.erase (strSerial);
        for (auto* p : m_aListeners)
            p->RemoteBoxUnplugged (strSerial);
    }
    void ChangeLabelHere (const juce::String& strSerial, int nInput, const juce::String& strLabel)
    {
        m_aBoxes[strSerial].labels[size_t (nInput - 1)] = strLabel;
        for (auto* p : m_aListeners)
            p->RemoteLabelChanged (strSerial, nInput);
    }
    void SetShowLockHere (bool bLocked)
    {
        m_bShowLocked = bLocked;
        for (auto* p : m_aListeners)
            p->RemoteShowLockChanged();
    }
    // Turns false when handleAsyncUpdate takes the queue. That runs the whole batch in one go, so
    // code waiting on the message loop sees false only after the writes are done.
    bool HasPendingWrites() const { return ! m_aWrites.empty(); }

    juce::StringArray GetRemoteSerials() const override
    {
        juce::StringArray a;
        // The map keeps its keys sorted, so PX1001 is listed before PX1002 however they were
        // added.
        for (const auto& [strSerial, box] : m_aBoxes)
            a.add (strSerial);
        return a;
    }
    std::optional<int> GetRemoteStep (const juce::String& s, int n) const override { return Box (s).steps[size_t (n - 1)]; }
    float GetRemoteStepDb (const juce::String&, int nStep) const override { return TableDb (nStep); }
    bool SetRemoteStep (const juce::String& s, int n, int nStep, juce::String& strWhy) override
    {
        if (m_strRefuse.isNotEmpty())
        {
            strWhy = m_strRefuse;
            return false;
        }
        // Recorded at the hand-over, so a test can see the set before the box's value has moved.
        m_aSets.push_back ({ s, n, nStep, m_Clock ? m_Clock() : 0.0 });
        m_aWrites.push_back ([this, s, n, nStep] { ChangeStepHere (s, n, nStep); });
        triggerAsyncUpdate();
        // True means accepted, not written: GetRemoteStep still gives the old step until the
        // message loop has run.
        return true;
    }
    std::optional<bool> GetRemote48V (const juce::String& s, int n) const override { return Box (s).phantom[size_t (n - 1)]; }
    bool SetRemote48V (const juce::String& s, int n, bool bOn, juce::String& strWhy) override
    {
        if (m_strRefuse.isNotEmpty())
        {
            strWhy = m_strRefuse;
            return false;
        }
        // The key joins serial and input: input 2 of PX1002 is "PX1002/2".
        m_a48VSets.push_back ({ s + "/" + juce::String (n), bOn });
        m_aWrites.push_back ([this, s, n, bOn] {
            m_aBoxes[s].phantom[size_t (n - 1)] = bOn;
            for (auto* p : m_aListeners)
                p->Remote48VChanged (s, n);
        });
        triggerAsyncUpdate();
        return true;
    }
    // Set: every set is refused with this reason, as the window refuses one it cannot take.
    juce::String m_strRefuse;
    bool IsRemote48VLocked (const juce::String& s, int n) const override { return Box (s).locked[size_t (n - 1)]; }
    juce::String GetRemoteName (const juce::String& s) const override { return Box (s).strName; }
    juce::String GetRemoteLabel (const juce::String& s, int n) const override { return Box (s).labels[size_t (n - 1)]; }
    bool IsRemoteShowLocked() const override { return m_bShowLocked; }
    void AskRemoteApproval (const juce::String& strAddress) override
    {
        m_aAsked.push_back (strAddress);
        if (m_OnAsk)
            m_OnAsk (strAddress);
    }
    void AddRemoteListener (IRemoteTargetListener* p) override { m_aListeners.push_back (p); }
    void RemoveRemoteListener (IRemoteTargetListener* p) override
    {
        // Takes out every entry for p, also when it was added twice. The notifying loops walk this
        // same vector, so a listener must not remove itself from inside a callback.
        m_aListeners.erase (std::remove (m_aListeners.begin(), m_aListeners.end(), p), m_aListeners.end());
    }

private:
    // The layer asks only about serials it was given: anything else is its fault.
    const SBox& Box (const juce::String& s) const
    {
        const auto it = m_aBoxes.find (s);
        if (it == m_aBoxes.end())
            throw std::logic_error ("asked about a box that is not there: " + s.toStdString());
        return it->second;
    }
    void handleAsyncUpdate() override
    {
        // The queue is moved out first: a listener called by f may hand over another set, which
        // would otherwise grow the vector being walked. Such a set waits for the next update.
        auto aWrites = std::move (m_aWrites);
        m_aWrites.clear();
        for (auto& f : aWrites)
            f();
    }

    std::function<double()> m_Clock;
    // Not owned: a listener has to be removed before it is destroyed.
    std::vector<IRemoteTargetListener*> m_aListeners;
    std::vector<std::function<void()>> m_aWrites;
};
