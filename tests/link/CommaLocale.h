// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// Puts the whole process into a locale whose decimal separator is a comma
// (German), for the life of the object. Uses an installed one, or builds one
// with localedef into a private folder when the system has none.
class CCommaLocale
{
public:
    CCommaLocale();
    ~CCommaLocale();

    bool IsActive() const { return m_bActive; }
    const std::string& Reason() const { return m_strReason; }

private:
    std::string m_strOldLocale;
    std::string m_strLocPath;
    bool m_bActive = false;
    std::string m_strReason;
};
