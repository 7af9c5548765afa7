// SPDX-License-Identifier: GPL-3.0-or-later
// The patched timer thread sleeps until its first timer is due. A timer started
// while it sleeps must still wait its whole interval from startTimer, wherever in
// the running timer's period it was started.
#include <JuceHeader.h>
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
// Granularity: the timer thread counts whole milliseconds.
constexpr double GRANULARITYMS = 2.0;

double Now() { return juce::Time::getMillisecondCounterHiRes(); }

class CRecordingTimer : public juce::Timer
{
public:
    explicit CRecordingTimer (bool bOneShot = false) : m_bOneShot (bOneShot) {}
    ~CRecordingTimer() override { stopTimer(); }

    std::vector<double> m_aFired;

private:
    void timerCallback() override
    {
        m_aFired.push_back (Now());
        if (m_bOneShot)
            stopTimer();
    }

    bool m_bOneShot;
};

// A 500 ms timer like the window's scan, running throughout.
class TimerPhaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Tick.startTimer (500);
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_Tick.m_aFired.size() >= 2; }));
    }

    // Waits for the next tick, then until phaseMs after it; returns the time then.
    double AtPhaseOfTick (double phaseMs)
    {
        const auto nTicks = m_Tick.m_aFired.size();
        EXPECT_TRUE (testutil::PumpUntil ([&] { return m_Tick.m_aFired.size() > nTicks; }));
        const double tTarget = m_Tick.m_aFired.back() + phaseMs;
        while (Now() < tTarget)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return Now();
    }

    CRecordingTimer m_Tick;
    std::mt19937 m_Random { 20240611 };
};
}

TEST_F (TimerPhaseTest, OneShotTimersWaitTheirWholeInterval)
{
    const int aIntervals[] { 500, 500, 500, 500, 120, 700, 1000 };
    std::uniform_real_distribution<double> phase (5.0, 495.0);
    for (const int nInterval : aIntervals)
    {
        CRecordingTimer oneShot (true);
        const double tPhase = phase (m_Random);
        AtPhaseOfTick (tPhase);
        const double tStart = Now();
        oneShot.startTimer (nInterval);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return ! oneShot.m_aFired.empty(); }))
            << nInterval << " ms timer started " << tPhase << " ms after a tick never fired";
        const double tWaited = oneShot.m_aFired.front() - tStart;
        EXPECT_GE (tWaited, nInterval - GRANULARITYMS)
            << nInterval << " ms timer started " << tPhase << " ms after a tick";
    }
}

// Restarting a running timer counts its interval from the restart.
TEST_F (TimerPhaseTest, RestartedTimersWaitTheirWholeInterval)
{
    std::uniform_real_distribution<double> phase (5.0, 495.0);
    for (const int nInterval : { 500, 300, 800 })
    {
        CRecordingTimer timer (true);
        timer.startTimer (5000);
        const double tPhase = phase (m_Random);
        AtPhaseOfTick (tPhase);
        const double tStart = Now();
        timer.startTimer (nInterval);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return ! timer.m_aFired.empty(); }));
        EXPECT_GE (timer.m_aFired.front() - tStart, nInterval - GRANULARITYMS)
            << nInterval << " ms timer restarted " << tPhase << " ms after a tick";
    }
}

// The k-th callback of a repeating timer comes no earlier than k intervals after
// startTimer, so neither the first nor any later one comes early.
TEST_F (TimerPhaseTest, RepeatingTimersKeepTheirIntervalFromTheStart)
{
    constexpr size_t CALLBACKS = 4;
    std::uniform_real_distribution<double> phase (5.0, 495.0);
    for (const int nInterval : { 500, 200, 350 })
    {
        CRecordingTimer repeating;
        const double tPhase = phase (m_Random);
        AtPhaseOfTick (tPhase);
        const double tStart = Now();
        repeating.startTimer (nInterval);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return repeating.m_aFired.size() >= CALLBACKS; }))
            << nInterval << " ms timer started " << tPhase << " ms after a tick";
        repeating.stopTimer();
        for (size_t k = 0; k < CALLBACKS; ++k)
            EXPECT_GE (repeating.m_aFired[k] - tStart, (double) (k + 1) * nInterval - GRANULARITYMS)
                << "callback " << k + 1 << " of a " << nInterval << " ms timer started " << tPhase << " ms after a tick";
    }
}
