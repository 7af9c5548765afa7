// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the rest of the program talks to a box.
#pragma once
#include <juce_core/juce_core.h>

class IIODevice
{
public:
    virtual ~IIODevice() {}

    virtual bool GetName (juce::String& strName) = 0;
    virtual bool SetName (juce::String const& strName) { juce::ignoreUnused (strName); return false; }
    virtual bool GetSerial (juce::String& strSerial) = 0;
    virtual bool SetSerial (juce::String const& strSerial) { juce::ignoreUnused (strSerial); return false; }
    virtual bool GetFirmwareVersion (juce::String& strVersion) = 0;
    virtual bool UpdateFirmware (juce::String const& strPath) { juce::ignoreUnused (strPath); return false; }
    virtual bool GetNumChsInput (int& nChs) = 0;
    virtual bool SetInputGainActual (int nCh, float fGain) = 0;
    virtual bool GetInputGainActual (int nCh, float& fGain) = 0;
    virtual bool SetInputGainNominal (int nCh, int nGain) = 0;
    virtual bool GetInputGainNominal (int nCh, int& nGain) = 0;
    virtual bool GetInputGainRangeActual (int nCh, float& fMin, float& fMax) = 0;
    virtual bool GetInputGainRangeNominal (int nCh, int& nMin, int& nMax) = 0;
    virtual bool SetPhantom (int nCh, bool bOn) = 0;
    virtual bool GetPhantom (int nCh, bool& bOn) = 0;
    virtual bool GetInputSensitivity (float& fSensitivity) = 0;
    virtual bool EraseEPROM() { return false; }
    // How far a running firmware update is, in bytes of the image; callable from any
    // thread while the update runs. False when the device cannot tell.
    virtual bool GetFirmwareProgress (int& nWritten, int& nTotal) { juce::ignoreUnused (nWritten, nTotal); return false; }
    // Why the last SetName or UpdateFirmware failed, for the message the user reads.
    enum FAILURE
    {
        FAILURE_NONE,        // no cause known (or nothing failed)
        FAILURE_NOTIMAGE,    // the file is no firmware image for this box; nothing was written
        FAILURE_NOANSWER,    // the box stopped taking reports part way through
        FAILURE_UNPLUGGED    // the box is no longer attached
    };
    virtual bool GetLastFailure (FAILURE& eFailure) { juce::ignoreUnused (eFailure); return false; }
    virtual juce::Array<int> GetNominalGains() = 0;
    virtual juce::Array<float> GetActualGains() = 0;
};
