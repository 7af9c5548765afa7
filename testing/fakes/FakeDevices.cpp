// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes/FakeDevices.h"

// Builds fake devices from a list of boxes and puts their family behind CIODevices while a
// CFakeFamily lives. Each enumeration raises a counter that stamps the devices it creates, so a
// reused object shows an older number.
int CFakeDevice::s_nAlive = 0;

CFakeDevice::CFakeDevice (FAKEBOX box, int nGeneration)
    : m_nGeneration (nGeneration), m_Box (std::move (box))
{
    ++s_nAlive;
}

CFakeDevice::~CFakeDevice() { --s_nAlive; }

bool CFakeDevice::GetName (juce::String& strName)
{
    strName = m_Box.strName;
    return strName.isNotEmpty();
}

bool CFakeDevice::GetSerial (juce::String& strSerial)
{
    strSerial = m_Box.strSerial;
    return strSerial.isNotEmpty();
}

bool CFakeDevice::GetFirmwareVersion (juce::String& strVersion)
{
    strVersion = "1.02";
    return true;
}

bool CFakeDevice::GetNumChsInput (int& nChs)
{
    nChs = 2;
    return true;
}

CFakeFamily::CFakeFamily()
{
    m_Family.enumerate = [this] (juce::OwnedArray<IIODevice>& devices)
    {
        // Raised before the loop, so the first enumeration creates generation 1.
        ++m_nEnumerations;
        for (auto const& box : m_Boxes)
            devices.add (new CFakeDevice (box, m_nEnumerations));
    };
    m_Family.release = [this] { ++m_nReleases; m_nAliveAtRelease = CFakeDevice::s_nAlive; };
    CIODevices::SetFamilyForTesting (&m_Family);
}

void CFakeFamily::KeepObjects()
{
    m_Family.enumerateKeeping = [this] (juce::OwnedArray<IIODevice>& devices, juce::OwnedArray<IIODevice>& kept)
    {
        ++m_nEnumerations;
        for (auto const& box : m_Boxes)
        {
            IIODevice* pKept = nullptr;
            for (int i = 0; i < kept.size() && pKept == nullptr; ++i)
            {
                juce::String strSerial;
                // An empty serial makes GetSerial return false, so such a box gets a new object
                // each time. Removal from kept hands over ownership without deleting.
                if (kept[i]->GetSerial (strSerial) && strSerial == box.strSerial && kept[i]->IsAttached())
                    pKept = kept.removeAndReturn (i);
            }
            // A reused object still reports its old name, even if m_Boxes has changed.
            devices.add (pKept != nullptr ? pKept : new CFakeDevice (box, m_nEnumerations));
        }
    };
}

// Runs before m_Family is destroyed.
CFakeFamily::~CFakeFamily() { CIODevices::SetFamilyForTesting (nullptr); }
