// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "ui/dialogs/AboutComponent.h"
#include "ui/commands/CommandIds.h"
#include "ui/ChannelCtrl.h"
#include "ui/look/LookAndFeelIO.h"
#include "device/IODevices.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/ModalDialog.h"
#include "ui/FocusOrder.h"
#include "ui/Announcer.h"
#include "ui/remote/RemoteDlg.h"
#include "const.h"

juce::String const CAppComponent::VIEWPORT ("Viewport");
juce::String const CAppComponent::LINKINDICATOR ("LinkIndicator");
juce::String const CAppComponent::LINKUP ("Connected to Pellix");
juce::String const CAppComponent::LINKDOWN ("Not connected to Pellix");
juce::String const CAppComponent::LINKUNSAFE ("Not connected to Pellix: its connection files are there but unsafe "
                                              "(another user could write to them)");
juce::String const CAppComponent::LINKPAUSED ("Reports paused");
juce::String const CAppComponent::MENUOPTIONS ("Options");
juce::String const CAppComponent::MENUEDIT ("Edit");
juce::String const CAppComponent::MENUHELP ("Help");
juce::String const CAppComponent::REMOTEENABLED ("RemoteEnabled");
juce::String const CAppComponent::REMOTEPORT ("RemotePort");
juce::String const CAppComponent::REMOTEALLOWOTHERS ("RemoteAllowOthers");
juce::String const CAppComponent::REMOTEALLOW48V ("RemoteAllow48V");
juce::String const CAppComponent::REMOTEAPPROVED ("RemoteApproved");
juce::String const CAppComponent::LOCKBANNER ("Controls locked (Ctrl+L to unlock)");
juce::String const CAppComponent::LOCKBANNERNAME ("LockBanner");

namespace
{
// A dot (filled while the measurement application is connected) and its name, under the panels.
// While reports are held back it says so: two bars in the warning colour and "reports paused",
// the reason in its tooltip and to a screen reader.
class CLinkIndicator : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    explicit CLinkIndicator (std::function<bool()> fnRefused)
        : juce::Component (CAppComponent::LINKINDICATOR), m_fnRefused (std::move (fnRefused))
    {
        // Goes through the setter so that the tooltip has its text from the start, not just the
        // flag its value.
        SetConnected (false);
    }

    // Asked for only when shown: nothing watches the pipe files meanwhile.
    juce::String getTooltip() override
    {
        if (m_strPaused.isNotEmpty())
            return m_strPaused;
        if (! m_bConnected && m_fnRefused != nullptr && m_fnRefused())
            return CAppComponent::LINKUNSAFE;
        return juce::SettableTooltipClient::getTooltip();
    }

    void SetConnected (bool bConnected)
    {
        m_bConnected = bConnected;
        setTooltip (bConnected ? CAppComponent::LINKUP : CAppComponent::LINKDOWN);
        ShowTitle();
    }
    bool GetConnected() const { return m_bConnected; }

    void SetPaused (juce::String const& strReason)
    {
        m_strPaused = strReason;
        ShowTitle();
    }

    void paint (juce::Graphics& g) override
    {
        const juce::Colour text = getLookAndFeel().findColour (juce::Label::textColourId);
        const juce::Rectangle<float> dot (1.0f, (float) getHeight() * 0.5f - 4.0f, 8.0f, 8.0f);
        g.setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::plain));
        if (m_strPaused.isNotEmpty())
        {
            // The colours of a refused transfer on a panel: both palettes read them as a warning.
            const bool bDarkBackground = text.getPerceivedBrightness() > 0.5f;
            g.setColour (bDarkBackground ? juce::Colour (0xffffa040) : juce::Colour (0xffb00000));
            g.fillRect (dot.withWidth (3.0f));
            g.fillRect (dot.withTrimmedLeft (5.0f));
            g.drawText ("Pellix: reports paused", getLocalBounds().withTrimmedLeft (13), juce::Justification::centredLeft, false);
            return;
        }
        g.setColour (m_bConnected ? juce::Colour (0xff3cb043) : text.withAlpha (0.5f));
        if (m_bConnected)
            g.fillEllipse (dot);
        else
            g.drawEllipse (dot, 1.2f);
        g.setColour (text.withAlpha (m_bConnected ? 1.0f : 0.6f));
        g.drawText ("Pellix", getLocalBounds().withTrimmedLeft (13), juce::Justification::centredLeft, false);
    }

private:
    // A screen reader reads the title first: the pause, when there is one, then the link.
    void ShowTitle()
    {
        const juce::String strLink = m_bConnected ? CAppComponent::LINKUP : CAppComponent::LINKDOWN;
        setTitle (m_strPaused.isNotEmpty() ? m_strPaused : strLink);
        setDescription (m_strPaused.isNotEmpty() ? strLink : juce::String());
        setSize (m_strPaused.isNotEmpty() ? 130 : 60, getHeight());
        repaint();
    }

    bool m_bConnected = false;
    juce::String m_strPaused;
    std::function<bool()> m_fnRefused;
};

// Across the window, between the panels and the link indicator, while the controls are locked.
class CLockBanner : public juce::Component
{
public:
    CLockBanner() : juce::Component (CAppComponent::LOCKBANNERNAME)
    {
        setInterceptsMouseClicks (false, false);
        setTitle (CAppComponent::LOCKBANNER);
    }

    void paint (juce::Graphics& g) override
    {
        // The warning colours of the panels' names, on a band of their own.
        const bool bDark = getLookAndFeel().findColour (juce::Label::textColourId).getPerceivedBrightness() > 0.5f;
        g.setColour (bDark ? juce::Colour (0xffffa040) : juce::Colour (0xffb00000));
        g.fillRect (getLocalBounds());
        g.setColour (bDark ? juce::Colours::black : juce::Colours::white);
        g.setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::bold));
        g.drawFittedText (CAppComponent::LOCKBANNER, getLocalBounds().reduced (3, 0), juce::Justification::centred, 1, 0.5f);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
    }
};

constexpr int SCANINTERVAL = 500;
constexpr int BANNERHEIGHT = 14;
constexpr int WARNINGDELAY = 500;
// Boxes nobody else is seen at are still read back, in turn, for a program that holds one
// open from before the window started: one box every FOLLOWSWEEPSCANS scans (a second), and
// more at once only where that would leave a box unread longer than FOLLOWSWEEPBOXES turns.
// The cost stays that of one box however many are attached.
constexpr int FOLLOWSWEEPSCANS = 2;
constexpr int FOLLOWSWEEPBOXES = 60;
constexpr int CONTENTWIDTH = 140;
constexpr int CONTENTHEIGHT = 250;
constexpr int SCROLLBARTHICKNESS = 11;
constexpr int PANELWIDTH = 120;
constexpr int PANELHEIGHT = 220;
// One panel's width plus 10 on either side: panel 0 covers x 10 to 130, panel 1 covers 150 to 270.
constexpr int PANELPITCH = 140;
constexpr int PANELX = 10;
constexpr int STRIPHEIGHT = 220;

// Lower-cased, sorted serial numbers; one that cannot be read counts as empty (the lists
// compared are equally long: leaving it out would judge the same lists alike).
juce::StringArray SerialSet (juce::OwnedArray<IIODevice> const& devices)
{
    juce::StringArray serials;
    for (auto* pDevice : devices)
    {
        juce::String strSerial;
        if (pDevice == nullptr || ! pDevice->GetSerial (strSerial))
            strSerial.clear();
        serials.add (strSerial.toLowerCase());
    }
    serials.sort (true);
    return serials;
}

// A box that left the bus and came back between two scans has the same serial
// number, but its old object's handle is dead for good.
bool AllAttached (juce::OwnedArray<IIODevice> const& devices)
{
    // Null entries are passed over, and an empty list counts as attached.
    for (auto* pDevice : devices)
        if (pDevice != nullptr && ! pDevice->IsAttached())
            return false;
    return true;
}

// The control that has the keyboard focus, by what it is: the box (its serial
// number), the input and which of the two controls. Panels are made anew when
// boxes come or go; the same control on the new panel takes the focus again.
struct FOCUSPLACE
{
    juce::String strSerial;
    // -1 means that no place was recorded; Find then returns null at once.
    int nChannel = -1;
    bool bSlider = false;

    // Climbs from the focused component to the channel control and the panel around it. If either
    // is absent, or the serial number cannot be read, the result is the empty place, never a
    // half-filled one.
    static FOCUSPLACE Of (juce::Component* pFocused)
    {
        FOCUSPLACE place;
        auto* pPanel = pFocused != nullptr ? pFocused->findParentComponentOfClass<CDeviceComponent>() : nullptr;
        auto* pCtrl = pFocused != nullptr ? pFocused->findParentComponentOfClass<CChannelCtrl>() : nullptr;
        if (pPanel == nullptr || pCtrl == nullptr || pPanel->GetDevice() == nullptr
            || ! pPanel->GetDevice()->GetSerial (place.strSerial))
            return {};
        place.nChannel = pCtrl->GetChannel();
        // Anything focused in the channel control other than its slider is recorded as the phantom
        // toggle.
        place.bSlider = pFocused == pCtrl->GetSlider();
        return place;
    }

    // Looks for the recorded serial number among the panels' present devices, so a box is found
    // again even if its position in the strip has changed. Returns null if the box is gone.
    juce::Component* Find (juce::Component* pPanels) const
    {
        if (pPanels == nullptr || nChannel < 0)
            return nullptr;
        for (auto* pChild : pPanels->getChildren())
            if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
            {
                juce::String strOther;
                if (pPanel->GetDevice() == nullptr || ! pPanel->GetDevice()->GetSerial (strOther)
                    || ! strOther.equalsIgnoreCase (strSerial))
                    continue;
                auto* pCtrl = pPanel->GetChannelCtrl (nChannel);
                if (pCtrl == nullptr)
                    return nullptr;
                // The cast gives both branches the one type juce::Component*.
                return bSlider ? static_cast<juce::Component*> (pCtrl->GetSlider()) : pCtrl->GetPhantomToggle();
            }
        return nullptr;
    }
};

// Adds an entry for every device, even a null one or one whose name cannot be read, so that the
// before and after lists keep the true number of boxes when they are compared.
juce::StringArray DeviceNames (juce::OwnedArray<IIODevice> const& devices)
{
    juce::StringArray names;
    for (auto* pDevice : devices)
    {
        juce::String strName;
        if (pDevice != nullptr)
            pDevice->GetName (strName);
        names.add (IIODevice::VisibleName (strName));
    }
    return names;
}
}

CAppComponent::CAppComponent()
    : m_pHost (nullptr),
      m_pViewport (nullptr),
      m_pLinkIndicator (nullptr),
      m_pDeviceCtrls (nullptr),
      m_IOIPC (false),
      m_pInputStore (std::make_unique<CInputStore> (CInputStore::DefaultFolder(), CInputStore::WAITING::NEVER)),
      m_nWidth (0),
      m_nHeight (0),
      m_bAlwaysOnTop (false),
      m_bHighContrast (false),
      m_bUniqueNames (true),
      m_bUnopenedDevice (false),
      m_bUniqueNameWarningUp (false),
      m_nOptionsDlgDepth (0)
{
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    Init();
}

CAppComponent::~CAppComponent()
{
    // Nothing from the network may reach a panel on its way out.
    m_pRemote.reset();
    m_Road.RemoveListener (this);
    CChangeRoad::SetControlsLocked (false);
    m_IOIPC.Disconnect();
    stopTimer (TIMERSCAN);
    stopTimer (TIMERUNIQUENAMES);
    stopTimer (TIMERNODEVICES);
    stopTimer (TIMERUNUSABLE);

    if (m_pDeviceCtrls != nullptr)
        m_pDeviceCtrls->deleteAllChildren();
    if (m_pViewport != nullptr)
        m_pViewport->setViewedComponent (nullptr, false);
    delete m_pDeviceCtrls;
    m_pDeviceCtrls = nullptr;
    deleteAllChildren();
    m_pViewport = nullptr;
    m_pLinkIndicator = nullptr;
    m_pLockBanner = nullptr;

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
    m_pTooltips = std::make_unique<CTooltips> (*this, 600);

    m_pLinkIndicator = new CLinkIndicator ([this] { return m_IOIPC.PipeFilesRefused(); });
    m_pLinkIndicator->setBounds (6, CONTENTHEIGHT - 17, 60, 14);
    addAndMakeVisible (m_pLinkIndicator);

    m_IOIPC.AddListener (this);

    m_pLockBanner = new CLockBanner();
    m_pLockBanner->setBounds (0, STRIPHEIGHT - 1, CONTENTWIDTH, BANNERHEIGHT);
    addChildComponent (m_pLockBanner);

    // The per-input 48V locks are shared with pellixctl; the window never waits for them.
    CInputStore* pStore = m_pInputStore.get();
    m_Road.SetLinkedQuery ([] { return CChannelCtrl::GetLinkedCtrls(); });
    m_Road.SetAnnouncer ([] (juce::String const& strText) { CAnnouncer::Announce (strText); });
    m_Road.SetPhantomLockQuery ([pStore] (juce::String const& strSerial, int nInput)
    {
        return pStore->Get (strSerial, nInput).bPhantomLockedOff;
    });
    m_Road.SetPhantomLockStore ([this, pStore] (juce::String const& strSerial, int nInput, bool bLockedOff, juce::String& strWhy)
    {
        const bool bDone = pStore->SetPhantomLockedOff (strSerial, nInput, bLockedOff, strWhy);
        ShowPhantomLocks();
        return bDone;
    });
    m_Road.AddListener (this);
    // The lock belongs to a window: a new one starts unlocked until its host says otherwise.
    m_Road.SetLocked (false);
}

void CAppComponent::SetHost (IAppHost* pHost)
{
    m_pHost = pHost;
    if (m_pHost != nullptr && m_pHost->GetLockControls())
        SetControlsLocked (true);
    m_pRemote.reset();
    if (m_pHost == nullptr || m_pHost->GetSettingsStore() == nullptr)
        return;
    juce::Component::SafePointer<CAppComponent> pSelf (this);
    m_pRemote = std::make_unique<CRemoteWindowTarget> (
        [pSelf]
        {
            juce::Array<CDeviceComponent*> panels;
            if (pSelf != nullptr && pSelf->m_pDeviceCtrls != nullptr)
                for (auto* pChild : pSelf->m_pDeviceCtrls->getChildren())
                    if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
                        panels.add (pPanel);
            return panels;
        },
        [pSelf] (juce::String const& strAddress, std::function<void (bool)> fnAnswer)
        {
            if (pSelf == nullptr)
                return fnAnswer (false);
            // Asked without holding the message thread: the server goes on meanwhile.
            juce::AlertWindow::showOkCancelBox (
                juce::MessageBoxIconType::QuestionIcon, APPNAME,
                "A program at " + strAddress + " wants to control the boxes remotely. Allow it?",
                "Yes", "No", pSelf.getComponent(),
                juce::ModalCallbackFunction::create ([fnAnswer] (int nResult) { fnAnswer (nResult == 1); }));
        },
        m_Road, m_pInputStore.get());
    m_pRemote->m_fnApprovalsChanged = [this]
    {
        if (m_pRemote != nullptr)
            StoreRemoteSettings (m_pRemote->GetServer().GetSettings());
    };
    const SRemoteSettings settings = GetRemoteSettings();
    if (settings.bEnabled)
        ApplyRemoteSettings (settings);
}

SRemoteSettings CAppComponent::GetRemoteSettings() const
{
    SRemoteSettings settings;
    auto* pStore = m_pHost != nullptr ? m_pHost->GetSettingsStore() : nullptr;
    if (pStore == nullptr)
        return settings;
    settings.bEnabled = pStore->getBoolValue (REMOTEENABLED, false);
    settings.nPort = pStore->getIntValue (REMOTEPORT, SRemoteSettings::DEFAULTPORT);
    settings.bAllowOtherComputers = pStore->getBoolValue (REMOTEALLOWOTHERS, false);
    settings.bAllow48V = pStore->getBoolValue (REMOTEALLOW48V, false);
    settings.approvedAddresses.addTokens (pStore->getValue (REMOTEAPPROVED), " ", "");
    settings.approvedAddresses.removeEmptyStrings();
    return settings;
}

void CAppComponent::StoreRemoteSettings (SRemoteSettings const& settings)
{
    auto* pStore = m_pHost != nullptr ? m_pHost->GetSettingsStore() : nullptr;
    if (pStore == nullptr)
        return;
    pStore->setValue (REMOTEENABLED, settings.bEnabled ? "1" : "0");
    pStore->setValue (REMOTEPORT, settings.nPort);
    pStore->setValue (REMOTEALLOWOTHERS, settings.bAllowOtherComputers ? "1" : "0");
    pStore->setValue (REMOTEALLOW48V, settings.bAllow48V ? "1" : "0");
    pStore->setValue (REMOTEAPPROVED, settings.approvedAddresses.joinIntoString (" "));
}

juce::String CAppComponent::ApplyRemoteSettings (SRemoteSettings const& settings)
{
    if (m_pRemote == nullptr)
        return "Remote control needs the program's settings file.";
    auto& server = m_pRemote->GetServer();
    SRemoteSettings wanted = settings;
    // Approvals given since the dialog opened are kept.
    for (auto const& strAddress : server.GetApprovedAddresses())
        wanted.approvedAddresses.addIfNotAlreadyThere (strAddress);
    if (! server.ApplySettings (wanted))
    {
        juce::Logger::outputDebugString ("CAppComponent: remote control: " + server.GetLastError());
        return server.GetLastError();
    }
    StoreRemoteSettings (wanted);
    m_pRemote->Refresh();
    return {};
}

void CAppComponent::RemoteRefresh()
{
    if (m_pRemote != nullptr)
        m_pRemote->Refresh();
}

// The first showing starts the polling. While the scan timer runs, showing the window again causes
// no further explicit scan, and so no repeated warning about an empty list. Hiding does not stop
// the timer.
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
            // The timer stops itself here; PopOptionsDlg starts it again when the last options
            // dialog closes.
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
            // These timers repeat, and the message box runs a message loop of its own. A timer
            // left running would fire again under the open box, so each warning stops its timer
            // before it opens.
            stopTimer (TIMERUNIQUENAMES);
            PopUniqueNameWarning();
            break;
        case TIMERNODEVICES:
            stopTimer (TIMERNODEVICES);
            PopNoDevicesWarning();
            break;
        case TIMERUNUSABLE:
            stopTimer (TIMERUNUSABLE);
            PopUnusableDeviceWarning();
            break;
        default:
            break;
    }
}

std::unique_ptr<juce::ComponentTraverser> CAppComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<CFocusOrder>();
}

std::unique_ptr<juce::ComponentTraverser> CAppComponent::createFocusTraverser()
{
    return std::make_unique<CReadingOrder>();
}

void CAppComponent::buttonClicked (juce::Button*)
{
}

void CAppComponent::ScanForDevices (bool bExplicit)
{
    const juce::ScopedLock lock (m_csLock);
    stopTimer (TIMERSCAN);

    // A label typed in pellixctl shows by the next scan; never waits for its lock.
    const bool bLabels = m_pInputStore->Poll();

    // The objects of boxes still there move over into the fresh list; what stays in left has gone.
    juce::Array<IIODevice*> aBefore;
    for (auto* pDevice : m_Devices)
        aBefore.add (pDevice);
    juce::OwnedArray<IIODevice> fresh, left;
    left.swapWith (m_Devices);
    CIODevices::EnumerateDevices (fresh, left);

    bool bNew = false;
    for (auto* pDevice : fresh)
        bNew = bNew || ! aBefore.contains (pDevice);
    bool bChanged = false;
    juce::StringArray oldSerials;
    if (bNew || ! left.isEmpty())
    {
        // New objects for the same serial numbers (a family that makes them anew at every
        // scan) change nothing while the old ones still live.
        juce::OwnedArray<IIODevice> before;
        before.addArray (aBefore);
        oldSerials = SerialSet (before);
        bChanged = fresh.size() != before.size() || SerialSet (fresh) != oldSerials || ! AllAttached (before);
        before.clear (false);
    }

    if (! bChanged)
    {
        // The objects of before, in their order; the fresh list deletes the twins made anew.
        for (auto* pDevice : aBefore)
        {
            fresh.removeObject (pDevice, false);
            left.removeObject (pDevice, false);
            m_Devices.add (pDevice);
        }
    }
    else
    {
        juce::StringArray before;
        for (auto* pDevice : aBefore)
        {
            juce::String strName;
            pDevice->GetName (strName);
            before.add (IIODevice::VisibleName (strName));
        }
        auto* pFocused = juce::Component::getCurrentlyFocusedComponent();
        const FOCUSPLACE focus = isParentOf (pFocused) ? FOCUSPLACE::Of (pFocused) : FOCUSPLACE();
        // A box that left keeps its panel in its place, greyed, with the time it went; one
        // that comes back takes its place again.
        const juce::StringArray freshSerials = SerialSet (fresh);
        const juce::Time tNow = juce::Time::getCurrentTime();
        if (m_pDeviceCtrls != nullptr)
            for (auto* pChild : m_pDeviceCtrls->getChildren())
                if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
                {
                    juce::String strSerial;
                    if (pPanel->GetDevice() != nullptr && pPanel->GetDevice()->GetSerial (strSerial)
                        && ! freshSerials.contains (strSerial.toLowerCase()))
                        m_aGone.push_back (pPanel->MakeGone (strSerial, tNow));
                }
        m_aGone.erase (std::remove_if (m_aGone.begin(), m_aGone.end(), [&] (GONEBOX const& gone)
                                       { return freshSerials.contains (gone.strSerial); }),
                       m_aGone.end());
        // A box that stayed keeps the name it was given; one that went away and came back has
        // had its power cycled and lists what it holds.
        for (auto* pDevice : fresh)
        {
            juce::String strSerial;
            if (pDevice == nullptr || ! pDevice->GetSerial (strSerial))
                continue;
            const auto it = m_aPendingNames.find (strSerial.toLowerCase());
            if (it == m_aPendingNames.end())
                continue;
            if (oldSerials.contains (it->first))
                pDevice->KeepPendingName (it->second);
            if (! pDevice->IsNamePending())
                m_aPendingNames.erase (it);
        }
        juce::Array<IIODevice*> aStayed;
        for (auto* pDevice : fresh)
            if (aBefore.contains (pDevice))
                aStayed.add (pDevice);
        // Gone devices first, then their panels: a panel never touches its device on the way out.
        left.clear (true);
        m_Devices.swapWith (fresh);
        ArrangeDevices();
        SetupDeviceCtrls (aStayed);
        CFocusReturn::GiveBack (focus.Find (m_pDeviceCtrls));
        CAnnouncer::AnnounceBoxChanges (before, DeviceNames (m_Devices));
    }
    if (! bChanged && m_pDeviceCtrls != nullptr)
    {
        // Gains and 48V may have been changed by another program: show them and report them.
        // A box is read back when its node says another program was at it, and in its turn
        // of the sweep; each read costs the box a transfer and the system a wake-up.
        ++m_nScans;
        juce::Array<CDeviceComponent*> aPanels;
        for (auto* pChild : m_pDeviceCtrls->getChildren())
            if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
            {
                if (bLabels)
                    pPanel->ShowLabels();
                if (pPanel->GetDevice() == nullptr)
                    continue;
                // Another program's firmware update shows before anyone touches the panel.
                pPanel->ShowFirmwareBusy (pPanel->GetDevice()->IsFirmwareUpdateRunning());
                aPanels.add (pPanel);
            }
        const int nPanels = aPanels.size();
        int nDue = 0;
        if (nPanels > 0 && m_nScans % FOLLOWSWEEPSCANS == 0)
            nDue = (nPanels + FOLLOWSWEEPBOXES - 1) / FOLLOWSWEEPBOXES;
        const int nFirstDue = nPanels > 0 ? m_nSweepNext % nPanels : 0;
        for (int nPanel = 0; nPanel < nPanels; ++nPanel)
            aPanels[nPanel]->FollowDevice ((nPanel - nFirstDue + nPanels) % nPanels < nDue);
        if (nPanels > 0)
            m_nSweepNext = (nFirstDue + nDue) % nPanels;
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

    // A box without permission: told once per box and session (by the no-devices
    // warning when that is about to say the same).
    bool bNewUnusable = false;
    for (auto const& strBox : CIODevices::GetUnusableDevices())
        if (! m_aToldUnusable.contains (strBox))
        {
            m_aToldUnusable.add (strBox);
            bNewUnusable = true;
        }
    if (bNewUnusable && ! isTimerRunning (TIMERNODEVICES))
        startTimer (TIMERUNUSABLE, WARNINGDELAY);

    // A lock set by pellixctl shows within a scan.
    if (bLabels || bChanged)
        ShowPhantomLocks();
    // Remote subscribers hear of what changed, labels included.
    RemoteRefresh();

    if (m_nOptionsDlgDepth == 0)
        startTimer (TIMERSCAN, SCANINTERVAL);
    // The fresh list deletes whatever devices it still holds.
}

void CAppComponent::SetupDeviceCtrls (juce::Array<IIODevice*> const& aStayed)
{
    if (m_pViewport == nullptr)
        return;

    // The strip is changed while off screen: every setBounds and removeChildComponent of a
    // child of a showing component asks the X server whether the window is minimised. The
    // panels of boxes that stayed are kept as they are, neither made anew nor read again.
    m_pViewport->setViewedComponent (nullptr, false);
    juce::Array<CDeviceComponent*> aKept;
    if (m_pDeviceCtrls != nullptr)
    {
        for (int i = m_pDeviceCtrls->getNumChildComponents(); --i >= 0;)
        {
            auto* pPanel = dynamic_cast<CDeviceComponent*> (m_pDeviceCtrls->getChildComponent (i));
            m_pDeviceCtrls->removeChildComponent (i);
            if (pPanel != nullptr && ! pPanel->IsGone() && pPanel->GetDevice() != nullptr
                && aStayed.contains (pPanel->GetDevice()))
                aKept.add (pPanel);
            else
                delete pPanel;
        }
    }
    else
    {
        m_pDeviceCtrls = new juce::Component();
    }
    const auto panelFor = [&] (IIODevice* pDevice)
    {
        for (auto* pKept : aKept)
            if (pKept->GetDevice() == pDevice)
            {
                aKept.removeFirstMatchingValue (pKept);
                return pKept;
            }
        return static_cast<CDeviceComponent*> (nullptr);
    };

    // In the order of the slots: a box that is gone keeps its panel between the others.
    int nPanel = 0;
    for (auto const& strSlot : m_aSlots)
    {
        for (auto* pDevice : m_Devices)
        {
            juce::String strSerial;
            if (pDevice != nullptr && pDevice->GetSerial (strSerial) && strSerial.toLowerCase() == strSlot)
            {
                if (auto* pKept = panelFor (pDevice))
                    m_pDeviceCtrls->addAndMakeVisible (pKept, nPanel++);
                else
                    AddPanel (new CDeviceComponent (pDevice, this), nPanel++);
            }
        }
        for (auto const& gone : m_aGone)
            if (gone.strSerial == strSlot)
                AddPanel (new CDeviceComponent (gone, this), nPanel++);
    }
    // A box whose serial number cannot be read has no slot: after the others.
    for (auto* pDevice : m_Devices)
    {
        juce::String strSerial;
        if (pDevice != nullptr && ! pDevice->GetSerial (strSerial))
        {
            if (auto* pKept = panelFor (pDevice))
                m_pDeviceCtrls->addAndMakeVisible (pKept, nPanel++);
            else
                AddPanel (new CDeviceComponent (pDevice, this), nPanel++);
        }
    }
    for (auto* pLeft : aKept)
        delete pLeft;

    LayoutPanels();
    // Ours, not the viewport's: the next change takes it off the screen again without deleting it.
    m_pViewport->setViewedComponent (m_pDeviceCtrls, false);
    resized();
}

void CAppComponent::LayoutPanels()
{
    if (m_pDeviceCtrls == nullptr)
        return;
    const int nPanels = m_pDeviceCtrls->getNumChildComponents();
    for (int i = 0; i < nPanels; ++i)
        m_pDeviceCtrls->getChildComponent (i)->setBounds (PANELX + PANELPITCH * i, 0, PANELWIDTH, PANELHEIGHT);
    m_pDeviceCtrls->setBounds (0, 0, PANELPITCH * nPanels, STRIPHEIGHT);
}

void CAppComponent::AddPanel (CDeviceComponent* pPanel, int nIndex)
{
    // The panel of a box that is gone is no lane: a change for that box finds none, as it should.
    if (! pPanel->IsGone())
        pPanel->SetRoad (&m_Road);
    pPanel->SetInputStore (m_pInputStore.get());
    m_pDeviceCtrls->addAndMakeVisible (pPanel, nIndex);
}

void CAppComponent::resized()
{
    const juce::ScopedLock lock (m_csLock);

    if (m_pHost != nullptr)
    {
        m_bAlwaysOnTop = m_pHost->GetAlwaysOnTop();
        m_bHighContrast = m_pHost->GetHighContrast();
    }

    m_nWidth = CONTENTWIDTH;
    m_nHeight = CONTENTHEIGHT;
    if (m_pLockBanner != nullptr)
    {
        m_pLockBanner->setBounds (0, STRIPHEIGHT - 1, getWidth(), BANNERHEIGHT);
        m_pLockBanner->toFront (false);
    }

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

    // The window stays on the display; what does not fit scrolls sideways.
    int nViewWidth = nStripWidth;
    if (m_pHost != nullptr)
    {
        m_pHost->SetContentWidth (nStripWidth);
        nViewWidth = juce::jmin (nStripWidth, getWidth());
    }
    const bool bScrolls = nViewWidth < nStripWidth;
    m_pViewport->setScrollBarsShown (true, bScrolls);
    m_pViewport->setSize (nViewWidth, STRIPHEIGHT + (bScrolls ? SCROLLBARTHICKNESS : 0));
}

void CAppComponent::ArrangeDevices()
{
    if (! m_bOrderRead && m_pHost != nullptr)
    {
        m_aRemembered = juce::StringArray::fromLines (m_pHost->GetPanelOrder().toLowerCase());
        m_aRemembered.removeEmptyStrings();
        m_bOrderRead = true;
    }
    const auto serialOf = [] (IIODevice* pDevice)
    {
        juce::String strSerial;
        return pDevice != nullptr && pDevice->GetSerial (strSerial) ? strSerial.toLowerCase() : juce::String();
    };
    // Nothing on screen to keep in place: the order of the last run.
    if (m_aSlots.isEmpty())
        for (auto const& strSerial : m_aRemembered)
            for (auto* pDevice : m_Devices)
                if (serialOf (pDevice) == strSerial)
                    m_aSlots.addIfNotAlreadyThere (strSerial);
    for (auto* pDevice : m_Devices)
        if (const juce::String strSerial = serialOf (pDevice); strSerial.isNotEmpty())
            m_aSlots.addIfNotAlreadyThere (strSerial);

    // The device list in the order of the panels.
    struct CBySlot
    {
        juce::StringArray const& slots;
        std::function<juce::String (IIODevice*)> fnSerial;
        int compareElements (IIODevice* a, IIODevice* b) const
        {
            const auto index = [this] (IIODevice* p)
            {
                const int n = slots.indexOf (fnSerial (p));
                return n < 0 ? slots.size() : n;
            };
            return index (a) - index (b);
        }
    } const bySlot { m_aSlots, serialOf };
    m_Devices.sort (bySlot, true);
    KeepPanelOrder();
}

void CAppComponent::KeepPanelOrder()
{
    juce::StringArray order (m_aSlots);
    for (auto const& strSerial : m_aRemembered)
        order.addIfNotAlreadyThere (strSerial);
    if (order == m_aRemembered)
        return;
    m_aRemembered = order;
    if (m_pHost != nullptr)
        m_pHost->SetPanelOrder (order.joinIntoString ("\n"));
}

void CAppComponent::DeviceComponentDismiss (CDeviceComponent* pPanel)
{
    if (pPanel == nullptr || pPanel->GetGone() == nullptr)
        return;
    // The panel is in its own button's callback: it goes after that has returned.
    const juce::String strSerial = pPanel->GetGone()->strSerial;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CAppComponent> (this), strSerial]
    {
        if (safe == nullptr)
            return;
        const juce::ScopedLock lock (safe->m_csLock);
        auto& aGone = safe->m_aGone;
        const auto it = std::find_if (aGone.begin(), aGone.end(), [&] (GONEBOX const& gone) { return gone.strSerial == strSerial; });
        if (it == aGone.end())
            return;
        const juce::String strName = IIODevice::VisibleName (it->strName);
        aGone.erase (it);
        safe->m_aSlots.removeString (strSerial);
        safe->KeepPanelOrder();
        // Only the dismissed panel goes: the others stay as they are.
        juce::Array<IIODevice*> aAll;
        for (auto* pDevice : safe->m_Devices)
            aAll.add (pDevice);
        safe->SetupDeviceCtrls (aAll);
        CAnnouncer::Announce ("Panel of " + strName + " dismissed");
    });
}

namespace
{
juce::String const UNUSABLEDEVICE (CIODevices::NoAccessHint());   // the command line says the same
}

void CAppComponent::ShowLinkState (bool bConnected)
{
    // The member is a plain Component pointer because the indicator's class is local to this
    // source file. The cast also turns a null member into null, so a call without an indicator
    // does nothing.
    if (auto* pIndicator = dynamic_cast<CLinkIndicator*> (m_pLinkIndicator))
        pIndicator->SetConnected (bConnected);
}

bool CAppComponent::GetLinkShown() const
{
    auto* pIndicator = dynamic_cast<CLinkIndicator*> (m_pLinkIndicator);
    return pIndicator != nullptr && pIndicator->GetConnected();
}

void CAppComponent::PopUnusableDeviceWarning()
{
    const CFocusReturn focus (this);
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, APPNAME, UNUSABLEDEVICE, "OK", this);
}

void CAppComponent::PopNoDevicesWarning()
{
    // On Linux a plugged-in box the user may not open is the usual reason for an empty list.
    const juce::String strMessage = m_bUnopenedDevice ? UNUSABLEDEVICE : "No devices were found. Please connect a device.";
    const CFocusReturn focus (this);
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, APPNAME, strMessage, "OK", this);
}

CDeviceComponent* CAppComponent::GetDevicePanel (int nIndex) const
{
    if (m_pDeviceCtrls == nullptr)
        return nullptr;
    // An index out of range makes getChildComponent return null, and the cast passes that on.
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
    ShowReportPause();
    return bDuplicate;
}

namespace
{
juce::String CountWord (int n)
{
    static char const* const apWords[] = { "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten" };
    return n >= 2 && n <= 10 ? juce::String (apWords[n - 2]) : juce::String (n);
}

// What in a name keeps the link from reporting it; empty when nothing does.
juce::String RefusedCharacter (juce::String const& strName)
{
    for (auto p = strName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '"')
            return "a double quote";
        if (IIODevice::IsControlChar (*p))
            return "a control character (" + IIODevice::CodePoint (*p) + ")";
        if (IIODevice::IsInvisibleChar (*p))
            return "an invisible character (" + IIODevice::CodePoint (*p) + ")";
    }
    return {};
}
}

juce::String CAppComponent::ReportPauseFor (juce::StringArray const& names)
{
    // Two boxes of one name: no report goes out for any box.
    juce::StringArray shared;
    for (auto const& strName : names)
    {
        int nSame = 0;
        for (auto const& strOther : names)
            nSame += strOther.equalsIgnoreCase (strName) ? 1 : 0;
        bool bTold = false;
        for (auto const& strTold : shared)
            bTold = bTold || strTold.endsWithIgnoreCase ("\"" + IIODevice::VisibleName (strName) + "\"");
        if (nSame > 1 && ! bTold)
            shared.add (CountWord (nSame) + " boxes are named \"" + IIODevice::VisibleName (strName) + "\"");
    }
    if (! shared.isEmpty())
    {
        shared.sortNatural();
        return LINKPAUSED + ": " + shared.joinIntoString ("; ");
    }
    // A name the link refuses: no report for that box alone.
    juce::StringArray refused;
    for (auto const& strName : names)
        if (const juce::String strWhat = RefusedCharacter (strName); strWhat.isNotEmpty())
            refused.add (LINKPAUSED + " for \"" + IIODevice::VisibleName (strName) + "\": its name holds " + strWhat);
    return refused.joinIntoString ("; ");
}

void CAppComponent::ShowReportPause()
{
    juce::StringArray names;
    for (auto* pDevice : m_Devices)
    {
        juce::String strName;
        if (pDevice != nullptr && pDevice->GetName (strName))
            names.add (strName);
    }
    const juce::String strPause = ReportPauseFor (names);
    if (strPause == m_strReportPause)
        return;
    m_strReportPause = strPause;
    if (auto* pIndicator = dynamic_cast<CLinkIndicator*> (m_pLinkIndicator))
        pIndicator->SetPaused (strPause);
    if (strPause.isNotEmpty())
        CAnnouncer::Announce (strPause);
}

// A report names its box by name and channel, with no serial number, so while two boxes share a
// name it is silently dropped.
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

        // A box that keeps what it told is not asked: what it last told or took, never a
        // slider's move it has not taken. One that answers late is not asked on the message
        // thread either: what its panel last heard from it, where it heard anything.
        CDeviceComponent* pLate = nullptr;
        CDeviceComponent* pOwn = nullptr;
        if (m_pDeviceCtrls != nullptr)
            for (auto* pChild : m_pDeviceCtrls->getChildren())
                if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
                    if (pPanel->GetDevice() == pDevice)
                    {
                        pOwn = pPanel;
                        if (pPanel->IsAnsweringLate())
                            pLate = pPanel;
                    }

        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        for (int nChannel = 0; nChannel < nChannels; ++nChannel)
        {
            float fGain = 0.0f;
            int nStep = -1, nPhantom = -1;
            if (pDevice->GetTold (nChannel, nStep, nPhantom))
            {
                const juce::Array<float> aGains = pDevice->GetActualGains();
                if (juce::isPositiveAndBelow (nStep, aGains.size()))
                {
                    SendGain (strName, nChannel, aGains[nStep], fSensitivity);
                    // The box may have told this before its panel heard it: the panel must
                    // not report it a second time when it does.
                    if (pOwn != nullptr)
                        pOwn->NoteReported (nChannel, nStep);
                }
            }
            else if (pLate != nullptr)
            {
                CChannelCtrl* pCtrl = pLate->GetChannelCtrl (nChannel);
                if (pCtrl != nullptr && pCtrl->IsGainKnown())
                    SendGain (strName, nChannel, pLate->GetGain (nChannel), fSensitivity);
            }
            else if (pDevice->GetInputGainActual (nChannel, fGain))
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
    RemoteRefresh();
}

void CAppComponent::DeviceComponentToldChange (CDeviceComponent*)
{
    RemoteRefresh();
}

void CAppComponent::IOIPCConnectionMade()
{
    juce::Logger::outputDebugString ("CAppComponent::IIOIPCConnectionMade()");
    ShowLinkState (true);
    // Gains set before the link came up were not received by the peer, so it gets the whole set
    // now.
    SendAllGains();
}

void CAppComponent::IOIPCConnectionLost()
{
    juce::Logger::outputDebugString ("CAppComponent::IIOIPCConnectionLost()");
    ShowLinkState (false);
}

// Works in two passes: it collects the readable names in their visible form, then keeps those that
// occur more than once. An empty result means no clash among them.
juce::StringArray CAppComponent::GetDuplicateDeviceNames()
{
    const juce::ScopedLock lock (m_csLock);
    juce::StringArray names;
    for (auto* pDevice : m_Devices)
    {
        juce::String strName;
        if (pDevice != nullptr && pDevice->GetName (strName))
            names.add (IIODevice::VisibleName (strName));
    }
    juce::StringArray duplicates;
    for (auto const& strName : names)
    {
        int nSame = 0;
        // Each name also matches itself, so a clash starts at 2. "Desk", "desk", "Hall" give 2, 2
        // and 1, and both spellings of the first are listed, because addIfNotAlreadyThere tells
        // upper from lower case.
        for (auto const& strOther : names)
            nSame += strOther.equalsIgnoreCase (strName) ? 1 : 0;
        if (nSame > 1)
            duplicates.addIfNotAlreadyThere (strName);
    }
    // In the order of the alphabet, whatever order the bus lists the boxes in.
    std::sort (duplicates.begin(), duplicates.end(), [] (juce::String const& a, juce::String const& b)
    {
        // Names equal but for case fall back to the exact comparison, which puts "Desk" before
        // "desk" and gives the sort a fixed order.
        const int nOrder = a.compareIgnoreCase (b);
        return nOrder != 0 ? nOrder < 0 : a.compare (b) < 0;
    });
    return duplicates;
}

void CAppComponent::PopUniqueNameWarning()
{
    if (m_bUniqueNameWarningUp)
        return;
    m_bUniqueNameWarningUp = true;
    // With many boxes the user cannot guess which ones clash: name them.
    juce::String strMessage ("Device names must be unique to utilize gain reporting with Pellix. "
                             "Would you like to rename the non-unique devices?");
    const juce::StringArray duplicates = GetDuplicateDeviceNames();
    // The clash was found by an earlier check, so the list can be empty by now; the general
    // question then stands alone.
    if (! duplicates.isEmpty())
        strMessage << "\n\nUsed by more than one device: \"" << duplicates.joinIntoString ("\", \"") << "\"";
    const CFocusReturn focus (this);
    // With a null callback the call blocks until the user answers, and returns true for the first
    // button, here "Yes".
    const bool bYes = juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, APPNAME, strMessage,
        "Yes", "No", this, nullptr);
    m_bUniqueNameWarningUp = false;

    // The dialog's end checks the names and sends the whole set if they now differ.
    if (bYes)
        PopOptionsDlg();
}

juce::ApplicationCommandTarget* CAppComponent::getNextCommandTarget()
{
    // A command that is not in this component's list goes on to the nearest parent that is a
    // command target.
    return findFirstTargetParentComponent();
}

void CAppComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    const juce::CommandID ids[] = { CMDABOUT, CMDALWAYSONTOP, CMDHIGHCONTRAST, CMDSCANFORDEVICES, CMDOPTIONS, CMDLINKGAINS,
                                    CMDUNDO, CMDREDO, CMDLOCKCONTROLS, CMDREMOTE };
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
        case CMDREMOTE:
            result.setInfo ("Remote Control...", OPTIONS, OPTIONS, 0);
            break;
        case CMDLINKGAINS:
            result.setInfo ("Link Gains", OPTIONS, OPTIONS, 0);
            result.setTicked (CChannelCtrl::GetLinkedCtrls());
            cKey = 'l';
            break;
        case CMDUNDO:
            result.setInfo (m_Road.GetUndoName(), "Undo the last change of a gain or 48V", MENUEDIT, 0);
            result.setActive (m_Road.CanUndo());
            result.addDefaultKeypress ('z', juce::ModifierKeys::ctrlModifier);
            break;
        case CMDREDO:
            result.setInfo (m_Road.GetRedoName(), "Redo the last change undone", MENUEDIT, 0);
            result.setActive (m_Road.CanRedo());
            result.addDefaultKeypress ('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
            result.addDefaultKeypress ('y', juce::ModifierKeys::ctrlModifier);
            break;
        case CMDLOCKCONTROLS:
            result.setInfo ("Lock Controls", "Mouse, wheel and keys change no gain and no 48V", MENUEDIT, 0);
            result.setTicked (CChangeRoad::AreControlsLocked());
            result.addDefaultKeypress ('l', juce::ModifierKeys::ctrlModifier);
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
        case CMDREMOTE:         PopRemoteDlg(); break;
        case CMDLINKGAINS:
            CChannelCtrl::SetLinkedCtrls (! CChannelCtrl::GetLinkedCtrls());
            // The panels show the link.
            if (m_pDeviceCtrls != nullptr)
                m_pDeviceCtrls->repaint();
            break;
        case CMDUNDO:
        case CMDREDO:
        {
            juce::String strSaid;
            if (info.commandID == CMDUNDO)
                m_Road.Undo (strSaid);
            else
                m_Road.Redo (strSaid);
            break;
        }
        case CMDLOCKCONTROLS:   SetControlsLocked (! CChangeRoad::AreControlsLocked()); break;
        default:
            jassertfalse;
            return false;
    }
    return true;
}

void CAppComponent::SetControlsLocked (bool bLocked)
{
    const bool bWas = CChangeRoad::AreControlsLocked();
    m_Road.SetLocked (bLocked);
    if (m_pLockBanner != nullptr)
    {
        m_pLockBanner->setVisible (bLocked);
        m_pLockBanner->toFront (false);
    }
    if (m_pHost != nullptr && m_pHost->GetLockControls() != bLocked)
        m_pHost->SetLockControls (bLocked);
    if (bWas != bLocked)
        CAnnouncer::Announce (bLocked ? LOCKBANNER : juce::String ("Controls unlocked"));
}

void CAppComponent::RoadChange (CChangeRoad::CHANGE const&)
{
    RemoteRefresh();
}

void CAppComponent::RoadStateChanged()
{
    // The show lock is told to remote subscribers.
    RemoteRefresh();
    // The Edit menu's names and the shortcuts' state follow the history.
    if (auto* pManager = m_pHost != nullptr ? m_pHost->GetCommandManager() : nullptr)
        pManager->commandStatusChanged();
}

void CAppComponent::ShowPhantomLocks()
{
    if (m_pDeviceCtrls == nullptr || m_pInputStore == nullptr)
        return;
    for (auto* pChild : m_pDeviceCtrls->getChildren())
        if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
            for (int nChannel = 0; nChannel < 2; ++nChannel)
                if (auto* pCtrl = pPanel->GetChannelCtrl (nChannel))
                    pCtrl->SetPhantomLockedOff (m_Road.IsPhantomLockedOff (pPanel->GetLaneSerial(), nChannel + 1));
}

juce::StringArray CAppComponent::getMenuBarNames()
{
    return { MENUOPTIONS, MENUEDIT, MENUHELP };
}

juce::PopupMenu CAppComponent::getMenuForIndex (int nMenuIndex, juce::String const&)
{
    juce::PopupMenu menu;
    auto* pManager = m_pHost != nullptr ? m_pHost->GetCommandManager() : nullptr;
    if (pManager == nullptr)
        return menu;

    switch (nMenuIndex)
    {
        case 0:
            menu.addCommandItem (pManager, CMDSCANFORDEVICES);
            menu.addCommandItem (pManager, CMDOPTIONS);
            menu.addCommandItem (pManager, CMDREMOTE);
            menu.addSeparator();
            menu.addCommandItem (pManager, CMDALWAYSONTOP);
            menu.addCommandItem (pManager, CMDHIGHCONTRAST);
            menu.addCommandItem (pManager, CMDLINKGAINS);
            break;
        case 1:
            menu.addCommandItem (pManager, CMDUNDO);
            menu.addCommandItem (pManager, CMDREDO);
            menu.addSeparator();
            menu.addCommandItem (pManager, CMDLOCKCONTROLS);
            break;
        case 2:
            menu.addCommandItem (pManager, CMDABOUT);
            break;
        default:
            jassertfalse;
            break;
    }
    return menu;
}

// Nothing to do: the menus hold command items, which the command manager carries out through
// perform().
void CAppComponent::menuItemSelected (int, int)
{
}

void CAppComponent::ToggleAlwaysOnTop()
{
    // The state belongs to the window, so without a host the cached flag must not change either.
    if (m_pHost != nullptr)
    {
        m_bAlwaysOnTop = ! m_bAlwaysOnTop;
        m_pHost->SetAlwaysOnTop (m_bAlwaysOnTop);
    }
}

void CAppComponent::ToggleHighContrast()
{
    if (m_pHost != nullptr)
    {
        m_bHighContrast = ! m_bHighContrast;
        m_pHost->SetHighContrast (m_bHighContrast);
    }
}

void CAppComponent::PopOptionsDlg()
{
    stopTimer (TIMERSCAN);
    const juce::StringArray namesBefore = DeviceNames (m_Devices);
    const juce::StringArray sharedBefore = GetDuplicateDeviceNames();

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
    // under it until the names differ again. Names that differ again after being
    // alike send the whole set: the peer had nothing while they were alike.
    for (auto* pDevice : m_Devices)
    {
        juce::String strSerial, strName;
        if (pDevice != nullptr && pDevice->IsNamePending() && pDevice->GetSerial (strSerial) && pDevice->GetName (strName))
            m_aPendingNames[strSerial.toLowerCase()] = strName;
    }
    // A renamed box's gains go out under its new name at once: the peer files them by name.
    const bool bWereUnique = GetUniqueNames();
    const bool bRenamed = DeviceNames (m_Devices) != namesBefore;
    const bool bShared = CheckForDuplicateDeviceNames();
    if (! bShared && (! bWereUnique || bRenamed))
        SendAllGains();
    // A rename that gave a box another's name is said now, not at the next explicit scan.
    if (bShared && GetDuplicateDeviceNames() != sharedBefore)
        startTimer (TIMERUNIQUENAMES, WARNINGDELAY);

    RemoteRefresh();
    if (m_nOptionsDlgDepth == 0)
        startTimer (TIMERSCAN, SCANINTERVAL);
}

void CAppComponent::PopRemoteDlg()
{
    SRemoteSettings settings = GetRemoteSettings();
    if (m_pRemote != nullptr)
        settings.approvedAddresses = m_pRemote->GetServer().GetApprovedAddresses();
    CRemoteDlg dlg (settings, [this] (SRemoteSettings const& wanted) { return ApplyRemoteSettings (wanted); });
    CModalDialog::Run (this, "Remote Control", &dlg);
}

void CAppComponent::PopAboutDlg()
{
    // Gets no device list, so the scans may go on while it is open.
    auto* pAbout = new AboutComponent();
    CModalDialog::Run (this, "About", pAbout);
    delete pAbout;
}
