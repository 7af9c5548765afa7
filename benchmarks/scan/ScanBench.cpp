// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's periodic scan costs with 8 boxes: the bus listing it always
// did, and the read-back of every box's gains and 48V that lets it follow changes
// made by other programs. Transfers are counted on the simulated boxes; the time
// is the message thread's CPU time per scan.
#include "ui/AppComponent.h"
#include "ui/DeviceComponent.h"
#include "simlayer/SimHidLayer.h"
#include "device/PellixIO.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int NBOXES = 8;

struct CWindowSetup
{
    CWindowSetup()
    {
        for (int i = 0; i < NBOXES; ++i)
        {
            SIMBOXSTATE state;
            state.strSerial = "SN" + std::to_string (i);
            state.strProduct = "Box " + std::to_string (i);
            m_Bus.AddBox (state);
        }
        CPellixIO::Release();
        CHid::SetLayerForTesting (&m_Layer);
        m_pMain = std::make_unique<CAppComponent>();
        m_pMain->setVisible (true);
        m_pMain->visibilityChanged();
        m_pMain->stopTimer (CAppComponent::TIMERSCAN);   // the benchmark scans by itself
    }

    ~CWindowSetup()
    {
        m_pMain.reset();
        CPellixIO::Release();
        CHid::SetLayerForTesting (nullptr);
    }

    long Transfers() const
    {
        long n = 0;
        for (auto const& pBox : m_Bus.Boxes())
        {
            const std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
            n += pBox->m_State.nTransfers;
        }
        return n;
    }

    CSimBus m_Bus;
    CSimHidLayer m_Layer { m_Bus };
    std::unique_ptr<CAppComponent> m_pMain;
};

void Report (benchmark::State& state, CWindowSetup const& setup, long nTransfersBefore)
{
    state.counters["transfers_per_scan"] = double (setup.Transfers() - nTransfersBefore) / double (state.iterations());
    state.counters["boxes"] = NBOXES;
}
}

// The periodic scan of an unchanged bus, as the window runs it every 500 ms.
static void BM_Scan (benchmark::State& state)
{
    CWindowSetup setup;
    const long nBefore = setup.Transfers();
    for (auto _ : state)
        setup.m_pMain->ScanForDevices (false);
    if (setup.m_pMain->GetNumDevices() != NBOXES)
        state.SkipWithError ("not every box was found");
    Report (state, setup, nBefore);
}
BENCHMARK (BM_Scan)->Unit (benchmark::kMicrosecond);

// The read-back alone: every panel asks its box for gains and 48V.
static void BM_ReadBack (benchmark::State& state)
{
    CWindowSetup setup;
    const long nBefore = setup.Transfers();
    for (auto _ : state)
        for (int i = 0; i < NBOXES; ++i)
            setup.m_pMain->GetDevicePanel (i)->FollowDevice();
    Report (state, setup, nBefore);
}
BENCHMARK (BM_ReadBack)->Unit (benchmark::kMicrosecond);

// A scan that finds one gain changed elsewhere: the panel follows and a report is queued.
static void BM_ScanFollowingAChange (benchmark::State& state)
{
    CWindowSetup setup;
    auto pBox = setup.m_Bus.Boxes()[0];
    const long nBefore = setup.Transfers();
    int nStep = 0;
    for (auto _ : state)
    {
        {
            const std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
            pBox->m_State.anGain[0] = std::uint8_t (nStep = (nStep + 1) % 51);
        }
        setup.m_pMain->ScanForDevices (false);
    }
    if (setup.m_pMain->GetDevicePanel (0)->GetChannelCtrl (0)->GetSlider()->getValue() != nStep)
        state.SkipWithError ("the panel did not follow the box");
    Report (state, setup, nBefore);
}
BENCHMARK (BM_ScanFollowingAChange)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
