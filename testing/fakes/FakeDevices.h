// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the device family behind IIODevice: any set, order, serials and names.
#pragma once
#include "device/IODevices.h"
#include <utility>
#include <vector>

struct FAKEBOX
{
    juce::String strSerial;
    juce::String strName;
};

class CFakeDevice : public IIODevice
{
public:
    CFakeDevice (FAKEBOX box, int nGeneration);
    ~CFakeDevice() override;

    bool GetName (juce::String& strName) override;
    bool GetSerial (juce::String& strSerial) override;
    bool GetFirmwareVersion (juce::String& strVersion) override;
    bool GetNumChsInput (int& nChs) override;
    bool SetInputGainActual (int, float) override { return false; }
    bool GetInputGainActual (int, float&) override { return false; }
    bool SetInputGainNominal (int, int) override { return false; }
    bool GetInputGainNominal (int, int&) override { return false; }
    bool GetInputGainRangeActual (int, float&, float&) override { return false; }
    bool GetInputGainRangeNominal (int, int& nMin, int& nMax) override { nMin = 0; nMax = 50; return true; }
    bool SetPhantom (int, bool) override { return false; }
    bool GetPhantom (int, bool&) override { return false; }
    bool GetInputSensitivity (float&) override { return false; }
    juce::Array<int> GetNominalGains() override { return {}; }
    juce::Array<float> GetActualGains() override { return {}; }
    bool IsAttached() override { return m_bAttached; }
    bool MayHaveChangedElsewhere() override { return std::exchange (m_bTouched, false); }
    bool GetPhantomAll (juce::Array<bool>& aOn) override { ++m_nReadBacks; return IIODevice::GetPhantomAll (aOn); }

    int m_nGeneration;
    bool m_bAttached = true;
    bool m_bTouched = false;   // another program was at the box: told once
    int m_nReadBacks = 0;      // read-backs begun (each starts with the 48V report)
    static int s_nAlive;

private:
    FAKEBOX m_Box;
};

// Puts itself in place of the real device families while it lives.
class CFakeFamily
{
public:
    CFakeFamily();
    ~CFakeFamily();

    std::vector<FAKEBOX> m_Boxes;   // what the next enumeration finds
    int m_nEnumerations = 0;
    int m_nReleases = 0;
    int m_nAliveAtRelease = -1;   // devices not yet deleted when the family was last released
    // Keeps the object of a box that stays attached under the same serial number, as the
    // real family keeps one on its open handle (a scan that hands it the old objects).
    void KeepObjects();

private:
    CIODevices::FAMILY m_Family;
};
