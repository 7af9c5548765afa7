// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for hidapi in an unchanged program, loaded with LD_PRELOAD.
// libhidsim: the hidapi functions the program calls, answered by simulated boxes
// described by files in $HIDSIM_DIR, so that the unchanged program can be run
// with LD_PRELOAD against boxes that tests and people plug, unplug and inspect:
//   <id>.box    key=value lines; the box is plugged while the file exists (plugged in again,
//               it presents the name in its record when the record is valid, as after a power cycle)
//               It is also the path hid_enumerate lists, the box's device node, which programs
//               open and flock as they would /dev/hidrawN.
//   <id>.log    every report, one line each (appended)
//   <id>.state  the box's current key=value lines (rewritten after every change)
//   <id>.mem    the box's 65,536 bytes of memory (loaded at start when present); a burst of
//               memory writes reaches it within 100 ms of its last write, or when the process
//               that holds the library ends (under hidfuse, that is the server, not the client:
//               a reader waits for the file to say what it expects)
//   <id>.cycle  power-cycles the box at the next enumeration, then removed
// Keys of a .box file: name, serial, release, vendor, product (hex), gain0, gain1 (any byte,
// 255 as from erased memory), phantom0, phantom1, open=0 (refuses to open), refuse=<ids>
// (refused transfers; also taken from a rewritten .state), collections=N (listed N times, one path), and for a box that
// misbehaves: reply=N (replies cut to N bytes), garbage=1 (replies are noise under another
// report id), delay=N (answers every transfer N ms late), unplugafter=N (its cable comes out, and its .box
// file goes, right after the N-th memory write, as in the middle of a firmware update).
//   <id>.lock   taken around every transfer: several programs may talk to the same boxes
// (The folder is watched with inotify, so a transfer looks at the files only after
// one of them has changed.)
// Programs that load the library share each box: name, gains and 48V through the
// .state file and memory through the .mem file, reloaded whenever another program
// has rewritten them. A program that meets a box whose .state says it is plugged
// takes that state over instead of the .box file's.
#include "simbox/SimBox.h"

#include <hidapi.h>

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace
{
constexpr char const* NODESUFFIX = ".box";
constexpr auto MEMORYINTERVAL = std::chrono::milliseconds (100);

// As hidapi's hidraw backend widens the UTF-8 it reads from sysfs: with the C
// library's multibyte conversion in the calling thread's locale, and an empty
// text when that fails (in the POSIX locale: any byte above 0x7F).
std::wstring Widen (std::string const& strText)
{
    const std::size_t nLength = std::mbstowcs (nullptr, strText.c_str(), 0);
    if (nLength == std::size_t (-1))
        return std::wstring();
    std::wstring strOut (nLength + 1, L'\0');
    std::mbstowcs (&strOut[0], strText.c_str(), nLength + 1);
    strOut.resize (nLength);
    return strOut;
}

wchar_t* WideCopy (std::string const& strText)
{
    const std::wstring strWide = Widen (strText);
    auto* pCopy = static_cast<wchar_t*> (std::calloc (strWide.size() + 1, sizeof (wchar_t)));
    if (pCopy != nullptr)
        std::copy (strWide.begin(), strWide.end(), pCopy);
    return pCopy;
}

std::string Hex (std::uint8_t const* pData, std::size_t nLength)
{
    std::string strText;
    char acByte[4];
    for (std::size_t i = 0; i < nLength; ++i)
    {
        std::snprintf (acByte, sizeof (acByte), i == 0 ? "%02x" : " %02x", pData[i]);
        strText += acByte;
    }
    return strText;
}

long ParseNumber (std::string const& strValue, int nBase, long nDefault)
{
    char* pEnd = nullptr;
    const long n = std::strtol (strValue.c_str(), &pEnd, nBase);
    return pEnd != strValue.c_str() ? n : nDefault;
}

// "1,2,3": the report ids a box refuses.
std::set<int> RefusedReports (std::string const& strList)
{
    std::set<int> aIDs;
    std::stringstream list (strList);
    std::string strID;
    while (std::getline (list, strID, ','))
        if (! strID.empty())
            aIDs.insert (int (ParseNumber (strID, 10, -1)));
    return aIDs;
}

// A box's memory from its file, left as it is unless the file holds exactly a box's
// worth. A page at a time (byte by byte, the 64 KiB of every box cost more than all
// its transfers); erased pages take no room.
void ReadMemoryFile (std::string const& strPath, CSimMemory& memory)
{
    std::ifstream file (strPath, std::ios::binary);
    if (! file)
        return;
    CSimMemory read;
    char acPage[CSimMemory::PAGESIZE];
    for (std::size_t n = 0; n < CSimMemory::PAGES; ++n)
    {
        file.read (acPage, std::streamsize (sizeof (acPage)));
        if (file.gcount() != std::streamsize (sizeof (acPage)))
            return;
        read.SetPage (n, reinterpret_cast<std::uint8_t const*> (acPage));
    }
    if (file.peek() != std::ifstream::traits_type::eof())
        return;
    memory = std::move (read);
}

bool FileExists (std::string const& strPath)
{
    struct stat st {};
    return ::stat (strPath.c_str(), &st) == 0;
}

// Which version of a file is there: a rewrite renames a new file over it.
struct FILESTAMP
{
    ino_t nInode = 0;
    long long nTime = 0;
    bool operator== (FILESTAMP const& o) const { return nInode == o.nInode && nTime == o.nTime; }
    bool operator!= (FILESTAMP const& o) const { return ! (*this == o); }
};

FILESTAMP Stamp (std::string const& strPath)
{
    struct stat st {};
    if (::stat (strPath.c_str(), &st) != 0)
        return {};
    return { st.st_ino, (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec };
}

std::map<std::string, std::string> ReadKeys (std::string const& strPath)
{
    std::ifstream file (strPath);
    std::map<std::string, std::string> aKeys;
    std::string strLine;
    while (std::getline (file, strLine))
    {
        if (! strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const auto nEquals = strLine.find ('=');
        if (nEquals != std::string::npos && strLine[0] != '#')
            aKeys[strLine.substr (0, nEquals)] = strLine.substr (nEquals + 1);
    }
    return aKeys;
}

// Written beside the target and renamed over it, so that a reader never sees half a file.
// fnWrite puts the content into the open file and says whether all of it went.
template <typename FN>
void WriteFileAtomically (std::string const& strPath, FN&& fnWrite)
{
    const std::string strTemp = strPath + ".tmp";
    if (FILE* pFile = std::fopen (strTemp.c_str(), "wb"))
    {
        const bool bWritten = fnWrite (pFile);
        if (std::fclose (pFile) == 0 && bWritten)
            std::rename (strTemp.c_str(), strPath.c_str());
        else
            std::remove (strTemp.c_str());
    }
}

void WriteFileAtomically (std::string const& strPath, char const* pData, std::size_t nLength)
{
    WriteFileAtomically (strPath, [&] (FILE* pFile) { return std::fwrite (pData, 1, nLength, pFile) == nLength; });
}

struct SIMDEVICE
{
    std::string strID;
    std::string strBase;        // folder + id, without extension
    SIMBOXREF pBox;
    bool bPlugged = false;
    bool bSeen = false;         // plugged in before during this run
    bool bMemoryDirty = false;
    std::chrono::steady_clock::time_point tMemoryWritten;
    FILESTAMP stateSeen;        // the .state and .mem as this program last wrote or read them
    FILESTAMP memorySeen;
    int nLockFile = -1;
    int nLogFile = -1;                  // appended to, one write per line, by every process with the box
    unsigned long nFilesSeen = 0;       // CFolderWatch generation of the last look at its files (0: none)
    unsigned long nPlugSeen = 0;        // the same for the look at its .box alone
};

// Whether any file in the boxes' folder may have changed since a given look: a
// stat of three files per transfer cost more than the hidraw ioctl a transfer
// stands for. Every change of a box file (written, renamed over, created,
// removed, touched) moves the generation on; log appends do not. Generation 0:
// cannot tell, look at the files.
class CFolderWatch
{
public:
    ~CFolderWatch() { Close(); }

    unsigned long Generation (std::string const& strFolder)
    {
        if (strFolder.empty())
            return 0;
        if (m_nFile < 0 || strFolder != m_strFolder)
        {
            Close();
            m_strFolder = strFolder;
            m_nFile = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            if (m_nFile >= 0 && ::inotify_add_watch (m_nFile, strFolder.c_str(), WATCHED) < 0)
                Close();
            if (m_nFile < 0)
                return 0;
            // Whatever was looked at before the watch began is stale.
            ++m_nGeneration;
        }
        alignas (inotify_event) char acEvents[4096];
        bool bChanged = false;
        for (;;)
        {
            const ssize_t nRead = ::read (m_nFile, acEvents, sizeof (acEvents));
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                break;
            bChanged = true;
            for (ssize_t nAt = 0; nAt < nRead;)
            {
                auto const* pEvent = reinterpret_cast<inotify_event const*> (acEvents + nAt);
                // The folder itself went, or events were lost: start over.
                if ((pEvent->mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
                {
                    Close();
                    return 0;
                }
                nAt += ssize_t (sizeof (inotify_event) + pEvent->len);
            }
        }
        if (bChanged)
            ++m_nGeneration;
        return m_nGeneration;
    }

    // The generation for a box, 0 when the box is not in the watched folder.
    unsigned long Generation (std::string const& strFolder, SIMDEVICE const& device)
    {
        const unsigned long nGeneration = Generation (strFolder);
        return device.strBase.compare (0, strFolder.size() + 1, strFolder + "/") == 0 ? nGeneration : 0;
    }

private:
    static constexpr std::uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
                                             | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    void Close()
    {
        if (m_nFile >= 0)
            ::close (m_nFile);
        m_nFile = -1;
    }

    int m_nFile = -1;
    std::string m_strFolder;
    unsigned long m_nGeneration = 0;
};

// The box to this program alone while it lives: other programs wait.
class CBoxLock
{
public:
    explicit CBoxLock (SIMDEVICE& device) : m_nFile (device.nLockFile)
    {
        if (m_nFile < 0)
            m_nFile = device.nLockFile = ::open ((device.strBase + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        while (m_nFile >= 0 && ::flock (m_nFile, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~CBoxLock()
    {
        if (m_nFile >= 0)
            ::flock (m_nFile, LOCK_UN);
    }
    CBoxLock (CBoxLock const&) = delete;
    CBoxLock& operator= (CBoxLock const&) = delete;

private:
    int m_nFile;
};

struct SIMHANDLE
{
    SIMDEVICE* pDevice;
    long nSession;
    // The box's node, open for as long as the handle is, as hidapi keeps /dev/hidrawN:
    // programs that watch the node see who comes and goes.
    int nNode = -1;
};

class CSimHost
{
public:
    hid_device_info* Enumerate (unsigned short nVendor, unsigned short nProduct);
    hid_device* Open (char const* pPath);
    int Set (SIMHANDLE* pHandle, std::uint8_t const* pData, std::size_t nLength);
    int Get (SIMHANDLE* pHandle, std::uint8_t* pData, std::size_t nLength);
    void Close (SIMHANDLE* pHandle);
    int Read (SIMHANDLE* pHandle, std::uint8_t* pData, std::size_t nLength);
    wchar_t const* LastError();
    void Start();
    void Stop();

private:
    std::string Folder() const;
    SIMDEVICE& Device (std::string const& strID);
    void ApplyBoxFile (SIMDEVICE& device);
    bool LoadShared (SIMDEVICE& device, bool bOnlyIfPlugged);
    void CheckPlugged (SIMDEVICE& device);
    void LookAtFiles (SIMDEVICE& device);
    void LookAtPlug (SIMDEVICE& device);
    static void AddInfos (SIMBOXSTATE const& s, unsigned short nVendor, unsigned short nProduct, hid_device_info**& ppNext);
    void WriteState (SIMDEVICE& device);
    void WriteMemory (SIMDEVICE& device);
    void AppendLog (SIMDEVICE& device, std::string const& strLine);
    void FlushMemory (bool bAll);
    void SetError (std::string const& strError);

    std::recursive_mutex m_Mutex;
    std::map<std::string, std::unique_ptr<SIMDEVICE>> m_aDevices;   // by SIMDEVICE::strBase
    std::wstring m_strError;
    CFolderWatch m_Watch;
    std::vector<std::string> m_aListed;   // the ids of the last full listing
    std::string m_strListedFolder;
    unsigned long m_nListedSeen = 0;      // its generation

    std::mutex m_ThreadMutex;
    std::condition_variable m_Wake;
    std::thread m_Flusher;
    bool m_bStop = false;
    bool m_bMemoryDirty = false;   // under m_ThreadMutex: some box has memory not yet in its file
};

// Never destroyed: the program may still call in while static objects go away.
CSimHost& Host()
{
    static CSimHost* pHost = new CSimHost();
    return *pHost;
}

std::string CSimHost::Folder() const
{
    char const* pDir = std::getenv ("HIDSIM_DIR");
    return pDir != nullptr ? pDir : "";
}

void CSimHost::SetError (std::string const& strError)
{
    m_strError = Widen (strError);
}

wchar_t const* CSimHost::LastError()
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    return m_strError.empty() ? nullptr : m_strError.c_str();
}

SIMDEVICE& CSimHost::Device (std::string const& strID)
{
    // Keyed by folder and id: HIDSIM_DIR may change while the library is loaded.
    const std::string strBase = Folder() + "/" + strID;
    auto& pDevice = m_aDevices[strBase];
    if (pDevice == nullptr)
    {
        pDevice = std::make_unique<SIMDEVICE>();
        pDevice->strID = strID;
        pDevice->strBase = strBase;
        SIMBOXSTATE state;
        // The .box file is there exactly while the box is plugged, as a device node
        // is: it is the box's node, which programs open and lock.
        state.strPath = strBase + NODESUFFIX;
        state.strSerial = strID;
        state.bPlugged = false;
        // A box keeps its memory between runs when its .mem is there.
        ReadMemoryFile (pDevice->strBase + ".mem", state.aMemory);
        pDevice->pBox = std::make_shared<CSimBox> (std::move (state));
    }
    return *pDevice;
}

void CSimHost::ApplyBoxFile (SIMDEVICE& device)
{
    const std::map<std::string, std::string> aKeys = ReadKeys (device.strBase + ".box");
    auto value = [&aKeys] (char const* pKey) -> std::optional<std::string>
    {
        auto it = aKeys.find (pKey);
        return it != aKeys.end() ? std::optional<std::string> (it->second) : std::nullopt;
    };

    std::lock_guard<std::recursive_mutex> boxLock (device.pBox->m_Mutex);
    SIMBOXSTATE& s = device.pBox->m_State;
    s.strProduct = value ("name").value_or ("Pellix IO");
    s.strSerial = value ("serial").value_or (device.strID);
    s.nRelease = ParseNumber (value ("release").value_or ("0102"), 16, 0x0102);
    s.nVendorID = ParseNumber (value ("vendor").value_or ("2B8E"), 16, 0x2B8E);
    s.nProductID = ParseNumber (value ("product").value_or ("0001"), 16, 0x0001);
    for (int i = 0; i < 2; ++i)
    {
        const std::string strIndex = std::to_string (i);
        if (auto strGain = value (("gain" + strIndex).c_str()))
            s.anGain[i] = std::uint8_t (ParseNumber (*strGain, 10, 0));
        if (auto strPhantom = value (("phantom" + strIndex).c_str()))
            s.abPhantom[i] = ParseNumber (*strPhantom, 10, 0) != 0;
    }
    s.aRefusedReports = RefusedReports (value ("refuse").value_or (""));
    s.bRefuseOpen = value ("open").value_or ("1") == "0";
    s.nCollections = int (ParseNumber (value ("collections").value_or ("1"), 10, 1));
    // A box that misbehaves on purpose.
    s.nReplyLength = int (ParseNumber (value ("reply").value_or ("-1"), 10, -1));
    s.bGarbage = value ("garbage").value_or ("0") == "1";
    s.nReplyDelayMs = int (ParseNumber (value ("delay").value_or ("0"), 10, 0));
    s.nUnplugAfterWrites = ParseNumber (value ("unplugafter").value_or ("0"), 10, 0);
    s.nMemoryWrites = 0;
}

// What another program did to the box since this one last looked. False when there
// was nothing new (or, with bOnlyIfPlugged, no program had the box plugged).
bool CSimHost::LoadShared (SIMDEVICE& device, bool bOnlyIfPlugged)
{
    CSimBox& box = *device.pBox;
    std::lock_guard<std::recursive_mutex> boxLock (box.m_Mutex);
    SIMBOXSTATE& s = box.m_State;

    // Unsaved memory writes of this program win over an older file.
    const FILESTAMP memory = Stamp (device.strBase + ".mem");
    if (memory != device.memorySeen && memory != FILESTAMP() && ! device.bMemoryDirty)
    {
        ReadMemoryFile (device.strBase + ".mem", s.aMemory);
        device.memorySeen = memory;
    }

    const FILESTAMP state = Stamp (device.strBase + ".state");
    if (state == device.stateSeen || state == FILESTAMP())
        return false;
    const std::map<std::string, std::string> aKeys = ReadKeys (device.strBase + ".state");
    auto value = [&aKeys] (char const* pKey) { auto it = aKeys.find (pKey); return it != aKeys.end() ? it->second : std::string(); };
    if (bOnlyIfPlugged && value ("plugged") != "1")
        return false;
    device.stateSeen = state;
    s.strProduct = value ("name");
    for (int i = 0; i < 2; ++i)
    {
        const std::string strIndex = std::to_string (i);
        s.anGain[i] = std::uint8_t (ParseNumber (value (("gain" + strIndex).c_str()), 10, s.anGain[i]));
        s.abPhantom[i] = ParseNumber (value (("phantom" + strIndex).c_str()), 10, s.abPhantom[i] ? 1 : 0) != 0;
    }
    // A box may start refusing (or stop) while it is plugged in.
    if (aKeys.count ("refuse") != 0)
        s.aRefusedReports = RefusedReports (value ("refuse"));
    return true;
}

hid_device_info* CSimHost::Enumerate (unsigned short nVendor, unsigned short nProduct)
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    const std::string strFolder = Folder();
    // Nothing in the folder changed since the last listing: the same boxes, all
    // plugged, nothing new in their files.
    const unsigned long nSeen = m_Watch.Generation (strFolder);
    const bool bQuiet = nSeen != 0 && nSeen == m_nListedSeen && strFolder == m_strListedFolder;
    std::vector<std::string> aIDs;
    if (bQuiet)
        aIDs = m_aListed;
    else
    {
        if (DIR* pDir = strFolder.empty() ? nullptr : ::opendir (strFolder.c_str()))
        {
            while (dirent* pEntry = ::readdir (pDir))
            {
                const std::string strName = pEntry->d_name;
                if (strName.size() > 4 && strName.compare (strName.size() - 4, 4, ".box") == 0)
                    aIDs.push_back (strName.substr (0, strName.size() - 4));
            }
            ::closedir (pDir);
        }
        std::sort (aIDs.begin(), aIDs.end());

        // Boxes whose file went away have been unplugged.
        for (auto& entry : m_aDevices)
            CheckPlugged (*entry.second);
    }

    hid_device_info* pFirst = nullptr;
    hid_device_info** ppNext = &pFirst;
    for (auto const& strID : aIDs)
    {
        SIMDEVICE& device = Device (strID);
        CSimBox& box = *device.pBox;
        if (bQuiet && device.bPlugged)
        {
            std::lock_guard<std::recursive_mutex> boxLock (box.m_Mutex);
            AddInfos (box.m_State, nVendor, nProduct, ppNext);
            continue;
        }
        CBoxLock shared (device);
        std::lock_guard<std::recursive_mutex> boxLock (box.m_Mutex);
        device.nFilesSeen = device.nPlugSeen = nSeen;
        if (! device.bPlugged)
        {
            const bool bReturning = device.bSeen;
            bool bAdopted = false;
            ApplyBoxFile (device);
            // A box plugged in again has been without power: it presents the name in its record.
            if (bReturning)
            {
                LoadShared (device, false);
                box.PowerCycle();
            }
            // Another program has it plugged already: this is the same box, as that program left it.
            else
                bAdopted = LoadShared (device, true);
            box.m_State.bPlugged = true;
            device.bSeen = true;
            device.bPlugged = true;
            // The files of an adopted box already say all this.
            if (! bAdopted)
            {
                WriteState (device);
                WriteMemory (device);
            }
        }
        else
            LoadShared (device, false);
        const std::string strCycle = device.strBase + ".cycle";
        if (FileExists (strCycle))
        {
            box.PowerCycle();
            std::remove (strCycle.c_str());
            AppendLog (device, "power cycle");
            WriteState (device);
        }
        AddInfos (box.m_State, nVendor, nProduct, ppNext);
    }
    if (! bQuiet)
    {
        m_aListed = aIDs;
        m_strListedFolder = strFolder;
        m_nListedSeen = nSeen;
    }
    return pFirst;
}

// One entry per top-level collection, all with the same path and serial, as hidraw lists them.
void CSimHost::AddInfos (SIMBOXSTATE const& s, unsigned short nVendor, unsigned short nProduct, hid_device_info**& ppNext)
{
    if ((nVendor != 0 && s.nVendorID.value_or (0) != nVendor) || (nProduct != 0 && s.nProductID.value_or (0) != nProduct))
        return;
    for (int nCollection = 0; nCollection < std::max (s.nCollections, 1); ++nCollection)
    {
        auto* pInfo = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
        if (pInfo == nullptr)
            break;
        pInfo->path = ::strdup (s.strPath.c_str());
        pInfo->vendor_id = static_cast<unsigned short> (s.nVendorID.value_or (0));
        pInfo->product_id = static_cast<unsigned short> (s.nProductID.value_or (0));
        pInfo->release_number = static_cast<unsigned short> (s.nRelease.value_or (0));
        pInfo->serial_number = s.strSerial ? WideCopy (*s.strSerial) : nullptr;
        pInfo->product_string = s.strProduct ? WideCopy (*s.strProduct) : nullptr;
        pInfo->manufacturer_string = WideCopy ("Pellix");
        pInfo->usage_page = 0xFF00;
        pInfo->usage = static_cast<unsigned short> (1 + nCollection);
        pInfo->interface_number = 0;
        pInfo->bus_type = HID_API_BUS_USB;
        *ppNext = pInfo;
        ppNext = &pInfo->next;
    }
}

void CSimHost::LookAtFiles (SIMDEVICE& device)
{
    const unsigned long nSeen = m_Watch.Generation (Folder(), device);
    if (nSeen != 0 && nSeen == device.nFilesSeen)
        return;
    CheckPlugged (device);
    LoadShared (device, false);
    device.nFilesSeen = device.nPlugSeen = nSeen;
}

void CSimHost::LookAtPlug (SIMDEVICE& device)
{
    const unsigned long nSeen = m_Watch.Generation (Folder(), device);
    if (nSeen != 0 && nSeen == device.nPlugSeen)
        return;
    CheckPlugged (device);
    device.nPlugSeen = nSeen;
}

void CSimHost::CheckPlugged (SIMDEVICE& device)
{
    if (device.bPlugged && ! FileExists (device.strBase + ".box"))
    {
        device.pBox->Unplug();
        device.bPlugged = false;
        WriteState (device);
    }
}

hid_device* CSimHost::Open (char const* pPath)
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    const std::string strPath = pPath != nullptr ? pPath : "";
    const std::size_t nSuffix = std::strlen (NODESUFFIX);
    if (strPath.size() <= nSuffix || strPath.compare (strPath.size() - nSuffix, nSuffix, NODESUFFIX) != 0)
    {
        SetError ("No such device");
        return nullptr;
    }
    auto it = m_aDevices.find (strPath.substr (0, strPath.size() - nSuffix));
    if (it == m_aDevices.end())
    {
        SetError ("No such device");
        return nullptr;
    }
    SIMDEVICE& device = *it->second;
    LookAtPlug (device);
    long nSession = 0;
    std::string strError;
    if (! device.pBox->Open (nSession, strError))
    {
        // In hidapi's own words: what a program shows must hold over the real library too.
        SetError ("Failed to open a device with path '" + strPath + "': " + strError);
        return nullptr;
    }
    m_strError.clear();
    return reinterpret_cast<hid_device*> (new SIMHANDLE { &device, nSession, ::open (strPath.c_str(), O_RDONLY | O_CLOEXEC) });
}

int CSimHost::Set (SIMHANDLE* pHandle, std::uint8_t const* pData, std::size_t nLength)
{
    if (pHandle == nullptr || pData == nullptr || nLength == 0)
        return -1;
    // As for a get: a late box keeps only its caller waiting.
    int nDelayMs = 0;
    {
        std::lock_guard<std::recursive_mutex> lock (m_Mutex);
        LookAtFiles (*pHandle->pDevice);
        nDelayMs = pHandle->pDevice->pBox->ReplyDelayMs();
    }
    if (nDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (nDelayMs));
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    SIMDEVICE& device = *pHandle->pDevice;
    CBoxLock shared (device);
    LookAtFiles (device);
    const int nResult = device.pBox->SetFeature (pHandle->nSession, pData, nLength, false);
    // The .log file is this host's journal: the box's own would grow for as long as the program runs.
    device.pBox->ClearJournal();
    AppendLog (device, (nResult < 0 ? "refused set " : "set ") + Hex (pData, nLength));
    if (device.bPlugged && ! device.pBox->IsConnected (pHandle->nSession) && nResult >= 0)
    {
        // The box pulled its own cable (unplugafter=): as if its file had been removed.
        std::remove ((device.strBase + ".box").c_str());
        device.bPlugged = false;
        AppendLog (device, "unplugged");
        WriteState (device);
        WriteMemory (device);
        return nResult;
    }
    if (nResult >= 0)
    {
        WriteState (device);
        if (pData[0] == 4)
        {
            device.bMemoryDirty = true;
            if (std::chrono::steady_clock::now() - device.tMemoryWritten >= MEMORYINTERVAL)
                WriteMemory (device);
            if (device.bMemoryDirty)
            {
                {
                    std::lock_guard<std::mutex> threadLock (m_ThreadMutex);
                    m_bMemoryDirty = true;
                }
                m_Wake.notify_all();
            }
        }
    }
    return nResult;
}

int CSimHost::Get (SIMHANDLE* pHandle, std::uint8_t* pData, std::size_t nLength)
{
    if (pHandle == nullptr || pData == nullptr || nLength == 0)
        return -1;
    SIMDEVICE& device = *pHandle->pDevice;
    // A box that answers late keeps only its caller waiting: the kernel serves each
    // node on its own, so the other boxes (and the other threads here) go on.
    int nDelayMs = 0;
    {
        std::lock_guard<std::recursive_mutex> lock (m_Mutex);
        LookAtFiles (device);
        nDelayMs = device.pBox->ReplyDelayMs();
    }
    if (nDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (nDelayMs));
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    CBoxLock shared (device);
    LookAtFiles (device);
    const std::uint8_t nID = pData[0];
    const int nResult = device.pBox->GetFeature (pHandle->nSession, pData, nLength, false);
    device.pBox->ClearJournal();
    if (nResult < 0)
        AppendLog (device, "refused get " + Hex (&nID, 1));
    else
        AppendLog (device, "get " + Hex (&nID, 1) + " -> " + Hex (pData, std::size_t (nResult)));
    return nResult;
}

int CSimHost::Read (SIMHANDLE* pHandle, std::uint8_t* pData, std::size_t nLength)
{
    if (pHandle == nullptr || pData == nullptr || nLength == 0)
        return -1;
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    SIMDEVICE& device = *pHandle->pDevice;
    LookAtPlug (device);
    if (! device.pBox->IsConnected (pHandle->nSession))
    {
        SetError ("hid_read_timeout: unexpected poll error (device disconnected)");
        return -1;
    }
    return 0;
}

void CSimHost::Close (SIMHANDLE* pHandle)
{
    if (pHandle != nullptr && pHandle->nNode >= 0)
        ::close (pHandle->nNode);
    delete pHandle;
}

void CSimHost::WriteState (SIMDEVICE& device)
{
    std::lock_guard<std::recursive_mutex> boxLock (device.pBox->m_Mutex);
    SIMBOXSTATE const& s = device.pBox->m_State;
    char acHex[16];
    auto hex = [&acHex] (long n) { std::snprintf (acHex, sizeof (acHex), "%04lx", n); return std::string (acHex); };
    std::string strRefuse;
    for (int nID : s.aRefusedReports)
        strRefuse += (strRefuse.empty() ? "" : ",") + std::to_string (nID);
    std::ostringstream text;
    text << "name=" << s.strProduct.value_or ("") << "\n"
         << "serial=" << s.strSerial.value_or ("") << "\n"
         << "release=" << hex (s.nRelease.value_or (0)) << "\n"
         << "vendor=" << hex (s.nVendorID.value_or (0)) << "\n"
         << "product=" << hex (s.nProductID.value_or (0)) << "\n"
         << "gain0=" << int (s.anGain[0]) << "\n"
         << "gain1=" << int (s.anGain[1]) << "\n"
         << "phantom0=" << (s.abPhantom[0] ? 1 : 0) << "\n"
         << "phantom1=" << (s.abPhantom[1] ? 1 : 0) << "\n"
         << "refuse=" << strRefuse << "\n"
         << "open=" << (s.bRefuseOpen ? 0 : 1) << "\n"
         << "plugged=" << (device.bPlugged ? 1 : 0) << "\n";
    const std::string strText = text.str();
    WriteFileAtomically (device.strBase + ".state", strText.data(), strText.size());
    device.stateSeen = Stamp (device.strBase + ".state");
}

void CSimHost::WriteMemory (SIMDEVICE& device)
{
    CSimMemory memory;
    {
        std::lock_guard<std::recursive_mutex> boxLock (device.pBox->m_Mutex);
        memory = device.pBox->m_State.aMemory;
    }
    WriteFileAtomically (device.strBase + ".mem", [&memory] (FILE* pFile)
    {
        for (std::size_t n = 0; n < CSimMemory::PAGES; ++n)
            if (std::fwrite (memory.Page (n), 1, CSimMemory::PAGESIZE, pFile) != CSimMemory::PAGESIZE)
                return false;
        return true;
    });
    device.memorySeen = Stamp (device.strBase + ".mem");
    device.bMemoryDirty = false;
    device.tMemoryWritten = std::chrono::steady_clock::now();
}

void CSimHost::AppendLog (SIMDEVICE& device, std::string const& strLine)
{
    // Kept open: the program reads every box back twice a second, and opening the
    // file for each line was most of what an idle program with eight boxes cost.
    if (device.nLogFile < 0)
        device.nLogFile = ::open ((device.strBase + ".log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (device.nLogFile < 0)
        return;
    const std::string strText = strLine + "\n";
    while (::write (device.nLogFile, strText.data(), strText.size()) < 0 && errno == EINTR)
    {
    }
}

void CSimHost::FlushMemory (bool bAll)
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    const auto tNow = std::chrono::steady_clock::now();
    bool bStillDirty = false;
    for (auto& entry : m_aDevices)
    {
        SIMDEVICE& device = *entry.second;
        if (device.bMemoryDirty && (bAll || tNow - device.tMemoryWritten >= MEMORYINTERVAL))
            WriteMemory (device);
        bStillDirty = bStillDirty || device.bMemoryDirty;
    }
    std::lock_guard<std::mutex> threadLock (m_ThreadMutex);
    m_bMemoryDirty = bStillDirty;
}

// The last writes of a burst reach the .mem file even when no further report follows.
// The thread sleeps until there is such a burst: it is part of the program's
// process, and an idle program must not wake for it.
void CSimHost::Start()
{
    std::lock_guard<std::mutex> lock (m_ThreadMutex);
    if (m_Flusher.joinable())
        return;
    m_bStop = false;
    m_Flusher = std::thread ([this]
    {
        std::unique_lock<std::mutex> threadLock (m_ThreadMutex);
        while (! m_bStop)
        {
            m_Wake.wait (threadLock, [this] { return m_bStop || m_bMemoryDirty; });
            m_Wake.wait_for (threadLock, MEMORYINTERVAL, [this] { return m_bStop; });
            threadLock.unlock();
            FlushMemory (false);
            threadLock.lock();
        }
    });
}

void CSimHost::Stop()
{
    std::thread flusher;
    {
        std::lock_guard<std::mutex> lock (m_ThreadMutex);
        m_bStop = true;
        flusher = std::move (m_Flusher);
    }
    m_Wake.notify_all();
    if (flusher.joinable())
        flusher.join();
    FlushMemory (true);
}

__attribute__ ((destructor)) void AtUnload()
{
    Host().Stop();
}
}

extern "C"
{
// The program learns of boxes plugged and pulled from changes in /dev, where hidraw
// nodes come and go: here the boxes' folder stands in for them, in the same watch.
int inotify_add_watch (int nFile, char const* pPath, std::uint32_t nMask)
{
    using ADDWATCH = int (*) (int, char const*, std::uint32_t);
    static const auto real = reinterpret_cast<ADDWATCH> (::dlsym (RTLD_NEXT, "inotify_add_watch"));
    if (real == nullptr)
    {
        errno = ENOSYS;
        return -1;
    }
    const int nWatch = real (nFile, pPath, nMask);
    char const* pDir = std::getenv ("HIDSIM_DIR");
    if (nWatch >= 0 && pPath != nullptr && std::strcmp (pPath, "/dev") == 0 && pDir != nullptr && *pDir != 0)
        real (nFile, pDir, nMask | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    return nWatch;
}

int HID_API_EXPORT hid_init()
{
    Host().Start();
    return 0;
}

int HID_API_EXPORT hid_exit()
{
    Host().Stop();
    return 0;
}

hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    return Host().Enumerate (vendor_id, product_id);
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration (hid_device_info* devs)
{
    while (devs != nullptr)
    {
        hid_device_info* pNext = devs->next;
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = pNext;
    }
}

hid_device HID_API_EXPORT* HID_API_CALL hid_open_path (const char* path)
{
    return Host().Open (path);
}

hid_device HID_API_EXPORT* HID_API_CALL hid_open (unsigned short, unsigned short, const wchar_t*)
{
    return nullptr;
}

void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
{
    Host().Close (reinterpret_cast<SIMHANDLE*> (dev));
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char* data, size_t length)
{
    return Host().Set (reinterpret_cast<SIMHANDLE*> (dev), data, length);
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char* data, size_t length)
{
    return Host().Get (reinterpret_cast<SIMHANDLE*> (dev), data, length);
}

// The boxes have no interrupt reports: a read finds none, or fails as hidraw's
// poll does once the handle's device has gone.
int HID_API_EXPORT HID_API_CALL hid_write (hid_device*, const unsigned char*, size_t)
{
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int)
{
    return Host().Read (reinterpret_cast<SIMHANDLE*> (dev), data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    return Host().Read (reinterpret_cast<SIMHANDLE*> (dev), data, length);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device*, int)
{
    return 0;
}

const wchar_t* HID_API_EXPORT HID_API_CALL hid_error (hid_device*)
{
    return Host().LastError();
}
}
