// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds every test waits within, and the tag of this run: one set for all of them.
// A bound is never a time to sleep: reaching it means the state never came.
#pragma once
#include <string>
#include <unistd.h>

namespace testwait
{
// A state another process or thread brings within a pass or two (the program scans every
// 500 ms and reports within 300 ms): generous, as shared machines are slow.
inline constexpr int SOON = 5000;
// A state that should come at once, on a loaded machine or an instrumented build.
inline constexpr int DEADLINEMS = 10000;
// A program started and shown, its boxes read, on a loaded machine.
inline constexpr int STARTUP = 30000;
// The pipe files have fixed names: another run of the tests elsewhere on the machine may
// reach our peer, so the names of our boxes carry this process's number.
inline std::string const RUNTAG = std::to_string (::getpid() % 100000);
}
