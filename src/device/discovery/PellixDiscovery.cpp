// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/discovery/PellixDiscovery.h"
#include "device/PellixIO.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// The HID service the last enumeration started; null until then and after Release.
IHidLayer* gpHidManager = nullptr;
// Its last listing, kept while the bus stays as it was.
CHidListing gListing;
bool gbSawUnopenableDevice = false;
juce::Array<UNOPENABLEBOX> gaUnopenableDevices;
// Boxes the last enumeration could not open (serial number, or path without one) with the
// reason, and those it was refused permission for. A box is logged when it joins the first
// list or its reason changes, not at every scan.
juce::StringPairArray gaUnopened;
juce::StringArray gaDenied;
}

bool CPellixDiscovery::LongProperty (std::optional<long> const& property, long& nValue)
{
    if (! property)
        return false;
    nValue = *property;
    return true;
}

juce::String CPellixDiscovery::StringProperty (std::optional<std::string> const& property)
{
    return property ? juce::String::fromUTF8 (property->c_str()) : juce::String();
}

bool CPellixDiscovery::IsListed (std::string const& strPath)
{
    if (gpHidManager == nullptr)
        return true;
    std::vector<HIDDEVICEREF> aDevices;
    bool bChanged = false;
    if (! gListing.List (*gpHidManager, aDevices, bChanged))
        return true;
    for (auto const& pDevice : aDevices)
        if (pDevice != nullptr && pDevice->GetInfo().strPath == strPath)
            return true;
    return false;
}

void CPellixDiscovery::EnumerateDevices (juce::OwnedArray<IIODevice>& devices, juce::OwnedArray<IIODevice>* pKept,
                                          juce::String const* pSelector)
{
    devices.clear (true);
    gbSawUnopenableDevice = false;
    gaUnopenableDevices.clearQuick();
    const juce::StringPairArray aUnopenedBefore (gaUnopened);
    gaUnopened.clear();
    gaDenied.clear();

    if (gpHidManager == nullptr)
    {
        IHidLayer& layer = CHid::Layer();
        if (! layer.Init())
            return;
        gpHidManager = &layer;
    }

    std::vector<HIDDEVICEREF> aDevices;
    bool bChanged = false;
    if (! gListing.List (*gpHidManager, aDevices, bChanged))
        return;
    // The boxes passed over were never tried: the next enumeration lists the bus anew.
    if (pSelector != nullptr)
        gListing.Reset();

    // hidraw lists a box once per top-level collection of its report descriptor,
    // each time with the same path: one box, one device.
    std::vector<std::string> aPaths;
    for (auto& pDevice : aDevices)
    {
        if (pDevice == nullptr)
            continue;

        HIDDEVICEINFO const& info = pDevice->GetInfo();
        long nVendorID = 0, nProductID = 0;
        LongProperty (info.nVendorID, nVendorID);
        LongProperty (info.nProductID, nProductID);
        if (nVendorID != CPellixIO::VENDORID || nProductID != CPellixIO::PRODUCTID)
            continue;
        if (std::find (aPaths.begin(), aPaths.end(), info.strPath) != aPaths.end())
            continue;
        aPaths.push_back (info.strPath);
        if (pSelector != nullptr && ! StringProperty (info.strSerial).equalsIgnoreCase (*pSelector)
            && ! StringProperty (info.strProduct).equalsIgnoreCase (*pSelector))
            continue;

        // On Linux a box without a udev rule is listed but cannot be opened: say why.
        // Only a refused permission counts for the user's hint; a box pulled since
        // the listing simply is not there. On an unchanged bus the last try's answer holds.
        if (! pDevice->IsOpen() && (! bChanged || ! pDevice->Open()))
        {
            const juce::String strBox = info.strSerial && ! info.strSerial->empty() ? StringProperty (info.strSerial)
                                                                                   : juce::String (info.strPath);
            const juce::String strError (pDevice->GetOpenError());
            gaUnopened.set (strBox, strError);
            if (! aUnopenedBefore.containsKey (strBox) || aUnopenedBefore[strBox] != strError)
                juce::Logger::outputDebugString ("CPellixIO::EnumerateDevices(): cannot open "
                                                 + juce::String (info.strPath) + ": "
                                                 + juce::String (pDevice->GetOpenError()));
            if (pDevice->OpenWasDenied())
            {
                gbSawUnopenableDevice = true;
                gaUnopenableDevices.add ({ StringProperty (info.strSerial), StringProperty (info.strProduct),
                                           juce::String (pDevice->GetOpenError()) });
                gaDenied.addIfNotAlreadyThere (strBox);
            }
            continue;
        }

        // The box's object from before, while its handle lives: what it was told stays known,
        // and an idle scan makes nothing.
        IIODevice* pReused = nullptr;
        if (pKept != nullptr)
            for (int i = 0; i < pKept->size() && pReused == nullptr; ++i)
                if (auto* pOld = dynamic_cast<CPellixIO*> ((*pKept)[i]))
                    if (pOld->UsesHandle (pDevice) && pOld->IsAttached())
                        pReused = pKept->removeAndReturn (i);
        if (pReused != nullptr)
        {
            devices.add (pReused);
            continue;
        }

        auto pIO = std::make_unique<CPellixIO> (pDevice, int (nProductID));
        if (pIO->IsValidDevice())
            devices.add (pIO.release());
    }
}

void CPellixDiscovery::Release()
{
    if (gpHidManager == nullptr)
        return;
    gListing.Reset();
    gpHidManager->Exit();
    gpHidManager = nullptr;
}

bool CPellixDiscovery::SawUnopenableDevice()
{
    return gbSawUnopenableDevice;
}

juce::Array<UNOPENABLEBOX> CPellixDiscovery::GetUnopenableDevices()
{
    return gaUnopenableDevices;
}

juce::StringArray CPellixDiscovery::GetDeniedDevices()
{
    return gaDenied;
}
