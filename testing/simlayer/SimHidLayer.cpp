// SPDX-License-Identifier: GPL-3.0-or-later
#include "simlayer/SimHidLayer.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<int> gnOpenHandles { 0 };
std::atomic<int> gnOpenCalls { 0 };

// A string property as it reaches the program through hidapi: widened by the C
// library in this thread's locale (empty when that fails), then back to UTF-8.
std::optional<std::string> AsHidapiHandsIt (std::optional<std::string> const& strText)
{
    if (! strText)
        return std::nullopt;
    const std::size_t nLength = std::mbstowcs (nullptr, strText->c_str(), 0);
    if (nLength == std::size_t (-1))
        return std::string();
    std::wstring strWide (nLength + 1, L'\0');
    std::mbstowcs (&strWide[0], strText->c_str(), nLength + 1);
    return HidWideToUtf8 (strWide.c_str());
}

class CSimHidDevice : public IHidDevice
{
public:
    CSimHidDevice (SIMBOXREF pBox, HIDDEVICEINFO info) : m_pBox (std::move (pBox)), m_Info (std::move (info)) {}
    ~CSimHidDevice() override { Close(); }

    HIDDEVICEINFO const& GetInfo() const override { return m_Info; }

    bool Open() override
    {
        if (m_bOpen)
            return true;
        ++gnOpenCalls;
        m_bOpen = m_pBox->Open (m_nSession, m_strOpenError);
        // Told apart by the text, as with hidapi: the refused open says "Permission denied", a box gone "No such device".
        m_bOpenDenied = ! m_bOpen && HidErrorMeansNoPermission (m_strOpenError);
        if (m_bOpen)
            ++gnOpenHandles;
        return m_bOpen;
    }

    std::string GetOpenError() const override { return m_strOpenError; }
    bool OpenWasDenied() const override { return m_bOpenDenied; }

    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        return m_bOpen ? m_pBox->SetFeature (m_nSession, pData, nLength) : -1;
    }

    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override
    {
        return m_bOpen ? m_pBox->GetFeature (m_nSession, pData, nLength) : -1;
    }

    bool IsAttached() override
    {
        return ! m_bOpen || m_pBox->IsConnected (m_nSession);
    }

    bool IsOpen() const override { return m_bOpen; }

    void Close() override
    {
        if (m_bOpen)
            --gnOpenHandles;
        m_bOpen = false;
    }

private:
    SIMBOXREF m_pBox;
    HIDDEVICEINFO m_Info;
    bool m_bOpen = false;
    bool m_bOpenDenied = false;
    long m_nSession = -1;
    std::string m_strOpenError;
};
}

int CSimHidLayer::OpenHandles()
{
    return gnOpenHandles;
}

int CSimHidLayer::OpenCalls()
{
    return gnOpenCalls;
}

unsigned long CSimHidLayer::BusGeneration()
{
    // What the node folder would show: which boxes are there, each connection (a power
    // cycle makes a new node), and what opening the node answers (its permissions).
    std::string strBus;
    for (auto const& pBox : m_Bus.Boxes())
    {
        std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
        SIMBOXSTATE const& s = pBox->m_State;
        if (! s.bPlugged)
            continue;
        strBus += s.strPath + '\n' + std::to_string (s.nConnection) + (s.bRefuseOpen ? " refused " + s.strOpenError : "") + '\n';
    }
    if (strBus != m_strBusSeen)
    {
        m_strBusSeen = strBus;
        ++m_nGeneration;
    }
    return m_nGeneration;
}

bool CSimHidLayer::Init()
{
    ++m_nInits;
    return ! m_bFailInit;
}

bool CSimHidLayer::Enumerate (std::vector<HIDDEVICEREF>& devices)
{
    ++m_nEnumerations;
    devices.clear();
    if (m_bFailEnumerate)
        return false;

    // As the program's hidapi layer does around hid_enumerate.
    const CHidUtf8Strings utf8;
    for (auto const& pBox : m_Bus.Boxes())
    {
        std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
        SIMBOXSTATE const& state = pBox->m_State;
        if (! state.bPlugged)
            continue;
        // Built whole: member by member, GCC 12 takes strSerial for maybe uninitialised.
        HIDDEVICEINFO info { state.strPath, state.nVendorID, state.nProductID,
                             state.nRelease, AsHidapiHandsIt (state.strProduct), AsHidapiHandsIt (state.strSerial) };
        for (int i = 0; i < std::max (state.nCollections, 1); ++i)
            devices.push_back (std::make_shared<CSimHidDevice> (pBox, info));
    }
    return true;
}

void CSimHidLayer::Exit()
{
    ++m_nExits;
}
