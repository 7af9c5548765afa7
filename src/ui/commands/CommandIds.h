// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command ids of the program: the main content serves them, the window
// registers them with its command manager.
enum CMDID
{
    CMDABOUT = 0x2000,
    CMDALWAYSONTOP = 0x2001,
    CMDHIGHCONTRAST = 0x2002,
    CMDSCANFORDEVICES = 0x2003,
    CMDOPTIONS = 0x2004,
    CMDLINKGAINS = 0x2005,
    CMDUNDO = 0x2006,
    CMDREDO = 0x2007,
    CMDLOCKCONTROLS = 0x2008
};
