// SPDX-License-Identifier: GPL-3.0-or-later
#include "simbox/SimBox.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
// A node appears when the box is plugged: a new file each time, as the kernel makes one.
void MakeNode (std::string const& strPath)
{
    // O_EXCL makes this fail when the path already exists, and the failure is silent, leaving the
    // existing file as it is. PowerCycle gets a new file because Unplug removes the old one first.
    const int nFile = ::open (strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (nFile >= 0)
        ::close (nFile);
}
}

//------------------------------------------------------------------------------ CSimMemory

namespace
{
constexpr std::uint8_t ERASED = 0xFF;

// One read-only page of 0xFF bytes stands in for every page that has no storage, so readers need
// no null check. It is filled once, on the first call, and shared by all memories; nothing may
// write through it.
std::uint8_t const* ErasedPage()
{
    static const auto* s_pPage = []
    {
        static std::uint8_t aPage[CSimMemory::PAGESIZE];
        std::fill (std::begin (aPage), std::end (aPage), ERASED);
        return aPage;
    }();
    return s_pPage;
}

bool IsErased (std::uint8_t const* pData, std::size_t nLength)
{
    return std::all_of (pData, pData + nLength, [] (std::uint8_t n) { return n == ERASED; });
}
}

// A deep copy: each memory owns its pages, so a later write to one does not show in the other.
// Pages missing in the source are dropped here too, and buffers already allocated are reused.
CSimMemory& CSimMemory::operator= (CSimMemory const& other)
{
    if (this == &other)
        return *this;
    for (std::size_t n = 0; n < PAGES; ++n)
    {
        if (other.m_apPages[n] == nullptr)
            m_apPages[n].reset();
        else
        {
            if (m_apPages[n] == nullptr)
                m_apPages[n].reset (new std::uint8_t[PAGESIZE]);
            std::copy (other.m_apPages[n].get(), other.m_apPages[n].get() + PAGESIZE, m_apPages[n].get());
        }
    }
    return *this;
}

std::uint8_t CSimMemory::operator[] (std::size_t nAddress) const
{
    return Page (nAddress / PAGESIZE)[nAddress % PAGESIZE];
}

// Storage is allocated on the first byte that differs from 0xFF. A page allocated here stays
// allocated even if later writes turn all its bytes back to 0xFF; SetPage is what releases such a
// page.
void CSimMemory::Set (std::size_t nAddress, std::uint8_t nValue)
{
    auto& pPage = m_apPages[(nAddress % SIZE) / PAGESIZE];
    if (pPage == nullptr)
    {
        if (nValue == ERASED)
            return;
        pPage.reset (new std::uint8_t[PAGESIZE]);
        // The new buffer is uninitialised, so the rest of the page has to be set to the erased
        // value before the single byte goes in.
        std::fill (pPage.get(), pPage.get() + PAGESIZE, ERASED);
    }
    pPage[nAddress % PAGESIZE] = nValue;
}

// Stops at the end of memory instead of wrapping, so the result can be shorter than nLength, and
// is empty when nFrom is SIZE or more.
std::vector<std::uint8_t> CSimMemory::Read (std::size_t nFrom, std::size_t nLength) const
{
    std::vector<std::uint8_t> aBytes;
    aBytes.reserve (nLength);
    for (std::size_t n = nFrom; n < nFrom + nLength && n < SIZE; ++n)
        aBytes.push_back ((*this)[n]);
    return aBytes;
}

// Takes a full image only: a null pointer or any length other than SIZE returns false and leaves
// the memory unchanged.
bool CSimMemory::Assign (std::uint8_t const* pData, std::size_t nLength)
{
    if (pData == nullptr || nLength != SIZE)
        return false;
    for (std::size_t n = 0; n < PAGES; ++n)
        SetPage (n, pData + n * PAGESIZE);
    return true;
}

// Replaces a whole page, so pData must point to PAGESIZE readable bytes. An all-0xFF page gives up
// its storage, which keeps the memory sparse after a full Assign.
void CSimMemory::SetPage (std::size_t nPage, std::uint8_t const* pData)
{
    auto& pPage = m_apPages[nPage % PAGES];
    if (IsErased (pData, PAGESIZE))
        pPage.reset();
    else
    {
        if (pPage == nullptr)
            pPage.reset (new std::uint8_t[PAGESIZE]);
        std::copy (pData, pData + PAGESIZE, pPage.get());
    }
}

std::uint8_t const* CSimMemory::Page (std::size_t nPage) const
{
    return m_apPages[nPage % PAGES] != nullptr ? m_apPages[nPage % PAGES].get() : ErasedPage();
}

// Counts allocated pages, not pages that hold data: one that Set has brought back to all 0xFF is
// still included.
std::size_t CSimMemory::PagesInUse() const
{
    return std::size_t (std::count_if (std::begin (m_apPages), std::end (m_apPages), [] (auto const& p) { return p != nullptr; }));
}

// Compares contents, not allocation: a page without storage equals an allocated page full of 0xFF.
bool CSimMemory::operator== (CSimMemory const& other) const
{
    for (std::size_t n = 0; n < PAGES; ++n)
        if (! std::equal (Page (n), Page (n) + PAGESIZE, other.Page (n)))
            return false;
    return true;
}

//------------------------------------------------------------------------------ CSimBox

CSimBox::CSimBox (SIMBOXSTATE state) : m_State (std::move (state))
{
}

// Returns a copy taken under the lock, so the caller can go through it while other threads keep
// adding reports.
std::vector<SIMREPORT> CSimBox::Journal() const
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    return m_aJournal;
}

void CSimBox::ClearJournal()
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    m_aJournal.clear();
}

bool CSimBox::Open (long& nSession, std::string& strError)
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    if (! m_State.bPlugged)
    {
        strError = "No such device";
        return false;
    }
    if (m_State.bRefuseOpen)
    {
        strError = m_State.strOpenError;
        return false;
    }
    // The session is just the current connection number. Unplug raises that number, so an old
    // session stays invalid even after the box is plugged in again.
    nSession = m_State.nConnection;
    return true;
}

bool CSimBox::IsConnected (long nSession) const
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    return m_State.bPlugged && nSession == m_State.nConnection;
}

// Sizes include the leading report id byte: report 4 is id, two address bytes and four data bytes,
// 7 in all. Zero means the id is unknown.
std::size_t CSimBox::ReportSize (int nReportID)
{
    switch (nReportID)
    {
        case 1: case 2: case 3: case 5: return 2;
        case 4: return 7;
        default: return 0;
    }
}

// Call with m_Mutex held, and once per transfer, because each call counts one even when it is
// refused.
bool CSimBox::Refuses (long nSession, int nReportID)
{
    // Counted before the comparison below, so nRefuseTransfer is 1-based: a value of 3 refuses the
    // third transfer only, and 0 refuses none by number.
    ++m_State.nTransfers;
    return ! m_State.bPlugged
        || nSession != m_State.nConnection
        || m_State.aRefusedReports.count (nReportID) != 0
        || m_State.nTransfers == m_State.nRefuseTransfer;
}

void CSimBox::Log (bool bSet, bool bAccepted, std::uint8_t const* pData, std::size_t nLength)
{
    SIMREPORT report;
    report.bSet = bSet;
    report.bAccepted = bAccepted;
    report.aBytes.assign (pData, pData + nLength);
    m_aJournal.push_back (std::move (report));
}

int CSimBox::SetFeature (long nSession, std::uint8_t const* pData, std::size_t nLength, bool bWait)
{
    if (pData == nullptr || nLength == 0)
        return -1;

    // A box that stalls is as late to take a report as to give one.
    const int nDelayMs = bWait ? ReplyDelayMs() : 0;
    // The sleep comes before the lock and before the checks, so a box unplugged during the wait
    // refuses this report.
    if (nDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (nDelayMs));

    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    const int nID = pData[0];
    // A feature report has one size; the box takes nothing else.
    if (Refuses (nSession, nID) || nLength != ReportSize (nID))
    {
        // Refused reports are journaled with all their bytes. The null or empty input turned away
        // at the top is neither journaled nor counted as a transfer.
        Log (true, false, pData, nLength);
        return -1;
    }

    switch (nID)
    {
        case 1:
            // Bit 0 drives the first flag and bit 1 the second: a value of 0x02 clears
            // abPhantom[0] and sets abPhantom[1]. The other bits are ignored.
            m_State.abPhantom[0] = (pData[1] & 0x01) != 0;
            m_State.abPhantom[1] = (pData[1] & 0x02) != 0;
            break;
        case 2:
        case 3:
            m_State.anGain[nID - 2] = pData[1];
            break;
        case 4:
        {
            // The address comes low byte first: 0x34, 0x12 means 0x1234. The mask in the loop
            // wraps at 64 KiB, so a write at 0xFFFE lands on 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
            const unsigned nAddress = pData[1] | (unsigned (pData[2]) << 8);
            for (unsigned i = 0; i < 4; ++i)
                m_State.aMemory.Set ((nAddress + i) & 0xFFFF, pData[3 + i]);
            // Counts accepted memory reports, not bytes. With nUnplugAfterWrites at 3, the third
            // report is stored, journaled and returns 7, and then the box unplugs. PowerCycle does
            // not reset the count, so with the limit still set the next accepted write unplugs the
            // box again.
            ++m_State.nMemoryWrites;
            break;
        }
        case 5:
            m_State.nUpdateStatus = pData[1];
            break;
        default:
            break;
    }
    Log (true, true, pData, nLength);
    // Pulled in the middle of a firmware update: this report made it, the next ones will not.
    if (nID == 4 && m_State.nUnplugAfterWrites > 0 && m_State.nMemoryWrites >= m_State.nUnplugAfterWrites)
        Unplug();
    return int (nLength);
}

// Takes the lock only for the read, so that the callers can sleep without holding it.
int CSimBox::ReplyDelayMs() const
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    return m_State.nReplyDelayMs;
}

// pData is both input and output: its first byte names the report wanted, and the reply overwrites
// it. Returns the number of bytes written, or -1 when refused.
int CSimBox::GetFeature (long nSession, std::uint8_t* pData, std::size_t nLength, bool bWait)
{
    if (pData == nullptr || nLength == 0)
        return -1;

    // A slow box keeps the caller waiting, not the other users of this object.
    const int nDelayMs = bWait ? ReplyDelayMs() : 0;
    if (nDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (nDelayMs));

    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    const int nID = pData[0];
    // Report 4 can only be set.
    if (Refuses (nSession, nID) || nID == 4 || ReportSize (nID) == 0)
    {
        // Only the id byte is journaled, since the rest of the caller's buffer is not input.
        Log (false, false, pData, 1);
        return -1;
    }

    std::uint8_t aReply[2] = { std::uint8_t (nID), 0 };
    switch (nID)
    {
        case 1: aReply[1] = std::uint8_t ((m_State.abPhantom[0] ? 0x01 : 0) | (m_State.abPhantom[1] ? 0x02 : 0)); break;
        case 2:
        case 3: aReply[1] = m_State.anGain[nID - 2]; break;
        case 5: aReply[1] = m_State.nUpdateStatus; break;
        default: break;
    }
    if (m_State.bGarbage)
    {
        // Noise that changes from one reply to the next, never under the id asked for.
        aReply[0] = std::uint8_t (nID ^ 0xA5);
        // The multiplier is odd, so consecutive transfers give different bytes: transfer 1 gives
        // 114, transfer 2 gives 187.
        aReply[1] = std::uint8_t ((m_State.nTransfers * 73 + 41) & 0xFF);
    }

    // The reply is cut to the caller's buffer and then to nReplyLength, where a negative value
    // means no limit. With nReplyLength at 0 the call still counts as accepted, but returns 0 and
    // leaves pData untouched.
    std::size_t nReply = std::min (nLength, sizeof (aReply));
    if (m_State.nReplyLength >= 0)
        nReply = std::min (nReply, std::size_t (m_State.nReplyLength));
    std::copy (aReply, aReply + nReply, pData);
    Log (false, true, aReply, nReply);
    return int (nReply);
}

// Decodes the name now in memory, which m_State.strProduct takes over only at PowerCycle. Erased
// memory has 0xFF where the type 3 is expected, so it yields nullopt; a length of 2 yields an
// empty string instead.
std::optional<std::string> CSimBox::PendingProductString() const
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    auto const& aMemory = m_State.aMemory;
    const std::size_t nAt = SIMBOXSTATE::NAMEADDRESS;
    const std::size_t nLength = aMemory[nAt];
    // A USB string descriptor: length, type 3, UTF-16LE code units.
    if (aMemory[nAt + 1] != 3 || nLength < 2 || (nLength % 2) != 0)
        return std::nullopt;

    std::u16string strUnits;
    // The length includes the two header bytes, so units start at offset 2, low byte first: 06 03
    // 41 00 42 00 gives "AB".
    for (std::size_t i = 2; i + 1 < nLength; i += 2)
        strUnits.push_back (char16_t (aMemory[nAt + i] | (aMemory[nAt + i + 1] << 8)));
    return SimUtf16ToUtf8 (strUnits);
}

// Can be called on a box that is already unplugged: the node is removed only on the plugged to
// unplugged change, but the connection number goes up each time.
void CSimBox::Unplug()
{
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    if (m_State.bNode && m_State.bPlugged)
        ::unlink (m_State.strPath.c_str());
    m_State.bPlugged = false;
    ++m_State.nConnection;
}

void CSimBox::PowerCycle()
{
    // The mutex must be recursive: Unplug and PendingProductString lock it again. Holding it
    // throughout keeps other threads from seeing the box between unplugging and plugging back in.
    std::lock_guard<std::recursive_mutex> lock (m_Mutex);
    Unplug();
    // Without a valid descriptor in memory the old product name stays.
    if (auto strName = PendingProductString())
        m_State.strProduct = *strName;
    m_State.bPlugged = true;
    if (m_State.bNode)
        MakeNode (m_State.strPath);
}

SIMBOXREF CSimBus::AddBox (SIMBOXSTATE state)
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    if (state.strPath.empty() && ! m_strNodeFolder.empty())
    {
        // A path given by the caller is kept. Otherwise the name comes from the node folder if one
        // is set, or from the made-up path below, which gets no node by itself; both draw on the
        // same counter.
        state.strPath = m_strNodeFolder + "/hidraw" + std::to_string (m_nNextPath++);
        state.bNode = true;
    }
    if (state.strPath.empty())
        state.strPath = "/dev/hidraw-sim" + std::to_string (m_nNextPath++);
    // The node has to be made before the state is moved into the box.
    if (state.bNode && state.bPlugged)
        MakeNode (state.strPath);
    auto pBox = std::make_shared<CSimBox> (std::move (state));
    m_apBoxes.push_back (pBox);
    return pBox;
}

// Affects only boxes added later; those already on the bus keep their paths.
void CSimBus::SetNodeFolder (std::string const& strFolder)
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    m_strNodeFolder = strFolder;
}

// Anyone still holding a reference keeps a live but unplugged object. The bus lock is held while
// Unplug takes the box lock, so code holding a box lock must not call into the bus.
void CSimBus::RemoveBox (SIMBOXREF const& pBox)
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    auto it = std::find (m_apBoxes.begin(), m_apBoxes.end(), pBox);
    if (it == m_apBoxes.end())
        return;
    (*it)->Unplug();
    m_apBoxes.erase (it);
}

SIMBOXREF CSimBus::FindBox (std::string const& strPath) const
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    for (auto const& pBox : m_apBoxes)
        if (pBox->m_State.strPath == strPath)
            return pBox;
    return nullptr;
}

// The list is a copy, but its entries point to the same boxes the bus holds.
std::vector<SIMBOXREF> CSimBus::Boxes() const
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    return m_apBoxes;
}

void CSimBus::Clear()
{
    std::lock_guard<std::mutex> lock (m_Mutex);
    for (auto const& pBox : m_apBoxes)
        pBox->Unplug();
    m_apBoxes.clear();
}

std::string SimHex (std::vector<std::uint8_t> const& aBytes)
{
    std::string strText;
    // Two hex digits and the terminating null need three bytes. Bytes 0x04 and 0x0A come out as
    // "04 0A".
    char acByte[4];
    for (std::size_t i = 0; i < aBytes.size(); ++i)
    {
        std::snprintf (acByte, sizeof (acByte), "%02X", aBytes[i]);
        if (i > 0)
            strText += ' ';
        strText += acByte;
    }
    return strText;
}

std::string SimUtf16ToUtf8 (std::u16string const& strText)
{
    std::string strOut;
    // Writes one code point as one to four bytes, the first giving the length and the others
    // carrying six bits each: 0xE9 becomes C3 A9.
    auto append = [&strOut] (char32_t c)
    {
        if (c < 0x80)
            strOut += char (c);
        else if (c < 0x800)
        {
            strOut += char (0xC0 | (c >> 6));
            strOut += char (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            strOut += char (0xE0 | (c >> 12));
            strOut += char (0x80 | ((c >> 6) & 0x3F));
            strOut += char (0x80 | (c & 0x3F));
        }
        else
        {
            strOut += char (0xF0 | (c >> 18));
            strOut += char (0x80 | ((c >> 12) & 0x3F));
            strOut += char (0x80 | ((c >> 6) & 0x3F));
            strOut += char (0x80 | (c & 0x3F));
        }
    };

    for (std::size_t i = 0; i < strText.size(); ++i)
    {
        const char32_t c = strText[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < strText.size()
            && strText[i + 1] >= 0xDC00 && strText[i + 1] < 0xE000)
        {
            // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra increment skips the second half, which would otherwise be
            // taken for a lone surrogate and become U+FFFD.
            append (0x10000 + ((c - 0xD800) << 10) + (strText[i + 1] - 0xDC00));
            ++i;
        }
        else if (c >= 0xD800 && c < 0xE000)
            append (0xFFFD);
        else
            append (c);
    }
    return strOut;
}
