// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/IODevice.h"
#include <functional>

// The device families, seen as one.
class CIODevices
{
public:
    static void EnumerateDevices (juce::OwnedArray<IIODevice>& devices);
    static void Release();
    // True if the last enumeration met a box that is there but cannot be used (e.g. no permission).
    static bool FoundUnusableDevice();
    // Those boxes, one name each (a serial number where the box tells one).
    static juce::StringArray GetUnusableDevices();

    // Test seam: a family that replaces every real one while set. The program never sets it.
    struct FAMILY
    {
        std::function<void (juce::OwnedArray<IIODevice>&)> enumerate;
        std::function<void()> release;
    };
    static void SetFamilyForTesting (FAMILY const* pFamily);

private:
    CIODevices() = delete;
};
