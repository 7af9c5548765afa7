// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// SIGTERM, SIGINT and SIGHUP (a desktop session ends programs that way) quit through the
// application's normal path, so the settings are saved on the way out.
class CQuitSignals
{
public:
    // Blocks these signals in the calling thread; call before other threads start.
    static void Block();

    // Waits for the signals on a thread of its own and asks the application to quit.
    CQuitSignals();
    ~CQuitSignals();

    // While fnHeld answers true (asked on the signal thread), the quit a signal asks for
    // waits, and further signals change nothing: what is held is never cut short.
    void SetHold (std::function<bool()> fnHeld);

private:
    void Run();
    bool IsHeld();

    std::mutex m_Mutex;
    std::function<bool()> m_fnHeld;

    std::atomic<bool> m_bStop { false };
    std::thread m_Thread;
};
