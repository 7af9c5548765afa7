// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GainSlider.h"
#include "ui/road/ChangeRoad.h"
#include "ui/Tooltips.h"

namespace
{
// What one notch of a wheel delivers on X11 (and roughly elsewhere).
constexpr float WHEELNOTCH = 50.0f / 256.0f;

// A tip drawn like a tooltip under the value box. The framework's tooltip window
// would hide it as soon as the mouse is not over the window, as when the value was
// typed from the keyboard. While it is up it is the only tip.
class CRangeTip : public juce::Component
{
public:
    CRangeTip (juce::String const& strTip, juce::Point<int> ptScreen) : m_strTip (strTip)
    {
        CTooltips::OtherTipShown (true);
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
        const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (ptScreen)->userArea;
        setBounds (getLookAndFeel().getTooltipBounds (strTip, ptScreen, area));
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses
                      | juce::ComponentPeer::windowIgnoresMouseClicks);
        setVisible (true);
    }

    ~CRangeTip() override { CTooltips::OtherTipShown (false); }

    void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, m_strTip, getWidth(), getHeight()); }

private:
    juce::String const m_strTip;
};
}

bool ParseGainText (juce::String const& strText, double fMin, double fMax, double& fValue)
{
    juce::String strNumber = strText.trim();
    if (strNumber.endsWithIgnoreCase ("dB"))
        strNumber = strNumber.dropLastCharacters (2).trimEnd();

    // Plain decimal digits with at most one point: no sign tricks, no hex, no exponent.
    if (strNumber.isEmpty() || ! strNumber.containsOnly ("0123456789.")
        || strNumber.indexOfChar ('.') != strNumber.lastIndexOfChar ('.')
        || ! strNumber.containsAnyOf ("0123456789"))
        return false;

    const double f = strNumber.getDoubleValue();
    if (f < fMin || f > fMax)
        return false;
    fValue = f;
    return true;
}

CGainSlider::CGainSlider (juce::String const& strName)
    : juce::Slider (strName)
{
    // Relative dragging: the grab point does not matter, and a click without movement changes nothing.
    setSliderSnapsToMousePosition (false);
    // No modifier key may switch to another drag mode behind the user's back.
    setVelocityModeParameters (1.0, 1, 0.0, false);
    setScrollWheelEnabled (true);
}

void CGainSlider::mouseDown (juce::MouseEvent const& e)
{
    m_bRefusedPress = CChangeRoad::AreControlsLocked();
    if (m_bRefusedPress)
        return;
    // One pixel of drag is one pixel of thumb travel, whatever the layout is now.
    const int nTrack = (int) std::abs (getPositionOfValue (getMaximum()) - getPositionOfValue (getMinimum()));
    if (nTrack > 0)
        setMouseDragSensitivity (nTrack);
    juce::Slider::mouseDown (e);
}

void CGainSlider::mouseWheelMove (juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel)
{
    if (! isEnabled() || e.mods.isAnyMouseButtonDown() || CChangeRoad::AreControlsLocked())
        return;

    float fDelta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        fDelta = -fDelta;

    int nSteps = 0;
    if (wheel.isSmooth)
    {
        m_fWheel += fDelta;
        nSteps = (int) (m_fWheel / WHEELNOTCH);
        m_fWheel -= (float) nSteps * WHEELNOTCH;
    }
    else if (fDelta != 0.0f)
    {
        nSteps = fDelta > 0.0f ? 1 : -1;
    }
    if (nSteps == 0)
        return;

    const double fInterval = getInterval() > 0.0 ? getInterval() : 1.0;
    const double fNew = juce::jlimit (getMinimum(), getMaximum(), getValue() + nSteps * fInterval);
    if (fNew != getValue())
    {
        const ScopedDragNotification drag (*this);
        setValue (fNew, juce::sendNotificationSync);
    }
}

void CGainSlider::mouseDrag (juce::MouseEvent const& e)
{
    if (! m_bRefusedPress)
        juce::Slider::mouseDrag (e);
}

void CGainSlider::mouseUp (juce::MouseEvent const& e)
{
    if (m_bRefusedPress)
        m_bRefusedPress = false;
    else
        juce::Slider::mouseUp (e);
}

void CGainSlider::mouseDoubleClick (juce::MouseEvent const& e)
{
    if (! CChangeRoad::AreControlsLocked())
        juce::Slider::mouseDoubleClick (e);
}

double CGainSlider::getValueFromText (juce::String const& strText)
{
    // Unchanged value: the framework then sends nothing and puts the old text back,
    // here the range for a moment, so that the refusal says why.
    double fValue = getValue();
    if (! ParseGainText (strText, getMinimum(), getMaximum(), fValue))
    {
        m_strRefused = strText;
        m_bShowRange = true;
        startTimer (RANGESHOWNMS);
        // The value box has room for a whole number only: the range goes under it.
        m_pRangeTip.reset();
        juce::Label* pBox = nullptr;
        for (auto* pChild : getChildren())
            if (auto* pLabel = dynamic_cast<juce::Label*> (pChild))
                pBox = pLabel;
        if (pBox != nullptr && pBox->isShowing() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            m_pRangeTip = std::make_unique<CRangeTip> (GetRangeText(), pBox->localPointToGlobal (juce::Point<int> (0, pBox->getHeight())));
        juce::AccessibilityHandler::postAnnouncement (GetRangeText(), juce::AccessibilityHandler::AnnouncementPriority::high);
    }
    return fValue;
}

juce::String CGainSlider::GetShownTip() const
{
    return m_pRangeTip != nullptr && m_pRangeTip->isVisible() ? GetRangeText() : juce::String();
}

juce::String CGainSlider::GetRangeText() const
{
    return juce::String (juce::roundToInt (getMinimum())) + " to " + juce::String (juce::roundToInt (getMaximum())) + " dB";
}

void CGainSlider::ShowRange (bool bShow)
{
    stopTimer();
    if (! bShow)
        m_pRangeTip.reset();
    if (m_bShowRange == bShow)
        return;
    m_bShowRange = bShow;
    // Setting the box's text would close an editor the user has opened on it again
    // (and throw away what is typed there); its end puts the text right anyway.
    for (auto* pChild : getChildren())
        if (auto* pBox = dynamic_cast<juce::Label*> (pChild))
            if (pBox->isBeingEdited())
                return;
    updateText();
}

void CGainSlider::timerCallback()
{
    ShowRange (false);
}

// A new gain is news the range must not hide.
void CGainSlider::valueChanged()
{
    juce::Slider::valueChanged();
    ShowRange (false);
}

void CGainSlider::SetValueUnknown (bool bUnknown)
{
    if (m_bUnknown == bUnknown)
        return;
    m_bUnknown = bUnknown;
    updateText();
    repaint();
}

juce::String CGainSlider::getTextFromValue (double fValue)
{
    if (m_bUnknown)
        return {};
    if (m_bShowRange)
        return m_strRefused;
    return juce::String (juce::roundToInt (fValue)) + " dB";
}
