// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// SIGTERM, SIGINT and SIGHUP (a desktop session or a closed terminal ends programs
// that way) quit through the application's normal path, so the settings are saved
// on the way out. Once a quit is asked for, other signals change nothing (a logout
// sends SIGTERM and SIGHUP together); only the same signal again, a grace period
// after the quit was asked, ends the program at once: a stuck program still ends.
class CQuitSignals
{
public:
    // Long enough for a normal shut-down; short enough for a user who presses Ctrl+C again.
    static constexpr int GRACEMS = 2000;

    // Blocks the signals in the calling thread; call before other threads start.
    static void Block();

    // Waits for the signals on a thread of its own and asks the application to quit.
    explicit CQuitSignals (int nGraceMs = GRACEMS);
    ~CQuitSignals();

    // While fnHeld answers true (asked on the signal thread, so it holds even while the
    // message thread is busy), the quit a signal asks for waits and further signals
    // change nothing: work that must not be cut short (a firmware update) finishes first.
    void SetHold (std::function<bool()> fnHeld);

    // True while a quit waits for a hold to end (for telling the user).
    static bool IsQuitHeld();

private:
    void Run();
    bool IsHeld();

    std::mutex m_Mutex;
    std::function<bool()> m_fnHeld;

    int const m_nGraceMs;
    std::atomic<bool> m_bStop { false };
    std::thread m_Thread;
};
