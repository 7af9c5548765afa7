// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "ui/labels/InputName.h"

class CChannelCtrl;

class IChannelCtrlListener
{
public:
    virtual void ChannelCtrlGainChange (CChannelCtrl* pCtrl, float fGain) = 0;
    virtual void ChannelCtrlPhantomChange (CChannelCtrl* pCtrl, bool bOn) = 0;
    // The user typed a label for the input (empty: none); what is kept comes back by SetLabel.
    virtual void ChannelCtrlLabelEdited (CChannelCtrl* pCtrl, juce::String const& strLabel) { juce::ignoreUnused (pCtrl, strLabel); }
};

// One input: gain slider, its name, and the "48V" toggle. Slider changes are
// reported at most every ~200 ms; with linking on, every control in the process
// moves by the same number of steps.
class CChannelCtrl : public juce::Component,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::Timer
{
public:
    CChannelCtrl (juce::String const& strName, int nChannel, float fMin, float fMax, IChannelCtrlListener* pListener);
    ~CChannelCtrl() override;

    void resized() override;
    void buttonClicked (juce::Button* pButton) override;
    void sliderValueChanged (juce::Slider* pSlider) override;
    void timerCallback() override;

    void Init();

    // Setting a value makes it known. A value the box would not tell is shown as
    // nothing and cannot be changed (nor moved by linked gains) until it is known:
    // a step from a guessed value would send the box a gain nobody chose.
    void SetGain (float fGain);
    void SetGainUnknown();
    bool IsGainKnown() const { return m_bGainKnown; }
    float GetGain();
    void SetPhantom (bool bOn);
    void SetPhantomUnknown();
    bool IsPhantomKnown() const { return m_bPhantomKnown; }
    bool GetPhantom();
    // "48V locked off" for this input: the toggle says so.
    void SetPhantomLockedOff (bool bLockedOff);
    bool IsPhantomLockedOff() const { return m_bPhantomLockedOff; }
    int GetChannel() const { return m_nChannel; }
    // The user's label for the input, shown instead of the name ("Ch 1"); empty: none.
    void SetLabel (juce::String const& strLabel);
    juce::String const& GetLabel() const { return m_strLabel; }
    // Whether the user may type a label (double-click on the name, F2 on a control).
    void SetLabelEditable (bool bEditable);
    // Opens the name for typing; the focus comes back to pReturnTo.
    void EditLabel (juce::Component* pReturnTo);
    CInputNameLabel* GetNameLabel() const { return m_pNameLabel; }
    // The user is moving the slider, or a move of it has not reached the box yet.
    bool IsChangePending() const { return isTimerRunning() || (m_pSlider != nullptr && m_pSlider->isMouseButtonDown (true)); }
    juce::Slider* GetSlider() const { return m_pSlider; }
    juce::ToggleButton* GetPhantomToggle() const { return m_pPhantom; }

    static void SetLinkedCtrls (bool bLinked);
    static bool GetLinkedCtrls();

    static juce::String const SPNGAIN;
    static juce::String const CHKPHANTOM;

private:
    void AddSelfToLinkedCtrls();
    void RemoveSelfFromLinkedCtrls();
    void UpdateLinkedCtrls();
    void SetLinkedGain (float fDelta);
    void ShowKnown();

    juce::String m_strName;
    int m_nChannel;
    float m_fMin;
    float m_fMax;
    float m_fGain;
    juce::Time m_LastChange;
    bool m_bPhantom;
    bool m_bGainKnown = true;
    bool m_bPhantomKnown = true;
    bool m_bPhantomLockedOff = false;
    juce::Slider* m_pSlider;
    juce::ToggleButton* m_pPhantom;
    CInputNameLabel* m_pNameLabel = nullptr;
    juce::String m_strLabel;
    bool m_bLabelEditable = false;
    IChannelCtrlListener* m_pListener;

    static juce::Array<CChannelCtrl*> m_apLinkedCtrls;
    static juce::CriticalSection m_csLinkedCtrls;
    static bool m_bLinkedCtrls;
    static CChannelCtrl* m_pCtrlOriginator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CChannelCtrl)
};
