// SPDX-License-Identifier: GPL-3.0-or-later
// The family-wide part of finding our boxes on USB: the HID service the scans share,
// its kept listing, and what the last enumeration could not open.
#pragma once
#include "device/IODevice.h"
#include "device/hid/HidLayer.h"
#include <optional>
#include <string>

class CPellixDiscovery
{
public:
    // Empties the list, then appends one device per usable box of ours on the bus.
    // An object of pKept over a listed box's open, attached handle moves over instead of a new one.
    // With pSelector, only the boxes whose serial number or name it is are opened and listed.
    static void EnumerateDevices (juce::OwnedArray<IIODevice>& devices, juce::OwnedArray<IIODevice>* pKept = nullptr,
                                  juce::String const* pSelector = nullptr);
    // Stops the HID service and forgets the listing; the next enumeration starts it again.
    static void Release();
    static bool SawUnopenableDevice();
    static juce::Array<UNOPENABLEBOX> GetUnopenableDevices();
    static juce::StringArray GetDeniedDevices();
    // False only when the bus could be listed and the node was not on it.
    static bool IsListed (std::string const& strPath);

    // A number property of the device; a missing one leaves the value untouched.
    static bool LongProperty (std::optional<long> const& property, long& nValue);
    static juce::String StringProperty (std::optional<std::string> const& property);

private:
    CPellixDiscovery() = delete;
};
