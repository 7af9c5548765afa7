// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// Whether the program has a display to show its window on. The framework
// itself cannot cope without one (it asserts and then crashes), so the entry
// point asks first.
class CDisplay
{
public:
    // True when the X display named by DISPLAY opens. strDisplay gets the value
    // of DISPLAY; bSet tells whether it was set at all.
    static bool CanOpen (std::string& strDisplay, bool& bSet);
    // The one line said when there is none, e.g. pellix-io: cannot open the display ":5"
    static std::string NoDisplayMessage (std::string const& strDisplay, bool bSet);

private:
    CDisplay() = delete;
};
