// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated bus in place of hidapi, and the box's traffic as readable text.
#pragma once
#include "device/PellixIO.h"
#include "simlayer/SimBoxes.h"
#include <gtest/gtest.h>
#include <functional>

// Every report the box saw: "set 01 03", "get 02 C8", with " refused" when it said no.
inline std::vector<std::string> BoxTraffic (CSimBox const& box)
{
    std::vector<std::string> aLines;
    for (auto const& report : box.Journal())
        aLines.push_back (std::string (report.bSet ? "set " : "get ") + SimHex (report.aBytes)
                          + (report.bAccepted ? "" : " refused"));
    return aLines;
}

class CDeviceTest : public ::testing::Test
{
protected:
    // Closes what discovery opened while the bus is still there, so fixtures can
    // check for open handles after it.
    void TearDown() override { CPellixIO::Release(); }

    // Puts a box on the bus and makes its device object the way discovery does.
    std::unique_ptr<CPellixIO> MakeDevice (SIMBOXSTATE state = SIMBOXSTATE(), int nModel = 1)
    {
        m_pBox = m_Bus.AddBox (std::move (state));
        std::vector<HIDDEVICEREF> aDevices;
        m_Layer.Enumerate (aDevices);
        for (auto& pDevice : aDevices)
            if (pDevice->GetInfo().strPath == m_pBox->m_State.strPath)
                return std::make_unique<CPellixIO> (pDevice, nModel);
        ADD_FAILURE() << "the box is not on the bus";
        return nullptr;
    }

    std::vector<std::string> Traffic() const { return BoxTraffic (*m_pBox); }

    // Makes the box refuse the n-th transfer from now (1: the next one).
    void RefuseTransferFromNow (long n)
    {
        m_pBox->m_State.nRefuseTransfer = m_pBox->m_State.nTransfers + n;
    }

    CSimBoxes m_Boxes;
    CSimBus& m_Bus = m_Boxes.m_Bus;
    CSimHidLayer& m_Layer = m_Boxes.m_Layer;
    SIMBOXREF m_pBox;
};

inline SIMBOXSTATE BoxWith (std::function<void (SIMBOXSTATE&)> const& change)
{
    SIMBOXSTATE state;
    change (state);
    return state;
}
