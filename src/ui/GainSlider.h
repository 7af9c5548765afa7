// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// Reads a gain typed into a value box: a number (an optional "dB" may follow)
// between fMin and fMax. False for anything else; fValue is then left alone.
bool ParseGainText (juce::String const& strText, double fMin, double fMax, double& fValue);

// The gain slider of a microphone input: nothing a person does by accident may
// change the gain by more than a step. A click on the track leaves the gain as it
// is, a drag moves it by the distance dragged (not to where the mouse is), a wheel
// notch moves it one step, and typed text that is not a gain in the range is
// thrown away: for a moment the value box keeps that text and a tip under it says
// the range ("0 to 50 dB"), then the gain comes back.
class CGainSlider : public juce::Slider,
                    private juce::Timer
{
public:
    explicit CGainSlider (juce::String const& strName);

    void mouseDown (juce::MouseEvent const& e) override;
    void mouseWheelMove (juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel) override;
    // Under the show lock the mouse moves nothing (a drag begun before it goes on).
    void mouseDrag (juce::MouseEvent const& e) override;
    void mouseUp (juce::MouseEvent const& e) override;
    void mouseDoubleClick (juce::MouseEvent const& e) override;
    double getValueFromText (juce::String const& strText) override;
    juce::String getTextFromValue (double fValue) override;
    // While the box's gain is not known the value box stays empty: a number there
    // would be a value the box may not hold.
    void SetValueUnknown (bool bUnknown);
    bool IsValueUnknown() const { return m_bUnknown; }
    // "0 to 50 dB": what the value box takes.
    juce::String GetRangeText() const;
    // True for a moment after refused text.
    bool IsShowingRange() const { return m_bShowRange; }
    // The tip's text while it is on the screen (only a slider on the screen shows one).
    juce::String GetShownTip() const;

    static constexpr int RANGESHOWNMS = 2000;

protected:
    void valueChanged() override;

private:
    void timerCallback() override;
    void ShowRange (bool bShow);

    bool m_bRefusedPress = false;   // the press came under the show lock: its drag moves nothing
    float m_fWheel = 0.0f;   // smooth-scroll movement not yet worth a step
    bool m_bUnknown = false;
    bool m_bShowRange = false;
    juce::String m_strRefused;                        // shown in the value box meanwhile
    std::unique_ptr<juce::Component> m_pRangeTip;     // a tooltip's look, without its mouse rules

    JUCE_DECLARE_NON_COPYABLE (CGainSlider)
};
