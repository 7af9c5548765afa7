// SPDX-License-Identifier: GPL-3.0-or-later
// hidfuse's nodes seen by a hidraw client that is not hidapi: the node's ioctls, read, poll,
// the sysfs uevents other clients read, and a node opened the moment it appears in /dev.
// Runs under hidfuse (HIDSIM_DIR is its boxes folder); elsewhere it would meet this
// machine's own /dev, and skips.
#include <gtest/gtest.h>

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int WAITMS = 10000;
constexpr std::uint8_t PATTERN = 0xA5;

std::string BoxFolder()
{
    char const* pDir = std::getenv ("HIDSIM_DIR");
    char const* pHid = std::getenv ("PELLIX_TEST_HID");
    return pDir != nullptr && pHid != nullptr && std::strcmp (pHid, "hidraw") == 0 ? pDir : "";
}

std::string ReadFile (std::string const& strPath)
{
    std::ifstream file (strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// KEY=value lines, as libudev parses a uevent file.
std::map<std::string, std::string> Uevent (std::string const& strDir)
{
    std::map<std::string, std::string> aKeys;
    std::istringstream text (ReadFile (strDir + "/uevent"));
    for (std::string strLine; std::getline (text, strLine);)
        if (const auto nAt = strLine.find ('='); nAt != std::string::npos)
            aKeys[strLine.substr (0, nAt)] = strLine.substr (nAt + 1);
    return aKeys;
}

bool WaitFor (std::function<bool()> const& fnDone)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (WAITMS);
    while (! fnDone())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

class HidrawClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strFolder = BoxFolder();
        if (m_strFolder.empty())
            GTEST_SKIP() << "not under hidfuse (scripts/with-real-hidapi.sh)";
    }

    void TearDown() override
    {
        for (int nFile : m_anFiles)
            ::close (nFile);
        for (auto const& strID : m_aBoxes)
            Unplug (strID);
    }

    std::string Path (std::string const& strID, char const* pSuffix) const { return m_strFolder + "/" + strID + pSuffix; }

    // Written beside and renamed over, as a person's editor or a test does.
    void Plug (std::string const& strID, std::string const& strKeys)
    {
        const std::string strTemp = Path (strID, ".box.new");
        std::ofstream (strTemp) << strKeys;
        ASSERT_EQ (std::rename (strTemp.c_str(), Path (strID, ".box").c_str()), 0);
        m_aBoxes.push_back (strID);
    }

    void Unplug (std::string const& strID)
    {
        std::remove (Path (strID, ".box").c_str());
        EXPECT_TRUE (WaitFor ([&] { return ::access (Path (strID, ".node").c_str(), F_OK) != 0; })) << strID;
    }

    // /dev/hidrawN, once hidfuse says the node can be opened.
    std::string Node (std::string const& strID)
    {
        std::string strNode;
        WaitFor ([&] { strNode = ReadFile (Path (strID, ".node")); return ! strNode.empty(); });
        if (! strNode.empty() && strNode.back() == '\n')
            strNode.pop_back();
        return strNode;
    }

    int Open (std::string const& strNode)
    {
        const int nFile = ::open (strNode.c_str(), O_RDWR | O_CLOEXEC);
        if (nFile >= 0)
            m_anFiles.push_back (nFile);
        return nFile;
    }

    std::string m_strFolder;
    std::vector<std::string> m_aBoxes;
    std::vector<int> m_anFiles;
};

// The USB interface and device above a hidraw node, found as libudev's
// get_parent_with_subsystem_devtype finds them: up the real path, by DEVTYPE.
std::string Parent (std::string const& strRaw, std::string const& strDevType)
{
    char acReal[PATH_MAX];
    if (::realpath (("/sys/class/hidraw/" + strRaw).c_str(), acReal) == nullptr)
        return "";
    for (std::string strDir = acReal; strDir.size() > 1; strDir.resize (strDir.rfind ('/')))
        if (Uevent (strDir)["DEVTYPE"] == strDevType)
            return strDir;
    return "";
}

int Feature (int nFile, bool bSet, std::vector<std::uint8_t>& aReport)
{
    const unsigned long nRequest = bSet ? HIDIOCSFEATURE (aReport.size()) : HIDIOCGFEATURE (aReport.size());
    const int nResult = ::ioctl (nFile, nRequest, aReport.data());
    return nResult < 0 ? -errno : nResult;
}

// A FUSE server's buffer for an ioctl reply comes from its allocator: a buffer of that size
// just filled with the pattern and let go makes old bytes show if the reply leaves any.
// Requests go to the server's threads in turn, each with a heap of its own: each of them
// (libfuse keeps up to 10 idle) is given one.
constexpr int ROUNDS = 4;

void Dirty (int nFile, std::size_t nSize)
{
    for (int n = 0; n < 16; ++n)
    {
        std::vector<std::uint8_t> aReport (nSize, PATTERN);
        aReport[0] = 2;
        Feature (nFile, false, aReport);
    }
}

std::size_t Stray (std::uint8_t const* pFrom, std::uint8_t const* pTo)
{
    std::size_t n = 0;
    for (; pFrom < pTo; ++pFrom)
        n += *pFrom != 0 ? 1 : 0;
    return n;
}

TEST_F (HidrawClientTest, TheNodeAndItsSysfsTreeAnswerAsTheKernelsDo)
{
    struct CASE
    {
        char const* pName;
        char const* pKeys;
        char const* pProduct;    // the uevents' PRODUCT= line: hex without leading zeros
        std::uint16_t nProduct;
    };
    const CASE aCases[] = {
        { "Desk", "serial=D-1\nrelease=0100\n", "2b8e/1/100", 0x0001 },
        { "Rack Left", "serial=R-07\nrelease=1a2b\nproduct=00f0\n", "2b8e/f0/1a2b", 0x00F0 },
    };
    int nBox = 0;
    for (CASE const& c : aCases)
    {
        SCOPED_TRACE (c.pProduct);
        const std::string strID = "client" + std::to_string (nBox++);
        Plug (strID, std::string ("name=") + c.pName + "\n" + c.pKeys);
        const std::string strNode = Node (strID);
        ASSERT_EQ (strNode.rfind ("/dev/hidraw", 0), 0u) << strNode;
        const std::string strRaw = strNode.substr (5);
        const int nFile = Open (strNode);
        ASSERT_GE (nFile, 0) << std::strerror (errno);

        // The descriptor: its size, then all of it, whatever size the caller asks for.
        const std::string strSysDescriptor = ReadFile ("/sys/class/hidraw/" + strRaw + "/device/report_descriptor");
        ASSERT_FALSE (strSysDescriptor.empty());
        int nSize = -1;
        ASSERT_EQ (::ioctl (nFile, HIDIOCGRDESCSIZE, &nSize), 0);
        EXPECT_EQ (nSize, int (strSysDescriptor.size()));
        for (int nRound = 0; nRound < ROUNDS; ++nRound)
        {
            Dirty (nFile, sizeof (hidraw_report_descriptor));
            hidraw_report_descriptor desc;
            std::memset (&desc, PATTERN, sizeof (desc));
            desc.size = 1;
            ASSERT_EQ (::ioctl (nFile, HIDIOCGRDESC, &desc), 0) << std::strerror (errno);
            ASSERT_EQ (desc.size, strSysDescriptor.size());
            ASSERT_EQ (std::string (reinterpret_cast<char const*> (desc.value), desc.size), strSysDescriptor);
            ASSERT_EQ (Stray (desc.value + desc.size, desc.value + sizeof (desc.value)), 0u)
                << "bytes after the descriptor that the box never sent, round " << nRound;
        }

        hidraw_devinfo info;
        std::memset (&info, PATTERN, sizeof (info));
        ASSERT_EQ (::ioctl (nFile, HIDIOCGRAWINFO, &info), 0);
        EXPECT_EQ (info.bustype, 3u);
        EXPECT_EQ (std::uint16_t (info.vendor), 0x2B8E);
        EXPECT_EQ (std::uint16_t (info.product), c.nProduct);

        // The name and serial number, as the hid device's uevent gives them too.
        const std::map<std::string, std::string> aHid = Uevent ("/sys/class/hidraw/" + strRaw + "/device");
        for (auto const& [nNumber, strKey] : { std::pair<unsigned, std::string> { 0x04, "HID_NAME" }, { 0x08, "HID_UNIQ" } })
        {
            for (int nRound = 0; nRound < ROUNDS; ++nRound)
            {
                std::uint8_t acText[64];
                Dirty (nFile, sizeof (acText));
                std::memset (acText, PATTERN, sizeof (acText));
                const int nLength = ::ioctl (nFile, _IOC (_IOC_READ, 'H', nNumber, sizeof (acText)), acText);
                ASSERT_GT (nLength, 0) << strKey;
                ASSERT_LT (nLength, int (sizeof (acText)));
                ASSERT_EQ (reinterpret_cast<char const*> (acText), aHid.at (strKey));
                ASSERT_EQ (nLength, int (aHid.at (strKey).size() + 1));
                ASSERT_EQ (Stray (acText + nLength, acText + sizeof (acText)), 0u) << strKey << ", round " << nRound;
            }
        }

        // The uevents of the USB interface and device.
        const std::string strIntf = Parent (strRaw, "usb_interface"), strUsb = Parent (strRaw, "usb_device");
        ASSERT_FALSE (strIntf.empty());
        ASSERT_FALSE (strUsb.empty());
        // usbhid names the device by its maker and product strings.
        auto line = [] (std::string strText) { return strText.substr (0, strText.find ('\n')); };
        EXPECT_EQ (line (ReadFile (strUsb + "/product")), c.pName);
        EXPECT_EQ (aHid.at ("HID_NAME"), line (ReadFile (strUsb + "/manufacturer")) + " " + c.pName);
        auto aIntf = Uevent (strIntf), aUsb = Uevent (strUsb);
        EXPECT_EQ (aIntf["PRODUCT"], c.pProduct);
        EXPECT_EQ (aIntf["TYPE"], "0/0/0");
        EXPECT_EQ (aIntf["INTERFACE"], "3/0/0");
        EXPECT_EQ (aIntf["DRIVER"], "usbhid");
        EXPECT_EQ (aUsb["PRODUCT"], c.pProduct);
        EXPECT_EQ (aUsb["TYPE"], "0/0/0");
        EXPECT_EQ (Uevent ("/sys/class/hidraw/" + strRaw)["DEVNAME"], strRaw);
    }
}

TEST_F (HidrawClientTest, FeatureReportsAndWhatAGoneBoxAnswers)
{
    Plug ("feature", "name=Feature\nserial=F-1\ngain0=3\n");
    const std::string strNode = Node ("feature");
    const int nFile = Open (strNode);
    ASSERT_GE (nFile, 0) << std::strerror (errno);

    // A set reaches the box (its state file says so); a get returns the report, id first,
    // at most as long as the report whatever the caller's length.
    std::vector<std::uint8_t> aSet { 2, 37 };
    EXPECT_EQ (Feature (nFile, true, aSet), 2);
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (Path ("feature", ".state")).find ("gain0=37\n") != std::string::npos; }));
    std::vector<std::uint8_t> aGet (8, PATTERN);
    aGet[0] = 2;
    EXPECT_EQ (Feature (nFile, false, aGet), 2);
    EXPECT_EQ (aGet[1], 37);
    EXPECT_EQ (aGet[2], PATTERN) << "past the report the caller's bytes stay";

    struct REFUSED
    {
        bool bSet;
        std::vector<std::uint8_t> aReport;
        int nError;
    };
    for (REFUSED r : { REFUSED { false, { 2 }, -EINVAL }, REFUSED { true, { 2 }, -EINVAL },
                       REFUSED { false, { 9, 0 }, -EPIPE }, REFUSED { true, { 9, 0 }, -EPIPE } })
        EXPECT_EQ (Feature (nFile, r.bSet, r.aReport), r.nError) << "set " << r.bSet << ", id " << int (r.aReport[0]);

    // Unplugged: the node and its tree go, and the handle still open is dead.
    const std::string strRaw = strNode.substr (5);
    Unplug ("feature");
    m_aBoxes.clear();
    struct stat st {};
    EXPECT_NE (::stat (strNode.c_str(), &st), 0);
    EXPECT_NE (::lstat (("/sys/class/hidraw/" + strRaw).c_str(), &st), 0);
    aGet.assign (2, 2);
    EXPECT_EQ (Feature (nFile, false, aGet), -ENODEV);
    int nSize = 0;
    EXPECT_EQ (::ioctl (nFile, HIDIOCGRDESCSIZE, &nSize), -1);
    EXPECT_EQ (errno, ENODEV);
    std::uint8_t aInput[8];
    EXPECT_EQ (::read (nFile, aInput, sizeof (aInput)), -1);
    EXPECT_EQ (errno, EIO);
    pollfd fd { nFile, POLLIN, 0 };
    ASSERT_EQ (::poll (&fd, 1, 0), 1);
    EXPECT_EQ (fd.revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);
}

// The kernel serves each node on its own: transfers that rewrite one box's files never
// wait for another box (here one whose lock another program holds).
TEST_F (HidrawClientTest, TransfersOnOneBoxWaitForNoOtherBox)
{
    Plug ("busy", "name=Busy\n");
    Plug ("quiet", "name=Quiet\n");
    const int nBusy = Open (Node ("busy"));
    ASSERT_GE (nBusy, 0) << std::strerror (errno);
    ASSERT_FALSE (Node ("quiet").empty());
    const int nLock = ::open (Path ("quiet", ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (nLock, 0);
    m_anFiles.push_back (nLock);
    ASSERT_EQ (::flock (nLock, LOCK_EX), 0);

    std::atomic<int> nDone { 0 };
    std::thread transfers ([&]
    {
        for (int n = 0; n < 200; ++n)
        {
            std::vector<std::uint8_t> aSet { 2, std::uint8_t (n) }, aGet { 2, 0 };
            if (Feature (nBusy, true, aSet) != 2 || Feature (nBusy, false, aGet) != 2 || aGet[1] != n)
                break;
            ++nDone;
        }
    });
    const bool bDone = WaitFor ([&] { return nDone == 200; });
    ::flock (nLock, LOCK_UN);
    transfers.join();
    EXPECT_TRUE (bDone) << nDone << " of 200 transfers done while the other box was locked";
    EXPECT_EQ (nDone, 200);
}

// As clients that watch /dev instead of asking udev do: open a node the moment its
// name appears. It must be the box already, every time.
TEST_F (HidrawClientTest, ANodeOpenedTheMomentItAppearsIsTheBox)
{
    const int nWatch = ::inotify_init1 (IN_CLOEXEC);
    ASSERT_GE (nWatch, 0);
    m_anFiles.push_back (nWatch);
    ASSERT_GE (::inotify_add_watch (nWatch, "/dev", IN_CREATE | IN_DELETE), 0);

    // The name of the next hidraw node created in or deleted from /dev.
    auto next = [nWatch] (std::uint32_t nMask)
    {
        alignas (inotify_event) char acEvents[4096];
        pollfd fd { nWatch, POLLIN, 0 };
        while (::poll (&fd, 1, WAITMS) == 1)
        {
            const ssize_t nRead = ::read (nWatch, acEvents, sizeof (acEvents));
            for (ssize_t nAt = 0; nAt < nRead;)
            {
                auto const* pEvent = reinterpret_cast<inotify_event const*> (acEvents + nAt);
                nAt += ssize_t (sizeof (inotify_event) + pEvent->len);
                if ((pEvent->mask & nMask) != 0 && pEvent->len > 0 && std::strncmp (pEvent->name, "hidraw", 6) == 0)
                    return std::string (pEvent->name);
            }
        }
        return std::string();
    };

    for (int nPlug = 0; nPlug < 20; ++nPlug)
    {
        SCOPED_TRACE (nPlug);
        // A box plugged in again would bring back its last state: a new one each time.
        const std::string strID = "appear" + std::to_string (nPlug);
        Plug (strID, "name=Appear\ngain1=" + std::to_string (nPlug) + "\n");
        const std::string strRaw = next (IN_CREATE);
        ASSERT_FALSE (strRaw.empty()) << "no node appeared";
        const int nFile = ::open (("/dev/" + strRaw).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE (nFile, 0) << std::strerror (errno);
        hidraw_devinfo info {};
        const int nInfo = ::ioctl (nFile, HIDIOCGRAWINFO, &info);
        const int nInfoError = errno;
        std::vector<std::uint8_t> aGain { 3, 0 };
        const int nGain = Feature (nFile, false, aGain);
        ::close (nFile);
        EXPECT_EQ (nInfo, 0) << std::strerror (nInfoError);
        EXPECT_EQ (std::uint16_t (info.vendor), 0x2B8E);
        EXPECT_EQ (nGain, 2);
        EXPECT_EQ (aGain[1], nPlug);

        std::remove (Path (strID, ".box").c_str());
        m_aBoxes.clear();
        EXPECT_EQ (next (IN_DELETE), strRaw);
        ASSERT_TRUE (WaitFor ([&] { return ::access (Path (strID, ".node").c_str(), F_OK) != 0; }));
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}
}
