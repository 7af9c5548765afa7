// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/QuitSignals.h"
#include <juce_events/juce_events.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace
{
sigset_t QuitSet()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGINT);
    sigaddset (&set, SIGHUP);
    return set;
}

// Programs we start (the desktop's file chooser) must still stop on these signals.
void UnblockInChild()
{
    const sigset_t set = QuitSet();
    pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
}

std::atomic<bool> g_bQuitHeld { false };

char const* NameOf (int nSignal)
{
    return nSignal == SIGTERM ? "SIGTERM" : nSignal == SIGINT ? "SIGINT" : nSignal == SIGHUP ? "SIGHUP" : "signal";
}

void Tell (int nSignal, char const* pWhat)
{
    juce::Logger::outputDebugString (juce::String ("CQuitSignals: ") + NameOf (nSignal) + ": " + pWhat);
}

// Ends the process by the signal itself, so whoever started it sees which one.
[[noreturn]] void EndBy (int nSignal)
{
    ::signal (nSignal, SIG_DFL);
    sigset_t one;
    sigemptyset (&one);
    sigaddset (&one, nSignal);
    pthread_sigmask (SIG_UNBLOCK, &one, nullptr);
    ::raise (nSignal);
    ::_exit (128 + nSignal);
}
}

void CQuitSignals::Block()
{
    static const bool bInstalled = pthread_atfork (nullptr, nullptr, UnblockInChild) == 0;
    juce::ignoreUnused (bInstalled);
    const sigset_t set = QuitSet();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

CQuitSignals::CQuitSignals (int nGraceMs)
    : m_nGraceMs (nGraceMs)
{
    Block();
    m_Thread = std::thread ([this] { Run(); });
}

CQuitSignals::~CQuitSignals()
{
    m_bStop = true;
    // The waiting thread sleeps until a signal comes: one aimed at it alone ends
    // the wait (it stays pending if the thread is not waiting yet).
    if (m_Thread.joinable())
    {
        pthread_kill (m_Thread.native_handle(), SIGTERM);
        m_Thread.join();
    }
}

void CQuitSignals::SetHold (std::function<bool()> fnHeld)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    m_fnHeld = std::move (fnHeld);
}

bool CQuitSignals::IsHeld()
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    return m_fnHeld != nullptr && m_fnHeld();
}

bool CQuitSignals::IsQuitHeld() { return g_bQuitHeld; }

void CQuitSignals::Run()
{
    const sigset_t set = QuitSet();
    // Once the quit is asked for: when, and which signals came since.
    bool bAsked = false;
    std::chrono::steady_clock::time_point tAsked;
    sigset_t since;
    sigemptyset (&since);

    while (! m_bStop)
    {
        const int nSignal = sigwaitinfo (&set, nullptr);
        if (nSignal <= 0 || m_bStop)
            continue;
        if (bAsked)
        {
            // A logout sends SIGTERM and SIGHUP at once: another kind is the same request.
            // The same one again after the grace period is someone insisting on a program
            // whose shut-down is stuck (it would otherwise outlive every signal but SIGKILL).
            const bool bRepeat = sigismember (&since, nSignal) == 1;
            sigaddset (&since, nSignal);
            if (bRepeat && std::chrono::steady_clock::now() - tAsked >= std::chrono::milliseconds (m_nGraceMs))
            {
                Tell (nSignal, "again, ending at once");
                EndBy (nSignal);
            }
            Tell (nSignal, "the quit is already under way");
            continue;
        }
        // Signals that come meanwhile are taken and dropped: nothing ends the program
        // while the held work runs.
        if (IsHeld())
        {
            g_bQuitHeld = true;
            while (! m_bStop && IsHeld())
            {
                const timespec wait { 0, 50 * 1000 * 1000 };
                sigtimedwait (&set, nullptr, &wait);
            }
            g_bQuitHeld = false;
            if (m_bStop)
                break;
        }
        Tell (nSignal, "quitting");
        bAsked = true;
        tAsked = std::chrono::steady_clock::now();
        sigaddset (&since, nSignal);
        juce::MessageManager::callAsync ([]
        {
            // Quitting from a short delayed call: a quit issued inside a nested modal
            // loop can otherwise leave the main loop asleep.
            juce::Timer::callAfterDelay (1, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        });
    }
}
