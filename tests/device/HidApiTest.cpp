// SPDX-License-Identifier: GPL-3.0-or-later
// The real HID service, as far as this machine allows.
#include "PellixIO.h"
#include "hid/HidApiLayer.h"
#include "IODevices.h"
#include "JuceHeader.h"
#include <gtest/gtest.h>

namespace
{
bool MachineHasHidraw()
{
    return juce::File ("/dev").findChildFiles (juce::File::findFiles, false, "hidraw*").size() > 0;
}
}

TEST (HidApi, IsTheDefaultService)
{
    CHid::SetLayerForTesting (nullptr);
    EXPECT_EQ (&CHid::Layer(), &HidApiLayer());
}

TEST (HidApi, EnumerationWithoutBoxesGivesAnEmptyList)
{
    CHid::SetLayerForTesting (nullptr);
    IHidLayer& layer = HidApiLayer();
    ASSERT_TRUE (layer.Init());
    std::vector<HIDDEVICEREF> aDevices;
    EXPECT_TRUE (layer.Enumerate (aDevices));
    if (! MachineHasHidraw())
    {
        EXPECT_TRUE (aDevices.empty());
    }

    juce::OwnedArray<IIODevice> devices;
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        CIODevices::EnumerateDevices (devices);
        if (! MachineHasHidraw())
        {
            EXPECT_TRUE (devices.isEmpty());
            EXPECT_FALSE (CIODevices::FoundUnusableDevice());
        }
        for (auto* pDevice : devices)
            EXPECT_TRUE (static_cast<CPellixIO*> (pDevice)->IsValidDevice());
        CIODevices::Release();
    }
}
