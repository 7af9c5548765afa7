// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "ui/DeviceComponent.h"
#include "ui/Tooltips.h"
#include "device/IODevice.h"
#include "link/PellixIOIPC.h"
#include "ui/host/IAppHost.h"
#include "ui/remote/RemoteWindowTarget.h"
#include "ui/road/ChangeRoad.h"
#include "inputs/InputStore.h"
#include <memory>
#include <map>
#include <vector>

// The main content: the attached boxes, one panel each, kept in step with the bus.
class CAppComponent : public juce::Component,
                      public juce::Button::Listener,
                      public IDeviceComponentListener,
                      public juce::MenuBarModel,
                      public juce::ApplicationCommandTarget,
                      public IIOIPCListener,
                      public CChangeRoad::IListener,
                      public juce::MultiTimer
{
public:
    CAppComponent();
    ~CAppComponent() override;

    void Init();
    // The window that holds this, or null (tests show it alone): the settings,
    // the window's state and the command manager come from it.
    // A host that stores the show lock has it shown from the start.
    void SetHost (IAppHost* pHost);

    void visibilityChanged() override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void timerCallback (int nId) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;

    void ScanForDevices (bool bExplicit);
    void AddPanel (CDeviceComponent* pPanel, int nIndex);
    // Panels for m_Devices and the gone boxes; those of the devices in aStayed are kept as they are.
    void SetupDeviceCtrls (juce::Array<IIODevice*> const& aStayed = {});
    void LayoutPanels();
    void PopNoDevicesWarning();
    void PopUnusableDeviceWarning();
    void ShowLinkState (bool bConnected);

    // Gain reports and the unique-name check.
    bool CheckForDuplicateDeviceNames();
    // The names of the boxes whose name another box has too (letter case ignored), each spelling once, sorted.
    juce::StringArray GetDuplicateDeviceNames();
    void SendGain (juce::String const& strName, int nChannel, float fGain, float fSensitivity);
    void SendAllGains();
    void PopUniqueNameWarning();
    void DeviceComponentGainChange (int nChannel, CDeviceComponent* pPanel) override;
    void DeviceComponentDismiss (CDeviceComponent* pPanel) override;
    // Why gain reports are held back (two boxes share a name, a name the link refuses),
    // as the link indicator says it; empty while they flow.
    juce::String GetReportPause() const { return m_strReportPause; }
    static juce::String ReportPauseFor (juce::StringArray const& names);
    void DeviceComponentToldChange (CDeviceComponent* pPanel) override;
    void IOIPCConnectionMade() override;
    void IOIPCConnectionLost() override;
    // Commands and menus.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID nCommandID, juce::ApplicationCommandInfo& result) override;
    bool perform (juce::ApplicationCommandTarget::InvocationInfo const& info) override;
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int nMenuIndex, juce::String const& strMenuName) override;
    void menuItemSelected (int nMenuItemID, int nTopLevelMenuIndex) override;
    void ToggleAlwaysOnTop();
    void ToggleHighContrast();
    // The show lock: on, the window's mouse, wheel and keys change no gain and no 48V.
    void SetControlsLocked (bool bLocked);
    bool GetControlsLocked() const { return CChangeRoad::AreControlsLocked(); }
    juce::Component* GetLockBanner() const { return m_pLockBanner; }
    static juce::String const LOCKBANNER;       // its text
    static juce::String const LOCKBANNERNAME;

    // Every change of a gain or 48V from this window, remote control and scenes.
    CChangeRoad& GetRoad() { return m_Road; }
    void RoadChange (CChangeRoad::CHANGE const& change) override;
    void RoadStateChanged() override;

    // Dialogs.
    void PopOptionsDlg();
    void PopAboutDlg();
    void PopRemoteDlg();

    // Remote control: the settings as stored, and applying new ones (empty, or why not).
    static juce::String const REMOTEENABLED;
    static juce::String const REMOTEPORT;
    static juce::String const REMOTEALLOWOTHERS;
    static juce::String const REMOTEALLOW48V;
    static juce::String const REMOTEAPPROVED;
    SRemoteSettings GetRemoteSettings() const;
    juce::String ApplyRemoteSettings (SRemoteSettings const& settings);
    CRemoteWindowTarget* GetRemote() const { return m_pRemote.get(); }

    static juce::String const MENUOPTIONS;
    static juce::String const MENUEDIT;
    static juce::String const MENUHELP;

    bool GetUniqueNames() const { return m_bUniqueNames; }
    CPellixIOIPC& GetIPC() { return m_IOIPC; }
    CDeviceComponent* GetDevicePanel (int nIndex) const;
    // The inputs' labels, shared with pellixctl through the file; read again at each scan.
    CInputStore& GetInputStore() { return *m_pInputStore; }

    int GetPreferredWidth() const { return m_nWidth; }
    int GetPreferredHeight() const { return m_nHeight; }
    int GetNumDevices() const { return m_Devices.size(); }
    IIODevice* GetDevice (int nIndex) const { return m_Devices[nIndex]; }
    juce::Component* GetDeviceCtrls() const { return m_pDeviceCtrls; }
    bool GetAlwaysOnTopTick() const { return m_bAlwaysOnTop; }
    bool GetHighContrastTick() const { return m_bHighContrast; }

    enum TIMERID
    {
        TIMERSCAN = 1,
        TIMERUNIQUENAMES = 2,
        TIMERNODEVICES = 3,
        TIMERUNUSABLE = 4
    };

    static juce::String const VIEWPORT;
    // The indicator of the link to the measurement application, and its tooltips.
    static juce::String const LINKINDICATOR;
    static juce::String const LINKUP;
    static juce::String const LINKDOWN;
    static juce::String const LINKUNSAFE;
    static juce::String const LINKPAUSED;
    juce::Component* GetLinkIndicator() const { return m_pLinkIndicator; }
    bool GetLinkShown() const;

private:
    juce::CriticalSection m_csLock;
    IAppHost* m_pHost;
    juce::OwnedArray<IIODevice> m_Devices;
    juce::Viewport* m_pViewport;
    std::unique_ptr<CTooltips> m_pTooltips;   // shows the tooltips of the window's controls
    juce::Component* m_pLinkIndicator;                  // a child: whether the link is up
    juce::Component* m_pDeviceCtrls;
    CPellixIOIPC m_IOIPC;
    std::unique_ptr<CInputStore> m_pInputStore;
    int m_nWidth;
    int m_nHeight;
    bool m_bAlwaysOnTop;
    bool m_bHighContrast;
    bool m_bUniqueNames;
    bool m_bUnopenedDevice;    // the explicit scan that found nothing saw a box it could not open
    int m_nScans = 0;                    // scans that read back, for the read-back's turns
    int m_nSweepNext = 0;                // the panel whose turn of the read-back comes next
    juce::StringArray m_aToldUnusable;   // boxes the user was told this session that they cannot be opened
    bool m_bUniqueNameWarningUp; // scans go on under it: a changed set must not stack another
    int m_nOptionsDlgDepth;    // options dialogs open: their devices must outlive them
    std::unique_ptr<CRemoteWindowTarget> m_pRemote;   // with a host only: its settings say whether it listens
    void StoreRemoteSettings (SRemoteSettings const& settings);
    void RemoteRefresh();
    CChangeRoad m_Road;
    juce::Component* m_pLockBanner = nullptr;   // a child, shown while the controls are locked
    void ShowPhantomLocks();

    // Panels keep their places while boxes come and go: the serial numbers (lower case) of
    // the panels in screen order, a box that is gone included until it is dismissed. A box
    // new to the strip goes after the others; an empty strip takes the order of the last run.
    void ArrangeDevices();
    void KeepPanelOrder();
    void ShowReportPause();
    juce::StringArray m_aSlots;
    juce::StringArray m_aRemembered;
    bool m_bOrderRead = false;
    std::vector<GONEBOX> m_aGone;
    juce::String m_strReportPause;
    // Names written this session that the boxes take at their next power-up, by serial
    // (lower case): a new object for a box that stayed on the bus knows only the old name.
    std::map<juce::String, juce::String> m_aPendingNames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAppComponent)
};
