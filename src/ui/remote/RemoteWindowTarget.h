// SPDX-License-Identifier: GPL-3.0-or-later
// The window as remote control sees it: the boxes' panels by serial. A remote set
// goes the one road every change goes (linking, undo, the box written on its worker,
// the report once the box took it); the changes, from any hand, are found by
// comparing with what was last told and passed to the listeners.
#pragma once
#include "JuceHeader.h"
#include "remote/RemoteServer.h"
#include "inputs/InputStore.h"
#include "ui/road/ChangeRoad.h"
#include <array>
#include <map>
#include <memory>

class CDeviceComponent;
class CChannelCtrl;

class CRemoteWindowTarget : public IRemoteTarget
{
public:
    // The panels of the window, in order; asked anew every time (they are made anew
    // when boxes come and go).
    using Panels = std::function<juce::Array<CDeviceComponent*>()>;
    // The window's question for a new sender: calls back with the answer, later.
    using Ask = std::function<void (const juce::String& strAddress, std::function<void (bool)> fnAnswer)>;

    // The labels come from pInputs (the window's store, polled by the window's scan).
    CRemoteWindowTarget (Panels fnPanels, Ask fnAsk, CChangeRoad& road, CInputStore const* pInputs);
    ~CRemoteWindowTarget() override;

    CRemoteServer& GetServer() { return *m_pServer; }
    // Looks what changed since the last look (the panels, the inputs file) and tells
    // the listeners; cheap, and never asks a box: the window calls it at every scan
    // and whenever a panel took something from its box.
    void Refresh();
    // The approvals the user gave; for the settings file.
    std::function<void()> m_fnApprovalsChanged;

    juce::StringArray GetRemoteSerials() const override;
    std::optional<int> GetRemoteStep (const juce::String& strSerial, int nInput) const override;
    float GetRemoteStepDb (const juce::String& strSerial, int nStep) const override;
    bool SetRemoteStep (const juce::String& strSerial, int nInput, int nStep, juce::String& strWhy) override;
    std::optional<bool> GetRemote48V (const juce::String& strSerial, int nInput) const override;
    bool SetRemote48V (const juce::String& strSerial, int nInput, bool bOn, juce::String& strWhy) override;
    bool IsRemote48VLocked (const juce::String& strSerial, int nInput) const override;
    juce::String GetRemoteName (const juce::String& strSerial) const override;
    juce::String GetRemoteLabel (const juce::String& strSerial, int nInput) const override;
    bool IsRemoteShowLocked() const override;
    void AskRemoteApproval (const juce::String& strAddress) override;
    void AddRemoteListener (IRemoteTargetListener* pListener) override;
    void RemoveRemoteListener (IRemoteTargetListener* pListener) override;

private:
    struct SSEEN
    {
        juce::String strName;
        std::array<int, NUMINPUTS> anStep { -1, -1 };
        std::array<int, NUMINPUTS> anPhantom { -1, -1 };
        std::array<juce::String, NUMINPUTS> astrLabel;
    };
    CDeviceComponent* FindPanel (const juce::String& strSerial) const;
    CChannelCtrl* FindCtrl (const juce::String& strSerial, int nInput) const;
    SSEEN Look (CDeviceComponent* pPanel) const;

    Panels m_fnPanels;
    Ask m_fnAsk;
    CChangeRoad& m_Road;
    CInputStore const* m_pInputs;
    juce::Array<IRemoteTargetListener*> m_apListeners;
    std::map<juce::String, SSEEN> m_aSeen;
    bool m_bShowLocked = false;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool> (true);
    std::unique_ptr<CRemoteServer> m_pServer;
};
