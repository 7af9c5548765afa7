// SPDX-License-Identifier: GPL-3.0-or-later
// The USB HID access the device layer needs: list the HID devices with their
// identity, open one shared, exchange feature reports, close. Plain C++ so that
// the simulated box can implement it without the framework.
#pragma once
#include <cstddef>
#include <cstdint>
#include <locale.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A device's properties as the host saw them when it listed the device.
// A property the device does not report is empty.
struct HIDDEVICEINFO
{
    std::string strPath;                     // where the device lives, e.g. /dev/hidraw3
    std::optional<long> nVendorID;
    std::optional<long> nProductID;
    std::optional<long> nRelease;            // USB device release number (BCD by convention)
    std::optional<std::string> strProduct;   // UTF-8
    std::optional<std::string> strSerial;    // UTF-8
};

// One listed device. The owner of the handle keeps it alive (shared_ptr) as
// long as it wants to talk to the device; the handle stays valid when the
// device goes away, its transfers then fail.
class IHidDevice
{
public:
    virtual ~IHidDevice() {}

    virtual HIDDEVICEINFO const& GetInfo() const = 0;

    // Opens the device shared; opening an open device again succeeds.
    virtual bool Open() = 0;
    // Why the last Open failed, for the debug log.
    virtual std::string GetOpenError() const = 0;
    // True when the last Open failed for want of permission (on Linux: no udev
    // rule grants the device node), not because the device went away.
    virtual bool OpenWasDenied() const = 0;

    // Byte 0 of the buffer is the report id; the length includes it.
    // Results: number of bytes sent or received (report id included), -1 on failure.
    virtual int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) = 0;
    virtual int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) = 0;

    virtual void Close() = 0;

    // False once the device an open handle talks to has left the bus (unplugged,
    // enumerated afresh after a hub reset or a resume): the handle is dead for
    // good even if the box is back. Asks no report of the device. A handle that
    // is not open, or a layer that cannot tell, counts as attached.
    virtual bool IsAttached() { return true; }

    // True while the handle is open. A layer that cannot tell says false.
    virtual bool IsOpen() const { return false; }

    // False when nobody has opened, closed or re-permissioned the device's node since the
    // last call (the first call after Open says true): a program that changes a box opens
    // its node to do it, so the box holds what this handle last read or wrote, unless a
    // program that already had it open changed it. Asks no report of the device. A layer
    // that cannot tell says true.
    virtual bool NodeTouchedSinceLastAsked() { return true; }
};

using HIDDEVICEREF = std::shared_ptr<IHidDevice>;

// True for an open error text that ends in the system's words for EACCES or EPERM,
// as hidapi's hidraw backend reports them ("...: Permission denied").
bool HidErrorMeansNoPermission (std::string const& strError);

// The reason in hidapi's open error, without the sentence around it
// ("Failed to open a device with path '/dev/hidraw3': Permission denied" gives
// "Permission denied"): what the user is told is the same whichever library answers.
std::string HidOpenErrorReason (std::string const& strError, std::string const& strPath);

// hidapi's wide strings (UTF-32 on Linux) as UTF-8; a code point that is not
// Unicode becomes U+FFFD rather than bytes no decoder accepts.
std::string HidWideToUtf8 (wchar_t const* pText);

// For its lifetime, the calling thread converts multibyte text as UTF-8 (C.UTF-8),
// whatever the user's environment or the process locale say. hidapi turns the
// UTF-8 strings it gets from the system into wide strings with the C library's
// multibyte conversion in the caller's locale: in the process's POSIX locale
// every name with a byte above 0x7F would come back empty. Only this thread and
// only the character type change; the previous locale is back afterwards.
class CHidUtf8Strings
{
public:
    CHidUtf8Strings();
    ~CHidUtf8Strings();
    CHidUtf8Strings (CHidUtf8Strings const&) = delete;
    CHidUtf8Strings& operator= (CHidUtf8Strings const&) = delete;

    // False when the system has no UTF-8 locale at all; the thread then stays as it was.
    bool IsActive() const { return m_Previous != locale_t (nullptr); }

private:
    locale_t m_Previous = locale_t (nullptr);
};

// The host's HID service: a process-wide manager that lists devices.
class IHidLayer
{
public:
    virtual ~IHidLayer() {}

    // Starts the service; true on success. Called before any other call and
    // again after Exit.
    virtual bool Init() = 0;
    // Lists every HID device currently attached; false when the list cannot be had.
    virtual bool Enumerate (std::vector<HIDDEVICEREF>& devices) = 0;
    // Stops the service; handles already given out stay usable as far as the service allows.
    virtual void Exit() = 0;

    // Moves on whenever a device may have come, gone or changed (its permissions too) since
    // it was last asked. 0: the layer cannot tell, and every listing must ask the bus.
    virtual unsigned long BusGeneration() { return 0; }
};

// The last listing of the bus, kept while the bus stays as it was: listing the bus
// and opening its devices cost far more than a scan that finds nothing new.
class CHidListing
{
public:
    // The devices on the bus. Enumerates only when the layer's bus generation moved (or it
    // cannot tell); a device still open and attached from the last listing is handed out
    // again, the same object, instead of its fresh twin. bChanged: whether the bus was asked.
    bool List (IHidLayer& layer, std::vector<HIDDEVICEREF>& devices, bool& bChanged);
    // Forgets the listing and lets go of its devices.
    void Reset();

private:
    std::vector<HIDDEVICEREF> m_aDevices;
    unsigned long m_nGeneration = 0;
    bool m_bValid = false;
};

// The process-wide HID service: hidapi unless a test put another in its place.
class CHid
{
public:
    static IHidLayer& Layer();

    // Test seam: pLayer replaces hidapi until called again with nullptr.
    static void SetLayerForTesting (IHidLayer* pLayer);

private:
    CHid() = delete;
};
