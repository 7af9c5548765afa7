// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppWindow.h"
#include "app/AppCmdMgr.h"
#include "ui/AppComponent.h"
#include "ui/look/LookAndFeelIO.h"
#include "ui/FocusOrder.h"
#include "const.h"

juce::String const CAppWindow::ALWAYSONTOP ("AlwaysOnTop");
juce::String const CAppWindow::WINDOWSTATE ("WindowState");
juce::String const CAppWindow::HIGHCONTRAST ("HighContrast");

namespace
{
constexpr int WINDOWBACKGROUNDID = 0x1005700;

// The framework's menu bar hides itself from assistive technology and hands its menus
// to the window as loose menu items. This one is an element of its own, with a name,
// holding its menus.
class CMenuBar : public juce::MenuBarComponent
{
public:
    explicit CMenuBar (juce::MenuBarModel* pModel)
        : juce::MenuBarComponent (pModel)
    {
        setTitle ("Main menu");
        // For accessibility only: the keyboard's Tab order does not stop here.
        setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::menuBar);
    }
};
// Window coordinates and sizes as the display system takes them (X11: signed
// 16 bits). Numbers beyond describe no window on any display, and the
// framework's rectangle arithmetic would overflow on them.
constexpr int MAXWINDOWCOORD = 32767;
constexpr int MINWINDOWCOORD = -32768;
}

juce::PropertiesFile::Options CAppWindow::GetSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = APPNAME;
    options.filenameSuffix = ".xml";
    options.folderName = APPNAME;
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.millisecondsBeforeSaving = 500;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::File CAppWindow::GetSettingsFile()
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework's own Linux default is a visible folder in the home directory.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile (APPNAME)
               .getChildFile (APPNAME + ".xml");
   #else
    return GetSettingsOptions().getDefaultFile();
   #endif
}

juce::String CAppWindow::StorableWindowState (juce::String const& strState)
{
    juce::StringArray tokens;
    tokens.addTokens (strState, false);
    tokens.removeEmptyStrings();

    const int nFirst = tokens[0].startsWithIgnoreCase ("fs") ? 1 : 0;
    tokens.removeRange (nFirst + 4, tokens.size());
    return tokens.joinIntoString (" ");
}

juce::String CAppWindow::RestorableWindowState (juce::String const& strStored, int nWidth, int nHeight)
{
    juce::String strState (strStored);
    for (int i = 0; i < 2; ++i)
    {
        const int nSpace = strState.lastIndexOfChar (' ');
        if (nSpace >= 0)
            strState = strState.substring (0, nSpace);
    }
    return strState + juce::String::formatted (" %d %d", nWidth, nHeight);
}

bool CAppWindow::IsFourNumberState (juce::String const& strState)
{
    // The framework itself takes any number of fields from four on; a damaged
    // value must centre the window instead.
    juce::StringArray tokens;
    tokens.addTokens (strState, " ", "");
    const int nFirst = tokens[0] == "fs" ? 1 : 0;
    if (tokens.size() != nFirst + 4)
        return false;
    juce::int64 anValues[4] {};
    for (int i = nFirst; i < tokens.size(); ++i)
    {
        const juce::String strDigits = tokens[i].startsWithChar ('-') ? tokens[i].substring (1) : tokens[i];
        // Six digits already lie outside every display's range.
        if (strDigits.isEmpty() || strDigits.length() > 6 || ! strDigits.containsOnly ("0123456789"))
            return false;
        anValues[i - nFirst] = tokens[i].getLargeIntValue();
    }

    const auto inRange = [] (juce::int64 nValue) { return nValue >= MINWINDOWCOORD && nValue <= MAXWINDOWCOORD; };
    const juce::int64 nX = anValues[0], nY = anValues[1], nW = anValues[2], nH = anValues[3];
    return inRange (nX) && inRange (nY) && nW >= 0 && nH >= 0 && inRange (nW) && inRange (nH)
           && inRange (nX + nW) && inRange (nY + nH);
}

CAppWindow::CAppWindow()
    : juce::DocumentWindow (APPNAME, juce::Colour ((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100),
                            juce::DocumentWindow::closeButton, true),
      juce::PropertiesFile (GetSettingsFile(), GetSettingsOptions())
{
    m_pLookAndFeel = nullptr;
    removeColour (WINDOWBACKGROUNDID);
    Init();

    setName (TITTLEBARTEXT);
    setTitleBarHeight (22);
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    setTitleBarTextCentred (true);
    setResizeLimits (140, 250, 9000, 9000);

    auto* pContent = new CAppComponent();
    pContent->SetHost (this);
    setContentOwned (pContent, true);
    pContent->setBounds (0, 0, 140, 250);
    const int nWidth = pContent->GetPreferredWidth();
    const int nHeight = pContent->GetPreferredHeight();

    if (auto* pManager = CAppCmdMgr::Instance()->GetApplicationCommandManager())
    {
        pManager->registerAllCommandsForTarget (pContent);
        // After the component's, so that the framework's quit keeps its usual key.
        pManager->registerAllCommandsForTarget (juce::JUCEApplication::getInstance());
        addKeyListener (pManager->getKeyMappings());
        addKeyListener (CFocusOrder::GetWindowKeys());
        pContent->setApplicationCommandManagerToWatch (pManager);
    }
   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (pContent);
   #else
    // No system-wide menu bar here: the menu bar sits under the title bar.
    setMenuBar (pContent);
    setMenuBarComponent (new CMenuBar (pContent));
   #endif

    setAlwaysOnTop (getBoolValue (ALWAYSONTOP, false));

    // The content keeps its preferred size: the title bar (and any menu bar) come on top.
    const auto border = getContentComponentBorder();
    const int nWindowWidth = nWidth + border.getLeftAndRight();
    const int nWindowHeight = nHeight + border.getTopAndBottom();

    const juce::String strState = RestorableWindowState (getValue (WINDOWSTATE, juce::String()), nWidth, nHeight);
    if (IsFourNumberState (strState) && restoreWindowStateFromString (strState))
        setSize (nWindowWidth, nWindowHeight);
    else
        centreWithSize (nWindowWidth, nWindowHeight);
    // Judged with the full height: the framework only insists on a corner being visible,
    // which can leave the 48V row below the screen.
    KeepOnScreen();
}

CAppWindow::~CAppWindow()
{
    setValue (ALWAYSONTOP, isAlwaysOnTop() ? "1" : "0");
    setValue (WINDOWSTATE, StorableWindowState (getWindowStateAsString()));
    save();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    delete m_pLookAndFeel;
    m_pLookAndFeel = nullptr;

   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (nullptr);
   #else
    setMenuBar (nullptr);
   #endif

    clearContentComponent();

    if (auto* pManager = CAppCmdMgr::Instance()->GetApplicationCommandManager())
        removeKeyListener (pManager->getKeyMappings());
    removeKeyListener (CFocusOrder::GetWindowKeys());
    CAppCmdMgr::Instance()->Shutdown();
}

void CAppWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void CAppWindow::maximiseButtonPressed()
{
}

bool CAppWindow::keyPressed (juce::KeyPress const& key)
{
    if (key == juce::KeyPress (juce::KeyPress::F10Key))
        if (auto* pMenuBar = dynamic_cast<juce::MenuBarComponent*> (getMenuBarComponent()))
        {
            pMenuBar->showMenu (0);
            return true;
        }
    return juce::DocumentWindow::keyPressed (key);
}

bool CAppWindow::GetAlwaysOnTop() const
{
    return getBoolValue (ALWAYSONTOP, false);
}

void CAppWindow::SetAlwaysOnTop (bool bOn)
{
    setValue (ALWAYSONTOP, bOn ? "1" : "0");
    setAlwaysOnTop (bOn);
}

juce::Rectangle<int> CAppWindow::PlaceInside (juce::Rectangle<int> window, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return window;
    window.setSize (juce::jmin (window.getWidth(), area.getWidth()), juce::jmin (window.getHeight(), area.getHeight()));
    window.setPosition (juce::jlimit (area.getX(), area.getRight() - window.getWidth(), window.getX()),
                        juce::jlimit (area.getY(), area.getBottom() - window.getHeight(), window.getY()));
    return window;
}

bool CAppWindow::GetWorkArea (juce::Rectangle<int>& area, juce::BorderSize<int>& frame)
{
    frame = {};
    if (auto* pPeer = getPeer())
        if (auto const optFrame = pPeer->getFrameSizeIfPresent())
            frame = *optFrame;
    auto const* pDisplay = juce::Desktop::getInstance().getDisplays().getDisplayForRect (frame.addedTo (getScreenBounds()));
    if (pDisplay == nullptr)
        return false;
    area = pDisplay->userArea;
    return ! area.isEmpty();
}

void CAppWindow::SetContentWidth (int nWidth)
{
    juce::Rectangle<int> area;
    juce::BorderSize<int> frame;
    // Wider than the display: the window fills it and the panels scroll.
    if (GetWorkArea (area, frame))
        nWidth = juce::jmin (nWidth, area.getWidth() - frame.getLeftAndRight());
    setSize (nWidth, getHeight());
    KeepOnScreen();
}

void CAppWindow::KeepOnScreen()
{
    juce::Rectangle<int> area;
    juce::BorderSize<int> frame;
    if (! GetWorkArea (area, frame))
        return;
    const auto outer = frame.addedTo (getScreenBounds());
    const auto placed = PlaceInside (outer, area);
    if (placed != outer)
        setBounds (frame.subtractedFrom (placed));
}

void CAppWindow::Init()
{
    m_pLookAndFeel = new CLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (m_pLookAndFeel);
    SetHighContrast (GetHighContrast());
}

void CAppWindow::SetHighContrast (bool bOn)
{
    setValue (HIGHCONTRAST, bOn ? "1" : "0");
    if (auto* pLookAndFeel = dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        pLookAndFeel->SetPalette (bOn);
    sendLookAndFeelChange();
}

bool CAppWindow::GetHighContrast() const
{
    return getBoolValue (HIGHCONTRAST, false);
}

juce::ApplicationCommandManager* CAppWindow::GetCommandManager()
{
    return CAppCmdMgr::Instance()->GetApplicationCommandManager();
}
