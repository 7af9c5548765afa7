// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/hid/HidApiLayer.h"
#include "device/hid/NodeWatch.h"
#include <cerrno>
#include <hidapi.h>
#include <atomic>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
// The bus generation the layer last saw; 0 while it cannot tell.
std::atomic<unsigned long> gnBusSeen { 0 };

// One inotify instance serves every handle (the user's instances are few). Never
// destroyed: handles kept by other statics close after it would be.
CHidNodeWatch& NodeWatch()
{
    static auto* pWatch = new CHidNodeWatch();
    return *pWatch;
}

class CHidApiDevice : public IHidDevice
{
public:
    explicit CHidApiDevice (HIDDEVICEINFO info) : m_Info (std::move (info)) {}
    ~CHidApiDevice() override { Close(); }

    HIDDEVICEINFO const& GetInfo() const override { return m_Info; }

    bool Open() override
    {
        // The scan asks while a transfer to a box that answers late may hold the lock.
        if (m_bOpen)
            return true;
        const std::lock_guard<std::mutex> lock (m_Mutex);
        if (m_pHandle != nullptr)
            return true;
        // hidapi widens its error text in the caller's locale.
        const CHidUtf8Strings utf8;
        // Watched before it is opened: nothing that happens to the box while the handle is open goes unseen.
        if (m_nNodeWatch < 0)
            m_nNodeWatch = NodeWatch().Add (m_Info.strPath);
        m_pHandle = hid_open_path (m_Info.strPath.c_str());
        if (m_pHandle == nullptr)
        {
            wchar_t const* pError = hid_error (nullptr);
            m_strOpenError = pError != nullptr ? HidOpenErrorReason (HidWideToUtf8 (pError), m_Info.strPath)
                                               : std::string ("hid_open_path failed");
            // hidapi ends its text with strerror(errno); the node's access bits are the second witness.
            m_bOpenDenied = HidErrorMeansNoPermission (m_strOpenError)
                         || (::access (m_Info.strPath.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM));
            return false;
        }
        m_strOpenError.clear();
        m_bOpenDenied = false;
        m_nAliveAt = gnBusSeen.load();
        m_bOpen = true;
        return true;
    }

    std::string GetOpenError() const override { return m_strOpenError; }
    bool OpenWasDenied() const override { return m_bOpenDenied; }

    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        const std::lock_guard<std::mutex> lock (m_Mutex);
        return m_pHandle != nullptr ? hid_send_feature_report (m_pHandle, pData, nLength) : -1;
    }

    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override
    {
        const std::lock_guard<std::mutex> lock (m_Mutex);
        return m_pHandle != nullptr ? hid_get_feature_report (m_pHandle, pData, nLength) : -1;
    }

    bool IsAttached() override
    {
        // A node that leaves the bus leaves /dev: while nothing there changed, the handle lives.
        // Told without the handle's lock, which a transfer to a box that answers late holds.
        const unsigned long nSeen = gnBusSeen;
        if (nSeen != 0 && nSeen == m_nAliveAt)
            return true;
        // A transfer under way holds the handle (a box that answers late, for seconds): the
        // handle counts as attached until a later scan can ask, and that transfer's own
        // failure tells if it is not.
        const std::unique_lock<std::mutex> lock (m_Mutex, std::try_to_lock);
        if (! lock.owns_lock() || m_pHandle == nullptr)
            return true;
        // hidraw reports a node whose device has gone as a poll error: a read that
        // does not wait fails then, and otherwise returns at once. The box sends
        // no input reports, so nothing the program needs is consumed.
        unsigned char aInput[64];
        const bool bAlive = hid_read_timeout (m_pHandle, aInput, sizeof (aInput), 0) >= 0;
        if (bAlive)
            m_nAliveAt = nSeen;
        return bAlive;
    }

    bool IsOpen() const override { return m_bOpen; }

    bool NodeTouchedSinceLastAsked() override
    {
        const int nWatch = m_nNodeWatch;
        return nWatch < 0 || NodeWatch().Take (nWatch);
    }

    void Close() override
    {
        const std::lock_guard<std::mutex> lock (m_Mutex);
        m_bOpen = false;
        if (m_pHandle != nullptr)
            hid_close (m_pHandle);
        m_pHandle = nullptr;
        if (m_nNodeWatch >= 0)
            NodeWatch().Remove (m_nNodeWatch);
        m_nNodeWatch = -1;
    }

private:
    HIDDEVICEINFO m_Info;
    // A kept listing checks the handle from the scan while a firmware update may be sending on it.
    mutable std::mutex m_Mutex;
    hid_device* m_pHandle = nullptr;
    std::atomic<bool> m_bOpen { false };   // m_pHandle is set; told without the lock
    std::atomic<int> m_nNodeWatch { -1 };
    std::atomic<unsigned long> m_nAliveAt { 0 };   // the bus generation at which the handle last was alive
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
        CloseWatch();
        gnBusSeen = 0;
    }

    // hidraw nodes come and go in /dev, and udev grants access after a node appears
    // (a change of its attributes). Any entry's change counts, not only hidraw names:
    // such changes are rare, and a box missed costs more than a spare listing.
    unsigned long BusGeneration() override
    {
        gnBusSeen = WatchedGeneration();
        return gnBusSeen;
    }

private:
    unsigned long WatchedGeneration()
    {
        if (m_nWatch < 0)
        {
            m_nWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            if (m_nWatch >= 0 && ::inotify_add_watch (m_nWatch, "/dev", WATCHED) < 0)
                CloseWatch();
            if (m_nWatch < 0)
                return 0;
            // Whatever happened before the watch began is unknown.
            ++m_nGeneration;
        }
        alignas (inotify_event) char acEvents[4096];
        for (;;)
        {
            const ssize_t nRead = ::read (m_nWatch, acEvents, sizeof (acEvents));
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                break;
            ++m_nGeneration;
            for (ssize_t nAt = 0; nAt < nRead;)
            {
                auto const* pEvent = reinterpret_cast<inotify_event const*> (acEvents + nAt);
                // The folder itself went (or was unmounted): watch it afresh next time.
                if ((pEvent->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
                {
                    CloseWatch();
                    return 0;
                }
                nAt += ssize_t (sizeof (inotify_event) + pEvent->len);
            }
        }
        return m_nGeneration;
    }

    static constexpr std::uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
                                             | IN_DELETE_SELF | IN_MOVE_SELF;

    void CloseWatch()
    {
        if (m_nWatch >= 0)
            ::close (m_nWatch);
        m_nWatch = -1;
    }

    bool m_bInitDone = false;
    int m_nWatch = -1;
    unsigned long m_nGeneration = 0;
};
}

IHidLayer& HidApiLayer()
{
    static CHidApiLayer layer;
    return layer;
}
