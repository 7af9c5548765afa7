// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ChannelCtrl.h"
#include "ui/look/LookAndFeelIO.h"
#include "ui/ChannelWidgets.h"
#include "ui/road/ChangeRoad.h"

// Shows one input's gain and 48V state and turns the user's moves into paced reports to the
// listener. A slider move enters sliderValueChanged, which first carries it over to the other
// controls when linking is on, then starts a timer; timerCallback later reports the slider's
// latest value. Setting a gain or 48V state from outside moves the controls without notification,
// so it starts no report of its own. The list of controls, the linking switch and the originator
// are static, shared by the controls of the whole process, and guarded by one lock.
juce::String const CChannelCtrl::SPNGAIN ("SpnGain");
juce::String const CChannelCtrl::CHKPHANTOM ("ChkPhantom");

juce::Array<CChannelCtrl*> CChannelCtrl::m_apLinkedCtrls;
juce::CriticalSection CChannelCtrl::m_csLinkedCtrls;
bool CChannelCtrl::m_bLinkedCtrls = false;
// The control whose move is being spread to the others, null between moves. It keeps the sliders
// moved by linking from spreading the move again.
CChannelCtrl* CChannelCtrl::m_pCtrlOriginator = nullptr;

namespace
{
constexpr int REPORTTICK = 24;
// In milliseconds, counted from the first unreported move. With ticks 24 ms apart the report goes
// out at the first tick past 200, nominally the ninth, at 216 ms.
constexpr juce::int64 REPORTWINDOW = 200;
}

CChannelCtrl::CChannelCtrl (juce::String const& strName, int nChannel, float fMin, float fMax, IChannelCtrlListener* pListener)
    : m_strName (strName),
      m_nChannel (nChannel),
      m_fMin (fMin),
      m_fMax (fMax),
      m_fGain (0.0f),
      m_LastChange (0),
      m_bPhantom (false),
      m_pSlider (nullptr),
      m_pPhantom (nullptr),
      m_pListener (pListener)
{
    setName (strName);
    jassert (fMax > fMin);
    AddSelfToLinkedCtrls();
}

CChannelCtrl::~CChannelCtrl()
{
    stopTimer();
    deleteAllChildren();
    m_pSlider = nullptr;
    m_pPhantom = nullptr;
    m_pNameLabel = nullptr;
    // Also clears the originator if it is this control, so that neither static is left pointing at
    // a deleted object.
    RemoveSelfFromLinkedCtrls();
}

void CChannelCtrl::resized()
{
    Init();
}

void CChannelCtrl::Init()
{
    // Each resize builds the child controls anew, so pointers to them from before do not survive
    // it. What they show is taken again from the members.
    deleteAllChildren();
    m_pSlider = nullptr;
    m_pPhantom = nullptr;
    m_pNameLabel = nullptr;

    const int w = getWidth();
    const int s = getHeight() - 30;

    m_pSlider = new CAccessibleGainSlider (SPNGAIN);
    addAndMakeVisible (m_pSlider);
    m_pSlider->setBounds (0, 20, w, s);
    // The range comes before the value, because the slider clamps a value to the range it has at
    // that moment. The listener is added after both, so that building reports nothing.
    m_pSlider->setRange (m_fMin, m_fMax, 1.0);
    m_pSlider->setValue (m_fGain, juce::dontSendNotification);
    m_pSlider->setSliderStyle (juce::Slider::LinearVertical);
    m_pSlider->setChangeNotificationOnlyOnRelease (false);
    m_pSlider->setTextBoxStyle (juce::Slider::TextBoxAbove, false, 40, 20);
    m_pSlider->addListener (this);

    m_pNameLabel = new CInputNameLabel (m_strName);
    m_pNameLabel->setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::plain));
    m_pNameLabel->setJustificationType (juce::Justification::centred);
    m_pNameLabel->setBounds (0, 0, w, 20);
    // Attaching makes the label a child of the slider's parent. The slider must have been added by
    // then, and deleteAllChildren takes the label along.
    m_pNameLabel->attachToComponent (m_pSlider, false);
    m_pNameLabel->SetLabel (m_strLabel);
    SetLabelEditable (m_bLabelEditable);

    m_pPhantom = new CPhantomToggle (CHKPHANTOM);
    addAndMakeVisible (m_pPhantom);
    // At a height of 200 the slider ends at 190 and the toggle starts at 180. Added later, the
    // toggle lies on top where they overlap.
    m_pPhantom->setBounds (12, s + 10, w, 21);
    m_pPhantom->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white.withAlpha (0.0f));
    m_pPhantom->setButtonText ("48V");
    m_pPhantom->setToggleState (m_bPhantom, juce::dontSendNotification);
    m_pPhantom->addListener (this);
    ShowKnown();
}

// May be called before Init: the label is kept and put on the name when that is built.
void CChannelCtrl::SetLabel (juce::String const& strLabel)
{
    const bool bChanged = strLabel != m_strLabel;
    m_strLabel = strLabel;
    if (m_pNameLabel != nullptr)
        m_pNameLabel->SetLabel (strLabel);
    // The controls' names hold the label: a screen reader that keeps them hears of it.
    if (bChanged)
        for (juce::Component* pControl : { static_cast<juce::Component*> (m_pSlider), static_cast<juce::Component*> (m_pPhantom) })
            if (auto* pHandler = pControl != nullptr ? pControl->getAccessibilityHandler() : nullptr)
                pHandler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

void CChannelCtrl::SetLabelEditable (bool bEditable)
{
    m_bLabelEditable = bEditable;
    if (m_pNameLabel == nullptr)
        return;
    if (! bEditable || m_pListener == nullptr)
    {
        m_pNameLabel->SetEditFunction (nullptr);
        return;
    }
    // The function is held by the name label, so it checks that this control still exists. The
    // listener needs no check there: it was tested above and is set only in the constructor.
    juce::Component::SafePointer<CChannelCtrl> pSelf (this);
    m_pNameLabel->SetEditFunction ([pSelf] (juce::String const& strTyped)
    {
        if (auto* pCtrl = pSelf.getComponent())
            pCtrl->m_pListener->ChannelCtrlLabelEdited (pCtrl, strTyped);
    });
}

void CChannelCtrl::EditLabel (juce::Component* pReturnTo)
{
    if (m_pNameLabel != nullptr && m_bLabelEditable)
        m_pNameLabel->Edit (pReturnTo);
}

// Brings both controls in line with what is known. An unknown 48V state takes precedence over the
// locked-off tip, and the lock alone does not disable the toggle.
void CChannelCtrl::ShowKnown()
{
    if (auto* pSlider = dynamic_cast<CGainSlider*> (m_pSlider))
    {
        pSlider->SetValueUnknown (! m_bGainKnown);
        pSlider->setEnabled (m_bGainKnown);
    }
    if (m_pPhantom != nullptr)
    {
        m_pPhantom->setEnabled (m_bPhantomKnown);
        // A dead control with no word would look broken.
        m_pPhantom->setTooltip (! m_bPhantomKnown ? CPhantomToggle::PHANTOMNOTREPORTED
                                : m_bPhantomLockedOff ? CChangeRoad::PHANTOMLOCKEDOFF : juce::String());
    }
}

void CChannelCtrl::SetGain (float fGain)
{
    // A report already waiting is not cancelled. It reads the slider when it goes out, so it would
    // carry the value set here.
    m_fGain = fGain;
    m_bGainKnown = true;
    if (m_pSlider != nullptr)
        m_pSlider->setValue (fGain, juce::dontSendNotification);
    ShowKnown();
}

void CChannelCtrl::SetGainUnknown()
{
    // A move still waiting for the box would go out from a value nobody knows.
    stopTimer();
    // Zero means that no report is waiting. Left at the old time, it would stop sliderValueChanged
    // from starting the timer for the next move.
    m_LastChange = juce::Time (0);
    m_bGainKnown = false;
    ShowKnown();
}

float CChannelCtrl::GetGain()
{
    // While a slider exists it holds the current value, and m_fGain is brought up to date from it.
    if (m_pSlider != nullptr)
        m_fGain = (float) m_pSlider->getValue();
    return m_fGain;
}

void CChannelCtrl::SetPhantom (bool bOn)
{
    m_bPhantom = bOn;
    m_bPhantomKnown = true;
    if (m_pPhantom != nullptr)
        m_pPhantom->setToggleState (bOn, juce::dontSendNotification);
    ShowKnown();
}

void CChannelCtrl::SetPhantomLockedOff (bool bLockedOff)
{
    if (m_bPhantomLockedOff == bLockedOff)
        return;
    m_bPhantomLockedOff = bLockedOff;
    ShowKnown();
}

void CChannelCtrl::SetPhantomUnknown()
{
    m_bPhantomKnown = false;
    ShowKnown();
}

bool CChannelCtrl::GetPhantom()
{
    if (m_pPhantom != nullptr)
        m_bPhantom = m_pPhantom->getToggleState();
    return m_bPhantom;
}

void CChannelCtrl::SetLinkedCtrls (bool bLinked)
{
    const juce::ScopedLock lock (m_csLinkedCtrls);
    m_bLinkedCtrls = bLinked;
}

bool CChannelCtrl::GetLinkedCtrls()
{
    const juce::ScopedLock lock (m_csLinkedCtrls);
    return m_bLinkedCtrls;
}

void CChannelCtrl::AddSelfToLinkedCtrls()
{
    const juce::ScopedLock lock (m_csLinkedCtrls);
    m_apLinkedCtrls.add (this);
}

void CChannelCtrl::RemoveSelfFromLinkedCtrls()
{
    const juce::ScopedLock lock (m_csLinkedCtrls);
    m_apLinkedCtrls.removeFirstMatchingValue (this);
    if (m_pCtrlOriginator == this)
        m_pCtrlOriginator = nullptr;
}

void CChannelCtrl::buttonClicked (juce::Button* pButton)
{
    // Unlike a gain, a 48V change is reported at once. Nothing here touches a member after the
    // call.
    if (m_pListener != nullptr && pButton == m_pPhantom)
        m_pListener->ChannelCtrlPhantomChange (this, m_pPhantom->getToggleState());
}

void CChannelCtrl::sliderValueChanged (juce::Slider* pSlider)
{
    if (pSlider != m_pSlider)
        return;

    // Taken before the list's lock. In the other order, a thread holding the list could wait for
    // the message thread while that thread waits for the list.
    const juce::MessageManagerLock mmLock;
    const juce::ScopedLock lock (m_csLinkedCtrls);

    if (m_bLinkedCtrls)
    {
        if (m_pCtrlOriginator == nullptr)
            m_pCtrlOriginator = this;
        if (m_pCtrlOriginator == this)
            UpdateLinkedCtrls();
    }

    // Only the first move of a window starts the clock. Later ones do not push it back, so a long
    // drag is still reported along the way.
    if (m_LastChange.toMilliseconds() == 0)
    {
        startTimer (REPORTTICK);
        m_LastChange = juce::Time::getCurrentTime();
    }
}

void CChannelCtrl::timerCallback()
{
    if (m_pListener == nullptr)
    {
        stopTimer();
        return;
    }

    const juce::int64 nElapsed = juce::Time::getCurrentTime().toMilliseconds() - m_LastChange.toMilliseconds();
    if (nElapsed <= REPORTWINDOW)
        return;

    // Stopped before the listener is called, so that IsChangePending no longer counts this move as
    // waiting.
    stopTimer();
    if (m_pSlider != nullptr)
        m_fGain = (float) m_pSlider->getValue();
    // The listener may end up deleting this control (a rebuild of its panel).
    juce::Component::SafePointer<CChannelCtrl> pSelf (this);
    m_pListener->ChannelCtrlGainChange (this, m_fGain);
    if (pSelf != nullptr)
        m_LastChange = juce::Time (0);
}

void CChannelCtrl::UpdateLinkedCtrls()
{
    if (m_pSlider == nullptr)
        return;

    const juce::ScopedLock lock (m_csLinkedCtrls);

    // m_fGain is still the gain before the move. The step is then cut so that no linked control
    // leaves the range: from 5 to 8 with a maximum of 10 is a step of 3, but another control at 9
    // leaves 1. That one moves to 10 and this slider goes back to 6.
    float fDelta = (float) m_pSlider->getValue() - m_fGain;

    for (auto* pCtrl : m_apLinkedCtrls)
    {
        if (pCtrl == nullptr || pCtrl == this || ! pCtrl->m_bGainKnown)
            continue;
        if (pCtrl->m_pSlider != nullptr)
            pCtrl->m_fGain = (float) pCtrl->m_pSlider->getValue();
        if (pCtrl->m_fGain + fDelta > m_fMax)
            fDelta = m_fMax - pCtrl->m_fGain;
        else if (pCtrl->m_fGain + fDelta < m_fMin)
            fDelta = m_fMin - pCtrl->m_fGain;
    }

    if (fDelta != 0.0f)
    {
        // Controls may not vanish while we walk: everything runs on the message thread,
        // and SetLinkedGain only moves sliders.
        for (int i = 0; i < m_apLinkedCtrls.size(); ++i)
        {
            auto* pCtrl = m_apLinkedCtrls.getUnchecked (i);
            if (pCtrl != nullptr && pCtrl != this)
                pCtrl->SetLinkedGain (fDelta);
        }
    }

    m_fGain += fDelta;
    m_pSlider->setValue (m_fGain, juce::dontSendNotification);

    // Cleared only after the walk. During it, the other controls' sliderValueChanged must find
    // this one as originator, or they would spread the step again.
    m_pCtrlOriginator = nullptr;
}

void CChannelCtrl::SetLinkedGain (float fDelta)
{
    if (m_pSlider == nullptr || fDelta == 0.0f || ! m_bGainKnown)
        return;

    m_fGain = (float) m_pSlider->getValue();
    // Notifies at once, so that this control starts its own timer and reports the new gain to its
    // own listener.
    m_pSlider->setValue (m_fGain + fDelta, juce::sendNotificationSync);
}
