// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader reads off the running program: the value each gain slider shows
// and each 48V toggle's state, as an AT-SPI2 client (pyatspi) gets them. Unlike the
// screen's pixels, this does not change with anti-aliasing, hover shades or timing.
#pragma once
#include "E2EDriver.h"

#include <map>
#include <string>
#include <vector>

namespace e2e
{
// A private session bus with accessibility switched on, as a screen reader leaves it;
// DBUS_SESSION_BUS_ADDRESS points there while the object lives, so that a program
// started meanwhile joins it.
class CScreenReaderBus
{
public:
    CScreenReaderBus();
    ~CScreenReaderBus();
    CScreenReaderBus (CScreenReaderBus const&) = delete;
    CScreenReaderBus& operator= (CScreenReaderBus const&) = delete;

    bool Start();

private:
    std::string m_strDir;
    std::string m_strOldAddress;
    bool m_bHadAddress = false;
    CChild m_Daemon;
};

struct SHOWNCONTROL
{
    std::string strValueText;   // a slider's value as read ("17 dB"; empty while unknown), a toggle's "on" / "off"
    double fValue = 0.0;
    bool bSensitive = false;
    int x = 0, y = 0;           // its top left corner on the screen
};

struct SHOWNTEXT
{
    std::string strName;        // a label's text, a static text's title
    std::string strDescription;
    int x = 0, y = 0;
};

// The labels and static texts of process nPid, as a screen reader reads them.
std::vector<SHOWNTEXT> ShownTexts (pid_t nPid);
// The first of them whose name begins with strStart; an empty name when there is none.
SHOWNTEXT FindText (pid_t nPid, std::string const& strStart);

// The controls of process nPid by accessible name ("Box A, input 1 gain", "Box A, input 1 48V");
// empty while the program is not on the accessibility bus.
std::map<std::string, SHOWNCONTROL> ShownControls (pid_t nPid);
// All of them, a line each, for a failure's message.
std::string ShownText (pid_t nPid);
// The value text of one of them; "?" when there is no such control.
std::string Shown (pid_t nPid, std::string const& strName);
}
