// SPDX-License-Identifier: GPL-3.0-or-later
// Each test process on its own, as PELLIX_TEST_OWN (comma-separated) asks: "home" a HOME
// of its own, "display" an X server of its own, "tmp" a /tmp of its own (a mount namespace;
// the shipped program's pipe files are fixed paths there). ctest can then run display and
// end-to-end tests side by side, where they used to take turns on one display, one
// settings file and one set of pipe files.
#pragma once

namespace testutil
{
// Before anything else in main; nothing happens while the tests are only listed.
// False (with the reason on standard error) when something asked for could not be had:
// running on would share it with the tests beside this one.
bool EnterIsolation (int argc, char** argv);
void LeaveIsolation();
}
