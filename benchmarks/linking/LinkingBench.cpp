// SPDX-License-Identifier: GPL-3.0-or-later
// One linked slider move across every channel control of a strip of boxes: the
// work the message thread does for each step of a drag with "Link Gains" on.
#include "ui/ChannelCtrl.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace
{
class CNoListener : public IChannelCtrlListener
{
public:
    void ChannelCtrlGainChange (CChannelCtrl*, float) override {}
    void ChannelCtrlPhantomChange (CChannelCtrl*, bool) override {}
};

void LinkedMove (benchmark::State& state)
{
    const int nControls = (int) state.range (0);
    CNoListener listener;
    std::vector<std::unique_ptr<CChannelCtrl>> controls;
    for (int i = 0; i < nControls; ++i)
    {
        auto p = std::make_unique<CChannelCtrl> ("Ch", i % 2, 0.0f, 50.0f, &listener);
        p->SetGain (20.0f);
        p->setSize (60, 195);
        controls.push_back (std::move (p));
    }
    CChannelCtrl::SetLinkedCtrls (true);

    auto* pSlider = controls.front()->GetSlider();
    float fValue = 20.0f;
    for (auto _ : state)
    {
        // Up and down again, so no control ever reaches the end of its range.
        fValue = fValue == 20.0f ? 21.0f : 20.0f;
        pSlider->setValue (fValue, juce::sendNotificationSync);
    }
    benchmark::DoNotOptimize (controls.back()->GetGain());
    state.counters["controls"] = nControls;
    CChannelCtrl::SetLinkedCtrls (false);
}
}

BENCHMARK (LinkedMove)->Arg (32)->Arg (128)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
