// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the boxes on the bus for a test: simulated boxes, found by the real device family.
#pragma once
#include "device/PellixIO.h"
#include "simlayer/SimHidLayer.h"

class CSimBoxes
{
public:
    CSimBoxes()
    {
        CPellixIO::Release();
        CHid::SetLayerForTesting (&m_Layer);
    }
    ~CSimBoxes()
    {
        CPellixIO::Release();
        CHid::SetLayerForTesting (nullptr);
    }

    SIMBOXREF Add (std::string const& strName, std::string const& strSerial, int nGain0 = 0, int nGain1 = 0)
    {
        SIMBOXSTATE state;
        state.strProduct = strName;
        state.strSerial = strSerial;
        state.anGain[0] = (std::uint8_t) nGain0;
        state.anGain[1] = (std::uint8_t) nGain1;
        return m_Bus.AddBox (state);
    }

    // The device object for one box, made the way a scan makes it.
    std::unique_ptr<IIODevice> Device (SIMBOXREF const& pBox)
    {
        juce::OwnedArray<IIODevice> devices;
        CPellixIO::EnumerateDevices (devices);
        for (int i = 0; i < devices.size(); ++i)
        {
            juce::String strSerial;
            devices[i]->GetSerial (strSerial);
            if (strSerial.toStdString() == *pBox->m_State.strSerial)
                return std::unique_ptr<IIODevice> (devices.removeAndReturn (i));
        }
        return nullptr;
    }

    CSimBus m_Bus;
    CSimHidLayer m_Layer { m_Bus };
};
