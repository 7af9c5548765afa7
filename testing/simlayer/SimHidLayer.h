// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for hidapi inside a test process, behind the HID layer (CHid::SetLayerForTesting).
#pragma once
#include "device/hid/HidLayer.h"
#include "simbox/SimBox.h"

class CSimHidLayer : public IHidLayer
{
public:
    explicit CSimHidLayer (CSimBus& bus) : m_Bus (bus) {}

    bool Init() override;
    bool Enumerate (std::vector<HIDDEVICEREF>& devices) override;
    void Exit() override;
    // Moves on when a box comes, goes, is power-cycled or changes what an open would
    // answer, as hidraw nodes and their permissions do in /dev; nothing else moves it.
    unsigned long BusGeneration() override;

    // Faults of the host's HID service itself.
    bool m_bFailInit = false;
    bool m_bFailEnumerate = false;

    // How often the service was started, asked and stopped.
    int m_nInits = 0;
    int m_nEnumerations = 0;
    int m_nExits = 0;
    // Handles given out and not yet closed or destroyed.
    static int OpenHandles();
    // Opens tried so far (an open handle asked again does not count).
    static int OpenCalls();

private:
    CSimBus& m_Bus;
    std::string m_strBusSeen;
    unsigned long m_nGeneration = 1;
};
