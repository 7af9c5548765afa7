// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/IODevices.h"
#include "device/PellixIO.h"
#include "device/discovery/PellixDiscovery.h"

namespace
{
// Null selects the real boxes. The pointer is borrowed, so the family must stay alive until
// another one or null is set.
CIODevices::FAMILY const* gpTestFamily = nullptr;
}

void CIODevices::SetFamilyForTesting (FAMILY const* pFamily)
{
    gpTestFamily = pFamily;
}

void CIODevices::EnumerateDevices (juce::OwnedArray<IIODevice>& devices)
{
    devices.clear (true);

    if (gpTestFamily != nullptr)
    {
        // Calling an empty std::function throws; a family without this one simply lists nothing.
        if (gpTestFamily->enumerate)
            gpTestFamily->enumerate (devices);
        return;
    }
    CPellixIO::EnumerateDevices (devices);
}

void CIODevices::EnumerateDevices (juce::OwnedArray<IIODevice>& devices, juce::OwnedArray<IIODevice>& kept)
{
    if (gpTestFamily != nullptr)
    {
        // Without this function the plain enumeration runs and kept is left untouched, so its
        // objects all count as gone.
        if (gpTestFamily->enumerateKeeping)
        {
            devices.clear (true);
            gpTestFamily->enumerateKeeping (devices, kept);
        }
        else
            EnumerateDevices (devices);
        return;
    }
    devices.clear (true);
    CPellixDiscovery::EnumerateDevices (devices, &kept);
}

void CIODevices::EnumerateDevicesNamed (juce::OwnedArray<IIODevice>& devices, juce::String const& strSelector)
{
    if (gpTestFamily != nullptr)
    {
        EnumerateDevices (devices);
        // Backwards, because remove() deletes the object and moves the later ones down: of three
        // boxes, dropping index 1 shifts only index 2, which has been checked.
        for (int i = devices.size(); --i >= 0;)
        {
            juce::String strSerial, strName;
            devices[i]->GetSerial (strSerial);
            devices[i]->GetName (strName);
            // A box goes only if both differ: selector "ab1" keeps serial "AB1" whatever its name.
            if (! strSerial.equalsIgnoreCase (strSelector) && ! strName.equalsIgnoreCase (strSelector))
                devices.remove (i);
        }
        return;
    }
    devices.clear (true);
    // The null means no objects are carried over: each match is a new one.
    CPellixDiscovery::EnumerateDevices (devices, nullptr, &strSelector);
}

void CIODevices::Release()
{
    if (gpTestFamily != nullptr)
    {
        if (gpTestFamily->release)
            gpTestFamily->release();
        return;
    }
    CPellixIO::Release();
}

juce::StringArray CIODevices::GetUnusableDevices()
{
    // A test family has no unusable boxes, so results of an earlier real scan cannot leak into a
    // test.
    if (gpTestFamily != nullptr)
        return {};
    return CPellixIO::GetDeniedDevices();
}

bool CIODevices::FoundUnusableDevice()
{
    if (gpTestFamily != nullptr)
        return false;
    return CPellixIO::SawUnopenableDevice();
}

juce::Array<UNOPENABLEBOX> CIODevices::GetUnopenableBoxes()
{
    if (gpTestFamily != nullptr)
        return {};
    return CPellixIO::GetUnopenableDevices();
}

juce::String CIODevices::NoAccessHint()
{
    return "A device was found but could not be opened. Install the udev rule that comes with Pellix I-O "
           "(/usr/lib/udev/rules.d/70-pellix-io.rules; see \"man pellix-io\"), then unplug the device and plug it in again.";
}
