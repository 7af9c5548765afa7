// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/DialogKeys.h"

juce::String const CDialogKeys::DEFAULTBUTTON ("OK");

namespace
{
juce::Button* FindDefaultButton (juce::Component* pParent)
{
    for (auto* pChild : pParent->getChildren())
    {
        if (auto* pButton = dynamic_cast<juce::TextButton*> (pChild))
            if (pButton->getName() == CDialogKeys::DEFAULTBUTTON && pButton->isShowing() && pButton->isEnabled())
                return pButton;
        if (auto* pButton = FindDefaultButton (pChild))
            return pButton;
    }
    return nullptr;
}
}

CDialogKeys* CDialogKeys::Get()
{
    static CDialogKeys keys;
    return &keys;
}

namespace
{
juce::Time LastMousePress()
{
    return juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime();
}
}

bool CDialogKeys::KeyboardLeads()
{
    // A press newer than the last look came after the last Tab (a Tab looks too).
    const auto lastPress = LastMousePress();
    if (lastPress != m_LastPressSeen)
    {
        m_LastPressSeen = lastPress;
        m_bKeyboardLeads = false;
    }
    return m_bKeyboardLeads;
}

void CDialogKeys::LetKeyboardLead()
{
    // The focused control is drawn again with its ring; a Tab that found nowhere else to
    // go (a message box's one button) would otherwise leave it without.
    if (! KeyboardLeads())
        if (auto* pFocused = juce::Component::getCurrentlyFocusedComponent())
            pFocused->repaint();
    m_LastPressSeen = LastMousePress();
    m_bKeyboardLeads = true;
}

bool CDialogKeys::keyPressed (juce::KeyPress const& key, juce::Component* pOrigin)
{
    if (pOrigin == nullptr)
        return false;

    auto* pFocused = juce::Component::getCurrentlyFocusedComponent();

    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isCtrlDown() && ! key.getModifiers().isAltDown())
        LetKeyboardLead();
    const bool bInside = pFocused != nullptr && (pFocused == pOrigin || pOrigin->isParentOf (pFocused));

    // Tab while the window itself holds the focus (as when it opens): the framework
    // walks only from a focused child, so start the walk here.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isCtrlDown()
        && ! key.getModifiers().isAltDown() && (pFocused == nullptr || pFocused == pOrigin))
    {
        if (auto traverser = pOrigin->createKeyboardFocusTraverser())
        {
            const auto all = traverser->getAllComponents (pOrigin);
            if (! all.empty())
            {
                (key.getModifiers().isShiftDown() ? all.back() : all.front())->grabKeyboardFocus();
                return true;
            }
        }
        return false;
    }

    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        if (auto* pButton = bInside ? dynamic_cast<juce::Button*> (pFocused) : nullptr)
        {
            if (pButton->isEnabled())
                pButton->triggerClick();
            return true;
        }
        return false;
    }

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // Reaching here, the focused component did not want Return itself.
        if (auto* pButton = FindDefaultButton (pOrigin))
        {
            pButton->triggerClick();
            return true;
        }
    }
    return false;
}
