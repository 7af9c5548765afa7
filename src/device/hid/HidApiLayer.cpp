// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/hid/HidApiLayer.h"
#include <cerrno>
#include <hidapi.h>
#include <unistd.h>

namespace
{
class CHidApiDevice : public IHidDevice
{
public:
    explicit CHidApiDevice (HIDDEVICEINFO info) : m_Info (std::move (info)) {}
    ~CHidApiDevice() override { Close(); }

    HIDDEVICEINFO const& GetInfo() const override { return m_Info; }

    bool Open() override
    {
        if (m_pHandle != nullptr)
            return true;
        // hidapi widens its error text in the caller's locale.
        const CHidUtf8Strings utf8;
        m_pHandle = hid_open_path (m_Info.strPath.c_str());
        if (m_pHandle == nullptr)
        {
            wchar_t const* pError = hid_error (nullptr);
            m_strOpenError = pError != nullptr ? HidWideToUtf8 (pError) : std::string ("hid_open_path failed");
            // hidapi ends its text with strerror(errno); the node's access bits are the second witness.
            m_bOpenDenied = HidErrorMeansNoPermission (m_strOpenError)
                         || (::access (m_Info.strPath.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM));
            return false;
        }
        m_strOpenError.clear();
        m_bOpenDenied = false;
        return true;
    }

    std::string GetOpenError() const override { return m_strOpenError; }
    bool OpenWasDenied() const override { return m_bOpenDenied; }

    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        return m_pHandle != nullptr ? hid_send_feature_report (m_pHandle, pData, nLength) : -1;
    }

    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override
    {
        return m_pHandle != nullptr ? hid_get_feature_report (m_pHandle, pData, nLength) : -1;
    }

    bool IsAttached() override
    {
        if (m_pHandle == nullptr)
            return true;
        // hidraw reports a node whose device has gone as a poll error: a read that
        // does not wait fails then, and otherwise returns at once. The box sends
        // no input reports, so nothing the program needs is consumed.
        unsigned char aInput[64];
        return hid_read_timeout (m_pHandle, aInput, sizeof (aInput), 0) >= 0;
    }

    void Close() override
    {
        if (m_pHandle != nullptr)
            hid_close (m_pHandle);
        m_pHandle = nullptr;
    }

private:
    HIDDEVICEINFO m_Info;
    hid_device* m_pHandle = nullptr;
    std::string m_strOpenError;
    bool m_bOpenDenied = false;
};

class CHidApiLayer : public IHidLayer
{
public:
    bool Init() override
    {
        if (! m_bInitDone)
            m_bInitDone = hid_init() == 0;
        return m_bInitDone;
    }

    bool Enumerate (std::vector<HIDDEVICEREF>& devices) override
    {
        devices.clear();
        if (! Init())
            return false;

        // Names and serial numbers are widened inside hidapi, in this thread's locale.
        const CHidUtf8Strings utf8;
        // With no HID device at all hidraw returns null: an empty bus, not a failure.
        hid_device_info* pList = hid_enumerate (0, 0);
        for (hid_device_info* p = pList; p != nullptr; p = p->next)
        {
            HIDDEVICEINFO info;
            info.strPath = p->path != nullptr ? p->path : "";
            info.nVendorID = p->vendor_id;
            info.nProductID = p->product_id;
            info.nRelease = p->release_number;
            if (p->product_string != nullptr)
                info.strProduct = HidWideToUtf8 (p->product_string);
            if (p->serial_number != nullptr)
                info.strSerial = HidWideToUtf8 (p->serial_number);
            devices.push_back (std::make_shared<CHidApiDevice> (std::move (info)));
        }
        hid_free_enumeration (pList);
        return true;
    }

    void Exit() override
    {
        if (m_bInitDone)
            hid_exit();
        m_bInitDone = false;
    }

private:
    bool m_bInitDone = false;
};
}

IHidLayer& HidApiLayer()
{
    static CHidApiLayer layer;
    return layer;
}
