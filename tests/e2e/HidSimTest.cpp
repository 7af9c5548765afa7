// SPDX-License-Identifier: GPL-3.0-or-later
// The file contract of libhidsim.so, which the end-to-end tests, the demo and people rely on.
// The library is loaded privately, beside the real hidapi this executable links.
#include "E2EDriver.h"
#include "device/hid/HidLayer.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace e2e;

namespace
{
// The pointer types come from hidapi's own declarations through decltype, so a call through this
// table is checked by the compiler like a direct call. The entries stay null until Sim() fills
// them.
struct HIDSIM
{
    void* pLibrary = nullptr;
    decltype (&hid_init) init = nullptr;
    decltype (&hid_exit) exit = nullptr;
    decltype (&hid_enumerate) enumerate = nullptr;
    decltype (&hid_free_enumeration) freeEnumeration = nullptr;
    decltype (&hid_open_path) openPath = nullptr;
    decltype (&hid_close) close = nullptr;
    decltype (&hid_send_feature_report) send = nullptr;
    decltype (&hid_get_feature_report) get = nullptr;
    decltype (&hid_error) error = nullptr;
    decltype (&hid_read_timeout) readTimeout = nullptr;
};

// Loads the library on the first call and hands out the same table afterwards. What the library
// keeps between calls is therefore shared by the tests of this process, which is why the fixture
// brackets each one with init and exit.
HIDSIM& Sim()
{
    static HIDSIM sim = []
    {
        HIDSIM s;
        // RTLD_LOCAL keeps the library's hid_* names out of the global scope, where they would
        // stand beside those of the linked hidapi. RTLD_NOW makes an unresolved symbol fail here
        // rather than in the middle of a test.
        s.pLibrary = ::dlopen (PELLIXE2EBUILDDIR "/lib/libhidsim.so", RTLD_NOW | RTLD_LOCAL);
        // The lookups must not run with a null handle: glibc takes that for RTLD_DEFAULT and would
        // find the linked hidapi's functions instead. SetUp checks pLibrary and reports the
        // loader's message.
        if (s.pLibrary == nullptr)
            return s;
        // Each pointer is passed by reference, so decltype gives a reference type, which has to be
        // stripped before it can be the target of the cast. A name the library lacks leaves its
        // entry null.
        auto find = [&s] (auto& pFunction, char const* pName) { pFunction = reinterpret_cast<std::remove_reference_t<decltype (pFunction)>> (::dlsym (s.pLibrary, pName)); };
        find (s.init, "hid_init");
        find (s.exit, "hid_exit");
        find (s.enumerate, "hid_enumerate");
        find (s.freeEnumeration, "hid_free_enumeration");
        find (s.openPath, "hid_open_path");
        find (s.close, "hid_close");
        find (s.send, "hid_send_feature_report");
        find (s.get, "hid_get_feature_report");
        find (s.error, "hid_error");
        find (s.readTimeout, "hid_read_timeout");
        return s;
    }();
    return sim;
}

// Holds copies of what a hid_device_info points to, so that entries outlive the list, which
// Enumerate frees before it returns.
struct LISTED
{
    std::string strPath, strProduct, strSerial;
    std::wstring strWideProduct;
    unsigned nVendor = 0, nProduct = 0, nRelease = 0;
};

std::string Narrow (wchar_t const* pText)
{
    std::string strText;
    for (; pText != nullptr && *pText != 0; ++pText)
        strText += *pText < 0x80 ? char (*pText) : '?';
    return strText;
}

// Each test gets a fixture of its own, and with it its own CProgramRun and list of handles. Tests
// change boxes through files in the run's folder and look at the effect through the library's
// calls.
class HidSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (Sim().pLibrary, nullptr) << ::dlerror();
        ::setenv ("HIDSIM_DIR", m_Run.m_strBoxes.c_str(), 1);
        ASSERT_EQ (Sim().init(), 0);
    }

    // Handles are closed before exit, including those whose box has gone. A test may already have
    // called exit itself, in which case the closes and a second exit follow it here.
    void TearDown() override
    {
        for (auto* pHandle : m_apOpen)
            Sim().close (pHandle);
        Sim().exit();
    }

    // Zero is hidapi's wildcard for vendor and product, so the default lists every box. With
    // nothing to list the loop does not run and the vector is empty.
    std::vector<LISTED> Enumerate (unsigned short nVendor = 0)
    {
        std::vector<LISTED> aListed;
        hid_device_info* pList = Sim().enumerate (nVendor, 0);
        // The library's order is kept, as tests index into the result. A missing product string
        // becomes L"?", which keeps it apart from one that is present but empty.
        for (auto* p = pList; p != nullptr; p = p->next)
            aListed.push_back ({ p->path, Narrow (p->product_string), Narrow (p->serial_number),
                                 p->product_string != nullptr ? p->product_string : L"?", p->vendor_id, p->product_id, p->release_number });
        Sim().freeEnumeration (pList);
        return aListed;
    }

    // Scans afresh each time and matches on the serial, so a test needs no path. Returns null if
    // no such box is listed or none of its entries opens; a handle it returns is closed by
    // TearDown.
    hid_device* Open (std::string const& strID)
    {
        for (auto const& listed : Enumerate())
            if (listed.strSerial == strID)
                if (hid_device* pHandle = Sim().openPath (listed.strPath.c_str()))
                {
                    m_apOpen.push_back (pHandle);
                    return pHandle;
                }
        return nullptr;
    }

    // The first byte is the report id and counts in the result: a two-byte report returns 2 on
    // success, and a failure returns -1.
    int Set (hid_device* pHandle, std::vector<unsigned char> aBytes)
    {
        return Sim().send (pHandle, aBytes.data(), aBytes.size());
    }

    std::string Path (std::string const& strID, char const* pExtension) const { return m_Run.BoxPath (strID, pExtension); }

    CProgramRun m_Run;   // only its folders: no program runs here
    std::vector<hid_device*> m_apOpen;
};
}

TEST_F (HidSimTest, ListsPluggedBoxesInFileNameOrderWithTheirIdentity)
{
    // Added before "a", so the expected order cannot be that of creation. The identity values are
    // read as hexadecimal without a prefix: 0215 becomes 0x0215 and 0042 becomes 0x42.
    m_Run.AddBox ("b", "name=Second\nserial=S-2\nrelease=0215\nvendor=1234\nproduct=0042\n");
    m_Run.AddBox ("a", "name=Größe\nserial=S-1\n");
    WriteFile (m_Run.m_strBoxes + "/c.txt", "name=Not a box\n");

    const auto aListed = Enumerate();
    ASSERT_EQ (aListed.size(), 2u);
    // Widened as hidapi does, in this thread's locale: the POSIX one cannot, and the name comes back empty.
    EXPECT_EQ (aListed[0].strWideProduct, L"");
    {
        // The scan has to happen while this object lives, because the names are widened during the
        // scan.
        const CHidUtf8Strings utf8;
        EXPECT_EQ (Enumerate().at (0).strWideProduct, L"Gr\u00F6\u00DFe");
    }
    EXPECT_EQ (aListed[0].strSerial, "S-1");
    // The box's node is a file that exists while it is plugged, which programs open and lock.
    EXPECT_EQ (aListed[0].strPath, Path ("a", ".box"));
    EXPECT_EQ (aListed[1].strPath, Path ("b", ".box"));
    // Box "a" names no vendor, product or release, so these three are the defaults.
    EXPECT_EQ (aListed[0].nVendor, 0x2B8Eu);
    EXPECT_EQ (aListed[0].nProduct, 1u);
    EXPECT_EQ (aListed[0].nRelease, 0x0102u);
    EXPECT_EQ (aListed[1].strProduct, "Second");
    EXPECT_EQ (aListed[1].nVendor, 0x1234u);
    EXPECT_EQ (aListed[1].nProduct, 0x42u);
    EXPECT_EQ (aListed[1].nRelease, 0x0215u);
    // The host's vendor filter applies.
    ASSERT_EQ (Enumerate (0x2B8E).size(), 1u);
    EXPECT_EQ (Enumerate (0x2B8E)[0].strSerial, "S-1");

    // A plugged box has its state and its memory (erased) on file.
    const auto state = Keys (ReadFile (Path ("a", ".state")));
    EXPECT_EQ (state.at ("name"), "Größe");
    EXPECT_EQ (state.at ("gain0"), "0");
    EXPECT_EQ (ReadFile (Path ("a", ".mem")), std::string (65536, '\xFF'));
}

TEST_F (HidSimTest, LogsEveryReportAndRewritesTheState)
{
    m_Run.AddBox ("a", "name=A\nserial=a\ngain1=7\nphantom1=1\nrefuse=3\n");
    hid_device* pBox = Open ("a");
    ASSERT_NE (pBox, nullptr);

    // Report 02 carries the first input's gain step: 0x0C is the 12 expected in gain0 below, while
    // gain1 keeps its 7.
    EXPECT_EQ (Set (pBox, { 0x02, 0x0C }), 2);
    // One byte sets both phantom switches, a bit for each: 0x01 turns the first on and also clears
    // the second, which the box started with.
    EXPECT_EQ (Set (pBox, { 0x01, 0x01 }), 2);
    EXPECT_EQ (Set (pBox, { 0x03, 0x05 }), -1);
    // A memory write: the address with its low byte first, here 0x1FE0, then four data bytes. With
    // the id that makes seven.
    EXPECT_EQ (Set (pBox, { 0x04, 0xE0, 0x1F, 0x0A, 0x03, 0x44, 0x00 }), 7);
    // The caller puts the id of the report it wants in the first byte; the value comes back behind
    // it.
    unsigned char aReply[2] = { 0x01, 0 };
    EXPECT_EQ (Sim().get (pBox, aReply, 2), 2);
    EXPECT_EQ (aReply[1], 0x01);
    unsigned char aRefused[2] = { 0x03, 0 };
    EXPECT_EQ (Sim().get (pBox, aRefused, 2), -1);

    // The log keeps the order of the calls. Refused ones appear too, and a refused get has no
    // reply part.
    EXPECT_EQ (m_Run.Log ("a"),
               "set 02 0c\n"
               "set 01 01\n"
               "refused set 03 05\n"
               "set 04 e0 1f 0a 03 44 00\n"
               "get 01 -> 01 01\n"
               "refused get 03\n");
    const auto state = Keys (ReadFile (Path ("a", ".state")));
    EXPECT_EQ (state.at ("gain0"), "12");
    EXPECT_EQ (state.at ("gain1"), "7");
    EXPECT_EQ (state.at ("phantom0"), "1");
    EXPECT_EQ (state.at ("phantom1"), "0");
    EXPECT_EQ (state.at ("refuse"), "3");
}

TEST_F (HidSimTest, MemoryReachesItsFileWhileWritingAndAtExit)
{
    m_Run.AddBox ("a", "name=A\nserial=a\n");
    hid_device* pBox = Open ("a");
    ASSERT_NE (pBox, nullptr);

    EXPECT_EQ (Set (pBox, { 0x04, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF }), 7);
    // The file may lag behind the write, so this polls for the bytes instead of reading once.
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (Path ("a", ".mem")).substr (0, 4) == "\xDE\xAD\xBE\xEF"; }, 5000));
    // The last write of a burst, with nothing after it.
    EXPECT_EQ (Set (pBox, { 0x04, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04 }), 7);
    // 0xFFFC is the last address at which four bytes still fit in the 65536.
    EXPECT_EQ (Set (pBox, { 0x04, 0xFC, 0xFF, 0x05, 0x06, 0x07, 0x08 }), 7);
    // The file is read straight afterwards without waiting, so exit itself must have put the
    // pending bytes on file.
    Sim().exit();
    const std::string strMemory = ReadFile (Path ("a", ".mem"));
    // Checked before the substr calls below, which throw if they start beyond the end of a shorter
    // file.
    ASSERT_EQ (strMemory.size(), 65536u);
    EXPECT_EQ (strMemory.substr (4, 4), std::string ("\x01\x02\x03\x04"));
    EXPECT_EQ (strMemory.substr (0xFFFC, 4), std::string ("\x05\x06\x07\x08"));
}

TEST_F (HidSimTest, MemoryFileOfExactlyABoxsSizeIsTheBoxsMemoryFromTheStart)
{
    // The name record "Ne" at 0x1FE0 and a byte at each end; the rest erased.
    const std::string strErased (65536, '\xFF');
    std::string strImage = strErased;
    // The explicit length 6 keeps the zero bytes, at which a plain literal would end. The literal
    // is split before "e" because that is a hex digit and would join the escape in front of it.
    strImage.replace (0x1FE0, 6, std::string ("\x06\x03N\x00" "e\x00", 6));
    strImage[0] = '\x11';
    strImage[0xFFFF] = '\x22';
    // One file of the exact size, one a byte short and one a byte too long. A wrong size is not
    // cut or padded: the box then starts with erased memory.
    const struct { char const* pID; std::string strFile; bool bTaken; } aCases[] = {
        { "a", strImage, true },
        { "b", strImage.substr (0, 65535), false },
        { "c", strImage + "X", false },
    };
    for (auto const& c : aCases)
    {
        // The memory file has to be there before the box is plugged, since it is taken up at that
        // moment.
        WriteFile (Path (c.pID, ".mem"), c.strFile);
        m_Run.AddBox (c.pID, "name=Old\nserial=" + std::string (c.pID) + "\n");
    }
    // Plugged, each box puts its memory on file.
    ASSERT_EQ (Enumerate().size(), 3u);
    for (auto const& c : aCases)
        EXPECT_EQ (ReadFile (Path (c.pID, ".mem")), c.bTaken ? strImage : strErased) << c.pID;
    // The recorded name shows only after a power cycle, which the next scan carries out on finding
    // these files.
    for (auto const& c : aCases)
        WriteFile (Path (c.pID, ".cycle"), "");
    const auto aListed = Enumerate();
    ASSERT_EQ (aListed.size(), 3u);
    EXPECT_EQ (aListed[0].strProduct, "Ne") << "the record read from the file";
    // An erased record leaves the name as it was.
    EXPECT_EQ (aListed[1].strProduct, "Old");
    EXPECT_EQ (aListed[2].strProduct, "Old");
}

TEST_F (HidSimTest, UnpluggedBoxFailsItsHandlesAndPowerCyclesShowTheRecordedName)
{
    m_Run.AddBox ("a", "name=Old\nserial=a\n");
    hid_device* pBox = Open ("a");
    ASSERT_NE (pBox, nullptr);
    // The name record "Ne": length 6, type 3, UTF-16LE.
    ASSERT_EQ (Set (pBox, { 0x04, 0xE0, 0x1F, 0x06, 0x03, 'N', 0x00 }), 7);
    ASSERT_EQ (Set (pBox, { 0x04, 0xE4, 0x1F, 'e', 0x00, 0xFF, 0xFF }), 7);
    // Not before the power cycle.
    EXPECT_EQ (Enumerate().at (0).strProduct, "Old");

    m_Run.RemoveBox ("a");
    EXPECT_EQ (Set (pBox, { 0x02, 0x01 }), -1);
    EXPECT_TRUE (Enumerate().empty());
    // The state file outlives the box file and records that the box is out.
    EXPECT_EQ (Keys (ReadFile (Path ("a", ".state"))).at ("plugged"), "0");

    // Plugged in again: it was without power.
    m_Run.AddBox ("a", "name=Old\nserial=a\n");
    ASSERT_EQ (Enumerate().size(), 1u);
    // The .box file still says "Old": the name recorded in memory wins over it.
    EXPECT_EQ (Enumerate()[0].strProduct, "Ne");
    EXPECT_EQ (Set (pBox, { 0x02, 0x01 }), -1) << "a handle from before the unplugging stays dead";
    hid_device* pAgain = Open ("a");
    ASSERT_NE (pAgain, nullptr);

    // A power cycle in place, by file.
    ASSERT_EQ (Set (pAgain, { 0x04, 0xE4, 0x1F, 'w', 0x00, 0xFF, 0xFF }), 7);
    WriteFile (Path ("a", ".cycle"), "");
    EXPECT_EQ (Enumerate().at (0).strProduct, "Nw");
    struct stat st {};
    EXPECT_NE (::stat (Path ("a", ".cycle").c_str(), &st), 0) << "the .cycle file is removed";
    EXPECT_EQ (Set (pAgain, { 0x02, 0x01 }), -1);
    EXPECT_EQ (Keys (ReadFile (Path ("a", ".state"))).at ("name"), "Nw");
}

TEST_F (HidSimTest, BoxWithSeveralCollectionsIsListedOnceForEachWithOnePath)
{
    m_Run.AddBox ("a", "name=A\nserial=a\ncollections=3\n");
    m_Run.AddBox ("b", "name=B\nserial=b\n");
    const auto aListed = Enumerate();
    ASSERT_EQ (aListed.size(), 4u);
    // The three entries of "a" come first and next to each other; the fourth is "b".
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (aListed[i].strPath, aListed[0].strPath);
        EXPECT_EQ (aListed[i].strSerial, "a");
    }
    EXPECT_EQ (aListed[3].strSerial, "b");
}

TEST_F (HidSimTest, ReadFindsNoInputAndFailsOnceTheHandlesBoxHasGone)
{
    m_Run.AddBox ("a", "name=A\nserial=a\n");
    hid_device* pBox = Open ("a");
    ASSERT_NE (pBox, nullptr);
    unsigned char aInput[64];
    // With a timeout of 0 the call returns at once. Here 0 means no input has come, whereas -1
    // means the handle has failed.
    EXPECT_EQ (Sim().readTimeout (pBox, aInput, sizeof (aInput), 0), 0);

    // Power-cycled in place: same path, same serial, but the handle is dead.
    WriteFile (Path ("a", ".cycle"), "");
    ASSERT_EQ (Enumerate().size(), 1u);
    EXPECT_EQ (Sim().readTimeout (pBox, aInput, sizeof (aInput), 0), -1);
    hid_device* pAgain = Open ("a");
    ASSERT_NE (pAgain, nullptr);
    EXPECT_EQ (Sim().readTimeout (pAgain, aInput, sizeof (aInput), 0), 0);

    m_Run.RemoveBox ("a");
    EXPECT_EQ (Sim().readTimeout (pAgain, aInput, sizeof (aInput), 0), -1);
}

TEST_F (HidSimTest, MisbehavingBoxKeys)
{
    m_Run.AddBox ("short", "name=S\nserial=short\nreply=1\ngain0=9\n");
    m_Run.AddBox ("noise", "name=N\nserial=noise\ngarbage=1\ngain0=9\n");
    m_Run.AddBox ("late", "name=L\nserial=late\ndelay=200\ngain0=9\n");
    m_Run.AddBox ("pulled", "name=P\nserial=pulled\nunplugafter=2\n");

    // Asks for report 02, the gain, on a newly opened handle. The value byte is cleared first, so
    // a 9 found there afterwards came from the box.
    auto get = [this] (char const* pszID, unsigned char (&aReply)[2])
    {
        aReply[0] = 0x02;
        aReply[1] = 0;
        return Sim().get (Open (pszID), aReply, 2);
    };
    unsigned char aReply[2];
    // reply=1 cuts the answer to one byte, which leaves the report id and no value.
    EXPECT_EQ (get ("short", aReply), 1);
    EXPECT_EQ (aReply[0], 0x02);
    EXPECT_EQ (get ("noise", aReply), 2);
    EXPECT_NE (aReply[0], 0x02) << "noise comes under another report id";
    // The time also covers the scan and the opening inside get, so just a lower bound is checked.
    // The steady clock is not moved by changes to the system time.
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ (get ("late", aReply), 2);
    EXPECT_GE (std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds (200));
    EXPECT_EQ (aReply[1], 9);

    // The second memory write is the last one: then the cable is out, and so is the .box file.
    hid_device* pPulled = Open ("pulled");
    ASSERT_NE (pPulled, nullptr);
    EXPECT_EQ (Set (pPulled, { 0x04, 0x00, 0x00, 1, 2, 3, 4 }), 7);
    EXPECT_EQ (Set (pPulled, { 0x04, 0x04, 0x00, 5, 6, 7, 8 }), 7);
    EXPECT_EQ (Set (pPulled, { 0x04, 0x08, 0x00, 9, 9, 9, 9 }), -1);
    struct stat st {};
    EXPECT_NE (::stat (Path ("pulled", ".box").c_str(), &st), 0);
    // Four boxes were added, and the pulled one is no longer listed.
    EXPECT_EQ (Enumerate().size(), 3u);
}

TEST_F (HidSimTest, BoxThatRefusesToOpenIsStillListed)
{
    m_Run.AddBox ("a", "name=A\nserial=a\nopen=0\n");
    const auto aListed = Enumerate();
    ASSERT_EQ (aListed.size(), 1u);
    // No handle comes back from a refused open, so the reason is asked for with null, and before
    // another call can replace it.
    EXPECT_EQ (Sim().openPath (aListed[0].strPath.c_str()), nullptr);
    // In hidapi's words, which the program sees from the real library too.
    EXPECT_EQ (Narrow (Sim().error (nullptr)), "Failed to open a device with path '" + aListed[0].strPath + "': Permission denied");
    EXPECT_EQ (Sim().openPath ("/dev/hidraw0"), nullptr);
}

// Transfers look at the box files only when one has changed: whatever another
// program does to them must still be seen by the very next call, without a pause.
TEST_F (HidSimTest, ChangesByAnotherProgramAreSeenAtTheNextCall)
{
    m_Run.AddBox ("a", "name=A\nserial=a\ngain0=4\n");
    hid_device* pBox = Open ("a");
    ASSERT_NE (pBox, nullptr);
    // Gives the gain step, or -1 if the transfer did not return both bytes, as when the report is
    // refused or the box is gone.
    auto gain0 = [&]
    {
        unsigned char aReply[2] = { 0x02, 0 };
        return Sim().get (pBox, aReply, 2) == 2 ? int (aReply[1]) : -1;
    };
    // Repeated so that the changes below arrive after transfers that found nothing new.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (gain0(), 4) << "nothing changed";
    // Returns the current state text with one value replaced and the other keys kept; the caller
    // writes it. A key that is not already in the file is not added.
    auto state = [&] (std::string const& strKey, std::string const& strValue)
    {
        std::string strText;
        for (auto const& [strName, strOld] : Keys (ReadFile (Path ("a", ".state"))))
            strText += strName + "=" + (strName == strKey ? strValue : strOld) + "\n";
        return strText;
    };

    // Renamed over the old .state, as libhidsim in another program writes it.
    WriteFile (Path ("a", ".state.other"), state ("gain0", "33"));
    ASSERT_EQ (std::rename (Path ("a", ".state.other").c_str(), Path ("a", ".state").c_str()), 0);
    EXPECT_EQ (gain0(), 33);
    // Asked again with no further change, the new value must hold.
    EXPECT_EQ (gain0(), 33);

    // Rewritten in place, as a person with an editor might.
    WriteFile (Path ("a", ".state"), state ("refuse", "2"));
    EXPECT_EQ (gain0(), -1);
    WriteFile (Path ("a", ".state"), state ("refuse", ""));
    EXPECT_EQ (gain0(), 33);

    // Unplugged: the handle fails and the box is no longer listed; back, it is listed again.
    ASSERT_EQ (Enumerate().size(), 1u);
    m_Run.RemoveBox ("a");
    EXPECT_EQ (gain0(), -1);
    EXPECT_TRUE (Enumerate().empty());
    // The second scan follows no change, and the box must stay off the list.
    EXPECT_TRUE (Enumerate().empty());
    m_Run.AddBox ("a", "name=A\nserial=a\n");
    EXPECT_EQ (Enumerate().size(), 1u);
    // A box file that was not there before must be noticed as well, not just changes to known
    // ones.
    m_Run.AddBox ("b", "name=B\nserial=b\n");
    EXPECT_EQ (Enumerate().size(), 2u);
}
