// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of discovery and of the box transfers, on the simulated bus.
#include "device/PellixIO.h"
#include "simlayer/SimHidLayer.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// A bus with n boxes, in place of hidapi while it lives.
struct CSimSetup
{
    explicit CSimSetup (int nBoxes)
    {
        for (int i = 0; i < nBoxes; ++i)
        {
            SIMBOXSTATE state;
            state.strSerial = "SN" + std::to_string (i);
            m_Bus.AddBox (state);
        }
        CPellixIO::Release();
        CHid::SetLayerForTesting (&m_Layer);
    }

    ~CSimSetup()
    {
        CPellixIO::Release();
        CHid::SetLayerForTesting (nullptr);
    }

    std::unique_ptr<CPellixIO> FirstDevice()
    {
        std::vector<HIDDEVICEREF> aDevices;
        m_Layer.Enumerate (aDevices);
        return std::make_unique<CPellixIO> (aDevices.at (0), 1);
    }

    CSimBus m_Bus;
    CSimHidLayer m_Layer { m_Bus };
};

double Seconds (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Passes everything to the box and adds up the time spent in report transfers.
class CTimedDevice : public IHidDevice
{
public:
    explicit CTimedDevice (HIDDEVICEREF pInner) : m_pInner (std::move (pInner)) {}

    HIDDEVICEINFO const& GetInfo() const override { return m_pInner->GetInfo(); }
    bool Open() override { return m_pInner->Open(); }
    std::string GetOpenError() const override { return m_pInner->GetOpenError(); }
    bool OpenWasDenied() const override { return m_pInner->OpenWasDenied(); }
    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        const auto start = std::chrono::steady_clock::now();
        const int nResult = m_pInner->SendFeatureReport (pData, nLength);
        m_fTransferSeconds += Seconds (start);
        return nResult;
    }
    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override
    {
        const auto start = std::chrono::steady_clock::now();
        const int nResult = m_pInner->GetFeatureReport (pData, nLength);
        m_fTransferSeconds += Seconds (start);
        return nResult;
    }
    void Close() override { m_pInner->Close(); }

    double m_fTransferSeconds = 0.0;

private:
    HIDDEVICEREF m_pInner;
};
}

// One scan: list the bus, build a device object per box, delete the previous ones.
static void BM_Enumerate (benchmark::State& state)
{
    CSimSetup setup (int (state.range (0)));
    juce::OwnedArray<IIODevice> devices;
    for (auto _ : state)
    {
        CPellixIO::EnumerateDevices (devices);
        benchmark::DoNotOptimize (devices.size());
    }
    if (devices.size() != state.range (0))
        state.SkipWithError ("not every box was listed");
}
BENCHMARK (BM_Enumerate)->Arg (1)->Arg (8)->Arg (64)->Unit (benchmark::kMicrosecond);

// One firmware report as FirmwareWrite sends it, pause included (the reported time).
// The same 10 ms sleep is timed alone in every iteration: beyond_pause_us is the
// mean of (report - bare pause), the report's own cost plus the sleep's jitter.
static void BM_FirmwareReport (benchmark::State& state)
{
    CSimSetup setup (1);
    auto pIO = setup.FirstDevice();
    const juce::uint8 aData[4] = { 0x12, 0x34, 0x56, 0x78 };
    double fReports = 0.0, fPauses = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        const bool bOK = pIO->FirmwareWrite (aData, 4, 0x0100);
        fReports += Seconds (start);

        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        juce::Thread::sleep (10);
        fPauses += Seconds (start);
        setup.m_Bus.Boxes()[0]->ClearJournal();
        state.ResumeTiming();

        if (! bOK)
            state.SkipWithError ("report refused");
    }
    const double fIterations = double (state.iterations());
    state.counters["bare_pause_ms"] = benchmark::Counter (fPauses * 1e3 / fIterations);
    state.counters["beyond_pause_us"] = benchmark::Counter ((fReports - fPauses) * 1e6 / fIterations);
}

// A 16 KiB image written as UpdateFirmware writes it: 4096 memory-write reports,
// each followed by the box's pause. The floor is what the box makes it cost at
// best: the reports times the pause, plus the time the transfers themselves took
// in this very run. ratio_to_floor is the whole time over the floor (1.0 would
// be perfect pacing; 1.01 is the limit we hold to).
static void BM_FirmwareImage (benchmark::State& state)
{
    CSimSetup setup (1);
    std::vector<HIDDEVICEREF> aDevices;
    setup.m_Layer.Enumerate (aDevices);
    auto pTimed = std::make_shared<CTimedDevice> (aDevices.at (0));
    CPellixIO io (pTimed, 1);
    std::vector<juce::uint8> aImage (std::size_t (state.range (0)) * 1024);
    for (std::size_t i = 0; i < aImage.size(); ++i)
        aImage[i] = juce::uint8 (i * 7);
    const double fReports = double ((aImage.size() + 3) / 4);

    double fTotal = 0.0, fFloor = 0.0;
    for (auto _ : state)
    {
        pTimed->m_fTransferSeconds = 0.0;
        const auto start = std::chrono::steady_clock::now();
        const bool bOK = io.FirmwareWrite (aImage.data(), int (aImage.size()), 0);
        fTotal += Seconds (start);
        fFloor += fReports * CPellixIO::FIRMWAREPAUSEMS * 1e-3 + pTimed->m_fTransferSeconds;
        state.PauseTiming();
        setup.m_Bus.Boxes()[0]->ClearJournal();
        state.ResumeTiming();
        if (! bOK)
            state.SkipWithError ("report refused");
    }
    const double fIterations = double (state.iterations());
    state.counters["floor_s"] = benchmark::Counter (fFloor / fIterations);
    state.counters["beyond_floor_us_per_report"] = benchmark::Counter ((fTotal - fFloor) * 1e6 / fIterations / fReports);
    state.counters["ratio_to_floor"] = benchmark::Counter (fTotal / fFloor);
}

// The work of one memory-write report without any pause: encode, open check, transfer.
static void BM_MemoryWriteReportTransfer (benchmark::State& state)
{
    CSimSetup setup (1);
    auto pIO = setup.FirstDevice();
    juce::uint8 aReport[7] = { CPellixIO::REPORT_MEMORY_WRITE, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78 };
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (pIO->SetFeature (aReport, 7));
        setup.m_Bus.Boxes()[0]->ClearJournal();
    }
}
BENCHMARK (BM_MemoryWriteReportTransfer)->Unit (benchmark::kNanosecond);

// A gain read, as the device panel does on every layout.
static void BM_GainRead (benchmark::State& state)
{
    CSimSetup setup (1);
    auto pIO = setup.FirstDevice();
    int nGain = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (pIO->GetInputGainNominal (0, nGain));
        setup.m_Bus.Boxes()[0]->ClearJournal();
    }
}
BENCHMARK (BM_GainRead)->Unit (benchmark::kNanosecond);

// The two firmware benchmarks run fixed counts, which give their figures a meaning and take
// most of a minute. A short run (--benchmark_min_time under a second, as scripts/test.sh
// asks for, to see that they still run) gets a few reports and a 1 KiB image instead.
int main (int argc, char** argv)
{
    bool bShort = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--benchmark_min_time=", 21) == 0 && std::atof (argv[i] + 21) < 1.0)
            bShort = true;
    benchmark::RegisterBenchmark ("BM_FirmwareReport", BM_FirmwareReport)
        ->Iterations (bShort ? 5 : 500)->Unit (benchmark::kMillisecond);
    const int nKiB = bShort ? 1 : 16;
    benchmark::RegisterBenchmark ((std::string ("BM_Firmware") + std::to_string (nKiB) + "KiB").c_str(), BM_FirmwareImage)
        ->Arg (nKiB)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
