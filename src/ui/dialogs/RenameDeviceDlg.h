// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// A small modal window that only collects a new box name.
class CRenameDevice : public juce::DialogWindow,
                      public juce::Button::Listener,
                      public juce::TextEditor::Listener
{
public:
    explicit CRenameDevice (juce::Component* centreAround);
    ~CRenameDevice() override;

    bool DoModal();

    void visibilityChanged() override;
    void focusGained (juce::Component::FocusChangeType cause) override;
    void closeButtonPressed() override;
    bool escapeKeyPressed() override;
    void buttonClicked (juce::Button* pButton) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

    void OnOk();

    juce::TextEditor* GetNameField() const { return m_pEditName; }
    // Why the last OK did not take the name ("The name contains a double quote."), or empty.
    juce::String GetReason() const;

    static juce::String const BTNOK;
    static juce::String const BTNCANCEL;
    static juce::String const EDITNAME;
    static juce::String const LBLREASON;

    juce::String m_strNewName;

private:
    void Init();
    void ShowReason (juce::String const& strWhy);

    juce::Component* m_pCentreComponent = nullptr;
    juce::TextEditor* m_pEditName = nullptr;
    juce::Label* m_pReason = nullptr;
    bool m_bDone = false;
    bool m_bResult = false;

    JUCE_DECLARE_NON_COPYABLE (CRenameDevice)
};
