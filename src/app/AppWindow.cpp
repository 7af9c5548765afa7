// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppWindow.h"
#include "app/AppCmdMgr.h"
#include "ui/AppComponent.h"
#include "ui/look/LookAndFeelIO.h"
#include "ui/FocusOrder.h"
#include "const.h"
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

juce::String const CAppWindow::ALWAYSONTOP ("AlwaysOnTop");
juce::String const CAppWindow::WINDOWSTATE ("WindowState");
juce::String const CAppWindow::HIGHCONTRAST ("HighContrast");
juce::String const CAppWindow::PANELORDER ("PanelOrder");
juce::String const CAppWindow::LOCKCONTROLS ("LockControls");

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

juce::File CAppWindow::ConfigFolderFor (juce::String const& strConfigHome)
{
    // Only an absolute path counts; anything else means the default, as the XDG
    // base directory rules say. The framework reads user-dirs.dirs alone.
    if (strConfigHome.startsWithChar ('/'))
        return juce::File (strConfigHome);
    return juce::File ("~/.config");
}

juce::File CAppWindow::GetSettingsFile()
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework's own Linux default is a visible folder in the home directory.
    return ConfigFolderFor (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
               .getChildFile (APPNAME)
               .getChildFile (APPNAME + ".xml");
   #else
    return GetSettingsOptions().getDefaultFile();
   #endif
}

int CAppWindow::XmlDepth (char const* pText, size_t nLength, int nLimit)
{
    const auto startsAt = [&] (size_t i, char const* pWord)
    {
        const size_t nWord = std::strlen (pWord);
        return i + nWord <= nLength && std::memcmp (pText + i, pWord, nWord) == 0;
    };
    const auto skipPast = [&] (size_t i, char const* pWord)
    {
        const size_t nWord = std::strlen (pWord);
        for (; i + nWord <= nLength; ++i)
            if (std::memcmp (pText + i, pWord, nWord) == 0)
                return i + nWord;
        return nLength;
    };

    int nDepth = 0, nDeepest = 0;
    size_t i = 0;
    while (i < nLength && nDeepest <= nLimit)
    {
        if (pText[i] != '<')
            ++i;
        else if (startsAt (i, "<!--"))
            i = skipPast (i + 4, "-->");
        else if (startsAt (i, "<![CDATA["))
            i = skipPast (i + 9, "]]>");
        else if (startsAt (i, "<?"))
            i = skipPast (i + 2, "?>");
        else if (startsAt (i, "<!"))
            // A document type declaration: ours never have one, and the framework
            // expands its entities recursively.
            return nLimit + 1;
        else if (startsAt (i, "</"))
        {
            nDepth = juce::jmax (0, nDepth - 1);
            i = skipPast (i + 2, ">");
        }
        else
        {
            nDeepest = juce::jmax (nDeepest, ++nDepth);
            // An attribute value may hold '>' or "/>".
            char cQuote = 0;
            size_t j = i + 1;
            for (; j < nLength; ++j)
            {
                const char c = pText[j];
                if (cQuote != 0)
                    cQuote = c == cQuote ? 0 : cQuote;
                else if (c == '"' || c == '\'')
                    cQuote = c;
                else if (c == '>')
                    break;
            }
            if (j < nLength && pText[j - 1] == '/')
                --nDepth;
            i = j + 1;
        }
    }
    return nDeepest;
}

bool CAppWindow::IsOwnFolder (uid_t nOwner, mode_t nMode)
{
    // Whoever may write the folder may rename anything over the settings file.
    return nOwner == ::geteuid() && (nMode & (S_IWGRP | S_IWOTH)) == 0;
}

CAppWindow::SETTINGSREAD CAppWindow::ReadSettingsFile (juce::File const& file)
{
    SETTINGSREAD read;
    const int nFolder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFolder < 0)
    {
        read.eState = errno == ENOENT ? SETTINGS_USABLE : SETTINGS_FOREIGN;
        return read;
    }
    struct stat info {};
    if (::fstat (nFolder, &info) != 0 || ! IsOwnFolder (info.st_uid, info.st_mode))
    {
        read.eState = SETTINGS_SHAREDFOLDER;
        ::close (nFolder);
        return read;
    }

    const std::string strName = file.getFileName().toStdString();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int nFile = ::openat (nFolder, strName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFile < 0)
    {
        // Nothing there starts from the defaults; a link to nothing is someone else's.
        read.eState = errno == ENOENT && ::fstatat (nFolder, strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                          ? SETTINGS_USABLE : SETTINGS_FOREIGN;
        ::close (nFolder);
        return read;
    }
    ::close (nFolder);
    read.eState = SETTINGS_FOREIGN;
    if (::fstat (nFile, &info) == 0 && S_ISREG (info.st_mode))
    {
        read.eState = SETTINGS_REPLACEABLE;
        if (info.st_size <= MAXSETTINGSBYTES)
        {
            // Read from this descriptor: the size may have changed since.
            std::vector<char> aText (size_t (MAXSETTINGSBYTES) + 1);
            size_t nRead = 0;
            for (;;)
            {
                const ssize_t n = ::read (nFile, aText.data() + nRead, aText.size() - nRead);
                if (n > 0 && (nRead += size_t (n)) < aText.size())
                    continue;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n >= 0 && nRead <= size_t (MAXSETTINGSBYTES)
                    && XmlDepth (aText.data(), nRead, MAXSETTINGSDEPTH) <= MAXSETTINGSDEPTH)
                {
                    read.eState = SETTINGS_USABLE;
                    read.text.append (aText.data(), nRead);
                }
                break;
            }
        }
    }
    ::close (nFile);
    return read;
}

// The framework's XML settings format: <PROPERTIES> holding one <VALUE name= val=/>
// per key, or a value that is itself XML as the element's child.
namespace
{
char const* const FILETAG = "PROPERTIES";
char const* const VALUETAG = "VALUE";
char const* const NAMEATTRIBUTE = "name";
char const* const VALUEATTRIBUTE = "val";
}

void CAppWindow::LoadSettings (juce::MemoryBlock const& text)
{
    if (text.isEmpty())
        return;
    const juce::String strText = juce::MemoryInputStream (text, false).readEntireStreamAsString();
    const auto pDoc = juce::parseXMLIfTagMatches (strText, FILETAG);
    if (pDoc == nullptr)
        return;
    const juce::ScopedLock propsLock (getLock());
    for (auto* pValue : pDoc->getChildWithTagNameIterator (VALUETAG))
    {
        const juce::String strName = pValue->getStringAttribute (NAMEATTRIBUTE);
        if (strName.isNotEmpty())
            getAllProperties().set (strName, pValue->getFirstChildElement() != nullptr
                                                 ? pValue->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                 : pValue->getStringAttribute (VALUEATTRIBUTE));
    }
}

juce::String CAppWindow::SettingsText()
{
    juce::XmlElement doc (FILETAG);
    const juce::ScopedLock propsLock (getLock());
    auto const& props = getAllProperties();
    for (int i = 0; i < props.size(); ++i)
    {
        auto* pValue = doc.createNewChildElement (VALUETAG);
        pValue->setAttribute (NAMEATTRIBUTE, props.getAllKeys()[i]);
        if (auto pChild = juce::parseXML (props.getAllValues()[i]))
            pValue->addChildElement (pChild.release());
        else
            pValue->setAttribute (VALUEATTRIBUTE, props.getAllValues()[i]);
    }
    return doc.toString();
}

void CAppWindow::TellSharedFolder()
{
    if (std::exchange (m_bToldSharedFolder, true))
        return;
    juce::Logger::outputDebugString ("CAppWindow: " + GetSettingsFile().getParentDirectory().getFullPathName()
                                     + " can be written by another user; using the default settings and saving none there");
}

bool CAppWindow::WriteSettingsFile (juce::String const& strText)
{
    const juce::File target = GetSettingsFile();
    const juce::File folder = target.getParentDirectory();
    // A folder made here is the user's alone, whatever the umask.
    if (! folder.exists() && folder.getParentDirectory().createDirectory())
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    const int nFolder = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFolder < 0)
        return false;
    struct stat info {};
    bool bWritten = false;
    const std::string strName = target.getFileName().toStdString();
    if (::fstat (nFolder, &info) != 0 || ! IsOwnFolder (info.st_uid, info.st_mode))
        TellSharedFolder();
    // The file is replaced as a whole, and only while it is a regular file or none.
    else if (::fstatat (nFolder, strName.c_str(), &info, 0) == 0 ? S_ISREG (info.st_mode) : errno == ENOENT)
    {
        const std::string strTemp = strName + ".new-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString();
        const int nFile = ::openat (nFolder, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nFile >= 0)
        {
            const char* pText = strText.toRawUTF8();
            size_t nLeft = strText.getNumBytesAsUTF8(), nDone = 0;
            bool bOk = true;
            while (bOk && nDone < nLeft)
            {
                const ssize_t n = ::write (nFile, pText + nDone, nLeft - nDone);
                if (n > 0)
                    nDone += size_t (n);
                else
                    bOk = n < 0 && errno == EINTR;
            }
            bOk = ::close (nFile) == 0 && bOk;
            bWritten = bOk && ::renameat (nFolder, strTemp.c_str(), nFolder, strName.c_str()) == 0;
            if (! bWritten)
                ::unlinkat (nFolder, strTemp.c_str(), 0);
        }
    }
    ::close (nFolder);
    return bWritten;
}

void CAppWindow::propertyChanged()
{
    sendChangeMessage();
    m_SaveLater.startTimer (GetSettingsOptions().millisecondsBeforeSaving);
}

void CAppWindow::SaveSettings()
{
    m_SaveLater.stopTimer();
    if (m_eSettings == SETTINGS_FOREIGN || m_eSettings == SETTINGS_SHAREDFOLDER)
        return;
    WriteSettingsFile (SettingsText());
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
    : CAppWindow (ReadSettingsFile (GetSettingsFile()))
{
}

CAppWindow::CAppWindow (SETTINGSREAD read)
    : juce::DocumentWindow (APPNAME, juce::Colour ((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100),
                            juce::DocumentWindow::closeButton, true),
      // No file for the framework: it would open the path again, whatever it names by
      // then (blocking on a FIFO), and recurse once per nesting level.
      juce::PropertiesFile (juce::File(), GetSettingsOptions()),
      m_eSettings (read.eState)
{
    m_pLookAndFeel = nullptr;
    // A file that could not be read is replaced on closing only.
    m_SaveLater.m_fnSave = [this] { if (m_eSettings == SETTINGS_USABLE) SaveSettings(); };
    if (m_eSettings == SETTINGS_USABLE)
        LoadSettings (read.text);
    else if (m_eSettings == SETTINGS_SHAREDFOLDER)
        TellSharedFolder();
    else
        juce::Logger::outputDebugString ("CAppWindow: " + GetSettingsFile().getFullPathName()
                                         + (m_eSettings == SETTINGS_REPLACEABLE ? " is too large or too deeply nested to read"
                                                                                : " is not a regular file")
                                         + "; starting with the default settings");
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
    SaveSettings();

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
    const bool bPlaced = isShowing();
    if (GetWorkArea (area, frame))
    {
        // Before it is shown the window takes its place on the screen; once there it stays put
        // while boxes come and go (a panel moved under the pointer takes the next wheel notch):
        // it grows only to the right, up to the screen's edge, and the panels scroll beyond it.
        const int nRoom = bPlaced ? area.getRight() - frame.getRight() - getScreenX()
                                  : area.getWidth() - frame.getLeftAndRight();
        nWidth = juce::jmin (nWidth, juce::jmax (nRoom, getWidth()));
    }
    setSize (nWidth, getHeight());
    if (! bPlaced)
        KeepOnScreen();
}

juce::String CAppWindow::GetPanelOrder() const
{
    return getValue (PANELORDER, juce::String());
}

void CAppWindow::SetPanelOrder (juce::String const& strOrder)
{
    setValue (PANELORDER, strOrder);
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

bool CAppWindow::GetLockControls() const
{
    return getBoolValue (LOCKCONTROLS, false);
}

void CAppWindow::SetLockControls (bool bOn)
{
    setValue (LOCKCONTROLS, bOn ? "1" : "0");
}

juce::ApplicationCommandManager* CAppWindow::GetCommandManager()
{
    return CAppCmdMgr::Instance()->GetApplicationCommandManager();
}
