// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/QuitSignals.h"
#include <juce_events/juce_events.h>
#include <csignal>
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

// Touched by the message thread only.
int g_nHolds = 0;
std::atomic<bool> g_bQuitHeld { false };
// A request posted to the message thread and not taken up yet. Not a member: the
// request may outlive the object when the program ends.
std::atomic<bool> g_bPending { false };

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

CQuitSignals::CQuitSignals()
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

CQuitSignals::CHold::CHold() { ++g_nHolds; }

CQuitSignals::CHold::~CHold()
{
    if (--g_nHolds == 0 && g_bQuitHeld.exchange (false))
        AskToQuit();
}

bool CQuitSignals::IsQuitHeld() { return g_bQuitHeld; }

void CQuitSignals::AskToQuit()
{
    // Quitting from a short delayed call: a quit issued inside a nested modal loop
    // can otherwise leave the main loop asleep.
    juce::Timer::callAfterDelay (1, []
    {
        if (g_nHolds > 0)
            g_bQuitHeld = true;
        else if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
}

void CQuitSignals::Run()
{
    const sigset_t set = QuitSet();

    while (! m_bStop)
    {
        const int nSignal = sigwaitinfo (&set, nullptr);
        if (nSignal <= 0 || m_bStop)
            continue;
        // The message thread never took up the last request: it is stuck, and the
        // program would otherwise outlive every signal but SIGKILL.
        if (g_bPending.exchange (true))
            EndBy (nSignal);
        juce::MessageManager::callAsync ([]
        {
            g_bPending = false;
            AskToQuit();
        });
    }
}
