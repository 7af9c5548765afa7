// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommaLocale.h"

#include <JuceHeader.h>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace
{
// Switches the process to a locale with a decimal comma and back. The constructor tries installed
// locales and otherwise builds one in a temporary folder named by LOCPATH; the destructor undoes
// both. A locale counts only if its separator really is a comma, and when none does, IsActive is
// false and Reason says why.
bool TrySetCommaLocale (const char* name)
{
    return std::setlocale (LC_ALL, name) != nullptr && std::strcmp (std::localeconv()->decimal_point, ",") == 0;
}
}

CCommaLocale::CCommaLocale()
{
    // Copied, because later setlocale calls may overwrite the returned text.
    m_strOldLocale = std::setlocale (LC_ALL, nullptr);

    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
        if ((m_bActive = TrySetCommaLocale (name)))
            return;

    // None installed: compile one from the locale sources (Debian package "locales").
    if (! juce::File ("/usr/share/i18n/locales/de_DE").existsAsFile())
    {
        m_strReason = "no comma-decimal locale installed and no locale sources to build one (install 'locales')";
        return;
    }
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("pellix-locale", "", false);
    dir.createDirectory();
    m_strLocPath = dir.getFullPathName().toStdString();
    const auto command = "localedef -c -i de_DE -f UTF-8 '" + m_strLocPath + "/de_DE.UTF-8' >/dev/null 2>&1";
    // The exit code is not used: whether the locale loads decides.
    [[maybe_unused]] const int rc = std::system (command.c_str());
    ::setenv ("LOCPATH", m_strLocPath.c_str(), 1);
    if (! (m_bActive = TrySetCommaLocale ("de_DE.UTF-8")))
        m_strReason = "localedef could not build de_DE.UTF-8";
}

CCommaLocale::~CCommaLocale()
{
    // LOCPATH goes first, so the old locale is looked up in the usual place.
    if (! m_strLocPath.empty())
        ::unsetenv ("LOCPATH");
    std::setlocale (LC_ALL, m_strOldLocale.c_str());
    if (! m_strLocPath.empty())
        juce::File (m_strLocPath).deleteRecursively();
}
