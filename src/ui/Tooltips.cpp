// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Tooltips.h"
#include "ui/ChannelCtrl.h"
#include "ui/DeviceComponent.h"
#include <algorithm>

std::vector<CTooltips*> CTooltips::s_apAll;
int CTooltips::s_nOtherTips = 0;

namespace
{
// Between a tip and the panels it keeps off.
constexpr int TIPGAP = 4;
}

CTooltips::CTooltips (juce::Component& owner, int nDelayMs)
    : m_Owner (owner), m_nDelayMs (nDelayMs)
{
    m_Owner.addMouseListener (this, true);
    s_apAll.push_back (this);
}

CTooltips::~CTooltips()
{
    s_apAll.erase (std::remove (s_apAll.begin(), s_apAll.end(), this), s_apAll.end());
    m_Owner.removeMouseListener (this);
}

void CTooltips::OtherTipShown (bool bShown)
{
    s_nOtherTips = juce::jmax (0, s_nOtherTips + (bShown ? 1 : -1));
    if (bShown)
        for (auto* pTips : s_apAll)
            pTips->Hide();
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
    if (m_pWindow != nullptr)
        Refresh();
    else
        Show();
}

juce::String CTooltips::FindTip() const
{
    juce::String strTip;
    for (auto* p = m_pUnder.getComponent(); p != nullptr && p != m_Owner.getParentComponent() && strTip.isEmpty(); p = p->getParentComponent())
        if (auto* pClient = dynamic_cast<juce::TooltipClient*> (p))
            strTip = pClient->getTooltip();
    return strTip;
}

void CTooltips::Show()
{
    stopTimer();
    auto* pComponent = m_pUnder.getComponent();
    // As the framework's tooltips: none while a button is held or another program is active.
    if (pComponent == nullptr || s_nOtherTips > 0 || ! pComponent->isShowing()
        || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || ! juce::Process::isForegroundProcess())
        return;

    const juce::String strTip = FindTip();
    if (strTip.isEmpty())
        return;

    // No delay of its own: it shows the tip now.
    m_pWindow = std::make_unique<juce::TooltipWindow> (nullptr, 0);
    m_pWindow->displayTip (m_ptMouse, strTip);
    m_strTip = strTip;
    Place();
    startTimer (REFRESHMS);
}

// The text follows what it tells (a gain moved by a key, a linked slider or another
// program); a control that has nothing to say any more takes its tip with it.
void CTooltips::Refresh()
{
    auto* pComponent = m_pUnder.getComponent();
    const juce::String strTip = pComponent != nullptr && pComponent->isShowing() ? FindTip() : juce::String();
    if (strTip.isEmpty() || s_nOtherTips > 0)
    {
        Hide();
        return;
    }
    if (strTip != m_strTip)
    {
        m_pWindow->displayTip (m_ptMouse, strTip);
        m_strTip = strTip;
        Place();
    }
}

// Below the panel the control belongs to, centred on its channel: under every channel
// of the strip, as the panels stand in one row. Above the panel where the screen ends
// first. Outside a panel the framework's place by the mouse stays.
void CTooltips::Place()
{
    auto* pComponent = m_pUnder.getComponent();
    if (m_pWindow == nullptr || pComponent == nullptr)
        return;
    auto* pPanel = dynamic_cast<CDeviceComponent*> (pComponent);
    if (pPanel == nullptr)
        pPanel = pComponent->findParentComponentOfClass<CDeviceComponent>();
    if (pPanel == nullptr)
        return;
    juce::Component* pColumn = dynamic_cast<CChannelCtrl*> (pComponent);
    if (pColumn == nullptr)
        pColumn = pComponent->findParentComponentOfClass<CChannelCtrl>();
    if (pColumn == nullptr)
        pColumn = pPanel;

    const auto panel = pPanel->getScreenBounds();
    const auto* pDisplay = juce::Desktop::getInstance().getDisplays().getDisplayForRect (panel);
    if (pDisplay == nullptr)
        return;
    const auto area = pDisplay->userArea;
    auto tip = m_pWindow->getBounds();
    tip.setCentre (pColumn->getScreenBounds().getCentreX(), tip.getCentreY());
    tip.setY (panel.getBottom() + TIPGAP);
    if (tip.getBottom() > area.getBottom())
        tip.setY (panel.getY() - TIPGAP - tip.getHeight());
    m_pWindow->setBounds (tip.constrainedWithin (area));
}

void CTooltips::Hide()
{
    stopTimer();
    m_pWindow.reset();
}
