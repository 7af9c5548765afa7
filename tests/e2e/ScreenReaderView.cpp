// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenReaderView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace e2e
{
namespace
{
std::string const SOURCEDIR = PELLIXE2ESOURCEDIR;
}

// mkdtemp replaces the X's in place, so it needs a writable buffer, not a literal. If it fails,
// m_strDir stays empty and the destructor removes nothing.
CScreenReaderBus::CScreenReaderBus()
{
    std::string strTemplate = "/tmp/pellix-bus.XXXXXX";
    char* pDir = ::mkdtemp (strTemplate.data());
    m_strDir = pDir != nullptr ? pDir : "";
}

CScreenReaderBus::~CScreenReaderBus()
{
    if (m_bHadAddress)
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", m_strOldAddress.c_str(), 1);
    else
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    // The accessibility bus launcher and registry end with the bus they were started on.
    m_Daemon.Stop();
    // Comes after the daemon's stop, because its socket lies in this directory. The check keeps rm
    // from being run with an empty path.
    if (! m_strDir.empty())
        Run ({ "/bin/rm", "-rf", m_strDir });
}

bool CScreenReaderBus::Start()
{
    std::string strAddress;
    // --nofork keeps the daemon as m_Daemon's own process, so that Stop ends it. --print-address=1
    // writes the address to standard output, where it is read as one line.
    if (! ToolsPresent ({ "/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/python3" })
        || ! StartAndReadLine (m_Daemon, { "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                                           "--address=unix:dir=" + m_strDir }, m_strDir, "daemon", strAddress))
        return false;
    // Copied before setenv below, which may make getenv's pointer invalid.
    if (const char* pOld = std::getenv ("DBUS_SESSION_BUS_ADDRESS"))
    {
        m_bHadAddress = true;
        m_strOldAddress = pOld;
    }
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", strAddress.c_str(), 1);
    ::unsetenv ("AT_SPI_BUS_ADDRESS");
    ::unsetenv ("NO_AT_BRIDGE");
    // What a screen reader does when it starts; the bus starts the accessibility bus for it.
    Run ({ "/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
           "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:ScreenReaderEnabled",
           "variant:boolean:true" });
    // The answer to the Set is not looked at; reading the property back is what shows whether it
    // took effect.
    const std::string strEnabled = Run ({ "/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                          "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                          "string:org.a11y.Status", "string:ScreenReaderEnabled" });
    if (strEnabled.find ("boolean true") == std::string::npos)
    {
        ADD_FAILURE() << "accessibility did not switch on: " << strEnabled;
        return false;
    }
    return true;
}

// Each call runs shown.py anew. Its lines are tab-separated: a slider has name, value, value text,
// sensitive, x and y; a toggle has name, state, sensitive, x and y.
std::map<std::string, SHOWNCONTROL> ShownControls (pid_t nPid)
{
    std::map<std::string, SHOWNCONTROL> aControls;
    const std::string strOut = Run ({ "/usr/bin/python3", SOURCEDIR + "/shown.py", std::to_string (nPid) }, 20000);
    for (auto const& strLine : Lines (strOut))
    {
        std::vector<std::string> aFields;
        std::stringstream in (strLine);
        // An empty field in the middle is kept, so a slider without a value text still has 7
        // fields.
        for (std::string strField; std::getline (in, strField, '\t');)
            aFields.push_back (strField);
        SHOWNCONTROL control;
        // The count is checked before any field is used; lines of other kinds or lengths are
        // skipped.
        if (aFields.size() == 7 && aFields[0] == "slider")
        {
            control.fValue = std::atof (aFields[2].c_str());
            control.strValueText = aFields[3];
            control.bSensitive = aFields[4] == "1";
            control.x = std::atoi (aFields[5].c_str());
            control.y = std::atoi (aFields[6].c_str());
        }
        else if (aFields.size() == 6 && aFields[0] == "toggle")
        {
            control.fValue = aFields[2] == "1" ? 1.0 : 0.0;
            control.strValueText = aFields[2] == "1" ? "on" : "off";
            control.bSensitive = aFields[3] == "1";
            control.x = std::atoi (aFields[4].c_str());
            control.y = std::atoi (aFields[5].c_str());
        }
        else
            continue;
        // Of two controls with the same name, the later line wins.
        aControls[aFields[1]] = control;
    }
    return aControls;
}

// A vector, unlike the map above, keeps the script's order and texts of the same name.
std::vector<SHOWNTEXT> ShownTexts (pid_t nPid)
{
    std::vector<SHOWNTEXT> aTexts;
    const std::string strOut = Run ({ "/usr/bin/python3", SOURCEDIR + "/shown.py", std::to_string (nPid) }, 20000);
    for (auto const& strLine : Lines (strOut))
    {
        std::vector<std::string> aFields;
        std::stringstream in (strLine);
        for (std::string strField; std::getline (in, strField, '\t');)
            aFields.push_back (strField);
        if (aFields.size() == 5 && aFields[0] == "text")
            aTexts.push_back ({ aFields[1], aFields[2], std::atoi (aFields[3].c_str()), std::atoi (aFields[4].c_str()) });
    }
    return aTexts;
}

SHOWNTEXT FindText (pid_t nPid, std::string const& strStart)
{
    // rfind from position 0 matches only at the beginning, so "Box" finds "Box A" but not "My
    // Box".
    for (auto const& text : ShownTexts (nPid))
        if (text.strName.rfind (strStart, 0) == 0)
            return text;
    return {};
}

std::string Shown (pid_t nPid, std::string const& strName)
{
    const auto aControls = ShownControls (nPid);
    const auto it = aControls.find (strName);
    // "?" stays distinct from the empty text of a slider whose value is unknown.
    return it != aControls.end() ? it->second.strValueText : "?";
}
}

namespace e2e
{
// Lines come sorted by name, for example Box A, input 1 gain: "17 dB" (inert) for a control that
// is not sensitive. Without controls the result is empty.
std::string ShownText (pid_t nPid)
{
    std::string strText;
    for (auto const& control : ShownControls (nPid))
        strText += "  " + control.first + ": \"" + control.second.strValueText + "\"" + (control.second.bSensitive ? "" : " (inert)") + "\n";
    return strText;
}
}
