// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ui/ChannelCtrl.h"
#include "device/IODevice.h"
#include "ui/road/ChangeRoad.h"

class CInputStore;

class CDeviceComponent;

class IDeviceComponentListener
{
public:
    virtual void DeviceComponentGainChange (int nChannel, CDeviceComponent* pPanel) = 0;
    // The user dismissed the panel of a box that is gone.
    virtual void DeviceComponentDismiss (CDeviceComponent* pPanel) { juce::ignoreUnused (pPanel); }
};

// What the panel of a box that left the bus goes on showing, greyed, until the box
// comes back or the user dismisses it.
struct GONEBOX
{
    juce::String strSerial;   // lower case
    juce::String strName;
    juce::Time tGone;
    int nMinGain = 0;
    int nMaxGain = 0;
    int aStep[2] = { -1, -1 };      // -1: not known
    int aPhantom[2] = { -1, -1 };   // -1: not known, else 0 or 1
};

// The panel of one box: its name and one channel control per input. User actions
// become device operations here, and only here.
class CDeviceComponent : public juce::Component,
                         public IChannelCtrlListener,
                         public IRoadLane
{
public:
    CDeviceComponent (IIODevice* pDevice, IDeviceComponentListener* pListener);
    // The panel of a box that is gone: no device, inert controls, "Disconnected" and the time.
    CDeviceComponent (GONEBOX const& gone, IDeviceComponentListener* pListener);
    ~CDeviceComponent() override;

    // What the panel shows now, as a box that is gone (its time) or whose firmware another
    // program is writing; empty while it works.
    juce::String GetStatus() const;
    bool IsGone() const { return m_pGone != nullptr; }
    GONEBOX const* GetGone() const { return m_pGone.get(); }
    // What it shows of the box, to keep once the box is gone.
    GONEBOX MakeGone (juce::String const& strSerial, juce::Time tGone);
    // Another program's firmware update holds the box: every transfer would be refused.
    void ShowFirmwareBusy (bool bBusy);
    bool GetFirmwareBusy() const { return m_bFirmwareBusy; }
    // The name as the panel shows it: a new one the box takes at its next power-up is marked.
    static juce::String ShownName (juce::String const& strName, bool bPending);
    void mouseDown (juce::MouseEvent const& e) override;
    void Dismiss();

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
    // Every change of the window's goes on the road (its history, the lock, the 48V guard);
    // a panel without one acts on its own.
    void SetRoad (CChangeRoad* pRoad);
    CChangeRoad* GetRoad() const { return m_pRoad; }

    // IRoadLane
    juce::String GetLaneSerial() override;
    juce::String GetLaneName() override { return IIODevice::VisibleName (GetName()); }
    bool GetLaneStep (int nChannel, int& nStep) override;
    bool GetLanePhantom (int nChannel, bool& bOn) override;
    void GetLaneRange (int& nMin, int& nMax) override { nMin = m_nMinGain; nMax = m_nMaxGain; }
    bool PutStep (int nChannel, int nStep) override;
    bool PutPhantom (int nChannel, bool bOn) override;
    bool IsLaneInputHeld (int nChannel) override;

    // The question before 48V goes on from the window, while it is open (null otherwise).
    juce::Component* GetPhantomQuestion() const { return m_pQuestion.getComponent(); }
    static juce::String PhantomQuestionText (juce::String const& strBox, int nInput);
    // The per-input lock, from the toggle's context menu.
    bool SetPhantomLockedOff (int nChannel, bool bLockedOff);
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
    static juce::String const DISCONNECTED;     // followed by the time
    static juce::String const FIRMWAREBUSY;
    static juce::String const PENDINGNAME;      // after a name the box takes at its next power-up
    static juce::String const BTNDISMISS;
    static juce::String const LBLSTATUS;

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
    // The write of a gain the user chose, or one put exactly; false when nothing was asked.
    bool WriteStep (CChannelCtrl* pCtrl, int nStep);
    void WritePhantom (CChannelCtrl* pCtrl, bool bOn);
    // What the input holds before a change now: the last write asked, else what the box told.
    int HeldStep (int nChannel);
    void AskPhantomOn (CChannelCtrl* pCtrl);

    bool m_bTransferFailed = false;
    // The look of a gone or busy box: inert controls and what is the matter, on top.
    void ShowStatus();
    void ShowName();
    std::unique_ptr<GONEBOX> m_pGone;
    bool m_bFirmwareBusy = false;
    juce::Label* m_pStatus = nullptr;
    juce::Button* m_pDismiss = nullptr;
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
    CChangeRoad* m_pRoad = nullptr;
    int m_anAskedStep[2] = { -1, -1 };   // the step of the last gain write asked
    juce::Component::SafePointer<juce::Component> m_pQuestion;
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
