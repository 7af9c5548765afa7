// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Tooltips.h"

CTooltips::CTooltips (juce::Component& owner, int nDelayMs)
    : m_Owner (owner), m_nDelayMs (nDelayMs)
{
    m_Owner.addMouseListener (this, true);
}

CTooltips::~CTooltips()
{
    m_Owner.removeMouseListener (this);
}

void CTooltips::mouseEnter (juce::MouseEvent const& e)
{
    mouseMove (e);
}

void CTooltips::mouseMove (juce::MouseEvent const& e)
{
    // A shown tip stays while the mouse moves over its own control.
    if (m_pWindow != nullptr && e.eventComponent == m_pUnder.getComponent())
        return;
    Hide();
    m_pUnder = e.eventComponent;
    m_ptMouse = e.getScreenPosition();
    startTimer (m_nDelayMs);
}

void CTooltips::mouseExit (juce::MouseEvent const& e)
{
    if (e.eventComponent == m_pUnder.getComponent())
    {
        Hide();
        m_pUnder = nullptr;
    }
}

void CTooltips::mouseDown (juce::MouseEvent const&)
{
    Hide();
    m_pUnder = nullptr;
}

void CTooltips::mouseWheelMove (juce::MouseEvent const&, juce::MouseWheelDetails const&)
{
    Hide();
    m_pUnder = nullptr;
}

void CTooltips::timerCallback()
{
    stopTimer();
    auto* pComponent = m_pUnder.getComponent();
    // As the framework's tooltips: none while a button is held or another program is active.
    if (pComponent == nullptr || ! pComponent->isShowing() || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        || ! juce::Process::isForegroundProcess())
        return;

    // The control itself, or the nearest of its parents that has a tip.
    juce::String strTip;
    for (auto* p = pComponent; p != nullptr && p != m_Owner.getParentComponent() && strTip.isEmpty(); p = p->getParentComponent())
        if (auto* pClient = dynamic_cast<juce::TooltipClient*> (p))
            strTip = pClient->getTooltip();
    if (strTip.isEmpty())
        return;

    // No delay of its own: it shows the tip now, and follows the mouse while it lives.
    m_pWindow = std::make_unique<juce::TooltipWindow> (nullptr, 0);
    m_pWindow->displayTip (m_ptMouse, strTip);
    m_strTip = strTip;
}

void CTooltips::Hide()
{
    stopTimer();
    m_pWindow.reset();
}
