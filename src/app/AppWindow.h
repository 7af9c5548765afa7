// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "ui/host/IAppHost.h"
#include <functional>
#include <sys/stat.h>

class CLookAndFeel;

// The main window, which is also the settings file, and the main content's host.
class CAppWindow : public juce::DocumentWindow,
                   public juce::PropertiesFile,
                   public IAppHost
{
public:
    CAppWindow();
    ~CAppWindow() override;

    // What start-up found where the settings file goes.
    enum SETTINGSFILE
    {
        SETTINGS_USABLE,       // missing, or a regular file read whole
        SETTINGS_REPLACEABLE,  // a regular file too large or too deeply nested to read
        SETTINGS_FOREIGN,      // no regular file (a FIFO, a device, a folder), or unreadable
        SETTINGS_SHAREDFOLDER  // in a folder another user can write: neither read nor written
    };
    // The settings file as start-up found it: what it is and, when usable, its text.
    struct SETTINGSREAD
    {
        SETTINGSFILE eState = SETTINGS_USABLE;
        juce::MemoryBlock text;
    };
    // Reads through one descriptor, opened in the folder just checked; the text is
    // parsed from these bytes, never from the path again.
    static SETTINGSREAD ReadSettingsFile (juce::File const& file);
    // True for a folder only this process's user can write.
    static bool IsOwnFolder (uid_t nOwner, mode_t nMode);
    // The largest settings file read, and the deepest element nesting in it.
    static constexpr juce::int64 MAXSETTINGSBYTES = 1 << 20;
    static constexpr int MAXSETTINGSDEPTH = 16;
    // The deepest element nesting in XML text (comments, declarations, quoted
    // attribute values skipped); stops counting past nLimit.
    static int XmlDepth (char const* pText, size_t nLength, int nLimit);
    SETTINGSFILE GetSettingsState() const { return m_eSettings; }
    // Writes the settings now, as closing the window does.
    void SaveSettings();

    void closeButtonPressed() override;
    void maximiseButtonPressed() override;
    // F10 opens the first menu of the menu bar; the framework's keys work from there
    // (Left/Right to the next menu, Up/Down, Return, Escape).
    bool keyPressed (juce::KeyPress const& key) override;
    // No frame around the content: the window is exactly as wide as the strip of panels.
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    bool GetAlwaysOnTop() const override;
    void SetAlwaysOnTop (bool bOn) override;

    // Sets the window's width for content nWidth pixels wide, no wider than the
    // display's work area. Before the window is shown it is moved inside that area;
    // afterwards it never moves and grows only as far as the area's right edge.
    void SetContentWidth (int nWidth) override;
    juce::String GetPanelOrder() const override;
    void SetPanelOrder (juce::String const& strOrder) override;
    void KeepOnScreen();
    // Where a window with these bounds (frame included) goes so that it lies inside
    // the work area: moved left and up as far as needed, no wider or taller than the
    // area, at its left or top edge when it fills it.
    static juce::Rectangle<int> PlaceInside (juce::Rectangle<int> window, juce::Rectangle<int> area);

    // The look and feel: installed once, before any child exists; the palette
    // switch stores the choice and repaints everything with it.
    void Init();
    void SetHighContrast (bool bOn) override;
    bool GetHighContrast() const override;
    bool GetLockControls() const override;
    void SetLockControls (bool bOn) override;

    // The process-wide one (CAppCmdMgr).
    juce::ApplicationCommandManager* GetCommandManager() override;

    static juce::String const ALWAYSONTOP;
    static juce::String const WINDOWSTATE;
    static juce::String const HIGHCONTRAST;
    // The boxes' serial numbers in the order of their panels, one a line.
    static juce::String const PANELORDER;
    static juce::String const LOCKCONTROLS;

    // Where the settings live: the per-user application data folder.
    static juce::File GetSettingsFile();
    // The folder of the user's settings for a value of $XDG_CONFIG_HOME.
    static juce::File ConfigFolderFor (juce::String const& strConfigHome);
    static juce::PropertiesFile::Options GetSettingsOptions();

    // The window-state text as stored: the framework's text without the
    // Linux-only frame suffix, so the restore arithmetic sees four numbers.
    static juce::String StorableWindowState (juce::String const& strState);
    // The text handed to the framework at start: the stored position with the
    // preferred size.
    static juce::String RestorableWindowState (juce::String const& strStored, int nWidth, int nHeight);
    // True for the optional "fs" and exactly four whole numbers, single spaces apart.
    static bool IsFourNumberState (juce::String const& strState);

private:
    explicit CAppWindow (SETTINGSREAD read);

    // The framework's own reading and saving open the path by name: the window keeps
    // no file there, loads the text read at start and writes through the checked folder.
    void LoadSettings (juce::MemoryBlock const& text);
    juce::String SettingsText();
    // Replaces the settings file with strText, in the folder only while it is ours.
    bool WriteSettingsFile (juce::String const& strText);
    void propertyChanged() override;
    void TellSharedFolder();

    // Saves a moment after a change, as the framework's own file does.
    struct CSaveLater : public juce::Timer
    {
        std::function<void()> m_fnSave;
        void timerCallback() override
        {
            stopTimer();
            m_fnSave();
        }
    };

    // The work area of the display the window is on, and the window manager's frame.
    bool GetWorkArea (juce::Rectangle<int>& area, juce::BorderSize<int>& frame);

    CLookAndFeel* m_pLookAndFeel;
    SETTINGSFILE const m_eSettings;
    bool m_bToldSharedFolder = false;
    CSaveLater m_SaveLater;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAppWindow)
};
