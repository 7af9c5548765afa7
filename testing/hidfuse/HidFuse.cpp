// SPDX-License-Identifier: GPL-3.0-or-later
// hidfuse: simulated boxes below the real hidapi. Runs a command in a private mount
// namespace whose /dev and /sys hold, for every box of libhidsim's folder, a hidraw
// node (a FUSE file answering the kernel's hidraw ioctls, poll, read and write, named
// /dev/hidrawN by a link made once it answers) and the sysfs tree that libudev, hidapi
// and other hidraw clients read. The boxes themselves are libhidsim's
// (linked in, not preloaded): the same files, keys and behaviour, and one process
// holding them for every program that opens a node.
//
//   hidfuse [--boxes DIR] -- COMMAND [ARGS...]
//
// The command gets HIDSIM_DIR (the boxes folder), HIDFUSE_FOLDER_FILE (write another
// folder's path there, renamed over it, to serve that folder instead), PELLIX_TEST_HID=hidraw
// and SYSTEMD_DEVICE_VERIFY_SYSFS=0 (libudev refuses a /sys that is not sysfs otherwise).
// For each box node the server writes <id>.node in the boxes folder ("/dev/hidrawN")
// once the node can be opened, and removes it when the node has gone. A box whose file
// goes is unplugged (node and tree removed); a power cycle (.cycle) removes its node and
// makes a new one; handles opened before stay dead, as hidraw's do.
// Exit status: the command's; 77 when root, /dev/fuse or mount namespaces are missing.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <hidapi.h>

#include <linux/hidraw.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Serves simulated boxes as files and keeps them in step with a folder. The main thread waits for
// inotify events and calls Sync, which compares the library's list with gaNodes and calls AddNode
// or RemoveNode for the differences. Meanwhile libfuse's threads answer the Fs functions; an open
// stores a HANDLE pointer in fi->fh, through which later calls reach the simulated device. Both
// sides share gaNodes and gaHandles under gNodes. The namespace, the FUSE mount and the server
// thread must stand before the first Sync, and the nodes go before FUSE is unmounted.
constexpr int SKIPSTATUS = 77;
constexpr int HIDRAWMAJOR = 240;

// Calls into libhidsim but the transfers, and every change of HIDSIM_DIR, under this
// lock: the FUSE threads and the control loop share one simulated host.
std::mutex gLibrary;
// The node table.
std::mutex gNodes;

struct NODE
{
    std::string strID;            // the box's file name without .box
    std::string strSimPath;       // libhidsim's path of the box
    std::string strName;          // file name in the FUSE folder, never reused
    int nMinor = 0;               // /dev/hidraw<nMinor>
    int nPort = 0;
    std::string strUsbDir;        // the USB device's folder in /sys
    std::vector<std::uint8_t> aDescriptor;
    unsigned short nVendor = 0, nProduct = 0;
    std::string strHidName;       // as usbhid names the device: maker and product
    std::string strSerial;
    hid_device* pProbe = nullptr; // the server's own handle: dead once the box left the bus
    bool bGone = false;
    time_t tCreated = 0;
};
using NODEREF = std::shared_ptr<NODE>;

// One per open file, made by FsOpen and deleted by FsRelease. Several handles may share a node,
// but each has its own pDevice and keeps at most one poll handle for a wake-up.
struct HANDLE
{
    NODEREF pNode;
    hid_device* pDevice = nullptr;
    fuse_pollhandle* pPoll = nullptr;
};

std::map<std::string, NODEREF> gaNodes;   // by FUSE file name
std::set<HANDLE*> gaHandles;
std::string gstrWork;
std::string gstrFolder;
long gnNextNode = 0;
int gnNextInstance = 1;
std::map<std::string, int> gaPorts;       // box id -> USB port, kept across power cycles

bool WriteText (std::string const& strPath, std::string const& strText)
{
    std::ofstream file (strPath, std::ios::binary | std::ios::trunc);
    file << strText;
    return bool (file);
}

void WriteAtomically (std::string const& strPath, std::string const& strText)
{
    const std::string strTemp = strPath + ".hidfuse-tmp";
    if (WriteText (strTemp, strText))
        std::rename (strTemp.c_str(), strPath.c_str());
}

void MakeDirs (std::string const& strPath)
{
    for (std::size_t n = 1; n != std::string::npos; n = strPath.find ('/', n + 1))
        ::mkdir (strPath.substr (0, n).c_str(), 0755);
    ::mkdir (strPath.c_str(), 0755);
}

void RemoveTree (std::string const& strPath)
{
    // lstat, not stat: a link is removed itself and not followed. The trees in /sys hold links
    // such as hidraw0/device that lead back up to a parent folder, which would otherwise be walked
    // again.
    struct stat st {};
    if (::lstat (strPath.c_str(), &st) != 0)
        return;
    if (S_ISDIR (st.st_mode))
        if (DIR* pDir = ::opendir (strPath.c_str()))
        {
            std::vector<std::string> aNames;
            while (dirent* pEntry = ::readdir (pDir))
                if (std::strcmp (pEntry->d_name, ".") != 0 && std::strcmp (pEntry->d_name, "..") != 0)
                    aNames.push_back (pEntry->d_name);
            ::closedir (pDir);
            for (auto const& strName : aNames)
                RemoveTree (strPath + "/" + strName);
            ::rmdir (strPath.c_str());
            return;
        }
    ::unlink (strPath.c_str());
}

std::string Narrow (wchar_t const* pText)
{
    std::string strOut;
    if (pText == nullptr)
        return strOut;
    char acBuffer[8];
    std::mbstate_t state {};
    for (; *pText != 0; ++pText)
    {
        const std::size_t n = std::wcrtomb (acBuffer, *pText, &state);
        if (n != std::size_t (-1))
            strOut.append (acBuffer, n);
    }
    return strOut;
}

// One top-level collection per listing of the box: a vendor page for the boxes
// (feature reports 1 to 5 in the first), a mouse for anything else.
std::vector<std::uint8_t> Descriptor (unsigned short nVendor, int nCollections)
{
    std::vector<std::uint8_t> a;
    if (nVendor != 0x2B8E)
        return { 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
                 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0xC0 };
    // A count of 0 still gives one collection. Each collection carries its own number, 1 + c, and
    // only the first holds reports: one collection comes to 7 + 5 * 15 + 1 = 83 bytes, two come to
    // 91.
    for (int c = 0; c < std::max (nCollections, 1); ++c)
    {
        a.insert (a.end(), { 0x06, 0x00, 0xFF, 0x09, std::uint8_t (1 + c), 0xA1, 0x01 });
        if (c == 0)
            for (std::uint8_t nID : { 1, 2, 3, 4, 5 })
                a.insert (a.end(), { 0x85, nID, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                     0x95, std::uint8_t (nID == 4 ? 6 : 1), 0xB1, 0x02 });
        a.push_back (0xC0);
    }
    return a;
}

//==============================================================================
// The FUSE side: one regular file per node, named n<k>.

NODEREF FindNode (char const* pPath)
{
    std::lock_guard<std::mutex> lock (gNodes);
    // FUSE passes paths with a leading slash, the table's keys have none. The returned copy keeps
    // the node alive after the lock is dropped, even if RemoveNode takes it out of the table
    // meanwhile.
    auto it = gaNodes.find (pPath[0] == '/' ? pPath + 1 : pPath);
    return it != gaNodes.end() ? it->second : nullptr;
}

int FsGetattr (char const* pPath, struct stat* st, fuse_file_info*)
{
    std::memset (st, 0, sizeof (*st));
    if (std::strcmp (pPath, "/") == 0)
    {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    NODEREF pNode = FindNode (pPath);
    if (pNode == nullptr)
        return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_ctime = st->st_mtime = st->st_atime = pNode->tCreated;
    return 0;
}

int FsReaddir (char const*, void* pBuffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    fill (pBuffer, ".", nullptr, 0, fuse_fill_dir_flags (0));
    fill (pBuffer, "..", nullptr, 0, fuse_fill_dir_flags (0));
    std::lock_guard<std::mutex> lock (gNodes);
    for (auto const& entry : gaNodes)
        fill (pBuffer, entry.first.c_str(), nullptr, 0, fuse_fill_dir_flags (0));
    return 0;
}

// Whether a handle's device is still the one on the bus.
bool Alive (HANDLE const& handle)
{
    if (handle.pNode->bGone)
        return false;
    unsigned char aInput[64];
    // Takes gLibrary itself, and the mutex is not recursive, so a caller must have let go of it:
    // FsIoctl closes its locked block before it asks. With a timeout of 0 the read returns at
    // once, 0 for no data and -1 for a dead device.
    std::lock_guard<std::mutex> lock (gLibrary);
    return hid_read_timeout (handle.pDevice, aInput, sizeof (aInput), 0) >= 0;
}

int FsOpen (char const* pPath, fuse_file_info* fi)
{
    NODEREF pNode = FindNode (pPath);
    if (pNode == nullptr || pNode->bGone)
        return -ENODEV;
    hid_device* pDevice = nullptr;
    std::string strError;
    {
        // The error text is fetched under the same lock as the failed open, because hid_error
        // without a device gives the library's last global error, which another thread's call
        // could replace.
        std::lock_guard<std::mutex> lock (gLibrary);
        pDevice = hid_open_path (pNode->strSimPath.c_str());
        if (pDevice == nullptr)
            strError = Narrow (hid_error (nullptr));
    }
    if (pDevice == nullptr)
        return strError.find ("Permission denied") != std::string::npos ? -EACCES : -ENODEV;
    auto* pHandle = new HANDLE { pNode, pDevice, nullptr };
    {
        std::lock_guard<std::mutex> lock (gNodes);
        gaHandles.insert (pHandle);
    }
    fi->fh = reinterpret_cast<std::uint64_t> (pHandle);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    return 0;
}

int FsRelease (char const*, fuse_file_info* fi)
{
    auto* pHandle = reinterpret_cast<HANDLE*> (fi->fh);
    {
        // Taken out of gaHandles before anything is freed, so a RemoveNode that starts later no
        // longer finds it. The two locks are held one after the other, not nested.
        std::lock_guard<std::mutex> lock (gNodes);
        gaHandles.erase (pHandle);
    }
    {
        std::lock_guard<std::mutex> lock (gLibrary);
        hid_close (pHandle->pDevice);
    }
    if (pHandle->pPoll != nullptr)
        fuse_pollhandle_destroy (pHandle->pPoll);
    delete pHandle;
    return 0;
}

int FsRead (char const*, char*, size_t, off_t, fuse_file_info* fi)
{
    // The boxes send no input reports.
    return Alive (*reinterpret_cast<HANDLE*> (fi->fh)) ? -EAGAIN : -EIO;
}

int FsWrite (char const*, char const*, size_t, off_t, fuse_file_info* fi)
{
    // Nor do they take output reports: the endpoint stalls.
    return Alive (*reinterpret_cast<HANDLE*> (fi->fh)) ? -EPIPE : -ENODEV;
}

int FsPoll (char const*, fuse_file_info* fi, fuse_pollhandle* ph, unsigned* pRevents)
{
    auto* pHandle = reinterpret_cast<HANDLE*> (fi->fh);
    // A poll handle comes only when the kernel wants a wake-up, and this side then owns it. The
    // newest replaces the one kept before, which must be destroyed or it would leak; RemoveNode
    // notifies through it.
    if (ph != nullptr)
    {
        std::lock_guard<std::mutex> lock (gNodes);
        if (pHandle->pPoll != nullptr)
            fuse_pollhandle_destroy (pHandle->pPoll);
        pHandle->pPoll = ph;
    }
    *pRevents = POLLOUT | POLLWRNORM;
    // POLLIN is never set, as there is no input to read. A dead device adds error and hang-up,
    // which poll returns even to a caller that did not ask for them.
    if (! Alive (*pHandle))
        *pRevents |= POLLERR | POLLHUP;
    return 0;
}

// As hidraw copies a string: with its terminator if it fits, cut to the caller's length if not.
// The bytes after it are zeroed: FUSE returns the caller the whole buffer of an _IOR ioctl,
// and the rest would be whatever our allocator left there.
int CopyString (std::string const& strText, void* pData, unsigned nSize)
{
    const unsigned n = std::min<unsigned> (nSize, unsigned (strText.size() + 1));
    std::memset (pData, 0, nSize);
    std::memcpy (pData, strText.c_str(), n);
    return int (n);
}

int FsIoctl (char const*, unsigned int nCmd, void*, fuse_file_info* fi, unsigned int nFlags, void* pData)
{
    if ((nFlags & FUSE_IOCTL_COMPAT) != 0)
        return -ENOSYS;
    auto* pHandle = reinterpret_cast<HANDLE*> (fi->fh);
    NODE const& node = *pHandle->pNode;
    if (_IOC_TYPE (nCmd) != 'H')
        return -ENOTTY;
    if (! Alive (*pHandle))
        return -ENODEV;
    const unsigned nSize = _IOC_SIZE (nCmd);
    auto* pBytes = static_cast<std::uint8_t*> (pData);
    switch (_IOC_NR (nCmd))
    {
        case _IOC_NR (HIDIOCGRDESCSIZE):
            *static_cast<int*> (pData) = int (node.aDescriptor.size());
            return 0;
        case _IOC_NR (HIDIOCGRDESC):
        {
            // HIDIOCGRDESC is an _IOR number, and FUSE passes the caller's buffer in only for
            // _IOW and _IOWR ones: the caller's size field never reaches us (the kernel reads it
            // and copies min(size, descriptor) bytes). All of the buffer goes back out, so all of
            // it is written: the whole descriptor, its size, zeros after it.
            if (nSize < sizeof (hidraw_report_descriptor))
                return -EINVAL;
            auto* pDesc = static_cast<hidraw_report_descriptor*> (pData);
            std::memset (pDesc, 0, sizeof (*pDesc));
            pDesc->size = std::uint32_t (node.aDescriptor.size());
            std::memcpy (pDesc->value, node.aDescriptor.data(), node.aDescriptor.size());
            return 0;
        }
        case _IOC_NR (HIDIOCGRAWINFO):
        {
            auto* pInfo = static_cast<hidraw_devinfo*> (pData);
            std::memset (pInfo, 0, sizeof (*pInfo));
            pInfo->bustype = 3;   // BUS_USB
            pInfo->vendor = short (node.nVendor);
            pInfo->product = short (node.nProduct);
            return 0;
        }
        case 0x04:   // HIDIOCGRAWNAME(len)
            return CopyString (node.strHidName, pData, nSize);
        case 0x05:   // HIDIOCGRAWPHYS(len)
            return CopyString ("usb-0000:00:14.0-" + std::to_string (node.nPort) + "/input0", pData, nSize);
        case 0x08:   // HIDIOCGRAWUNIQ(len)
            return CopyString (node.strSerial, pData, nSize);
        case 0x06:   // HIDIOCSFEATURE(len)
        case 0x07:   // HIDIOCGFEATURE(len)
        {
            if (nSize < 2)
                return -EINVAL;
            // Not under the library lock: the kernel serves each node on its own, so a box
            // that answers late keeps only its own caller waiting. libhidsim serialises
            // its host itself, as it does for the threads of one program.
            const int nResult = _IOC_NR (nCmd) == 0x06 ? hid_send_feature_report (pHandle->pDevice, pBytes, nSize)
                                                       : hid_get_feature_report (pHandle->pDevice, pBytes, nSize);
            if (nResult >= 0)
                return nResult;
            // A box that refuses stalls the transfer; one gone from the bus is no device.
            return Alive (*pHandle) ? -EPIPE : -ENODEV;
        }
        default:
            return -ENOTTY;
    }
}

// Reports success but stores nothing: a chmod of the node does not fail, yet FsGetattr goes on
// giving mode 0600.
int FsChmod (char const*, mode_t, fuse_file_info*)
{
    return 0;
}

//==============================================================================
// The control side: nodes in /dev and trees in /sys for the boxes libhidsim lists.

std::string SysHidDir (NODE const& node, int nInstance)
{
    char acHid[32];
    std::snprintf (acHid, sizeof (acHid), "0003:%04X:%04X.%04X", node.nVendor, node.nProduct, nInstance);
    return node.strUsbDir + "/1-" + std::to_string (node.nPort) + ":1.0/" + acHid;
}

void AddNode (NODEREF const& pNode, hid_device_info const& info, std::string const& strSerial, int nCollections)
{
    NODE& node = *pNode;
    std::set<int> aUsed;
    {
        std::lock_guard<std::mutex> lock (gNodes);
        for (auto const& entry : gaNodes)
            aUsed.insert (entry.second->nMinor);
    }
    while (aUsed.count (node.nMinor) != 0)
        ++node.nMinor;
    auto itPort = gaPorts.find (node.strID);
    if (itPort == gaPorts.end())
        itPort = gaPorts.emplace (node.strID, int (gaPorts.size()) + 1).first;
    node.nPort = itPort->second;
    node.nVendor = info.vendor_id;
    node.nProduct = info.product_id;
    node.strSerial = strSerial;
    node.aDescriptor = Descriptor (info.vendor_id, nCollections);
    node.tCreated = ::time (nullptr);
    const std::string strProduct = Narrow (info.product_string);
    const std::string strMaker = Narrow (info.manufacturer_string);
    // usbhid's name for the device: maker and product, either alone, or the ids for neither.
    node.strHidName = strMaker + (! strMaker.empty() && ! strProduct.empty() ? " " : "") + strProduct;
    char acText[128];
    if (node.strHidName.empty())
    {
        std::snprintf (acText, sizeof (acText), "HID %04x:%04x", info.vendor_id, info.product_id);
        node.strHidName = acText;
    }

    // The tree first, then the node: the kernel adds the device before devtmpfs makes its file.
    const std::string strPort = std::to_string (node.nPort);
    const std::string strRaw = "hidraw" + std::to_string (node.nMinor);
    node.strUsbDir = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + strPort;
    const std::string strIntf = node.strUsbDir + "/1-" + strPort + ":1.0";
    const std::string strHid = SysHidDir (node, gnNextInstance++);
    const std::string strRawDir = strHid + "/hidraw/" + strRaw;
    MakeDirs (strRawDir);
    auto format = [&acText] (char const* pFormat, auto... values)
    {
        std::snprintf (acText, sizeof (acText), pFormat, values...);
        return std::string (acText);
    };
    const unsigned nVendor = info.vendor_id, nProduct = info.product_id, nRelease = info.release_number;
    const int nDevNum = 100 + node.nPort;

    // The USB device and its interface, in the kernel's words: usb_uevent's PRODUCT and TYPE
    // (the class is the interface's, as for HID devices) on both, then each type's own lines.
    const std::string strBus = format ("PRODUCT=%x/%x/%x\nTYPE=0/0/0\n", nVendor, nProduct, nRelease);
    WriteText (node.strUsbDir + "/uevent", format ("MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/001/%03d\n", nDevNum - 1, nDevNum)
               + "DEVTYPE=usb_device\nDRIVER=usb\n" + strBus + format ("BUSNUM=001\nDEVNUM=%03d\n", nDevNum));
    ::symlink ("/sys/bus/usb", (node.strUsbDir + "/subsystem").c_str());
    WriteText (node.strUsbDir + "/idVendor", format ("%04x\n", nVendor));
    WriteText (node.strUsbDir + "/idProduct", format ("%04x\n", nProduct));
    WriteText (node.strUsbDir + "/bcdDevice", format ("%04x\n", nRelease));
    WriteText (node.strUsbDir + "/bDeviceClass", "00\n");
    // The kernel has no file for a string the device does not give.
    if (! strProduct.empty())
        WriteText (node.strUsbDir + "/product", strProduct + "\n");
    if (! strSerial.empty())
        WriteText (node.strUsbDir + "/serial", strSerial + "\n");
    if (! strMaker.empty())
        WriteText (node.strUsbDir + "/manufacturer", strMaker + "\n");

    WriteText (strIntf + "/uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\n" + strBus + "INTERFACE=3/0/0\n"
               + format ("MODALIAS=usb:v%04Xp%04Xd%04Xdc00dsc00dp00ic03isc00ip00in00\n", nVendor, nProduct, nRelease));
    ::symlink ("/sys/bus/usb", (strIntf + "/subsystem").c_str());
    WriteText (strIntf + "/bInterfaceNumber", "00\n");
    WriteText (strIntf + "/bInterfaceClass", "03\n");
    WriteText (strIntf + "/bInterfaceSubClass", "00\n");
    WriteText (strIntf + "/bInterfaceProtocol", "00\n");

    WriteText (strHid + "/uevent", "DRIVER=hid-generic\n" + format ("HID_ID=0003:%08X:%08X\n", nVendor, nProduct)
               + "HID_NAME=" + node.strHidName + "\nHID_PHYS=usb-0000:00:14.0-" + strPort + "/input0\nHID_UNIQ="
               + strSerial + "\n" + format ("MODALIAS=hid:b0003g0001v%08Xp%08X\n", nVendor, nProduct));
    ::symlink ("/sys/bus/hid", (strHid + "/subsystem").c_str());
    WriteText (strHid + "/report_descriptor", std::string (node.aDescriptor.begin(), node.aDescriptor.end()));

    WriteText (strRawDir + "/uevent", "MAJOR=" + std::to_string (HIDRAWMAJOR) + "\nMINOR=" + std::to_string (node.nMinor)
               + "\nDEVNAME=" + strRaw + "\n");
    WriteText (strRawDir + "/dev", std::to_string (HIDRAWMAJOR) + ":" + std::to_string (node.nMinor) + "\n");
    ::symlink ("/sys/class/hidraw", (strRawDir + "/subsystem").c_str());
    ::symlink (strHid.c_str(), (strRawDir + "/device").c_str());
    ::symlink (strRawDir.c_str(), ("/sys/class/hidraw/" + strRaw).c_str());

    {
        std::lock_guard<std::mutex> lock (gNodes);
        gaNodes[node.strName] = pNode;
    }
    // The node's name appears only once it answers, as devtmpfs's does: a client that
    // opens it on IN_CREATE must find the box. A bind mount needs its file first, and a
    // mount point cannot be renamed, so the name is a link to the FUSE file, made in one
    // step. udev then grants access: a change of the node's attributes (IN_ATTRIB).
    const std::string strDev = "/dev/" + strRaw;
    if (::symlink ((gstrWork + "/fs/" + node.strName).c_str(), strDev.c_str()) != 0)
        std::fprintf (stderr, "hidfuse: cannot make %s: %s\n", strDev.c_str(), std::strerror (errno));
    ::fchownat (AT_FDCWD, strDev.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW);
    WriteAtomically (gstrFolder + "/" + node.strID + ".node", strDev + "\n");
}

void RemoveNode (NODEREF const& pNode)
{
    NODE& node = *pNode;
    const std::string strRaw = "hidraw" + std::to_string (node.nMinor);
    ::unlink ((gstrFolder + "/" + node.strID + ".node").c_str());
    std::vector<fuse_pollhandle*> apPolls;
    {
        std::lock_guard<std::mutex> lock (gNodes);
        node.bGone = true;
        gaNodes.erase (node.strName);
        for (HANDLE* pHandle : gaHandles)
            if (pHandle->pNode == pNode && pHandle->pPoll != nullptr)
                apPolls.push_back (pHandle->pPoll);
    }
    for (fuse_pollhandle* pPoll : apPolls)
        fuse_notify_poll (pPoll);
    ::unlink (("/dev/" + strRaw).c_str());
    ::unlink (("/sys/class/hidraw/" + strRaw).c_str());
    RemoveTree (node.strUsbDir);
    if (node.pProbe != nullptr)
    {
        std::lock_guard<std::mutex> lock (gLibrary);
        hid_close (node.pProbe);
    }
    node.pProbe = nullptr;
}

// Brings the nodes in line with the boxes libhidsim lists now. Of the boxes served, only
// those in pChanged (by id; all when null) are asked whether they are still the ones on the
// bus: a box's own files change with every transfer, and asking every box after each made
// a linked change of N boxes cost N * N questions.
void Sync (std::set<std::string> const* pChanged)
{
    struct LISTED
    {
        hid_device_info info {};
        std::string strSerial;
        int nCollections = 0;
    };
    std::map<std::string, LISTED> aListed;
    std::vector<std::unique_ptr<hid_device_info, void (*) (hid_device_info*)>> aKeep;
    {
        std::lock_guard<std::mutex> lock (gLibrary);
        hid_device_info* pList = hid_enumerate (0, 0);
        aKeep.emplace_back (pList, hid_free_enumeration);
        for (hid_device_info* p = pList; p != nullptr; p = p->next)
        {
            LISTED& listed = aListed[p->path];
            if (listed.nCollections++ == 0)
            {
                listed.info = *p;
                listed.strSerial = Narrow (p->serial_number);
            }
        }
    }

    std::vector<NODEREF> apNodes;
    {
        std::lock_guard<std::mutex> lock (gNodes);
        for (auto const& entry : gaNodes)
            apNodes.push_back (entry.second);
    }
    std::set<std::string> aServed;
    for (auto const& pNode : apNodes)
    {
        bool bKeep = aListed.count (pNode->strSimPath) != 0;
        if (bKeep && pNode->pProbe != nullptr && (pChanged == nullptr || pChanged->count (pNode->strID) != 0))
        {
            unsigned char aInput[64];
            std::lock_guard<std::mutex> lock (gLibrary);
            bKeep = hid_read_timeout (pNode->pProbe, aInput, sizeof (aInput), 0) >= 0;
        }
        if (bKeep)
            aServed.insert (pNode->strSimPath);
        else
            RemoveNode (pNode);
    }
    for (auto const& entry : aListed)
    {
        if (aServed.count (entry.first) != 0)
            continue;
        auto pNode = std::make_shared<NODE>();
        pNode->strSimPath = entry.first;
        // libhidsim lists a box by its file: <folder>/<id>.box.
        pNode->strID = entry.first.substr (entry.first.rfind ('/') + 1);
        if (pNode->strID.size() > 4 && pNode->strID.compare (pNode->strID.size() - 4, 4, ".box") == 0)
            pNode->strID.resize (pNode->strID.size() - 4);
        pNode->strName = "n" + std::to_string (gnNextNode++);
        {
            std::lock_guard<std::mutex> lock (gLibrary);
            pNode->pProbe = hid_open_path (entry.first.c_str());
        }
        AddNode (pNode, entry.second.info, entry.second.strSerial, entry.second.nCollections);
    }
}

void RemoveAll()
{
    std::vector<NODEREF> apNodes;
    {
        std::lock_guard<std::mutex> lock (gNodes);
        for (auto const& entry : gaNodes)
            apNodes.push_back (entry.second);
    }
    for (auto const& pNode : apNodes)
        RemoveNode (pNode);
}

//==============================================================================
// The namespace.

bool Fail (char const* pWhat)
{
    std::fprintf (stderr, "hidfuse: %s: %s\n", pWhat, std::strerror (errno));
    return false;
}

bool BindBack (std::string const& strFrom, std::string const& strTo)
{
    struct stat st {};
    if (::lstat (strFrom.c_str(), &st) != 0)
        return true;
    // A link is made anew with the same target. mount would follow it: /dev/fd leads to
    // /proc/self/fd, and that folder would be bound instead of the link.
    if (S_ISLNK (st.st_mode))
    {
        char acTarget[4096];
        const ssize_t n = ::readlink (strFrom.c_str(), acTarget, sizeof (acTarget) - 1);
        if (n > 0)
        {
            acTarget[n] = 0;
            ::symlink (acTarget, strTo.c_str());
        }
        return true;
    }
    // A bind mount needs an existing target of the same kind, a folder for a folder and a plain
    // file for a device. MS_REC brings along what is mounted inside.
    if (S_ISDIR (st.st_mode))
        MakeDirs (strTo);
    else
    {
        const int nFile = ::open (strTo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (nFile >= 0)
            ::close (nFile);
    }
    return ::mount (strFrom.c_str(), strTo.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 || Fail (strTo.c_str());
}

bool SetUpNamespace()
{
    // Changes the namespace of the calling thread only, so it has to run before the server thread
    // starts; that thread and the command then inherit it.
    if (::unshare (CLONE_NEWNS) != 0)
        return Fail ("unshare");
    // Many systems share mounts between namespaces. Without this step the tmpfs put over /dev
    // could spread to the host.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail ("private mounts");
    const std::string strOldDev = gstrWork + "/dev", strOldSys = gstrWork + "/sys";
    MakeDirs (strOldDev);
    MakeDirs (strOldSys);
    // Second ways to the host's folders, made before the tmpfs mounts hide them; BindBack fetches
    // the wanted entries from here.
    if (::mount ("/dev", strOldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
        || ::mount ("/sys", strOldSys.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return Fail ("keeping /dev and /sys");
    if (::mount ("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0)
        return Fail ("tmpfs on /dev");
    // fuse has to be among them, because fuse_mount opens /dev/fuse later. The host's hidraw nodes
    // are not, so the command meets only simulated ones.
    for (char const* pName : { "null", "zero", "full", "random", "urandom", "tty", "ptmx", "fuse", "pts", "shm",
                               "mqueue", "fd", "stdin", "stdout", "stderr", "dri", "snd", "console" })
        if (! BindBack (strOldDev + "/" + pName, std::string ("/dev/") + pName))
            return false;
    if (::mount ("tmpfs", "/sys", "tmpfs", MS_NOSUID, "mode=755") != 0)
        return Fail ("tmpfs on /sys");
    for (char const* pName : { "kernel", "fs", "module", "devices/system", "devices/virtual", "dev/block", "dev/char",
                               "firmware", "power" })
        if (! BindBack (strOldSys + "/" + pName, std::string ("/sys/") + pName))
            return false;
    for (char const* pDir : { "/sys/class/hidraw", "/sys/bus/hid/devices", "/sys/bus/usb/devices", "/sys/devices/pci0000:00/0000:00:14.0/usb1" })
        MakeDirs (pDir);
    return true;
}

std::string ReadLine (std::string const& strPath)
{
    std::ifstream file (strPath);
    std::string strLine;
    std::getline (file, strLine);
    return strLine;
}

fuse* gpFuse = nullptr;
volatile std::sig_atomic_t gnChild = 0;

void Forward (int nSignal)
{
    // gnChild is 0 until the fork has returned, and kill with 0 would signal the server's whole
    // process group.
    if (gnChild > 0)
        ::kill (gnChild, nSignal);
}
}

int main (int argc, char** argv)
{
    std::string strBoxes;
    int nArg = 1;
    for (; nArg < argc; ++nArg)
    {
        const std::string strArg = argv[nArg];
        if (strArg == "--boxes" && nArg + 1 < argc)
            strBoxes = argv[++nArg];
        else if (strArg == "--")
        {
            ++nArg;
            break;
        }
        else
            break;
    }
    // Box names are UTF-8 in the files and in sysfs; libhidsim widens them in this locale.
    std::setlocale (LC_CTYPE, "C.UTF-8");
    if (nArg >= argc)
    {
        std::fprintf (stderr, "usage: hidfuse [--boxes DIR] -- COMMAND [ARGS...]\n");
        return 2;
    }
    if (::geteuid() != 0 || ::access ("/dev/fuse", R_OK | W_OK) != 0)
    {
        std::fprintf (stderr, "hidfuse: needs root and /dev/fuse; not run\n");
        return SKIPSTATUS;
    }

    char acWork[] = "/tmp/hidfuse.XXXXXX";
    if (::mkdtemp (acWork) == nullptr)
        return Fail ("work folder"), 1;
    gstrWork = acWork;
    // Clients of every user follow the nodes' links into it.
    ::chmod (acWork, 0711);
    const bool bOwnBoxes = strBoxes.empty();
    if (bOwnBoxes)
    {
        strBoxes = gstrWork + "/boxes";
        MakeDirs (strBoxes);
    }
    char acReal[PATH_MAX];
    gstrFolder = ::realpath (strBoxes.c_str(), acReal) != nullptr ? acReal : strBoxes;
    const std::string strFolderFile = gstrWork + "/folder";
    WriteText (strFolderFile, gstrFolder + "\n");
    if (! SetUpNamespace())
    {
        std::fprintf (stderr, "hidfuse: no private mount namespace; not run\n");
        return SKIPSTATUS;
    }
    ::setenv ("HIDSIM_DIR", gstrFolder.c_str(), 1);
    ::unsetenv ("LD_PRELOAD");

    // The FUSE folder, served by its own threads.
    const std::string strFs = gstrWork + "/fs";
    MakeDirs (strFs);
    fuse_operations ops {};
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.release = FsRelease;
    ops.read = FsRead;
    ops.write = FsWrite;
    ops.poll = FsPoll;
    ops.ioctl = FsIoctl;
    ops.chmod = FsChmod;
    char acName[] = "hidfuse";
    char acOption[] = "-o";
    char acOptions[] = "allow_other,default_permissions";
    char* apArgs[] = { acName, acOption, acOptions, nullptr };
    fuse_args args = FUSE_ARGS_INIT (3, apArgs);
    gpFuse = fuse_new (&args, &ops, sizeof (ops), nullptr);
    if (gpFuse == nullptr || fuse_mount (gpFuse, strFs.c_str()) != 0)
    {
        std::fprintf (stderr, "hidfuse: cannot mount FUSE; not run\n");
        return SKIPSTATUS;
    }
    std::thread server ([] { fuse_loop_mt (gpFuse, nullptr); });

    hid_init();
    const int nWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch (nWatch, gstrWork.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    constexpr std::uint32_t BOXEVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
    int nBoxWatch = ::inotify_add_watch (nWatch, gstrFolder.c_str(), BOXEVENTS);
    Sync (nullptr);

    // The command.
    ::setenv ("HIDFUSE_FOLDER_FILE", strFolderFile.c_str(), 1);
    ::setenv ("PELLIX_TEST_HID", "hidraw", 1);
    ::setenv ("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
    const pid_t nChild = ::fork();
    if (nChild == 0)
    {
        ::execvp (argv[nArg], argv + nArg);
        std::fprintf (stderr, "hidfuse: cannot run %s: %s\n", argv[nArg], std::strerror (errno));
        ::_exit (127);
    }
    gnChild = nChild;
    std::signal (SIGTERM, Forward);
    std::signal (SIGINT, Forward);
    std::signal (SIGHUP, Forward);

    int nStatus = 0;
    for (;;)
    {
        const pid_t nDone = ::waitpid (nChild, &nStatus, WNOHANG);
        if (nDone == nChild)
            break;
        pollfd fd { nWatch, POLLIN, 0 };
        if (::poll (&fd, 1, 200) <= 0)
            continue;
        alignas (inotify_event) char acEvents[8192];
        // A box is plugged, unplugged or power-cycled only through its .box and .cycle
        // files; its .state, .mem, .log and .lock change with every transfer.
        std::set<std::string> aChanged;
        bool bAll = false, bFolder = false;
        for (;;)
        {
            const ssize_t nRead = ::read (nWatch, acEvents, sizeof (acEvents));
            if (nRead <= 0)
                break;
            for (ssize_t nAt = 0; nAt < nRead;)
            {
                auto const* pEvent = reinterpret_cast<inotify_event const*> (acEvents + nAt);
                const std::string strName = pEvent->len > 0 ? pEvent->name : "";
                auto ending = [&strName] (char const* pSuffix)
                {
                    const std::size_t n = std::strlen (pSuffix);
                    return strName.size() > n && strName.compare (strName.size() - n, n, pSuffix) == 0 ? n : 0;
                };
                if ((pEvent->mask & IN_Q_OVERFLOW) != 0)
                    bAll = true;
                else if (pEvent->wd == nBoxWatch)
                {
                    if (const std::size_t n = ending (".box") + ending (".cycle"))
                        aChanged.insert (strName.substr (0, strName.size() - n));
                }
                else if (strName == "folder")
                    bFolder = true;
                nAt += ssize_t (sizeof (inotify_event) + pEvent->len);
            }
        }
        if (bFolder)
        {
            const std::string strNew = ReadLine (strFolderFile);
            if (! strNew.empty() && strNew != gstrFolder)
            {
                RemoveAll();
                if (nBoxWatch >= 0)
                    ::inotify_rm_watch (nWatch, nBoxWatch);
                {
                    std::lock_guard<std::mutex> lock (gLibrary);
                    gstrFolder = strNew;
                    ::setenv ("HIDSIM_DIR", gstrFolder.c_str(), 1);
                }
                nBoxWatch = ::inotify_add_watch (nWatch, gstrFolder.c_str(), BOXEVENTS);
                bAll = true;
            }
        }
        if (bAll)
            Sync (nullptr);
        else if (! aChanged.empty())
            Sync (&aChanged);
    }

    RemoveAll();
    // Unmounted, the kernel ends the session and the loop returns.
    fuse_exit (gpFuse);
    fuse_unmount (gpFuse);
    server.join();
    fuse_destroy (gpFuse);
    hid_exit();

    // The kept /dev and /sys first: what is left of the work folder is then ours alone.
    for (char const* pName : { "/dev", "/sys" })
        ::umount2 ((gstrWork + pName).c_str(), MNT_DETACH);
    for (char const* pName : { "/dev", "/sys", "/fs" })
        ::rmdir ((gstrWork + pName).c_str());
    if (bOwnBoxes)
        RemoveTree (gstrWork + "/boxes");
    ::unlink (strFolderFile.c_str());
    ::unlink ((strFolderFile + ".new").c_str());
    ::rmdir (gstrWork.c_str());
    return WIFEXITED (nStatus) ? WEXITSTATUS (nStatus) : 128 + WTERMSIG (nStatus);
}
