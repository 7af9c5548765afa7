// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <thread>

// SIGTERM, SIGINT and SIGHUP (a desktop session or a closed terminal ends programs
// that way) quit through the application's normal path, so the settings are saved
// on the way out. A second one that comes while the message thread has not yet
// taken up the first ends the program at once: a stuck program still ends.
class CQuitSignals
{
public:
    // Blocks the signals in the calling thread; call before other threads start.
    static void Block();

    // Waits for the signals on a thread of its own and asks the application to quit.
    CQuitSignals();
    ~CQuitSignals();

    // While one lives, a quit signal taken up by the message thread is kept, and the
    // application is asked to quit when the last one goes: work that must not be cut
    // off (a firmware update) finishes first. Further signals are kept too, as long
    // as the message thread keeps taking them up. Message thread only.
    class CHold
    {
    public:
        CHold();
        ~CHold();
        CHold (const CHold&) = delete;
        CHold& operator= (const CHold&) = delete;
    };

    // True while a quit is kept by a hold (for telling the user).
    static bool IsQuitHeld();

private:
    void Run();
    static void AskToQuit();

    std::atomic<bool> m_bStop { false };
    std::thread m_Thread;
};
