// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "ui/GainSlider.h"

// The keyboard and assistive-technology side of a channel's two controls. The
// mouse behaviour stays the framework's; what the box gets is decided by the
// channel control and its panel, exactly as for a mouse change.

// While a control holds the keys, a click in the window on anything that takes no focus
// (a box's name, the space between panels) takes them from it: the window keeps them,
// and no key acts on a control the user did not touch last. The window's own frame and
// menu bar are left out (moving the window is no touch on a panel).
class CKeysLeaveOnClickElsewhere : private juce::MouseListener
{
public:
    explicit CKeysLeaveOnClickElsewhere (juce::Component& control) : m_Control (control) {}
    ~CKeysLeaveOnClickElsewhere() override { Stop(); }

    // From the control's focusGained and focusLost.
    void Start();
    void Stop();

private:
    void mouseDown (juce::MouseEvent const& e) override;

    juce::Component& m_Control;
    juce::Component::SafePointer<juce::Component> m_pWindow;

    JUCE_DECLARE_NON_COPYABLE (CKeysLeaveOnClickElsewhere)
};

// The gain slider (its mouse and typed-text rules are CGainSlider's). Up/Right and Down/Left move one step, Page Up/Down five,
// Home/End go to the lowest/highest step; a digit opens the value box with that
// digit typed. Exposed as a slider over the steps whose value reads in dB.
class CAccessibleGainSlider : public CGainSlider,
                              private juce::Label::Listener
{
public:
    explicit CAccessibleGainSlider (juce::String const& strName);
    ~CAccessibleGainSlider() override;

    bool keyPressed (juce::KeyPress const& key) override;
    void mouseDown (juce::MouseEvent const& e) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void lookAndFeelChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The step's gain as the box has it ("19.98 dB": the value box has room for the
    // whole number only), or why there is none.
    juce::String getTooltip() override;

    // "Box A, input 1 gain", from the panel and channel the slider sits in; with the
    // input's label "Box A, input 1, Kick In, gain".
    juce::String GetAccessibleTitle() const;
    // The gain of a step as the box has it, e.g. "20.99 dB"; the bare step
    // number when the slider is not in a panel with a box.
    juce::String GetStepText (int nStep) const;

    static constexpr int PAGESTEPS = 5;
    static juce::String const GAINNOTREPORTED;

private:
    bool KeyPressed (juce::KeyPress const& key);
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;

    juce::Label* GetValueBox() const;

    // The value box was opened by a typed digit: its end gives the focus back here.
    bool m_bKeyEdit = false;
    CKeysLeaveOnClickElsewhere m_ClickElsewhere { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAccessibleGainSlider)
};

// The "48V" toggle: Space switches it (as a click does); Return never does,
// so phantom power cannot switch from a key aimed at something else.
class CPhantomToggle : public juce::ToggleButton
{
public:
    explicit CPhantomToggle (juce::String const& strName);
    ~CPhantomToggle() override;

    bool keyPressed (juce::KeyPress const& key) override;
    // Under the show lock a click switches nothing; a right click opens the context
    // menu with the input's "48V Locked Off".
    void mouseDown (juce::MouseEvent const& e) override;
    void mouseUp (juce::MouseEvent const& e) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // "Box A, input 1 48V"; with the input's label "Box A, input 1, Kick In, 48V".
    juce::String GetAccessibleTitle() const;
    void ShowContextMenu();

    static juce::String const PHANTOMNOTREPORTED;
    static juce::String const LOCKEDOFFITEM;

private:
    bool m_bRefusedPress = false;
    CKeysLeaveOnClickElsewhere m_ClickElsewhere { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPhantomToggle)
};

// Scrolls the enclosing viewport so that the panel holding pComponent is in view.
void ScrollPanelIntoView (juce::Component* pComponent);
