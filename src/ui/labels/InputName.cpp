// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/labels/InputName.h"

juce::String const inputname::ELLIPSIS (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

juce::String inputname::Fitted (juce::String const& strText, juce::Font const& font, int nWidth)
{
    // Text layout rounds glyph positions: half a pixel spare keeps the drawer from fitting it again.
    const float fRoom = (float) nWidth - 0.5f;
    if (font.getStringWidthFloat (strText) <= fRoom)
        return strText;
    for (int nChars = strText.length() - 1; nChars > 0; --nChars)
    {
        const juce::String strCut = strText.substring (0, nChars).trimEnd() + ELLIPSIS;
        if (font.getStringWidthFloat (strCut) <= fRoom)
            return strCut;
    }
    return ELLIPSIS;
}

CInputNameLabel::CInputNameLabel (juce::String const& strFallback)
    : juce::Label (strFallback, strFallback),
      m_strFallback (strFallback)
{
    // Never narrower: what does not fit is cut (Show).
    setMinimumHorizontalScale (1.0f);
}

void CInputNameLabel::SetEditFunction (EDITED fnEdited)
{
    m_fnEdited = std::move (fnEdited);
    setEditable (false, m_fnEdited != nullptr, false);
}

void CInputNameLabel::SetLabel (juce::String const& strLabel)
{
    if (strLabel == m_strLabel)
        return;
    m_strLabel = strLabel;
    Show();
}

void CInputNameLabel::Edit (juce::Component* pReturnTo)
{
    if (m_fnEdited == nullptr)
        return;
    m_pReturnTo = pReturnTo;
    showEditor();
}

void CInputNameLabel::resized()
{
    juce::Label::resized();
    Show();
}

namespace
{
class CInputNameHandler : public juce::AccessibilityHandler
{
public:
    explicit CInputNameHandler (CInputNameLabel& label)
        : juce::AccessibilityHandler (label, juce::AccessibilityRole::label),
          m_Label (label)
    {
    }
    juce::String getTitle() const override { return m_Label.GetLabel().isNotEmpty() ? m_Label.GetLabel() : m_Label.getName(); }

private:
    CInputNameLabel& m_Label;
};
}

std::unique_ptr<juce::AccessibilityHandler> CInputNameLabel::createAccessibilityHandler()
{
    return std::make_unique<CInputNameHandler> (*this);
}

void CInputNameLabel::Show()
{
    if (isBeingEdited())
        return;
    const juce::String strWhole = m_strLabel.isEmpty() ? m_strFallback : m_strLabel;
    const int nRoom = getWidth() - getBorderSize().getLeftAndRight();
    setText (nRoom > 0 ? inputname::Fitted (strWhole, getFont(), nRoom) : strWhole, juce::dontSendNotification);
    setTooltip (m_strLabel);
}

void CInputNameLabel::editorShown (juce::TextEditor* pEditor)
{
    juce::Label::editorShown (pEditor);
    // The label itself, not what the panel has room for; nothing while there is none.
    pEditor->setText (m_strLabel, false);
    pEditor->selectAll();
}

void CInputNameLabel::editorAboutToBeHidden (juce::TextEditor* pEditor)
{
    juce::Label::editorAboutToBeHidden (pEditor);
    // A label that came from elsewhere while the editor was open, or the one an Escape
    // keeps. Not now: on Return the framework takes the typed text only after this.
    juce::Component::SafePointer<CInputNameLabel> pSelf (this);
    juce::MessageManager::callAsync ([pSelf]
    {
        if (auto* pLabel = pSelf.getComponent())
            pLabel->Show();
    });
    // After the editor has gone: the keys go back to the control F2 came from.
    if (m_pReturnTo != nullptr)
    {
        juce::Component::SafePointer<juce::Component> pReturnTo (m_pReturnTo);
        m_pReturnTo = nullptr;
        juce::MessageManager::callAsync ([pReturnTo]
        {
            if (auto* pControl = pReturnTo.getComponent())
                if (pControl->isShowing())
                    pControl->grabKeyboardFocus();
        });
    }
}

void CInputNameLabel::textWasEdited()
{
    const juce::String strTyped = getText();
    // What is shown is what is kept: the edit function shows a label it keeps.
    Show();
    if (m_fnEdited != nullptr)
        m_fnEdited (strTyped);
}
