// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <thread>

// SIGTERM and SIGINT (a desktop session ends programs that way) quit through the
// application's normal path, so the settings are saved on the way out.
class CQuitSignals
{
public:
    // Blocks both signals in the calling thread; call before other threads start.
    static void Block();

    // Waits for the signals on a thread of its own and asks the application to quit.
    CQuitSignals();
    ~CQuitSignals();

private:
    void Run();

    std::atomic<bool> m_bStop { false };
    std::thread m_Thread;
};
