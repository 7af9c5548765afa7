// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the USB box and its bus, behind both hidapi stand-ins below.
// A simulated USB input box and the bus it sits on. Plain C++17, no framework:
// the tests drive it through the HID layer, and a stand-in hidapi library can
// expose the same box to the real program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The box's 64 KiB of non-volatile memory, whose erased cells read 0xFF. A page
// exists only once something other than 0xFF has been written into it: a box
// that was never written costs nothing, as a real one costs the host nothing.
class CSimMemory
{
public:
    static constexpr std::size_t SIZE = 0x10000;
    static constexpr std::size_t PAGESIZE = 0x1000;
    static constexpr std::size_t PAGES = SIZE / PAGESIZE;

    CSimMemory() = default;
    CSimMemory (CSimMemory const& other) { *this = other; }
    CSimMemory& operator= (CSimMemory const& other);
    CSimMemory (CSimMemory&&) = default;
    CSimMemory& operator= (CSimMemory&&) = default;

    std::size_t size() const { return SIZE; }
    // Addresses wrap at SIZE, as the box's 16-bit ones do.
    std::uint8_t operator[] (std::size_t nAddress) const;
    void Set (std::size_t nAddress, std::uint8_t nValue);
    // Page n from PAGESIZE bytes.
    void SetPage (std::size_t nPage, std::uint8_t const* pData);
    // nLength bytes from nFrom (within the memory).
    std::vector<std::uint8_t> Read (std::size_t nFrom, std::size_t nLength) const;
    // The whole memory from an image of exactly SIZE bytes; false (and unchanged) otherwise.
    bool Assign (std::uint8_t const* pData, std::size_t nLength);
    // Page n's PAGESIZE bytes (an erased page's are all 0xFF).
    std::uint8_t const* Page (std::size_t nPage) const;
    std::size_t PagesInUse() const;
    bool operator== (CSimMemory const& other) const;
    bool operator!= (CSimMemory const& other) const { return ! (*this == other); }

private:
    std::unique_ptr<std::uint8_t[]> m_apPages[PAGES];
};

// Everything the box is and remembers; read and set it freely.
struct SIMBOXSTATE
{
    static constexpr std::size_t MEMORYSIZE = CSimMemory::SIZE;
    static constexpr std::uint16_t NAMEADDRESS = 0x1FE0;

    // USB identity, as listed by the host. An empty optional is a property the box does not report.
    std::string strPath;
    std::optional<long> nVendorID = 0x2B8E;
    std::optional<long> nProductID = 1;
    std::optional<long> nRelease = 0x0102;
    std::optional<std::string> strProduct = std::string ("Pellix IO");   // UTF-8
    std::optional<std::string> strSerial = std::string ("0001");
    // Top-level collections of the report descriptor: the host lists the box once for each.
    int nCollections = 1;

    // Inputs: reports 1, 2 and 3.
    std::uint8_t anGain[2] = { 0, 0 };
    bool abPhantom[2] = { false, false };
    // Report 5, byte 1.
    std::uint8_t nUpdateStatus = 0;
    // Non-volatile memory written by report 4; erased cells read 0xFF.
    CSimMemory aMemory;

    // Faults.
    bool bPlugged = true;            // false: gone from the bus, every open and transfer fails
    bool bNode = false;              // strPath is a file of its own while plugged, as a device node is
    bool bRefuseOpen = false;        // listed, but cannot be opened (as without permission)
    std::string strOpenError = "Permission denied";
    std::set<int> aRefusedReports;   // report ids refused in both directions
    long nRefuseTransfer = 0;        // refuse the transfer with this number (see nTransfers); 0: none
    int nReplyLength = -1;           // a get returns at most this many bytes; -1: the whole report
    bool bGarbage = false;           // a get answers with noise under another report id
    int nReplyDelayMs = 0;           // every transfer answers this much later
    long nUnplugAfterWrites = 0;     // the cable comes out right after this many memory writes; 0: never
    long nMemoryWrites = 0;          // memory-write reports taken so far

    // Counters.
    long nTransfers = 0;             // feature transfers tried so far, both directions
    long nConnection = 0;            // bumped by every unplug and power cycle: handles opened before are dead
};

// One report as it crossed the wire.
struct SIMREPORT
{
    bool bSet = true;                // true: host to box (set feature); false: box to host (get feature)
    bool bAccepted = false;
    std::vector<std::uint8_t> aBytes;   // set: the bytes sent; get: the bytes returned, or only the id when refused
};

class CSimBox
{
public:
    explicit CSimBox (SIMBOXSTATE state = SIMBOXSTATE());

    // The box's state. Lock m_Mutex while another thread may be talking to the box.
    SIMBOXSTATE m_State;
    mutable std::recursive_mutex m_Mutex;
    // Calls f with the state under m_Mutex: for a test beside a worker that talks to the box.
    template <typename F>
    auto With (F&& f)
    {
        const std::lock_guard<std::recursive_mutex> lock (m_Mutex);
        return f (m_State);
    }

    // A copy of every report so far, oldest first.
    std::vector<SIMREPORT> Journal() const;
    void ClearJournal();

    // Host side. Open hands out the connection a handle belongs to; transfers need it current.
    bool Open (long& nSession, std::string& strError);
    int SetFeature (long nSession, std::uint8_t const* pData, std::size_t nLength, bool bWait = true);
    // bWait false: the caller has already waited out the box's reply delay (ReplyDelayMs).
    int GetFeature (long nSession, std::uint8_t* pData, std::size_t nLength, bool bWait = true);
    int ReplyDelayMs() const;
    // True while the connection a handle belongs to is the box's current one.
    bool IsConnected (long nSession) const;

    // The name record as the box would present it after the next power cycle; empty if the record is not valid.
    std::optional<std::string> PendingProductString() const;

    // Pulls the cable: the box leaves the bus and every open handle dies.
    void Unplug();
    // Unplug, power up again, present the name record in memory as the product string, rejoin the bus.
    void PowerCycle();

    // Size of the feature report with that id, 0 for one the box does not have.
    static std::size_t ReportSize (int nReportID);

private:
    bool Refuses (long nSession, int nReportID);
    void Log (bool bSet, bool bAccepted, std::uint8_t const* pData, std::size_t nLength);

    std::vector<SIMREPORT> m_aJournal;
};

using SIMBOXREF = std::shared_ptr<CSimBox>;

// The boxes attached to the simulated host, in the order the host lists them.
class CSimBus
{
public:
    // Adds a box; an empty path gets a unique one, a node file in the node folder when one is set.
    SIMBOXREF AddBox (SIMBOXSTATE state = SIMBOXSTATE());
    // Where boxes added from now on get their device node: a plain file, made when the
    // box is plugged and removed when it leaves, so that it can be opened and locked.
    void SetNodeFolder (std::string const& strFolder);
    // Takes a box off the bus for good (as unplugged).
    void RemoveBox (SIMBOXREF const& pBox);
    SIMBOXREF FindBox (std::string const& strPath) const;
    std::vector<SIMBOXREF> Boxes() const;
    void Clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<SIMBOXREF> m_apBoxes;
    long m_nNextPath = 0;
    std::string m_strNodeFolder;
};

// "01 03": the bytes in upper-case hex, separated by spaces.
std::string SimHex (std::vector<std::uint8_t> const& aBytes);
// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string SimUtf16ToUtf8 (std::u16string const& strText);
