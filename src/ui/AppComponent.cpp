// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "ui/dialogs/AboutComponent.h"
#include "app/AppCmdMgr.h"
#include "app/AppWindow.h"
#include "ui/ChannelCtrl.h"
#include "device/IODevices.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/ModalDialog.h"
#include "const.h"

juce::String const CAppComponent::VIEWPORT ("Viewport");
juce::String const CAppComponent::MENUOPTIONS ("Options");
juce::String const CAppComponent::MENUHELP ("Help");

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

// A box that left the bus and came back between two scans has the same serial
// number, but its old object's handle is dead for good.
bool AllAttached (juce::OwnedArray<IIODevice> const& devices)
{
    for (auto* pDevice : devices)
        if (pDevice != nullptr && ! pDevice->IsAttached())
            return false;
    return true;
}
}

CAppComponent::CAppComponent()
    : m_pViewport (nullptr),
      m_pDeviceCtrls (nullptr),
      m_IOIPC (false),
      m_nWidth (0),
      m_nHeight (0),
      m_bAlwaysOnTop (false),
      m_bHighContrast (false),
      m_bUniqueNames (true),
      m_bUnopenedDevice (false),
      m_bUniqueNameWarningUp (false),
      m_nOptionsDlgDepth (0)
{
    Init();
}

CAppComponent::~CAppComponent()
{
    m_IOIPC.Disconnect();
    stopTimer (TIMERSCAN);
    stopTimer (TIMERUNIQUENAMES);
    stopTimer (TIMERNODEVICES);

    if (m_pDeviceCtrls != nullptr)
        m_pDeviceCtrls->deleteAllChildren();
    if (m_pViewport != nullptr)
        m_pViewport->setViewedComponent (nullptr, true);
    m_pDeviceCtrls = nullptr;
    deleteAllChildren();
    m_pViewport = nullptr;

    // The devices close their handles before the HID service they came from stops.
    m_Devices.clear (true);
    CIODevices::Release();
}

void CAppComponent::Init()
{
    setSize (CONTENTWIDTH, CONTENTHEIGHT);

    m_pViewport = new juce::Viewport (VIEWPORT);
    m_pViewport->setBounds (0, 0, CONTENTWIDTH, CONTENTHEIGHT);
    m_pViewport->setScrollBarThickness (SCROLLBARTHICKNESS);
    m_pViewport->setScrollBarsShown (true, false);
    addAndMakeVisible (m_pViewport);

    m_IOIPC.AddListener (this);
}

void CAppComponent::visibilityChanged()
{
    if (isVisible() && ! isTimerRunning (TIMERSCAN))
        ScanForDevices (true);
}

void CAppComponent::timerCallback (int nId)
{
    switch (nId)
    {
        case TIMERSCAN:
            if (m_nOptionsDlgDepth > 0)
                stopTimer (TIMERSCAN);
            else
                ScanForDevices (false);
            break;
        case TIMERUNIQUENAMES:
            // Its "Yes" opens the options dialog: not a second one over an open one.
            // The timer stays running and asks again once the dialog is closed.
            if (m_nOptionsDlgDepth > 0)
                break;
            stopTimer (TIMERUNIQUENAMES);
            PopUniqueNameWarning();
            break;
        case TIMERNODEVICES:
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
    stopTimer (TIMERSCAN);

    juce::OwnedArray<IIODevice> fresh;
    CIODevices::EnumerateDevices (fresh);

    bool bChanged = fresh.size() != m_Devices.size();
    if (! bChanged)
        bChanged = SerialSet (fresh) != SerialSet (m_Devices);
    if (! bChanged)
        bChanged = ! AllAttached (m_Devices);

    if (bChanged)
    {
        // Old devices first, then their panels: a panel never touches its device on the way out.
        m_Devices.clear (true);
        m_Devices.swapWith (fresh);
        SetupDeviceCtrls();
    }

    if (bChanged || bExplicit)
    {
        if (CheckForDuplicateDeviceNames())
            startTimer (TIMERUNIQUENAMES, WARNINGDELAY);
        SendAllGains();

        if (bExplicit && m_Devices.isEmpty())
        {
            m_bUnopenedDevice = CIODevices::FoundUnusableDevice();
            startTimer (TIMERNODEVICES, WARNINGDELAY);
        }
    }

    if (m_nOptionsDlgDepth == 0)
        startTimer (TIMERSCAN, SCANINTERVAL);
    // The fresh list deletes whatever devices it still holds.
}

void CAppComponent::SetupDeviceCtrls()
{
    if (m_pViewport == nullptr)
        return;

    if (m_pDeviceCtrls != nullptr)
        m_pDeviceCtrls->deleteAllChildren();

    m_pViewport->setViewedComponent (nullptr, true);
    m_pDeviceCtrls = new juce::Component();

    for (int i = 0; i < m_Devices.size(); ++i)
        m_pDeviceCtrls->addAndMakeVisible (new CDeviceComponent (m_Devices[i], this), i);

    m_pViewport->setViewedComponent (m_pDeviceCtrls, true);
    resized();
}

void CAppComponent::resized()
{
    const juce::ScopedLock lock (m_csLock);

    if (auto* pWindow = GetAppWindow())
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

    m_nWidth = nPanels * PANELPITCH;
    for (int i = 0; i < nPanels; ++i)
        m_pDeviceCtrls->getChildComponent (i)->setBounds (PANELX + PANELPITCH * i, 0, PANELWIDTH, PANELHEIGHT);

    const int nStripWidth = PANELPITCH * nPanels;
    m_pDeviceCtrls->setBounds (0, 0, nStripWidth, STRIPHEIGHT);
    m_pViewport->setSize (nStripWidth, STRIPHEIGHT);

    if (auto* pWindow = GetAppWindow())
        pWindow->setSize (nStripWidth, pWindow->getHeight());
}

CAppWindow* CAppComponent::GetAppWindow() const
{
    // The window is also the settings file; null while this panel is not in it (tests).
    return dynamic_cast<CAppWindow*> (getTopLevelComponent());
}

void CAppComponent::PopNoDevicesWarning()
{
    // On Linux a plugged-in box the user may not open is the usual reason for an empty list.
    const juce::String strMessage = m_bUnopenedDevice
        ? "A device was found but could not be opened. Install the udev rule that comes with Pellix I-O "
          "(see the README), then unplug the device and plug it in again."
        : "No devices were found. Please connect a device.";
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, APPNAME, strMessage, "OK", this);
}

CDeviceComponent* CAppComponent::GetDevicePanel (int nIndex) const
{
    if (m_pDeviceCtrls == nullptr)
        return nullptr;
    return dynamic_cast<CDeviceComponent*> (m_pDeviceCtrls->getChildComponent (nIndex));
}

bool CAppComponent::CheckForDuplicateDeviceNames()
{
    const juce::ScopedLock lock (m_csLock);
    juce::StringArray names;
    bool bDuplicate = false;

    for (auto* pDevice : m_Devices)
    {
        if (pDevice == nullptr)
            continue;
        juce::String strName;
        if (! pDevice->GetName (strName))
        {
            jassertfalse;
            continue;
        }
        if (names.contains (strName, true))
        {
            bDuplicate = true;
            break;
        }
        names.add (strName);
    }

    m_bUniqueNames = ! bDuplicate;
    return bDuplicate;
}

void CAppComponent::SendGain (juce::String const& strName, int nChannel, float fGain, float fSensitivity)
{
    const juce::ScopedLock lock (m_csLock);
    if (m_bUniqueNames)
        m_IOIPC.SendGainChange (strName, nChannel, fGain, fSensitivity);
}

void CAppComponent::SendAllGains()
{
    const juce::ScopedLock lock (m_csLock);
    if (! m_bUniqueNames)
        return;

    for (auto* pDevice : m_Devices)
    {
        // A box whose firmware is being written holds its lock for the whole update:
        // waiting here would freeze the window until it ends.
        if (pDevice == nullptr || pDevice->IsFirmwareUpdateRunning())
            continue;
        juce::String strName;
        float fSensitivity = 0.0f;
        if (! pDevice->GetName (strName) || ! pDevice->GetInputSensitivity (fSensitivity))
            continue;

        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        for (int nChannel = 0; nChannel < nChannels; ++nChannel)
        {
            float fGain = 0.0f;
            if (pDevice->GetInputGainActual (nChannel, fGain))
                SendGain (strName, nChannel, fGain, fSensitivity);
        }
    }
}

void CAppComponent::DeviceComponentGainChange (int nChannel, CDeviceComponent* pPanel)
{
    const juce::ScopedLock lock (m_csLock);
    if (pPanel == nullptr)
        return;

    const float fSensitivity = pPanel->GetInputSensitivity();
    const float fGain = pPanel->GetGain (nChannel);
    SendGain (pPanel->GetName(), nChannel, fGain, fSensitivity);
}

void CAppComponent::IOIPCConnectionMade()
{
    juce::Logger::outputDebugString ("CAppComponent::IIOIPCConnectionMade()");
    SendAllGains();
}

void CAppComponent::IOIPCConnectionLost()
{
    juce::Logger::outputDebugString ("CAppComponent::IIOIPCConnectionLost()");
}

void CAppComponent::PopUniqueNameWarning()
{
    if (m_bUniqueNameWarningUp)
        return;
    m_bUniqueNameWarningUp = true;
    const bool bYes = juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, APPNAME,
        "Device names must be unique to utilize gain reporting with Pellix. "
        "Would you like to rename the non-unique devices?",
        "Yes", "No", this, nullptr);
    m_bUniqueNameWarningUp = false;

    if (bYes)
    {
        PopOptionsDlg();
        CheckForDuplicateDeviceNames();
        SendAllGains();
    }
}

juce::ApplicationCommandTarget* CAppComponent::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void CAppComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    const juce::CommandID ids[] = { CMDABOUT, CMDALWAYSONTOP, CMDHIGHCONTRAST, CMDSCANFORDEVICES, CMDOPTIONS, CMDLINKGAINS };
    commands.addArray (ids, juce::numElementsInArray (ids));
}

void CAppComponent::getCommandInfo (juce::CommandID nCommandID, juce::ApplicationCommandInfo& result)
{
    const juce::String OPTIONS ("Options");
    char cKey = 0;

    switch (nCommandID)
    {
        case CMDABOUT:
            result.setInfo ("About", "Help", "Help", 0);
            break;
        case CMDALWAYSONTOP:
            result.setInfo ("Always on Top", OPTIONS, OPTIONS, 0);
            result.setTicked (m_bAlwaysOnTop);
            cKey = 't';
            break;
        case CMDHIGHCONTRAST:
            result.setInfo ("High Contrast", OPTIONS, OPTIONS, 0);
            result.setTicked (m_bHighContrast);
            cKey = 'c';
            break;
        case CMDSCANFORDEVICES:
            result.setInfo ("Scan for Devices", OPTIONS, OPTIONS, 0);
            cKey = 's';
            break;
        case CMDOPTIONS:
            result.setInfo ("Options...", OPTIONS, OPTIONS, 0);
            cKey = 'o';
            break;
        case CMDLINKGAINS:
            result.setInfo ("Link Gains", OPTIONS, OPTIONS, 0);
            result.setTicked (CChannelCtrl::GetLinkedCtrls());
            cKey = 'l';
            break;
        default:
            return;
    }

    if (cKey != 0)
        result.addDefaultKeypress (cKey, juce::ModifierKeys::altModifier);
}

bool CAppComponent::perform (juce::ApplicationCommandTarget::InvocationInfo const& info)
{
    switch (info.commandID)
    {
        case CMDABOUT:          PopAboutDlg(); break;
        case CMDALWAYSONTOP:    ToggleAlwaysOnTop(); break;
        case CMDHIGHCONTRAST:   ToggleHighContrast(); break;
        case CMDSCANFORDEVICES: ScanForDevices (true); break;
        case CMDOPTIONS:        PopOptionsDlg(); break;
        case CMDLINKGAINS:      CChannelCtrl::SetLinkedCtrls (! CChannelCtrl::GetLinkedCtrls()); break;
        default:
            jassertfalse;
            return false;
    }
    return true;
}

juce::StringArray CAppComponent::getMenuBarNames()
{
    return { MENUOPTIONS, MENUHELP };
}

juce::PopupMenu CAppComponent::getMenuForIndex (int nMenuIndex, juce::String const&)
{
    juce::PopupMenu menu;
    auto* pManager = CAppCmdMgr::Instance()->GetApplicationCommandManager();
    if (pManager == nullptr)
        return menu;

    switch (nMenuIndex)
    {
        case 0:
            menu.addCommandItem (pManager, CMDSCANFORDEVICES);
            menu.addCommandItem (pManager, CMDOPTIONS);
            menu.addSeparator();
            menu.addCommandItem (pManager, CMDALWAYSONTOP);
            menu.addCommandItem (pManager, CMDHIGHCONTRAST);
            menu.addCommandItem (pManager, CMDLINKGAINS);
            break;
        case 1:
            menu.addCommandItem (pManager, CMDABOUT);
            break;
        default:
            jassertfalse;
            break;
    }
    return menu;
}

void CAppComponent::menuItemSelected (int, int)
{
}

void CAppComponent::ToggleAlwaysOnTop()
{
    if (auto* pWindow = GetAppWindow())
    {
        m_bAlwaysOnTop = ! m_bAlwaysOnTop;
        pWindow->SetAlwaysOnTop (m_bAlwaysOnTop);
    }
}

void CAppComponent::ToggleHighContrast()
{
    if (auto* pWindow = GetAppWindow())
    {
        m_bHighContrast = ! m_bHighContrast;
        pWindow->SetHighContrast (m_bHighContrast);
    }
}

void CAppComponent::PopOptionsDlg()
{
    stopTimer (TIMERSCAN);

    ++m_nOptionsDlgDepth;
    auto* pOptions = new COptions (m_Devices, 0);
    CModalDialog::Run (this, "Options", pOptions);
    delete pOptions;
    --m_nOptionsDlgDepth;

    if (m_pDeviceCtrls != nullptr)
        for (auto* pChild : m_pDeviceCtrls->getChildren())
            if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
                pPanel->Update();

    // A rename may have given two boxes one name: no report may then go out
    // under it until the names differ again.
    CheckForDuplicateDeviceNames();

    if (m_nOptionsDlgDepth == 0)
        startTimer (TIMERSCAN, SCANINTERVAL);
}

void CAppComponent::PopAboutDlg()
{
    auto* pAbout = new AboutComponent();
    CModalDialog::Run (this, "About", pAbout);
    delete pAbout;
}
