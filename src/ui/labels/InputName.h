// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <functional>

namespace inputname
{
// strText whole when it fits nWidth pixels in font, else cut after a character and ended
// with ELLIPSIS so that it fits. The font is never made smaller or narrower: with 16
// boxes a squeezed label is as unreadable as none.
juce::String Fitted (juce::String const& strText, juce::Font const& font, int nWidth);
extern juce::String const ELLIPSIS;
}

// The name over an input's gain slider: the user's label for it, or "Ch 1" while it has
// none. A label too wide for the panel is cut and shown whole in the tooltip. With an
// edit function, a double-click (or Edit, from F2 on the input's controls) opens it for
// typing: Return keeps, Escape cancels, empty clears.
class CInputNameLabel : public juce::Label
{
public:
    // fnEdited gets the text as typed; it shows what was kept through SetShown.
    using EDITED = std::function<void (juce::String const&)>;

    explicit CInputNameLabel (juce::String const& strFallback);

    void SetEditFunction (EDITED fnEdited);
    void SetLabel (juce::String const& strLabel);
    juce::String const& GetLabel() const { return m_strLabel; }
    // Opens the text for typing; the focus goes back to pReturnTo at the end.
    void Edit (juce::Component* pReturnTo);

    void resized() override;
    // Read as text, whole: the framework would offer an editable label as a text field,
    // beside the controls that already carry the label in their names (F2 edits it).
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void editorShown (juce::TextEditor* pEditor) override;
    void editorAboutToBeHidden (juce::TextEditor* pEditor) override;
    void textWasEdited() override;

private:
    void Show();

    juce::String const m_strFallback;
    juce::String m_strLabel;
    EDITED m_fnEdited;
    juce::Component::SafePointer<juce::Component> m_pReturnTo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CInputNameLabel)
};
