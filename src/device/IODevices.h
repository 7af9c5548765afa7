// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/IODevice.h"
#include <functional>

// The device families, seen as one.
class CIODevices
{
public:
    static void EnumerateDevices (juce::OwnedArray<IIODevice>& devices);
    // The same, keeping objects: one of kept whose box is still listed, on the same open
    // handle, moves over in its place instead of a new object; what stays in kept is gone.
    static void EnumerateDevices (juce::OwnedArray<IIODevice>& devices, juce::OwnedArray<IIODevice>& kept);
    // Only the boxes whose serial number or name is strSelector (either with any case); the
    // others are not opened: a program that watches their nodes sees nobody at them.
    static void EnumerateDevicesNamed (juce::OwnedArray<IIODevice>& devices, juce::String const& strSelector);
    static void Release();
    // True if the last enumeration met a box that is there but cannot be used (e.g. no permission).
    static bool FoundUnusableDevice();
    // Those boxes, one name each (a serial number where the box tells one).
    static juce::StringArray GetUnusableDevices();
    // Those boxes with what the host tells of them, one entry each.
    static juce::Array<UNOPENABLEBOX> GetUnopenableBoxes();
    // What the user is told about them: where the missing permission comes from.
    static juce::String NoAccessHint();

    // Test seam: a family that replaces every real one while set. The program never sets it.
    struct FAMILY
    {
        std::function<void (juce::OwnedArray<IIODevice>&)> enumerate;
        std::function<void()> release;
        // Optional: the enumeration that keeps objects (devices, kept); without it every
        // enumeration makes new ones.
        std::function<void (juce::OwnedArray<IIODevice>&, juce::OwnedArray<IIODevice>&)> enumerateKeeping;
    };
    static void SetFamilyForTesting (FAMILY const* pFamily);

private:
    CIODevices() = delete;
};
