// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The part of the screen-reader bridge that needs ATK, its bridge and GLib (and
// through them D-Bus): a module of its own, loaded only once assistive technology
// is on, so that a program nobody reads out never maps that stack. It is built
// with the program and takes the framework from it. Message thread only.
class IAtspiModule
{
public:
    // Changes whenever this interface does: a module from another build is refused.
    static constexpr int VERSION = 2;

    virtual ~IAtspiModule() = default;
    // Hands the windows to the accessibility bus at szBusAddress, which has just
    // answered; false when it cannot be reached.
    virtual bool Start (char const* szBusAddress) = 0;
    // Leaves the bus and lets go of every object handed out.
    virtual void Stop() = 0;
};

// The module's one export, and where it lives: beside the program's executable
// (ATSPI_MODULE_DIR is relative to the executable's folder, the same in the
// build tree and in an installation).
extern "C" using ATSPIMODULEENTRY = IAtspiModule* (*) (int nVersion);
constexpr char const* ATSPI_MODULE_ENTRY = "PellixAtspiModule";
constexpr char const* ATSPI_MODULE_FILE = "pellix-io-atspi.so";
