// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>

// Gives the program's windows and controls to the desktop's screen readers
// (AT-SPI2, through ATK and its bridge). It starts when the desktop has
// assistive technology switched on, now or later; otherwise it only listens
// for that switch. Without a session bus or accessibility bus it says so once
// in the debug output and the program runs as before. The session bus is
// watched on a thread of its own, so a slow or hostile bus never holds the
// message thread; the module is started there once the accessibility bus has
// answered. Message thread only.
class CAtspiBridge
{
public:
    CAtspiBridge();
    ~CAtspiBridge();

    CAtspiBridge (CAtspiBridge const&) = delete;
    CAtspiBridge& operator= (CAtspiBridge const&) = delete;

    bool IsRunning() const;

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
