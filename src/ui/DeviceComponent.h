// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ui/ChannelCtrl.h"
#include "device/IODevice.h"

class CInputStore;

class CDeviceComponent;

class IDeviceComponentListener
{
public:
    virtual void DeviceComponentGainChange (int nChannel, CDeviceComponent* pPanel) = 0;
};

// The panel of one box: its name and one channel control per input. User actions
// become device operations here, and only here.
class CDeviceComponent : public juce::Component,
                         public IChannelCtrlListener
{
public:
    CDeviceComponent (IIODevice* pDevice, IDeviceComponentListener* pListener);
    ~CDeviceComponent() override;

    void resized() override;
    void lookAndFeelChanged() override;
    void paintOverChildren (juce::Graphics& g) override;
    void ChannelCtrlGainChange (CChannelCtrl* pCtrl, float fGain) override;
    void ChannelCtrlPhantomChange (CChannelCtrl* pCtrl, bool bOn) override;
    void ChannelCtrlLabelEdited (CChannelCtrl* pCtrl, juce::String const& strLabel) override;

    // Where the inputs' labels are kept (by the box's serial number), or null: none shown,
    // none typed. Not owned.
    void SetInputStore (CInputStore* pStore);
    // Shows the labels the store has now (after its Poll).
    void ShowLabels();

    void Init();
    void Update();
    juce::String GetName();
    float GetGain (int nChannel);
    float GetInputSensitivity();
    bool SetInputGainNominal (int nChannel, int nStep);
    // Shows gains and 48V that changed on the box by other hands; a gain change is
    // passed on as if the slider had moved (linked controls stay where they are).
    // Controls with a change of the user's own pending are left alone. Called once per
    // scan; bDue: the box's turn to be read back even if nothing says another program
    // was at it (one that kept the box open from before would not be seen otherwise).
    void FollowDevice (bool bDue = true);

    // True while the box answers too late to be read on the message thread: what the
    // panel shows is what the box last told (GetGain gives that too, without asking).
    bool IsAnsweringLate() const { return m_nFollowBackOff > 0 || (m_bProbing && ! m_bAsks); }
    // The box is asked on its device's own thread (every transfer of ours): the panel only
    // asks, and shows what the box told or took when the outcome comes.
    bool AsksInTheBackground() const { return m_bAsks; }
    // The gain the box last told or took, in dB; false where it has told nothing. Never
    // a move of the slider that the box has not taken.
    bool GetToldGain (int nChannel, float& fGain);
    // Takes what the device's worker has done: write outcomes and a finished probe.
    void TakeOutcomes();
    // A write asked and not yet answered, or a probe that has not answered for longer than
    // a quick box takes: what the panel shows is the last the box told, not confirmed since.
    bool IsUnconfirmed() const { return m_bUnconfirmed; }
    static juce::String const TRANSFERLATE;
    // Something asked of the box on its worker has not been answered and taken yet.
    bool IsWaitingForTheBox() const
    {
        return m_bAsks && (m_bProbing || IsGainInFlight (0) || IsGainInFlight (1) || IsPhantomInFlight());
    }

    IIODevice* GetDevice() const { return m_pDevice; }
    CChannelCtrl* GetChannelCtrl (int nChannel) const { return nChannel == 0 ? m_pCh1 : nChannel == 1 ? m_pCh2 : nullptr; }
    // A full set carried this step for the input before the panel had heard it.
    void NoteReported (int nChannel, int nStep)
    {
        if (juce::isPositiveAndBelow (nChannel, 2))
            m_anReported[nChannel] = nStep;
    }
    juce::Label* GetNameLabel() const { return m_pName; }

    static juce::String const CHCTRL1;
    static juce::String const CHCTRL2;

    // Whether the box refused the last change made on this panel; shown on its name.
    bool GetTransferFailed() const { return m_bTransferFailed; }
    static juce::String const TRANSFERFAILED;
    static juce::String const TRANSFERBUSY;

private:
    int m_anReported[2] = { -1, -1 };
    // What a channel's controls showed, kept across a new layout.
    struct SHOWN
    {
        int nStep = -1;      // -1: not known
        int nPhantom = -1;   // -1: not known, else 0 or 1
    };
    CChannelCtrl* MakeChannelCtrl (juce::String const& strName, int nChannel, SHOWN shown, bool& bRead);
    // Shows what another program may have changed; reports gains that changed or were first told.
    void ShowFromBox (int nChannel, int nStep, int nPhantom);
    void ShowTransferResult (bool bOk);
    // The probe's answer, if it has come; false while it has not.
    bool TakeProbeAnswer();
    // Shows what the box told, input by input, where no change of the user's own is on its way.
    void ShowTold();
    bool IsGainInFlight (int nChannel) const { return m_anGainAsk[nChannel] > m_anGainDone[nChannel]; }
    bool IsPhantomInFlight() const { return m_nPhantomAsk > m_nPhantomDone; }
    void SetUnconfirmed (bool bUnconfirmed);

    bool m_bTransferFailed = false;
    bool m_bAsks = false;
    bool m_bUnconfirmed = false;
    // Ask numbers per input: the last write asked and the last whose outcome came.
    juce::uint32 m_anGainAsk[2] = { 0, 0 };
    juce::uint32 m_anGainDone[2] = { 0, 0 };
    bool m_abTakenUnreported[2] = { false, false };   // an earlier write taken, its report left to the last
    juce::uint32 m_nPhantomAsk = 0;
    juce::uint32 m_nPhantomDone = 0;
    juce::uint32 m_nProbeSince = 0;   // when the running probe was asked (ms counter)

    IIODevice* m_pDevice;
    IDeviceComponentListener* m_pListener;
    CChannelCtrl* m_pCh1;
    CChannelCtrl* m_pCh2;
    juce::Label* m_pName;
    CInputStore* m_pInputStore = nullptr;
    juce::String m_astrLabel[2];
    int m_nFollowSkip = 0;    // scans to leave out of the read-back after a slow one
    int m_nFollowBackOff = 0; // the last such wait, doubled by the next slow answer
    bool m_bProbing = false;  // the device's own thread is asking the slow box whether it answers quickly again
    int m_nMaxGain;
    int m_nMinGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDeviceComponent)
};
