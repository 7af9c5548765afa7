// SPDX-License-Identifier: GPL-3.0-or-later
// The real HID service, as far as this machine allows.
#include "device/PellixIO.h"
#include "device/IODevices.h"
#include "JuceHeader.h"
#include <gtest/gtest.h>
#include <algorithm>

TEST (HidApi, EnumerationWithoutBoxesGivesAnEmptyList)
{
    CHid::SetLayerForTesting (nullptr);
    IHidLayer& layer = CHid::Layer();
    ASSERT_TRUE (layer.Init());
    std::vector<HIDDEVICEREF> aDevices;
    ASSERT_TRUE (layer.Enumerate (aDevices));
    const bool bBoxAttached = std::any_of (aDevices.begin(), aDevices.end(), [] (HIDDEVICEREF const& pDevice) {
        HIDDEVICEINFO const& info = pDevice->GetInfo();
        return info.nVendorID == long (CPellixIO::VENDORID) && info.nProductID == long (CPellixIO::PRODUCTID);
    });
    aDevices.clear();
    if (bBoxAttached)
        GTEST_SKIP() << "a box is attached to this machine";

    // Twice, with the service released in between, as the scanner does.
    juce::OwnedArray<IIODevice> devices;
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        CIODevices::EnumerateDevices (devices);
        EXPECT_TRUE (devices.isEmpty()) << "pass " << nPass;
        EXPECT_FALSE (CIODevices::FoundUnusableDevice()) << "pass " << nPass;
        CIODevices::Release();
    }
}
