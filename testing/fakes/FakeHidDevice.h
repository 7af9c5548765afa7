// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for one HID device behind the HID layer (IHidDevice), for the fuzzers.
// Its answers come from the fuzzer's bytes: opens that fail, transfers refused or
// cut short, replies of any bytes and any length. It keeps to the one rule the real
// layer keeps (never more bytes than the buffer holds) and logs every report the
// device layer sent, with the answer it got.
#pragma once
#include "device/PellixIO.h"
#include "device/hid/HidLayer.h"
#include <chrono>
#include <fuzzer/FuzzedDataProvider.h>
#include <cstring>
#include <vector>

struct SENTREPORT
{
    std::vector<std::uint8_t> aBytes;
    int nResult;
};

class CFakeHidDevice : public IHidDevice
{
public:
    CFakeHidDevice (HIDDEVICEINFO info, FuzzedDataProvider& fuzz) : m_Info (std::move (info)), m_Fuzz (fuzz) {}

    HIDDEVICEINFO const& GetInfo() const override { return m_Info; }

    bool Open() override
    {
        // Bytes run out: a healthy box from then on.
        return m_bHealthy || m_Fuzz.ConsumeIntegral<std::uint8_t>() != 0xFF;
    }
    std::string GetOpenError() const override { return "gone"; }
    bool OpenWasDenied() const override { return false; }

    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        const bool bRefuse = long (m_aSent.size()) == m_nRefuseSend;
        const int nResult = bRefuse ? -1 : m_bHealthy ? int (nLength) : Answer (nLength);
        m_aSent.push_back ({ std::vector<std::uint8_t> (pData, pData + nLength), nResult });
        return nResult;
    }

    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override
    {
        m_nGets++;
        const auto aReply = m_Fuzz.ConsumeBytes<std::uint8_t> (m_Fuzz.ConsumeIntegralInRange<std::size_t> (0, nLength));
        if (! aReply.empty())
            std::memcpy (pData, aReply.data(), aReply.size());
        m_aLastReply.assign (pData, pData + nLength);
        m_nLastGet = Answer (nLength);
        return m_nLastGet;
    }

    void Close() override {}

    // Everything accepted, nothing taken from the fuzzer's bytes.
    bool m_bHealthy = false;
    // The send with this index (from 0) is refused; -1: none.
    long m_nRefuseSend = -1;
    std::vector<SENTREPORT> m_aSent;
    std::vector<std::uint8_t> m_aLastReply;
    int m_nLastGet = 0;
    int m_nGets = 0;

private:
    // Mostly the whole report; sometimes a failure, nothing, or any count.
    int Answer (std::size_t nLength)
    {
        const auto nPick = m_Fuzz.ConsumeIntegral<std::uint8_t>();
        if (nPick < 192)
            return int (nLength);
        if (nPick < 208)
            return -1;
        if (nPick < 224)
            return 0;
        return int (nPick - 224) % int (nLength + 2);
    }

    HIDDEVICEINFO m_Info;
    FuzzedDataProvider& m_Fuzz;
};

// A listed box of ours with the given product name.
inline HIDDEVICEINFO FakeBoxInfo (std::string strProduct)
{
    HIDDEVICEINFO info;
    info.strPath = "/dev/hidraw-fuzz";
    info.nVendorID = 0x2B8E;
    info.nProductID = 1;
    info.nRelease = 0x0102;
    info.strProduct = std::move (strProduct);
    info.strSerial = std::string ("F0001");
    return info;
}

// The wrapped juce::Thread::sleep: the device harnesses do not wait for a box.
extern "C" void __wrap__ZN4juce6Thread5sleepEi (int) {}

// The device with the box's pause after each memory write counted, not waited:
// a 64 KiB image would otherwise take minutes of one run.
class CUnpacedPellixIO : public CPellixIO
{
public:
    using CPellixIO::CPellixIO;
    int m_nPauses = 0;

protected:
    void WaitWritePause (std::chrono::steady_clock::time_point) override { ++m_nPauses; }
};
