// SPDX-License-Identifier: GPL-3.0-or-later
// The program's settings file, read and written the way the window does, for tests
// that prepare it before a start or read it after a close.
#pragma once
#include "app/AppWindow.h"
#include <sys/stat.h>

namespace testutil
{
// Removes the file when made and when gone, so no test sees another's settings.
class CSettingsFile
{
public:
    CSettingsFile() { CAppWindow::GetSettingsFile().deleteFile(); }
    ~CSettingsFile() { CAppWindow::GetSettingsFile().deleteFile(); }

    static bool Store (juce::String const& strKey, juce::String const& strValue)
    {
        // A folder others could write is refused, whatever the umask.
        const juce::File folder = CAppWindow::GetSettingsFile().getParentDirectory();
        if (! folder.exists() && folder.getParentDirectory().createDirectory())
            ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        juce::PropertiesFile props (CAppWindow::GetSettingsFile(), CAppWindow::GetSettingsOptions());
        props.setValue (strKey, strValue);
        return props.save();
    }

    // "<missing>" when the key is not there.
    static juce::String Stored (juce::String const& strKey)
    {
        juce::PropertiesFile props (CAppWindow::GetSettingsFile(), CAppWindow::GetSettingsOptions());
        return props.getValue (strKey, "<missing>");
    }
};
}
