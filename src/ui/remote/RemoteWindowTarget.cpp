// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/remote/RemoteWindowTarget.h"
#include "ui/DeviceComponent.h"

// Answers a remote-control server's questions about the window's boxes and passes its changes on
// to the change road. Each question looks the panel up again by serial number, so no panel pointer
// is kept between calls. Refresh takes a snapshot of all panels, compares it with the one in
// m_aSeen and tells the listeners the differences; nothing is told unless it is called. The server
// is created in the constructor's body because it is handed this object, whose other members must
// be ready by then.
CRemoteWindowTarget::CRemoteWindowTarget (Panels fnPanels, Ask fnAsk, CChangeRoad& road, CInputStore const* pInputs)
    : m_fnPanels (std::move (fnPanels)), m_fnAsk (std::move (fnAsk)), m_Road (road), m_pInputs (pInputs)
{
    m_pServer = std::make_unique<CRemoteServer> (*this);
}

CRemoteWindowTarget::~CRemoteWindowTarget()
{
    *m_pAlive = false;
    // The server holds a reference to this object, so it goes first, while the road, the listener
    // list and the callbacks are still there for it.
    m_pServer.reset();
}

namespace
{
// Gives an empty string for a missing panel, a panel without a device or a device that cannot tell
// its serial. Callers treat empty as "not addressable" and leave the panel out.
juce::String SerialOf (CDeviceComponent* pPanel)
{
    juce::String strSerial;
    if (pPanel == nullptr || pPanel->GetDevice() == nullptr || ! pPanel->GetDevice()->GetSerial (strSerial))
        return {};
    return strSerial;
}
}

CDeviceComponent* CRemoteWindowTarget::FindPanel (const juce::String& strSerial) const
{
    // An empty serial must not be searched for: it would match the first panel whose own serial is
    // unknown.
    if (strSerial.isEmpty() || m_fnPanels == nullptr)
        return nullptr;
    for (auto* pPanel : m_fnPanels())
        if (SerialOf (pPanel) == strSerial)
            return pPanel;
    return nullptr;
}

CChannelCtrl* CRemoteWindowTarget::FindCtrl (const juce::String& strSerial, int nInput) const
{
    auto* pPanel = FindPanel (strSerial);
    return pPanel != nullptr && nInput >= 1 && nInput <= NUMINPUTS ? pPanel->GetChannelCtrl (nInput - 1) : nullptr;
}

juce::StringArray CRemoteWindowTarget::GetRemoteSerials() const
{
    juce::StringArray serials;
    if (m_fnPanels != nullptr)
        for (auto* pPanel : m_fnPanels())
            if (const juce::String strSerial = SerialOf (pPanel); strSerial.isNotEmpty())
                serials.add (strSerial);
    return serials;
}

std::optional<int> CRemoteWindowTarget::GetRemoteStep (const juce::String& strSerial, int nInput) const
{
    auto* pPanel = FindPanel (strSerial);
    if (pPanel == nullptr || nInput < 1 || nInput > NUMINPUTS)
        return std::nullopt;
    // What the box told or took; a box that keeps nothing of its own: what its panel was told.
    int nStep = -1, nPhantom = -1;
    // When the device has an answer it is final, even if that answer is "not known" (a negative
    // step); the panel's control is not asked then.
    if (pPanel->GetDevice()->GetTold (nInput - 1, nStep, nPhantom))
        return nStep >= 0 ? std::optional<int> (nStep) : std::nullopt;
    auto* pCtrl = pPanel->GetChannelCtrl (nInput - 1);
    // A pending change is a value the box has not taken yet, so it is reported as unknown rather
    // than as the current gain.
    if (pCtrl == nullptr || ! pCtrl->IsGainKnown() || pCtrl->IsChangePending())
        return std::nullopt;
    return (int) pCtrl->GetGain();
}

float CRemoteWindowTarget::GetRemoteStepDb (const juce::String& strSerial, int nStep) const
{
    auto* pPanel = FindPanel (strSerial);
    if (pPanel == nullptr)
        return 0.0f;
    // GetDevice needs no null check: FindPanel matched a non-empty serial, and SerialOf gives one
    // only for a panel with a device. A step outside the table gives 0.0f, as an unplugged box
    // does: with 10 gains, steps 0 to 9 are looked up and 10 is not.
    const juce::Array<float> aGains = pPanel->GetDevice()->GetActualGains();
    return juce::isPositiveAndBelow (nStep, aGains.size()) ? aGains[nStep] : 0.0f;
}

bool CRemoteWindowTarget::SetRemoteStep (const juce::String& strSerial, int nInput, int nStep, juce::String& strWhy)
{
    // The server has checked what it can; what the road refuses now (a gain not told yet)
    // goes back to the sender.
    return m_Road.SetStep (strSerial, nInput, nStep, CChangeRoad::SOURCE::REMOTE, strWhy);
}

std::optional<bool> CRemoteWindowTarget::GetRemote48V (const juce::String& strSerial, int nInput) const
{
    auto* pPanel = FindPanel (strSerial);
    if (pPanel == nullptr || nInput < 1 || nInput > NUMINPUTS)
        return std::nullopt;
    int nStep = -1, nPhantom = -1;
    // nPhantom is 1 for on, 0 for off and negative while unknown, so a negative value must become
    // nullopt and not "off".
    if (pPanel->GetDevice()->GetTold (nInput - 1, nStep, nPhantom))
        return nPhantom >= 0 ? std::optional<bool> (nPhantom == 1) : std::nullopt;
    auto* pCtrl = pPanel->GetChannelCtrl (nInput - 1);
    if (pCtrl == nullptr || ! pCtrl->IsPhantomKnown())
        return std::nullopt;
    return pCtrl->GetPhantom();
}

bool CRemoteWindowTarget::SetRemote48V (const juce::String& strSerial, int nInput, bool bOn, juce::String& strWhy)
{
    // The window's question is not asked: the permission stands for it. The road holds the lock.
    const bool bTaken = m_Road.Set48V (strSerial, nInput, bOn, CChangeRoad::SOURCE::REMOTE, strWhy);
    // Tells the listeners now instead of at the next scan, and also when the road refused.
    Refresh();
    return bTaken;
}

bool CRemoteWindowTarget::IsRemote48VLocked (const juce::String& strSerial, int nInput) const
{
    return m_Road.IsPhantomLockedOff (strSerial, nInput);
}

juce::String CRemoteWindowTarget::GetRemoteName (const juce::String& strSerial) const
{
    auto* pPanel = FindPanel (strSerial);
    return pPanel != nullptr ? pPanel->GetName() : juce::String();
}

juce::String CRemoteWindowTarget::GetRemoteLabel (const juce::String& strSerial, int nInput) const
{
    return m_pInputs != nullptr ? m_pInputs->Get (strSerial, nInput).strLabel : juce::String();
}

bool CRemoteWindowTarget::IsRemoteShowLocked() const
{
    return CChangeRoad::AreControlsLocked();
}

void CRemoteWindowTarget::AskRemoteApproval (const juce::String& strAddress)
{
    // With nobody to ask, the sender is turned down at once, so the request does not stay open.
    if (m_fnAsk == nullptr)
        return m_pServer->SetApproval (strAddress, false);
    std::weak_ptr<bool> pAlive = m_pAlive;
    m_fnAsk (strAddress, [this, pAlive, strAddress] (bool bYes)
    {
        // The answer may come after this object is gone. m_pAlive is its only owning pointer, so
        // the weak copy expires with the object, and this must be tested before any member is
        // touched.
        if (pAlive.expired())
            return;
        m_pServer->SetApproval (strAddress, bYes);
        if (bYes && m_fnApprovalsChanged != nullptr)
            m_fnApprovalsChanged();
    });
}

void CRemoteWindowTarget::AddRemoteListener (IRemoteTargetListener* pListener)
{
    m_apListeners.addIfNotAlreadyThere (pListener);
}

void CRemoteWindowTarget::RemoveRemoteListener (IRemoteTargetListener* pListener)
{
    m_apListeners.removeFirstMatchingValue (pListener);
}

// Takes the snapshot of one panel that Refresh compares. Unknown steps and unknown 48V are stored
// as -1, which keeps them apart from step 0 and from "off". Inputs count from 1 in the calls and
// from 0 in the arrays.
CRemoteWindowTarget::SSEEN CRemoteWindowTarget::Look (CDeviceComponent* pPanel) const
{
    SSEEN seen;
    const juce::String strSerial = SerialOf (pPanel);
    seen.strName = pPanel->GetName();
    for (int nInput = 1; nInput <= NUMINPUTS; ++nInput)
    {
        seen.anStep[(size_t) nInput - 1] = GetRemoteStep (strSerial, nInput).value_or (-1);
        const auto bOn = GetRemote48V (strSerial, nInput);
        seen.anPhantom[(size_t) nInput - 1] = bOn.has_value() ? (*bOn ? 1 : 0) : -1;
        seen.astrLabel[(size_t) nInput - 1] = GetRemoteLabel (strSerial, nInput);
    }
    return seen;
}

void CRemoteWindowTarget::Refresh()
{
    std::map<juce::String, SSEEN> now;
    if (m_fnPanels != nullptr)
        for (auto* pPanel : m_fnPanels())
            if (const juce::String strSerial = SerialOf (pPanel); strSerial.isNotEmpty())
                now[strSerial] = Look (pPanel);
    // The new snapshot is stored before anyone is told. A listener whose reaction leads back into
    // Refresh, as SetRemote48V does, then compares with the current state and does not set off the
    // same messages again.
    const auto before = std::exchange (m_aSeen, now);
    // A listener may remove itself: from a copy.
    const auto listeners = m_apListeners;
    // The exchange stores the new lock state while comparing it with the old one, so each flip is
    // told once.
    if (const bool bLocked = CChangeRoad::AreControlsLocked(); bLocked != std::exchange (m_bShowLocked, bLocked))
        for (auto* pListener : listeners)
            pListener->RemoteShowLockChanged();
    for (auto const& [strSerial, seen] : before)
        if (now.count (strSerial) == 0)
            for (auto* pListener : listeners)
                pListener->RemoteBoxUnplugged (strSerial);
    for (auto const& [strSerial, seen] : now)
    {
        const auto it = before.find (strSerial);
        if (it == before.end())
        {
            for (auto* pListener : listeners)
                pListener->RemoteBoxPlugged (strSerial);
            // A box that was not there before is told as plugged only; there are no old values to
            // compare with. On the first call that goes for every box.
            continue;
        }
        const SSEEN& old = it->second;
        for (auto* pListener : listeners)
        {
            if (seen.strName != old.strName)
                pListener->RemoteNameChanged (strSerial);
            for (int i = 0; i < NUMINPUTS; ++i)
            {
                // A value that becomes unknown is not told, but its return is: 5, then -1, then 5
                // gives one message, at the second 5, although the number is the same as before.
                if (seen.anStep[(size_t) i] != old.anStep[(size_t) i] && seen.anStep[(size_t) i] >= 0)
                    pListener->RemoteGainChanged (strSerial, i + 1);
                if (seen.anPhantom[(size_t) i] != old.anPhantom[(size_t) i] && seen.anPhantom[(size_t) i] >= 0)
                    pListener->Remote48VChanged (strSerial, i + 1);
                // Labels have no unknown state, so a label that was emptied is told as well.
                if (seen.astrLabel[(size_t) i] != old.astrLabel[(size_t) i])
                    pListener->RemoteLabelChanged (strSerial, i + 1);
            }
        }
    }
}
