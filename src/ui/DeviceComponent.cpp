// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DeviceComponent.h"
#include "ui/look/LookAndFeelIO.h"
#include "ui/Announcer.h"
#include "ui/look/DialogKeys.h"
#include "inputs/InputStore.h"
#include "const.h"
#include <functional>

juce::String const CDeviceComponent::CHCTRL1 ("Ch 1");
juce::String const CDeviceComponent::CHCTRL2 ("Ch 2");
juce::String const CDeviceComponent::TRANSFERFAILED ("The box did not take the change");
juce::String const CDeviceComponent::TRANSFERBUSY ("A firmware update of this box is running");
juce::String const CDeviceComponent::DISCONNECTED ("Disconnected");
juce::String const CDeviceComponent::FIRMWAREBUSY ("Firmware update running");
juce::String const CDeviceComponent::PENDINGNAME ("(after power cycle)");
juce::String const CDeviceComponent::BTNDISMISS ("Dismiss");
juce::String const CDeviceComponent::LBLSTATUS ("Status");

namespace
{
juce::String const PENDINGTIP ("The box takes this name when its power is cycled");
}
juce::String const CDeviceComponent::TRANSFERLATE ("The box answers late: what is shown is what it last told");

CDeviceComponent::CDeviceComponent (IIODevice* pDevice, IDeviceComponentListener* pListener)
    : m_pDevice (pDevice),
      m_pListener (pListener),
      m_pCh1 (nullptr),
      m_pCh2 (nullptr),
      m_pName (nullptr),
      m_nMaxGain (0),
      m_nMinGain (0)
{
    int nStep = -1, nPhantom = -1;
    m_bAsks = m_pDevice != nullptr && m_pDevice->GetTold (0, nStep, nPhantom);
    if (m_bAsks)
    {
        // Told on the device's worker: the panel hears of it as a message, if it is still there.
        juce::Component::SafePointer<CDeviceComponent> pSelf (this);
        m_pDevice->SetOutcomeListener ([pSelf]
        {
            juce::MessageManager::callAsync ([pSelf]
            {
                if (auto* pPanel = pSelf.getComponent())
                    pPanel->TakeOutcomes();
            });
        });
    }
}

CDeviceComponent::CDeviceComponent (GONEBOX const& gone, IDeviceComponentListener* pListener)
    : CDeviceComponent (nullptr, pListener)
{
    m_pGone = std::make_unique<GONEBOX> (gone);
    m_nMinGain = gone.nMinGain;
    m_nMaxGain = gone.nMaxGain;
    // Its menu is had anywhere on the panel, over the (inert) controls too.
    addMouseListener (this, true);
}

CDeviceComponent::~CDeviceComponent()
{
    removeMouseListener (this);
    if (m_pRoad != nullptr)
        m_pRoad->RemoveLane (this);
    delete m_pQuestion.getComponent();
    deleteAllChildren();
    m_pCh1 = nullptr;
    m_pCh2 = nullptr;
    m_pName = nullptr;
}

void CDeviceComponent::resized()
{
    Init();
}

void CDeviceComponent::paintOverChildren (juce::Graphics& g)
{
    // "Link Gains" on: a chain between the two channel names says these sliders move together.
    if (! CChannelCtrl::GetLinkedCtrls() || m_pCh1 == nullptr)
        return;
    const float x = (float) (getWidth() / 2);
    const float y = (float) m_pCh1->getY() + 10.0f;
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.drawRoundedRectangle (x - 8.0f, y - 3.0f, 9.0f, 6.0f, 3.0f, 1.5f);
    g.drawRoundedRectangle (x - 1.0f, y - 3.0f, 9.0f, 6.0f, 3.0f, 1.5f);
}

void CDeviceComponent::lookAndFeelChanged()
{
    // The warning colour follows the palette.
    ShowTransferResult (! m_bTransferFailed);
    ShowStatus();
}

namespace
{
// A read of the box that takes longer than this ends what the message thread asks of it,
// and leaves the box out of the read-back for FOLLOWBACKOFF scans, twice as many after
// each further slow answer, up to FOLLOWBACKOFFMAX; a quick answer starts over. The
// read-back runs on the message thread: a slow box must not take the window (and the
// other boxes) with it, so a box that answers late is read on the device's own thread
// where it can. What the user does on the box is still carried out.
constexpr juce::uint32 FOLLOWSLOWMS = 100;
constexpr int FOLLOWBACKOFF = 20;        // 10 s of scans
constexpr int FOLLOWBACKOFFMAX = 600;    // 5 minutes
}

void CDeviceComponent::Init()
{
    // A new layout shows what the old one did where it will not ask the box.
    SHOWN aShown[2];
    for (int nChannel = 0; nChannel < 2; ++nChannel)
        if (CChannelCtrl* pCtrl = GetChannelCtrl (nChannel))
        {
            if (pCtrl->IsGainKnown())
                aShown[nChannel].nStep = (int) pCtrl->GetGain();
            if (pCtrl->IsPhantomKnown())
                aShown[nChannel].nPhantom = pCtrl->GetPhantom() ? 1 : 0;
        }

    if (m_pGone != nullptr)
        for (int nChannel = 0; nChannel < 2; ++nChannel)
            aShown[nChannel] = { m_pGone->aStep[nChannel], m_pGone->aPhantom[nChannel] };

    deleteAllChildren();
    m_pCh1 = m_pCh2 = nullptr;
    m_pName = nullptr;
    m_pStatus = nullptr;
    m_pDismiss = nullptr;

    const int w = getWidth();
    const int h = getHeight();
    const int nHalf = w / 2;

    if (m_pGone == nullptr)
    {
        m_nMinGain = 0;
        m_nMaxGain = 0;
    }
    if (m_pDevice != nullptr)
        m_pDevice->GetInputGainRangeNominal (0, m_nMinGain, m_nMaxGain);

    m_pName = new juce::Label ("Lbl");
    addAndMakeVisible (m_pName);
    ShowName();
    ShowTransferResult (! m_bTransferFailed);
    const int nTop = 20;
    const int nCtrlHeight = h - nTop - 5;

    // A box known to answer late is not asked: its values come from its own thread.
    bool bRead = ! IsAnsweringLate() && ! m_bAsks && m_pGone == nullptr;
    m_pCh1 = MakeChannelCtrl (CHCTRL1, 0, aShown[0], bRead);
    addAndMakeVisible (m_pCh1);
    m_pCh1->setBounds (0, nTop, nHalf, nCtrlHeight);

    m_pCh2 = MakeChannelCtrl (CHCTRL2, 1, aShown[1], bRead);
    addAndMakeVisible (m_pCh2);
    m_pCh2->setBounds (nHalf, nTop, nHalf, nCtrlHeight);

    // What the box has not told yet is asked on its worker now, not at the next scan.
    if (m_bAsks && ! m_bProbing && m_pDevice != nullptr
        && ! (m_pCh1->IsGainKnown() && m_pCh2->IsGainKnown() && m_pCh1->IsPhantomKnown() && m_pCh2->IsPhantomKnown())
        && ! m_pDevice->IsFirmwareUpdateRunning())
    {
        m_bProbing = m_pDevice->StartAnswerProbe();
        m_nProbeSince = juce::Time::getMillisecondCounter();
    }
    ShowStatus();
}

CChannelCtrl* CDeviceComponent::MakeChannelCtrl (juce::String const& strName, int nChannel, SHOWN shown, bool& bRead)
{
    auto* pCtrl = new CChannelCtrl (strName, nChannel, (float) m_nMinGain, (float) m_nMaxGain, this);
    pCtrl->SetLabel (m_astrLabel[nChannel]);
    pCtrl->SetLabelEditable (m_pInputStore != nullptr);

    // The first late answer ends the asking: the rest is asked on the device's own thread
    // at the next scan.
    const auto ask = [&] (std::function<bool()> const& fnRead)
    {
        if (! bRead || m_pDevice == nullptr)
            return false;
        const juce::uint32 nStart = juce::Time::getMillisecondCounter();
        const bool bTold = fnRead();
        if (juce::Time::getMillisecondCounter() - nStart > FOLLOWSLOWMS)
        {
            bRead = false;
            m_nFollowBackOff = FOLLOWBACKOFF;
            m_nFollowSkip = 0;
        }
        return bTold;
    };

    if (m_bAsks)
    {
        // What the box last told, or what the old controls showed while a write of the
        // user's is on its way; nothing until the box has told.
        int nTold = -1, nPhantom = -1;
        m_pDevice->GetTold (nChannel, nTold, nPhantom);
        const int nStep = IsGainInFlight (nChannel) && shown.nStep >= 0 ? shown.nStep : nTold >= 0 ? nTold : shown.nStep;
        const int nOn = IsPhantomInFlight() && shown.nPhantom >= 0 ? shown.nPhantom : nPhantom >= 0 ? nPhantom : shown.nPhantom;
        if (nStep >= 0)
            pCtrl->SetGain ((float) nStep);
        else
            pCtrl->SetGainUnknown();
        if (nOn >= 0)
            pCtrl->SetPhantom (nOn == 1);
        else
            pCtrl->SetPhantomUnknown();
        return pCtrl;
    }

    // What the box does not tell is shown as nothing until a scan reads it.
    int nStep = 0;
    bool bOn = false;
    if (ask ([&] { return m_pDevice->GetInputGainNominal (nChannel, nStep); }))
        pCtrl->SetGain ((float) nStep);
    else if (! bRead && shown.nStep >= 0)
        pCtrl->SetGain ((float) shown.nStep);
    else
        pCtrl->SetGainUnknown();
    if (ask ([&] { return m_pDevice->GetPhantom (nChannel, bOn); }))
        pCtrl->SetPhantom (bOn);
    else if (! bRead && shown.nPhantom >= 0)
        pCtrl->SetPhantom (shown.nPhantom == 1);
    else
        pCtrl->SetPhantomUnknown();
    return pCtrl;
}

void CDeviceComponent::Update()
{
    ShowName();
    ShowStatus();
}

void CDeviceComponent::ShowName()
{
    if (m_pName == nullptr)
        return;
    const bool bPending = m_pDevice != nullptr && m_pDevice->IsNamePending();
    m_pName->setText (ShownName (GetName(), bPending), juce::dontSendNotification);
    m_pName->setJustificationType (juce::Justification::centred);
    // A pending name and its note take two smaller lines: at 15 points they would not fit.
    m_pName->setFont (CLookAndFeel::getDefaultFont (bPending ? 11.0f : 15.0f, juce::Font::plain));
    m_pName->setBorderSize ({ 0, 2, 0, 2 });
    // Squeezed it would be hard to read: wrapped instead.
    m_pName->setMinimumHorizontalScale (bPending ? 1.0f : 0.7f);
    if (bPending)
        m_pName->setBounds (0, 0, getWidth(), 22);
    else
        m_pName->setBounds (0, 5, getWidth(), 20);
}

juce::String CDeviceComponent::GetName()
{
    juce::String strName;
    if (m_pDevice != nullptr)
        m_pDevice->GetName (strName);
    else if (m_pGone != nullptr)
        strName = m_pGone->strName;
    return strName;
}

juce::String CDeviceComponent::ShownName (juce::String const& strName, bool bPending)
{
    const juce::String strShown = IIODevice::VisibleName (strName);
    return bPending ? strShown + " " + PENDINGNAME : strShown;
}

juce::String CDeviceComponent::GetStatus() const
{
    if (m_pGone != nullptr)
        return DISCONNECTED + " " + m_pGone->tGone.formatted ("%H:%M");
    return m_bFirmwareBusy ? FIRMWAREBUSY : juce::String();
}

GONEBOX CDeviceComponent::MakeGone (juce::String const& strSerial, juce::Time tGone)
{
    if (m_pGone != nullptr)
        return *m_pGone;
    GONEBOX gone;
    gone.strSerial = strSerial.toLowerCase();
    gone.strName = GetName();
    gone.tGone = tGone;
    gone.nMinGain = m_nMinGain;
    gone.nMaxGain = m_nMaxGain;
    for (int nChannel = 0; nChannel < 2; ++nChannel)
        if (CChannelCtrl* pCtrl = GetChannelCtrl (nChannel))
        {
            gone.aStep[nChannel] = pCtrl->IsGainKnown() ? (int) pCtrl->GetGain() : -1;
            gone.aPhantom[nChannel] = pCtrl->IsPhantomKnown() ? (pCtrl->GetPhantom() ? 1 : 0) : -1;
        }
    return gone;
}

void CDeviceComponent::ShowFirmwareBusy (bool bBusy)
{
    if (bBusy == m_bFirmwareBusy)
        return;
    m_bFirmwareBusy = bBusy;
    ShowStatus();
}

void CDeviceComponent::ShowStatus()
{
    const juce::String strStatus = GetStatus();
    const bool bInert = strStatus.isNotEmpty();
    for (auto* pCtrl : { m_pCh1, m_pCh2 })
        if (pCtrl != nullptr)
        {
            // Greyed as well as disabled: it must read as "not in use" across a stage.
            pCtrl->setEnabled (! bInert);
            pCtrl->setAlpha (bInert ? 0.35f : 1.0f);
        }
    if (m_pName != nullptr)
    {
        m_pName->setAlpha (bInert ? 0.6f : 1.0f);
        if (! m_bTransferFailed)
            m_pName->setTooltip (m_pDevice != nullptr && m_pDevice->IsNamePending() ? PENDINGTIP : juce::String());
    }

    if (! bInert)
    {
        if (m_pStatus != nullptr)
        {
            removeChildComponent (m_pStatus);
            delete m_pStatus;
            m_pStatus = nullptr;
        }
        return;
    }
    if (m_pStatus == nullptr)
    {
        m_pStatus = new juce::Label (LBLSTATUS);
        m_pStatus->setFont (CLookAndFeel::getDefaultFont (14.0f, juce::Font::bold));
        m_pStatus->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (m_pStatus);
    }
    m_pStatus->setText (strStatus, juce::dontSendNotification);
    // Over the sliders, on the window's own colour: it stands out from the greyed controls.
    m_pStatus->setColour (juce::Label::backgroundColourId, findColour (juce::ResizableWindow::backgroundColourId));
    m_pStatus->setColour (juce::Label::outlineColourId, findColour (juce::Label::textColourId).withAlpha (0.6f));
    m_pStatus->setBounds (4, getHeight() / 2 - 22, getWidth() - 8, 40);

    if (m_pGone != nullptr && m_pDismiss == nullptr)
    {
        // A small cross in the text colour, in the corner above the name.
        const juce::Colour text = findColour (juce::Label::textColourId);
        auto* pButton = new juce::ShapeButton (BTNDISMISS, text.withAlpha (0.7f), text, text.withAlpha (0.5f));
        juce::Path cross;
        cross.addLineSegment ({ 0.0f, 0.0f, 8.0f, 8.0f }, 1.6f);
        cross.addLineSegment ({ 8.0f, 0.0f, 0.0f, 8.0f }, 1.6f);
        pButton->setShape (cross, false, true, false);
        pButton->setBorderSize (juce::BorderSize<int> (3));
        m_pDismiss = pButton;
        m_pDismiss->setTitle (BTNDISMISS);
        m_pDismiss->setDescription ("Remove the panel of " + IIODevice::VisibleName (GetName()));
        m_pDismiss->setTooltip ("Dismiss: remove this panel");
        m_pDismiss->setBounds (getWidth() - 14, 0, 14, 14);
        m_pDismiss->onClick = [this] { Dismiss(); };
        addAndMakeVisible (m_pDismiss);
    }
    if (auto* pButton = dynamic_cast<juce::ShapeButton*> (m_pDismiss))
    {
        const juce::Colour text = findColour (juce::Label::textColourId);
        pButton->setColours (text.withAlpha (0.7f), text, text.withAlpha (0.5f));
    }
}

void CDeviceComponent::mouseDown (juce::MouseEvent const& e)
{
    if (m_pGone == nullptr || ! e.mods.isPopupMenu())
        return;
    juce::PopupMenu menu;
    menu.addItem (BTNDISMISS, [safe = juce::Component::SafePointer<CDeviceComponent> (this)]
    {
        if (safe != nullptr)
            safe->Dismiss();
    });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void CDeviceComponent::Dismiss()
{
    if (m_pGone != nullptr && m_pListener != nullptr)
        m_pListener->DeviceComponentDismiss (this);
}

bool CDeviceComponent::GetToldGain (int nChannel, float& fGain)
{
    fGain = 0.0f;
    int nStep = -1, nPhantom = -1;
    if (m_pDevice == nullptr || ! m_pDevice->GetTold (nChannel, nStep, nPhantom) || nStep < 0)
        return false;
    const juce::Array<float> aGains = m_pDevice->GetActualGains();
    if (! juce::isPositiveAndBelow (nStep, aGains.size()))
        return false;
    fGain = aGains[nStep];
    return true;
}

float CDeviceComponent::GetGain (int nChannel)
{
    float fGain = 0.0f;
    if (m_pDevice == nullptr)
        return fGain;
    // What the box took or told, never a move it has not taken.
    if (m_bAsks)
    {
        GetToldGain (nChannel, fGain);
        return fGain;
    }
    // A box that answers late is not asked again on the message thread: the step it last told.
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    if (IsAnsweringLate() && pCtrl != nullptr && pCtrl->IsGainKnown())
    {
        const juce::Array<float> aGains = m_pDevice->GetActualGains();
        const int nStep = (int) pCtrl->GetGain();
        return juce::isPositiveAndBelow (nStep, aGains.size()) ? aGains[nStep] : fGain;
    }
    m_pDevice->GetInputGainActual (nChannel, fGain);
    return fGain;
}

float CDeviceComponent::GetInputSensitivity()
{
    float fSensitivity = 0.0f;
    if (m_pDevice != nullptr)
        m_pDevice->GetInputSensitivity (fSensitivity);
    return fSensitivity;
}

bool CDeviceComponent::SetInputGainNominal (int nChannel, int nStep)
{
    if ((float) nStep < (float) m_nMinGain || (float) nStep > (float) m_nMaxGain || m_pDevice == nullptr)
        return false;
    // The box is written on its worker; the outcome comes as a message (TakeOutcomes).
    juce::uint32 nAsk = 0;
    if (m_bAsks && juce::isPositiveAndBelow (nChannel, 2) && m_pDevice->AskInputGainNominal (nChannel, nStep, nAsk))
    {
        m_anGainAsk[nChannel] = nAsk;
        return true;
    }
    return m_pDevice->SetInputGainNominal (nChannel, nStep);
}

void CDeviceComponent::ChannelCtrlGainChange (CChannelCtrl* pCtrl, float fGain)
{
    if (pCtrl == nullptr)
        return;

    const int nChannel = pCtrl->GetChannel();
    const int nStep = (int) fGain;
    // Locked: whatever got through (the value box, a screen reader) goes back to what the box holds.
    if (m_pRoad != nullptr && CChangeRoad::AreControlsLocked())
    {
        const int nHeld = HeldStep (nChannel);
        if (nHeld >= 0)
            pCtrl->SetGain ((float) nHeld);
        return;
    }
    const int nBefore = HeldStep (nChannel);
    if (WriteStep (pCtrl, nStep))
    {
        if (m_pRoad != nullptr && nBefore >= 0 && nBefore != nStep)
            m_pRoad->WindowChangedStep (this, nChannel, nBefore, nStep);
    }
}

int CDeviceComponent::HeldStep (int nChannel)
{
    if (m_pDevice == nullptr || ! juce::isPositiveAndBelow (nChannel, 2))
        return -1;
    if (m_bAsks && IsGainInFlight (nChannel) && m_anAskedStep[nChannel] >= 0)
        return m_anAskedStep[nChannel];
    int nStep = -1, nPhantom = -1;
    if (m_pDevice->GetTold (nChannel, nStep, nPhantom))
        return nStep;
    if (! m_pDevice->GetInputGainNominal (nChannel, nStep))
        return -1;
    return nStep;
}

bool CDeviceComponent::WriteStep (CChannelCtrl* pCtrl, int nStep)
{
    const int nChannel = pCtrl->GetChannel();
    if (m_bAsks)
    {
        // Asked: shown and reported once the box has taken it.
        if (SetInputGainNominal (nChannel, nStep))
        {
            m_anAskedStep[nChannel] = nStep;
            return true;
        }
        // Out of range: nothing reached the box, which holds what it last told.
        int nTold = -1, nPhantom = -1;
        m_pDevice->GetTold (nChannel, nTold, nPhantom);
        if (nTold >= 0)
            pCtrl->SetGain ((float) nTold);
        else
            pCtrl->SetGainUnknown();
        return false;
    }
    const bool bInRange = (float) nStep >= (float) m_nMinGain && (float) nStep <= (float) m_nMaxGain;
    const bool bOk = SetInputGainNominal (nChannel, nStep);
    // A step out of range never reached the box: that says nothing about the box.
    if (bOk || (bInRange && m_pDevice != nullptr))
        ShowTransferResult (bOk);
    if (bOk)
    {
        juce::Component::SafePointer<CDeviceComponent> pSelf (this);
        if (m_pRoad != nullptr)
            m_pRoad->TakenByBox (this, nChannel, CChangeRoad::KIND::GAIN, nStep);
        if (pSelf != nullptr && m_pListener != nullptr)
            m_pListener->DeviceComponentGainChange (nChannel, this);
        return pSelf != nullptr;
    }
    int nShown = 0;
    if (m_pDevice != nullptr)
        m_pDevice->GetInputGainNominal (nChannel, nShown);
    pCtrl->SetGain ((float) nShown);
    return false;
}

void CDeviceComponent::TakeOutcomes()
{
    if (m_pDevice == nullptr || ! m_bAsks)
        return;
    // The listener may end up deleting this panel (a report that rebuilds nothing today, but
    // the road is long): stop as soon as it is gone.
    juce::Component::SafePointer<CDeviceComponent> pSelf (this);
    IIODevice::OUTCOME outcome;
    while (pSelf != nullptr && m_pDevice->TakeOutcome (outcome))
    {
        const int nChannel = outcome.nChannel;
        if (! juce::isPositiveAndBelow (nChannel, 2))
            continue;
        ShowTransferResult (outcome.bTaken);
        int nTold = -1, nPhantom = -1;
        m_pDevice->GetTold (nChannel, nTold, nPhantom);
        CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
        if (outcome.eKind == IIODevice::OUTCOME::KIND_PHANTOM)
        {
            m_nPhantomDone = juce::jmax (m_nPhantomDone, outcome.nAsk);
            // The toggles end showing what the box holds, once no later click is on its way.
            if (! IsPhantomInFlight())
                for (int nCh = 0; nCh < 2; ++nCh)
                {
                    int nStep = -1, nOn = -1;
                    m_pDevice->GetTold (nCh, nStep, nOn);
                    if (auto* pOther = GetChannelCtrl (nCh); pOther != nullptr && nOn >= 0)
                    {
                        pOther->SetPhantom (nOn == 1);
                        if (m_pRoad != nullptr && nCh == nChannel && outcome.bTaken)
                            m_pRoad->TakenByBox (this, nCh, CChangeRoad::KIND::PHANTOM, nOn);
                    }
                }
            continue;
        }

        m_anGainDone[nChannel] = juce::jmax (m_anGainDone[nChannel], outcome.nAsk);
        if (IsGainInFlight (nChannel))
        {
            // A later write follows: the report is its (or, if the box refuses it, this one's).
            m_abTakenUnreported[nChannel] = m_abTakenUnreported[nChannel] || outcome.bTaken;
            continue;
        }
        const bool bReport = outcome.bTaken || m_abTakenUnreported[nChannel];
        m_abTakenUnreported[nChannel] = false;
        // A refused step goes back to what the box holds, unless the user has moved on.
        if (pCtrl != nullptr && ! pCtrl->IsChangePending() && nTold >= 0)
            pCtrl->SetGain ((float) nTold);
        if (bReport && m_pRoad != nullptr && nTold >= 0)
            m_pRoad->TakenByBox (this, nChannel, CChangeRoad::KIND::GAIN, nTold);
        if (bReport && pSelf != nullptr && m_pListener != nullptr)
            m_pListener->DeviceComponentGainChange (nChannel, this);
    }
    // A probe's answer, or what the box took from another object over it (the panel of
    // before a rebuild): shown where nothing of the user's is on its way.
    if (pSelf != nullptr && ! (m_bProbing && TakeProbeAnswer()))
        ShowTold();
}

bool CDeviceComponent::TakeProbeAnswer()
{
    IIODevice::ANSWERPROBE answer;
    if (! m_bProbing || ! m_pDevice->TakeAnswerProbe (answer))
        return false;
    m_bProbing = false;
    // Late or not, what it told is what it holds: the worker keeps that in order with the
    // writes, so only an input with a write still on its way is left as it is.
    ShowTold();
    if (answer.nSlowestMs > FOLLOWSLOWMS)
    {
        SetUnconfirmed (true);
        // This scan is the first of the wait.
        m_nFollowBackOff = m_nFollowBackOff == 0 ? FOLLOWBACKOFF : juce::jmin (2 * m_nFollowBackOff, FOLLOWBACKOFFMAX);
        m_nFollowSkip = m_nFollowBackOff - 1;
    }
    else
    {
        SetUnconfirmed (false);
        m_nFollowBackOff = 0;
    }
    return true;
}

void CDeviceComponent::ShowTold()
{
    for (int nChannel = 0; nChannel < 2; ++nChannel)
    {
        int nStep = -1, nPhantom = -1;
        m_pDevice->GetTold (nChannel, nStep, nPhantom);
        ShowFromBox (nChannel, IsGainInFlight (nChannel) ? -1 : nStep, IsPhantomInFlight() ? -1 : nPhantom);
    }
}

void CDeviceComponent::SetUnconfirmed (bool bUnconfirmed)
{
    if (m_bUnconfirmed == bUnconfirmed)
        return;
    m_bUnconfirmed = bUnconfirmed;
    ShowTransferResult (! m_bTransferFailed);
}

void CDeviceComponent::FollowDevice (bool bDue)
{
    if (m_pDevice == nullptr)
        return;

    const auto slowAnswer = [this]
    {
        m_nFollowBackOff = m_nFollowBackOff == 0 ? FOLLOWBACKOFF : juce::jmin (2 * m_nFollowBackOff, FOLLOWBACKOFFMAX);
        m_nFollowSkip = m_nFollowBackOff;
    };

    if (m_bAsks)
    {
        // Every read runs on the device's worker: the scan only asks, and takes the answer.
        if (m_bProbing)
        {
            if (! TakeProbeAnswer())
            {
                // Not answered in a scan's time: what is shown has not been confirmed since.
                if (juce::Time::getMillisecondCounter() - m_nProbeSince > FOLLOWSLOWMS)
                    SetUnconfirmed (true);
            }
            return;
        }
        if (m_nFollowSkip > 0)
        {
            --m_nFollowSkip;
            return;
        }
        // Asked every time: it forgets what it has told.
        const bool bTouched = m_pDevice->MayHaveChangedElsewhere();
        bool bKnown = true;
        for (int nChannel = 0; nChannel < 2; ++nChannel)
            if (auto* pCtrl = GetChannelCtrl (nChannel))
                bKnown = bKnown && pCtrl->IsGainKnown() && pCtrl->IsPhantomKnown();
        if (! bDue && ! bTouched && bKnown && m_nFollowBackOff == 0)
            return;
        // An update holds the device for its whole length, and refuses every transfer.
        if (m_pDevice->IsFirmwareUpdateRunning())
            return;
        m_bProbing = m_pDevice->StartAnswerProbe();
        m_nProbeSince = juce::Time::getMillisecondCounter();
        return;
    }

    if (m_bProbing)
    {
        IIODevice::ANSWERPROBE answer;
        if (! m_pDevice->TakeAnswerProbe (answer))
            return;   // the box has not answered yet
        m_bProbing = false;
        // Late or not, what it told is what it holds.
        for (int nChannel = 0; nChannel < 2; ++nChannel)
            ShowFromBox (nChannel, nChannel < answer.aSteps.size() ? answer.aSteps[nChannel] : -1,
                         nChannel < answer.aPhantom.size() ? answer.aPhantom[nChannel] : -1);
        if (answer.nSlowestMs > FOLLOWSLOWMS)
        {
            // This scan is the first of the wait.
            slowAnswer();
            --m_nFollowSkip;
            return;
        }
        // Quick again: read it back whole, now.
        m_nFollowBackOff = 0;
        bDue = true;
    }
    else if (m_nFollowSkip > 0)
    {
        --m_nFollowSkip;
        return;
    }
    else if (m_nFollowBackOff > 0)
    {
        if (m_pDevice->StartAnswerProbe())
        {
            m_bProbing = true;
            return;
        }
        // No thread to ask it on: one read here tells.
        bDue = true;
    }

    // Asked every time: it forgets what it has told.
    const bool bTouched = m_pDevice->MayHaveChangedElsewhere();
    if (! bDue && ! bTouched)
        return;
    // An update holds the device for its whole length, and refuses every transfer.
    if (m_pDevice->IsFirmwareUpdateRunning())
        return;

    bool bSlow = false, bAsked = false;
    const auto timed = [&] (std::function<bool()> const& fnRead)
    {
        const juce::uint32 nStart = juce::Time::getMillisecondCounter();
        const bool bRead = fnRead();
        bAsked = true;
        bSlow = juce::Time::getMillisecondCounter() - nStart > FOLLOWSLOWMS;
        return bRead;
    };

    // Both channels' 48V come in one report: read it once for the pair.
    juce::Array<bool> aPhantom;
    bool bPhantomRead = false, bPhantomAsked = false;

    for (int nChannel = 0; nChannel < 2 && ! bSlow; ++nChannel)
    {
        CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
        if (pCtrl == nullptr || pCtrl->IsChangePending())
            continue;

        if (! bPhantomAsked)
        {
            bPhantomRead = timed ([&] { return m_pDevice->GetPhantomAll (aPhantom); });
            bPhantomAsked = true;
        }
        // A failed read delivers the last known value: nothing to show from it.
        const int nPhantom = bPhantomRead && nChannel < aPhantom.size() ? (aPhantom[nChannel] ? 1 : 0) : -1;
        int nStep = -1;
        if (! bSlow && ! timed ([&] { return m_pDevice->GetInputGainNominal (nChannel, nStep); }))
            nStep = -1;
        ShowFromBox (nChannel, nStep, nPhantom);
    }

    if (bSlow)
        slowAnswer();
    else if (bAsked)
        m_nFollowBackOff = 0;
}

void CDeviceComponent::ShowFromBox (int nChannel, int nStep, int nPhantom)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    // A change of the user's own is on its way to the box: the box is behind it.
    if (pCtrl == nullptr || pCtrl->IsChangePending())
        return;
    if (nPhantom >= 0 && (! pCtrl->IsPhantomKnown() || (nPhantom == 1) != pCtrl->GetPhantom()))
    {
        pCtrl->SetPhantom (nPhantom == 1);
        if (m_pRoad != nullptr)
            m_pRoad->SeenOnBox (this, nChannel, CChangeRoad::KIND::PHANTOM, nPhantom);
    }
    // A gain first known now has never been reported either, unless a full set carried it.
    if (nStep < 0 || (pCtrl->IsGainKnown() && nStep == (int) pCtrl->GetGain()))
        return;
    const bool bReported = ! pCtrl->IsGainKnown() && juce::isPositiveAndBelow (nChannel, 2) && m_anReported[nChannel] == nStep;
    pCtrl->SetGain ((float) nStep);
    if (m_pRoad != nullptr)
        m_pRoad->SeenOnBox (this, nChannel, CChangeRoad::KIND::GAIN, nStep);
    if (m_pListener != nullptr && ! bReported)
        m_pListener->DeviceComponentGainChange (nChannel, this);
}

void CDeviceComponent::SetInputStore (CInputStore* pStore)
{
    m_pInputStore = pStore;
    for (int nChannel = 0; nChannel < 2; ++nChannel)
        if (CChannelCtrl* pCtrl = GetChannelCtrl (nChannel))
            pCtrl->SetLabelEditable (pStore != nullptr);
    ShowLabels();
}

void CDeviceComponent::ShowLabels()
{
    juce::String strSerial;
    const bool bSerial = m_pInputStore != nullptr && m_pDevice != nullptr && m_pDevice->GetSerial (strSerial);
    for (int nChannel = 0; nChannel < 2; ++nChannel)
    {
        m_astrLabel[nChannel] = bSerial ? m_pInputStore->Get (strSerial, nChannel + 1).strLabel : juce::String();
        if (CChannelCtrl* pCtrl = GetChannelCtrl (nChannel))
            if (pCtrl->GetLabel() != m_astrLabel[nChannel])
                pCtrl->SetLabel (m_astrLabel[nChannel]);
    }
}

void CDeviceComponent::ChannelCtrlLabelEdited (CChannelCtrl* pCtrl, juce::String const& strLabel)
{
    juce::String strSerial, strReason;
    if (m_pInputStore == nullptr || pCtrl == nullptr || m_pDevice == nullptr)
        return;
    if (! m_pDevice->GetSerial (strSerial))
        strReason = "The box did not tell its serial number, by which its labels are kept";
    else if (m_pInputStore->SetLabel (strSerial, pCtrl->GetChannel() + 1, strLabel, strReason))
    {
        ShowLabels();
        return;
    }
    // Asynchronous: the editor that typed it is still on its way out.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, APPNAME, strReason, "OK", this);
}

void CDeviceComponent::ChannelCtrlPhantomChange (CChannelCtrl* pCtrl, bool bOn)
{
    if (pCtrl == nullptr)
        return;

    const int nChannel = pCtrl->GetChannel();
    if (m_pRoad != nullptr)
    {
        bool bWas = ! bOn;
        int nStep = -1, nPhantom = -1;
        if (m_pDevice != nullptr && m_pDevice->GetTold (nChannel, nStep, nPhantom) && nPhantom >= 0)
            bWas = nPhantom == 1;
        if (CChangeRoad::AreControlsLocked())
        {
            pCtrl->SetPhantom (bWas);
            return;
        }
        if (bOn)
        {
            AskPhantomOn (pCtrl);
            return;
        }
        WritePhantom (pCtrl, false);
        m_pRoad->WindowChangedPhantom (this, nChannel, bWas, false);
        return;
    }
    WritePhantom (pCtrl, bOn);
}

juce::String CDeviceComponent::PhantomQuestionText (juce::String const& strBox, int nInput)
{
    return "Switch 48V on for \"" + strBox + "\", input " + juce::String (nInput) + "?";
}

void CDeviceComponent::AskPhantomOn (CChannelCtrl* pCtrl)
{
    const int nChannel = pCtrl->GetChannel();
    // Off until the answer is Yes: one stray key or click never switches it on.
    pCtrl->SetPhantom (false);
    if (m_pRoad == nullptr)
        return;
    if (m_pRoad->IsPhantomLockedOff (GetLaneSerial(), nChannel + 1))
    {
        pCtrl->SetPhantomLockedOff (true);
        CAnnouncer::Announce (GetLaneName() + ", input " + juce::String (nChannel + 1) + ": " + CChangeRoad::PHANTOMLOCKEDOFF);
        return;
    }
    if (m_pQuestion != nullptr)
        return;
    auto* pAlert = new juce::AlertWindow (APPNAME, PhantomQuestionText (GetLaneName(), nChannel + 1),
                                          juce::MessageBoxIconType::QuestionIcon, this);
    // No is the default: it holds the keys, so Return and a stray Space say No, as Escape does.
    // Return is no shortcut of No's: on Yes, after a Tab, it says Yes.
    pAlert->addButton ("Yes", 1);
    pAlert->addButton ("No", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // Space presses the focused button, as in every dialog of the program.
    pAlert->addKeyListener (CDialogKeys::Get());
    m_pQuestion = pAlert;
    juce::Component::SafePointer<CDeviceComponent> pSelf (this);
    pAlert->enterModalState (true, juce::ModalCallbackFunction::create ([pSelf, nChannel] (int nResult)
    {
        auto* pPanel = pSelf.getComponent();
        if (pPanel == nullptr)
            return;
        CChannelCtrl* pAsked = pPanel->GetChannelCtrl (nChannel);
        // The keys go back to the toggle they came from.
        if (pAsked != nullptr && pAsked->GetPhantomToggle() != nullptr && pAsked->GetPhantomToggle()->isShowing())
            pAsked->GetPhantomToggle()->grabKeyboardFocus();
        if (nResult != 1)
            return;
        CChangeRoad* pRoad = pPanel->m_pRoad;
        // The lock may have come while the question was open.
        if (pAsked == nullptr || pRoad == nullptr || CChangeRoad::AreControlsLocked()
            || pRoad->IsPhantomLockedOff (pPanel->GetLaneSerial(), nChannel + 1))
            return;
        bool bWas = false;
        pPanel->GetLanePhantom (nChannel, bWas);
        pAsked->SetPhantom (true);
        pPanel->WritePhantom (pAsked, true);
        pRoad->WindowChangedPhantom (pPanel, nChannel, bWas, true);
    }), true);
    for (auto* pChild : pAlert->getChildren())
        if (auto* pButton = dynamic_cast<juce::Button*> (pChild); pButton != nullptr && pButton->getButtonText() == "No")
            pButton->grabKeyboardFocus();
}

void CDeviceComponent::WritePhantom (CChannelCtrl* pCtrl, bool bOn)
{
    const int nChannel = pCtrl->GetChannel();
    // Asked on the worker: the toggle shows the click until the box's answer comes.
    juce::uint32 nAsk = 0;
    if (m_bAsks && m_pDevice->AskPhantom (nChannel, bOn, nAsk))
    {
        m_nPhantomAsk = nAsk;
        return;
    }
    const bool bTaken = m_pDevice != nullptr && m_pDevice->SetPhantom (nChannel, bOn);
    if (m_pDevice != nullptr)
        ShowTransferResult (bTaken);

    bool bState = false;
    if (m_pDevice != nullptr)
        m_pDevice->GetPhantom (nChannel, bState);
    pCtrl->SetPhantom (bState);
    if (bTaken && m_pRoad != nullptr)
        m_pRoad->TakenByBox (this, nChannel, CChangeRoad::KIND::PHANTOM, bState ? 1 : 0);
}

void CDeviceComponent::ShowTransferResult (bool bOk)
{
    // Once per episode in the log: a refusing box must not flood it.
    if (! bOk && ! m_bTransferFailed)
        juce::Logger::outputDebugString ("CDeviceComponent: " + GetName() + " did not take a change");
    m_bTransferFailed = ! bOk;
    if (m_pName == nullptr)
        return;

    if (m_bTransferFailed)
    {
        // Orange on the dark palette, dark red on the light one: both read as a warning.
        const bool bDarkBackground = getLookAndFeel().findColour (juce::Label::textColourId).getPerceivedBrightness() > 0.5f;
        m_pName->setColour (juce::Label::textColourId, bDarkBackground ? juce::Colour (0xffffa040) : juce::Colour (0xffb00000));
        // Another program's update refuses every write until it ends: nothing is wrong with the box.
        const bool bBusy = m_pDevice != nullptr && m_pDevice->IsFirmwareUpdateRunning();
        m_pName->setTooltip (bBusy ? TRANSFERBUSY : TRANSFERFAILED);
    }
    else if (m_bUnconfirmed)
    {
        // Shown as the last the box told, in the warning colour, until it answers quickly again.
        const bool bDarkBackground = getLookAndFeel().findColour (juce::Label::textColourId).getPerceivedBrightness() > 0.5f;
        m_pName->setColour (juce::Label::textColourId, bDarkBackground ? juce::Colour (0xffffa040) : juce::Colour (0xffb00000));
        m_pName->setTooltip (TRANSFERLATE);
    }
    else
    {
        m_pName->removeColour (juce::Label::textColourId);
        m_pName->setTooltip ({});
    }
}

void CDeviceComponent::SetRoad (CChangeRoad* pRoad)
{
    if (m_pRoad != nullptr)
        m_pRoad->RemoveLane (this);
    m_pRoad = pRoad;
    if (m_pRoad != nullptr)
        m_pRoad->AddLane (this);
}

juce::String CDeviceComponent::GetLaneSerial()
{
    juce::String strSerial;
    if (m_pDevice != nullptr)
        m_pDevice->GetSerial (strSerial);
    return strSerial;
}

bool CDeviceComponent::GetLaneStep (int nChannel, int& nStep)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    if (pCtrl == nullptr || ! pCtrl->IsGainKnown())
        return false;
    nStep = (int) pCtrl->GetGain();
    return true;
}

bool CDeviceComponent::GetLanePhantom (int nChannel, bool& bOn)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    if (pCtrl == nullptr || ! pCtrl->IsPhantomKnown())
        return false;
    bOn = pCtrl->GetPhantom();
    return true;
}

bool CDeviceComponent::PutStep (int nChannel, int nStep)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    if (pCtrl == nullptr || ! pCtrl->IsGainKnown() || nStep < m_nMinGain || nStep > m_nMaxGain)
        return false;
    // Shown without notification: the linked controls stay where they are.
    pCtrl->SetGain ((float) nStep);
    return WriteStep (pCtrl, nStep);
}

bool CDeviceComponent::PutPhantom (int nChannel, bool bOn)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    if (pCtrl == nullptr || ! pCtrl->IsPhantomKnown())
        return false;
    pCtrl->SetPhantom (bOn);
    WritePhantom (pCtrl, bOn);
    return true;
}

bool CDeviceComponent::IsLaneInputHeld (int nChannel)
{
    CChannelCtrl* pCtrl = GetChannelCtrl (nChannel);
    return pCtrl != nullptr && pCtrl->GetSlider() != nullptr && pCtrl->GetSlider()->isMouseButtonDown (true);
}

bool CDeviceComponent::SetPhantomLockedOff (int nChannel, bool bLockedOff)
{
    if (m_pRoad == nullptr)
        return false;
    juce::String strWhy;
    const bool bDone = m_pRoad->SetPhantomLockedOff (GetLaneSerial(), nChannel + 1, bLockedOff, strWhy);
    if (! bDone)
        CAnnouncer::Announce (strWhy);
    else
        CAnnouncer::Announce (GetLaneName() + ", input " + juce::String (nChannel + 1) + ": 48V "
                              + (bLockedOff ? "locked off" : "no longer locked off"));
    return bDone;
}
