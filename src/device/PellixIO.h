// SPDX-License-Identifier: GPL-3.0-or-later
// The USB input box (vendor 0x2B8E, product 1): its report protocol, gains,
// phantom power, name and firmware, and its discovery on USB.
#pragma once
#include "device/IODevice.h"
#include "device/BoxLock.h"
#include "device/hid/HidLayer.h"
#include "device/worker/BoxLine.h"
#include "device/worker/BoxWorker.h"
#include <atomic>
#include <chrono>
#include <memory>

class CPellixIO : public IIODevice
{
public:
    enum REPORT : int
    {
        REPORT_PHANTOM = 1,
        REPORT_GAIN_CH1 = 2,
        REPORT_GAIN_CH2 = 3,
        REPORT_MEMORY_WRITE = 4,
        REPORT_UPDATE_STATUS = 5
    };

    struct CHANNEL
    {
        int nGain = 0;
        bool bPhantom = false;
    };

    static constexpr int VENDORID = 0x2B8E;
    static constexpr int PRODUCTID = 1;
    static constexpr int NAMEADDRESS = 0x1FE0;
    static constexpr int MEMORYSIZE = 0x10000;
    // The box's pause after each memory-write report.
    static constexpr int FIRMWAREPAUSEMS = 10;

    // Takes over the caller's reference to the device; a null handle gives an invalid object.
    CPellixIO (HIDDEVICEREF pDevice, int nModel);
    // Whether this object talks to the box through that device of the HID layer.
    bool UsesHandle (HIDDEVICEREF const& pDevice) const { return m_pDevice != nullptr && m_pDevice == pDevice; }
    ~CPellixIO() override;

    // IIODevice
    bool GetName (juce::String& strName) override;
    bool SetName (juce::String const& strName) override;
    bool IsNamePending() override;
    void KeepPendingName (juce::String const& strName) override;
    bool GetSerial (juce::String& strSerial) override;
    bool SetSerial (juce::String const& strSerial) override;
    bool GetFirmwareVersion (juce::String& strVersion) override;
    bool UpdateFirmware (juce::String const& strPath) override;
    bool GetNumChsInput (int& nChs) override;
    bool SetInputGainActual (int nCh, float fGain) override;
    bool GetInputGainActual (int nCh, float& fGain) override;
    bool SetInputGainNominal (int nCh, int nGain) override;
    bool GetInputGainNominal (int nCh, int& nGain) override;
    bool GetInputGainRangeActual (int nCh, float& fMin, float& fMax) override;
    bool GetInputGainRangeNominal (int nCh, int& nMin, int& nMax) override;
    bool SetPhantom (int nCh, bool bOn) override;
    bool GetPhantom (int nCh, bool& bOn) override;
    bool GetPhantomAll (juce::Array<bool>& aOn) override;
    bool GetInputSensitivity (float& fSensitivity) override;
    bool EraseEPROM() override;
    bool GetFirmwareProgress (int& nWritten, int& nTotal) override;
    bool IsFirmwareUpdateRunning() const override;
    bool IsAttached() override;
    bool MayHaveChangedElsewhere() override;
    bool StartAnswerProbe() override;
    bool TakeAnswerProbe (ANSWERPROBE& answer) override;
    bool AskInputGainNominal (int nCh, int nGain, juce::uint32& nAsk) override;
    bool AskPhantom (int nCh, bool bOn, juce::uint32& nAsk) override;
    bool TakeOutcome (OUTCOME& outcome) override;
    void SetOutcomeListener (std::function<void()> fnReady) override;
    bool GetTold (int nCh, int& nGain, int& nPhantom) override;
    bool GetLastFailure (FAILURE& eFailure) override;
    juce::Array<int> GetNominalGains() override;
    juce::Array<float> GetActualGains() override;

    // Life and identity.
    bool Init();
    bool GetDeviceInfo();
    bool IsValidDevice() const;

    // Transport.
    static std::unique_ptr<juce::uint8[]> AllocReport (int nSize);
    bool SetFeature (juce::uint8 const* pBuffer, int nLength);
    bool GetFeature (juce::uint8* pBuffer, int nLength);

    // Codec.
    bool ReportWrite (juce::uint8* pBuffer, int nLength, REPORT eKind);
    bool ReportRead (juce::uint8 const* pBuffer, int nLength, REPORT eKind);
    bool Report (bool bRead, REPORT eKind);
    bool FirmwareWrite (juce::uint8 const* pData, int nLength, juce::uint16 nStartAddress);
    static void SetBit (juce::uint8& nByte, int nBit, bool bOn);
    static bool GetBit (juce::uint8 nByte, int nBit);

    // Gains.
    bool InitGains();
    float GainNominal2Actual (int nGain) const;
    int GainActual2Nominal (float fGain) const;
    float GetInputGain (int nIndex) const;
    int GetInputGainReport (int nCh) const;

    // Firmware.
    static bool ValidateFirmware (juce::String const& strPath);
    bool WaitForFirmwareUpdate (int nMilliseconds);
    // True unless the last listing of the bus went without this box.
    bool IsListed();

    // Discovery: the family's part of CIODevices.
    static void EnumerateDevices (juce::OwnedArray<IIODevice>& devices);
    static void Release();
    // True if the last enumeration met a box of ours that it had no permission to open.
    static bool SawUnopenableDevice();
    // The boxes of ours the last enumeration had no permission to open.
    static juce::Array<UNOPENABLEBOX> GetUnopenableDevices();
    // The boxes (serial number, or path) the last enumeration was refused permission to open.
    static juce::StringArray GetDeniedDevices();

protected:
    // Waits out the box's pause after a memory write, never waking before tEnd. Harnesses
    // that run thousands of updates a second replace it and count the pauses instead.
    virtual void WaitWritePause (std::chrono::steady_clock::time_point tEnd);

private:
    // Keeps in the line what a transfer of this thread's own read or wrote (the getters' cache).
    void TellLine (REPORT eKind);

    // Shared with the jobs of the worker: a transfer under way outlives this object. The
    // line with every other object over the same open handle.
    std::shared_ptr<CBoxLine> m_pLine;
    std::shared_ptr<CBoxMailbox> m_pMailbox = std::make_shared<CBoxMailbox>();
    // The line's device lock: serialises report transfers and the firmware update.
    juce::CriticalSection& m_Lock;
    HIDDEVICEREF m_pDevice;
    int m_nModel = 0;
    juce::String m_strName;
    juce::String m_strListedName;   // the name the bus lists, until the next power-up
    juce::String m_strSerial;
    juce::String m_strFirmwareVersion;
    float m_fSensitivity = 0.0f;
    juce::OwnedArray<CHANNEL> m_Channels;
    bool m_bUpdateDone = false;
    // Read without the device lock, which an update holds throughout.
    std::atomic<FAILURE> m_eLastFailure { FAILURE_NONE };
    // Read without the device lock, which the update holds throughout.
    std::atomic<int> m_nFirmwareWritten { 0 };
    std::atomic<int> m_nFirmwareTotal { 0 };
    std::atomic<bool> m_bFirmwareRunning { false };
    juce::Array<int> m_NominalGains;
    juce::Array<float> m_ActualGains;
    // Keeps the other programs of ours off the box while this one writes its firmware,
    // and this one off while another does: the line's.
    CBoxLock* m_pBoxLock = nullptr;
    // The asks of the caller, numbered; the worker carries them out in that order. Last:
    // it goes first, dropping what was not begun.
    juce::uint32 m_nAsks = 0;
    CBoxWorker m_Worker;

    JUCE_DECLARE_NON_COPYABLE (CPellixIO)
};
