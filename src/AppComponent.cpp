// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppComponent.h"
#include "AppWindow.h"
#include "IODevices.h"
#include "const.h"

// Keeps the attached devices and the strip that shows them in step by polling. The first time the
// component becomes visible it scans explicitly, and each scan then arms a timer for the next. A
// scan compares a fresh enumeration with the devices held, and only a difference replaces them,
// rebuilds the strip and lays it out again through resized(). Scanning and layout share one lock,
// which has to be re-entrant because a scan that finds a change calls resized() while holding it.
juce::String const CAppComponent::VIEWPORT ("Viewport");

namespace
{
constexpr int SCANINTERVAL = 500;
constexpr int WARNINGDELAY = 500;
constexpr int CONTENTWIDTH = 140;
constexpr int CONTENTHEIGHT = 250;
constexpr int SCROLLBARTHICKNESS = 11;
constexpr int PANELWIDTH = 120;
constexpr int PANELHEIGHT = 220;
constexpr int PANELPITCH = 140;
constexpr int PANELX = 10;
constexpr int STRIPHEIGHT = 220;

// Lower-cased, sorted serial numbers; a device whose number cannot be read is left out.
juce::StringArray SerialSet (juce::OwnedArray<IIODevice> const& devices)
{
    juce::StringArray serials;
    for (auto* pDevice : devices)
    {
        juce::String strSerial;
        if (pDevice != nullptr && pDevice->GetSerial (strSerial))
            serials.add (strSerial.toLowerCase());
        else
            jassertfalse;
    }
    serials.sort (true);
    return serials;
}
}

CAppComponent::CAppComponent()
    : m_pViewport (nullptr),
      m_pDeviceCtrls (nullptr),
      m_nWidth (0),
      m_nHeight (0),
      m_bAlwaysOnTop (false),
      m_bHighContrast (false)
{
    Init();
}

CAppComponent::~CAppComponent()
{
    stopTimer (TIMERSCAN);
    stopTimer (TIMERUNIQUENAMES);
    stopTimer (TIMERNODEVICES);

    // Deleting a component does not delete its children, so they go before the strip. The viewport
    // owns the strip and deletes it when its viewed component is replaced.
    if (m_pDeviceCtrls != nullptr)
        m_pDeviceCtrls->deleteAllChildren();
    if (m_pViewport != nullptr)
        m_pViewport->setViewedComponent (nullptr, true);
    m_pDeviceCtrls = nullptr;
    deleteAllChildren();
    m_pViewport = nullptr;

    CIODevices::Release();
}

void CAppComponent::Init()
{
    // This already calls resized(), with both pointers still null, so the constructor must null
    // them first and resized() must test them.
    setSize (CONTENTWIDTH, CONTENTHEIGHT);

    m_pViewport = new juce::Viewport (VIEWPORT);
    m_pViewport->setBounds (0, 0, CONTENTWIDTH, CONTENTHEIGHT);
    m_pViewport->setScrollBarThickness (SCROLLBARTHICKNESS);
    m_pViewport->setScrollBarsShown (true, false);
    addAndMakeVisible (m_pViewport);
}

void CAppComponent::visibilityChanged()
{
    // A running scan timer means scanning has begun, so showing the component again does not start
    // another explicit scan.
    if (isVisible() && ! isTimerRunning (TIMERSCAN))
        ScanForDevices (true);
}

void CAppComponent::timerCallback (int nId)
{
    switch (nId)
    {
        case TIMERSCAN:
            ScanForDevices (false);
            break;
        case TIMERNODEVICES:
            // Timers repeat until stopped; stopping first keeps the warning from being raised
            // again while its box is open.
            stopTimer (TIMERNODEVICES);
            PopNoDevicesWarning();
            break;
        default:
            break;
    }
}

void CAppComponent::buttonClicked (juce::Button*)
{
}

void CAppComponent::ScanForDevices (bool bExplicit)
{
    const juce::ScopedLock lock (m_csLock);
    // Stopped here and restarted at the end, so the 500 ms count from the end of one scan to the
    // start of the next, however long enumeration takes.
    stopTimer (TIMERSCAN);

    juce::OwnedArray<IIODevice> fresh;
    CIODevices::EnumerateDevices (fresh);

    bool bChanged = fresh.size() != m_Devices.size();
    if (! bChanged)
        bChanged = SerialSet (fresh) != SerialSet (m_Devices);

    if (bChanged)
    {
        // Old devices first, then their panels: a panel never touches its device on the way out.
        m_Devices.clear (true);
        m_Devices.swapWith (fresh);
        SetupDeviceCtrls();
    }

    if (bChanged || bExplicit)
    {
        // Timed scans pass false, so an empty list does not bring the warning up every half
        // second.
        if (bExplicit && m_Devices.isEmpty())
            startTimer (TIMERNODEVICES, WARNINGDELAY);
    }

    startTimer (TIMERSCAN, SCANINTERVAL);
    // The fresh list deletes whatever devices it still holds.
}

void CAppComponent::SetupDeviceCtrls()
{
    if (m_pViewport == nullptr)
        return;

    if (m_pDeviceCtrls != nullptr)
        m_pDeviceCtrls->deleteAllChildren();

    // Deletes the old strip, leaving m_pDeviceCtrls dangling until the next line replaces it.
    m_pViewport->setViewedComponent (nullptr, true);
    m_pDeviceCtrls = new juce::Component();

    m_pViewport->setViewedComponent (m_pDeviceCtrls, true);
    resized();
}

void CAppComponent::resized()
{
    const juce::ScopedLock lock (m_csLock);

    if (auto* pWindow = dynamic_cast<CAppWindow*> (getTopLevelComponent()))
    {
        m_bAlwaysOnTop = pWindow->getBoolValue (CAppWindow::ALWAYSONTOP, false);
        m_bHighContrast = pWindow->getBoolValue (CAppWindow::HIGHCONTRAST, false);
    }

    m_nWidth = CONTENTWIDTH;
    m_nHeight = CONTENTHEIGHT;

    if (m_pViewport == nullptr || m_pDeviceCtrls == nullptr)
        return;

    m_pViewport->setSize (getWidth(), getHeight());

    const int nPanels = m_pDeviceCtrls->getNumChildComponents();
    if (nPanels == 0)
        return;

    // Each panel has 10 pixels on either side: 10 + 120 + 10 = 140. Three panels sit at x = 10,
    // 150 and 290 in a strip 420 wide.
    m_nWidth = nPanels * PANELPITCH;
    for (int i = 0; i < nPanels; ++i)
        m_pDeviceCtrls->getChildComponent (i)->setBounds (PANELX + PANELPITCH * i, 0, PANELWIDTH, PANELHEIGHT);

    const int nStripWidth = PANELPITCH * nPanels;
    m_pDeviceCtrls->setBounds (0, 0, nStripWidth, STRIPHEIGHT);
    m_pViewport->setSize (nStripWidth, STRIPHEIGHT);

    // The window follows the strip's width and keeps its height. If this leads back into
    // resized(), the same panel count gives the same width, so the resizing settles.
    if (auto* pWindow = dynamic_cast<CAppWindow*> (getTopLevelComponent()))
        pWindow->setSize (nStripWidth, pWindow->getHeight());
}

void CAppComponent::PopNoDevicesWarning()
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, APPNAME,
                                       "No devices were found. Please connect a device.", "OK", this);
}
