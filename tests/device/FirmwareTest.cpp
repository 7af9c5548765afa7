// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware image: the header test and the copy into the box.
#include "DeviceFixture.h"
#include "FirmwareImage.h"
#include "TestUtil.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
std::vector<juce::uint8> Image (std::size_t nSize)
{
    const std::string strImage = testfw::Image (nSize, [] (std::size_t i) { return 0xB0 + i; });
    return std::vector<juce::uint8> (strImage.begin(), strImage.end());
}

// A device whose update stops after its first memory write until the test lets it go on.
class CHeldUpdateIO : public CPellixIO
{
public:
    using CPellixIO::CPellixIO;

    std::atomic<bool> m_bHeld { false };
    std::atomic<bool> m_bGoOn { false };

protected:
    void WaitWritePause (std::chrono::steady_clock::time_point tEnd) override
    {
        if (! m_bHeld.exchange (true))
            testutil::WaitUntil ([this] { return m_bGoOn.load(); }, 60000);
        CPellixIO::WaitWritePause (tEnd);
    }
};
}

class FirmwareTest : public CDeviceTest
{
protected:
    juce::String Write (juce::String const& strName, std::vector<juce::uint8> const& aBytes)
    {
        const juce::File file = m_Temp.m_Dir.getChildFile (strName);
        file.replaceWithData (aBytes.data(), aBytes.size());
        return file.getFullPathName();
    }

    testutil::CTempDir m_Temp;
};

TEST_F (FirmwareTest, HeaderTest)
{
    auto aWrongProduct = Image (16);
    aWrongProduct[7] = 0x02;
    auto aAnyStart = Image (8);
    aAnyStart[0] = 0xFF;
    aAnyStart[1] = 0x00;

    const juce::String strExact = Write ("exact.bin", Image (8));
    const juce::File link = m_Temp.m_Dir.getChildFile ("link.bin");
    ASSERT_TRUE (juce::File (strExact).createSymbolicLink (link, false));

    struct CASE { juce::String strPath; bool bValid; };
    const CASE aCases[] = {
        { strExact, true },
        { link.getFullPathName(), true },
        { Write ("anystart.bin", aAnyStart), true },
        { Write ("product2.bin", aWrongProduct), false },
        { Write ("short.bin", std::vector<juce::uint8> (Image (7))), false },
        { Write ("empty.bin", {}), false },
        { m_Temp.m_Dir.getChildFile ("missing.bin").getFullPathName(), false },
        { m_Temp.m_Dir.getFullPathName(), false },
    };
    for (auto const& c : aCases)
        EXPECT_EQ (CPellixIO::ValidateFirmware (c.strPath), c.bValid) << c.strPath;
}

TEST_F (FirmwareTest, ImageIsCopiedFromAddressZeroFourBytesPerReport)
{
    auto pIO = MakeDevice();
    EXPECT_TRUE (pIO->UpdateFirmware (Write ("eight.bin", Image (8))));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "set 04 00 00 B0 B1 12 34", "set 04 04 00 2B 8E 00 01" }));

    m_pBox->ClearJournal();
    EXPECT_TRUE (pIO->UpdateFirmware (Write ("ten.bin", Image (10))));
    EXPECT_EQ (Traffic(), (std::vector<std::string> {
        "set 04 00 00 B0 B1 12 34", "set 04 04 00 2B 8E 00 01", "set 04 08 00 B8 B9 00 00" }));
}

TEST_F (FirmwareTest, ReportsArePacedSoTheBoxCanWriteEachBlock)
{
    auto pIO = MakeDevice();
    const juce::String strPath = Write ("forty.bin", Image (40));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (pIO->UpdateFirmware (strPath));
    const auto nElapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    ASSERT_EQ (Traffic().size(), 10u);
    // 10 ms after each report; only the lower bound is firm on a shared machine, with slack for the timer.
    EXPECT_GE (nElapsed.count(), 9 * 9);
}

// The box's handle with the start and end of every report transfer noted.
class CTransferClock : public IHidDevice
{
public:
    using CLOCK = std::chrono::steady_clock;
    explicit CTransferClock (HIDDEVICEREF pInner) : m_pInner (std::move (pInner)) {}

    HIDDEVICEINFO const& GetInfo() const override { return m_pInner->GetInfo(); }
    bool Open() override { return m_pInner->Open(); }
    std::string GetOpenError() const override { return m_pInner->GetOpenError(); }
    bool OpenWasDenied() const override { return m_pInner->OpenWasDenied(); }
    int SendFeatureReport (std::uint8_t const* pData, std::size_t nLength) override
    {
        const auto start = CLOCK::now();
        const int nResult = m_pInner->SendFeatureReport (pData, nLength);
        m_aTransfers.push_back ({ start, CLOCK::now() });
        return nResult;
    }
    int GetFeatureReport (std::uint8_t* pData, std::size_t nLength) override { return m_pInner->GetFeatureReport (pData, nLength); }
    void Close() override { m_pInner->Close(); }

    std::vector<std::pair<CLOCK::time_point, CLOCK::time_point>> m_aTransfers;

private:
    HIDDEVICEREF m_pInner;
};

TEST_F (FirmwareTest, EachReportFollowsTheWholePauseAfterThePreviousTransferEnded)
{
    m_pBox = m_Bus.AddBox (SIMBOXSTATE());
    std::vector<HIDDEVICEREF> aDevices;
    m_Layer.Enumerate (aDevices);
    ASSERT_EQ (aDevices.size(), 1u);
    auto pClock = std::make_shared<CTransferClock> (aDevices[0]);
    CPellixIO io (pClock, 1);
    pClock->m_aTransfers.clear();

    const auto aImage = Image (40);
    ASSERT_TRUE (io.FirmwareWrite (aImage.data(), int (aImage.size()), 0));
    ASSERT_EQ (pClock->m_aTransfers.size(), 10u);
    // However late the thread wakes, the box never gets less than its pause
    // between the end of one write and the start of the next.
    for (std::size_t i = 1; i < pClock->m_aTransfers.size(); ++i)
        EXPECT_GE (pClock->m_aTransfers[i].first - pClock->m_aTransfers[i - 1].second,
                   std::chrono::milliseconds (CPellixIO::FIRMWAREPAUSEMS)) << "report " << i;
}

TEST_F (FirmwareTest, UpdateReadsTheFileOnceSoTheHeaderTestedIsTheImageCopied)
{
    auto pIO = MakeDevice();
    const juce::String strPath = Write ("ten.bin", Image (10));
    const int nNotify = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (nNotify, 0);
    // Close events in between keep the kernel from merging two opens into one event.
    ASSERT_GE (::inotify_add_watch (nNotify, strPath.toRawUTF8(), IN_OPEN | IN_CLOSE_NOWRITE), 0);

    EXPECT_TRUE (pIO->UpdateFirmware (strPath));

    // A second open could meet another file put in its place after the header test.
    int nOpens = 0;
    alignas (inotify_event) char aEvents[4096];
    for (ssize_t nRead; (nRead = ::read (nNotify, aEvents, sizeof (aEvents))) > 0;)
        for (char* p = aEvents; p < aEvents + nRead; p += sizeof (inotify_event) + reinterpret_cast<inotify_event*> (p)->len)
            nOpens += (reinterpret_cast<inotify_event*> (p)->mask & IN_OPEN) != 0;
    ::close (nNotify);
    EXPECT_EQ (nOpens, 1);
}

TEST_F (FirmwareTest, RefusedReportEndsTheUpdate)
{
    auto pIO = MakeDevice();
    const juce::String strPath = Write ("ten.bin", Image (10));
    RefuseTransferFromNow (3);
    EXPECT_FALSE (pIO->UpdateFirmware (strPath));
    EXPECT_EQ (Traffic(), (std::vector<std::string> {
        "set 04 00 00 B0 B1 12 34", "set 04 04 00 2B 8E 00 01", "set 04 08 00 B8 B9 00 00 refused" }));

    m_pBox->ClearJournal();
    m_pBox->Unplug();
    EXPECT_FALSE (pIO->UpdateFirmware (strPath));
    EXPECT_EQ (Traffic(), std::vector<std::string> { "set 04 00 00 B0 B1 12 34 refused" });
}

TEST_F (FirmwareTest, InvalidOrOversizedImageSendsNothing)
{
    auto pIO = MakeDevice();
    auto aWrong = Image (12);
    aWrong[3] = 0x35;
    EXPECT_FALSE (pIO->UpdateFirmware (Write ("wrong.bin", aWrong)));
    EXPECT_FALSE (pIO->UpdateFirmware (m_Temp.m_Dir.getChildFile ("missing.bin").getFullPathName()));
    // One byte past 64 KiB would wrap the address and overwrite the image's own start.
    EXPECT_FALSE (pIO->UpdateFirmware (Write ("large.bin", Image (0x10001))));
    EXPECT_TRUE (Traffic().empty());
}

TEST_F (FirmwareTest, NamedPipeIsRefusedWithoutWaitingForAWriter)
{
    auto pIO = MakeDevice();
    const juce::String strPath = m_Temp.m_Dir.getChildFile ("pipe.bin").getFullPathName();
    ASSERT_EQ (::mkfifo (strPath.toRawUTF8(), 0600), 0);

    for (bool bUpdate : { false, true })
    {
        auto result = std::async (std::launch::async, [&] {
            return bUpdate ? pIO->UpdateFirmware (strPath) : CPellixIO::ValidateFirmware (strPath);
        });
        const bool bEnded = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
        EXPECT_TRUE (bEnded) << (bUpdate ? "UpdateFirmware" : "ValidateFirmware") << " waits for a writer";
        if (! bEnded)
        {
            // A writer that leaves at once lets the blocked open through to end of file.
            const int nWriter = ::open (strPath.toRawUTF8(), O_WRONLY);
            if (nWriter >= 0)
                ::close (nWriter);
        }
        EXPECT_FALSE (result.get());
    }
    EXPECT_TRUE (Traffic().empty());
}

TEST_F (FirmwareTest, UpdateHoldsTheDeviceLockThroughout)
{
    m_pBox = m_Bus.AddBox (SIMBOXSTATE());
    std::vector<HIDDEVICEREF> aDevices;
    m_Layer.Enumerate (aDevices);
    ASSERT_EQ (aDevices.size(), 1u);
    CHeldUpdateIO io (aDevices[0], 1);
    const juce::String strPath = Write ("forty.bin", Image (40));
    std::atomic<bool> bResult { false };
    std::thread updater ([&] { bResult = io.UpdateFirmware (strPath); });

    // The update stands still after its first write: the read must wait for it however
    // the threads are scheduled.
    ASSERT_TRUE (testutil::WaitUntil ([&] { return io.m_bHeld.load(); }));
    std::atomic<bool> bReadDone { false };
    bool bOn = true;
    std::thread reader ([&] { EXPECT_TRUE (io.GetPhantom (0, bOn)); bReadDone = true; });
    EXPECT_FALSE (testutil::WaitUntil ([&] { return bReadDone.load(); }, 300)) << "the read went past the update";
    io.m_bGoOn = true;
    reader.join();
    updater.join();
    EXPECT_TRUE (bResult);

    // The phantom read had to wait until all ten memory writes were through.
    const auto aTraffic = Traffic();
    ASSERT_EQ (aTraffic.size(), 11u);
    EXPECT_EQ (aTraffic.back(), "get 01 00");
}

TEST_F (FirmwareTest, RenameWaitsForARunningUpdate)
{
    auto pIO = MakeDevice();
    const juce::String strPath = Write ("forty.bin", Image (40));
    std::atomic<bool> bResult { false };
    std::thread updater ([&] { bResult = pIO->UpdateFirmware (strPath); });

    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_pBox->Journal().empty(); }, 5000));
    EXPECT_TRUE (pIO->SetName ("Desk"));
    updater.join();
    EXPECT_TRUE (bResult);

    // Ten image reports, then the three of the name record: never one in between.
    const auto aTraffic = Traffic();
    ASSERT_EQ (aTraffic.size(), 13u);
    for (std::size_t i = 0; i < aTraffic.size(); ++i)
        EXPECT_EQ (aTraffic[i].rfind ("set 04 E", 0) == 0, i >= 10) << i << ": " << aTraffic[i];
    juce::String strName;
    EXPECT_TRUE (pIO->GetName (strName));
    EXPECT_EQ (strName, "Desk");
}

TEST_F (FirmwareTest, ProgressIsReadableWithoutTheLockWhileTheUpdateRuns)
{
    auto pIO = MakeDevice();
    int nWritten = -1, nTotal = -1;
    EXPECT_FALSE (pIO->GetFirmwareProgress (nWritten, nTotal)) << "nothing written yet";

    const juce::String strPath = Write ("forty.bin", Image (40));
    std::atomic<bool> bDone { false };
    std::thread updater ([&] { pIO->UpdateFirmware (strPath); bDone = true; });

    // Readable while the writer holds the device lock, and only ever growing.
    std::vector<int> aSeen;
    while (! bDone)
    {
        if (pIO->GetFirmwareProgress (nWritten, nTotal))
        {
            EXPECT_EQ (nTotal, 40);
            if (aSeen.empty() || aSeen.back() != nWritten)
                aSeen.push_back (nWritten);
        }
        juce::Thread::sleep (2);
    }
    updater.join();
    ASSERT_TRUE (pIO->GetFirmwareProgress (nWritten, nTotal));
    EXPECT_EQ (nWritten, 40);
    EXPECT_GE (aSeen.size(), 3u) << "progress seen in steps of the report size";
    EXPECT_TRUE (std::is_sorted (aSeen.begin(), aSeen.end()));
}

// Whether an update runs is the device's own fact, readable without its lock
// (which the update holds), and false again however the update ends.
TEST_F (FirmwareTest, UpdateRunningIsTrueExactlyWhileTheUpdateRuns)
{
    auto pIO = MakeDevice();
    EXPECT_FALSE (pIO->IsFirmwareUpdateRunning());

    const juce::String strPath = Write ("forty.bin", Image (40));
    std::atomic<bool> bDone { false };
    std::thread updater ([&] { pIO->UpdateFirmware (strPath); bDone = true; });
    bool bSeenRunning = false;
    while (! bDone)
    {
        bSeenRunning = bSeenRunning || pIO->IsFirmwareUpdateRunning();
        juce::Thread::sleep (1);
    }
    updater.join();
    EXPECT_TRUE (bSeenRunning);
    EXPECT_FALSE (pIO->IsFirmwareUpdateRunning());

    EXPECT_FALSE (pIO->UpdateFirmware (Write ("bad.bin", std::vector<juce::uint8> (40, 0xFF))));
    EXPECT_FALSE (pIO->IsFirmwareUpdateRunning()) << "a refused image leaves no update running";
}

TEST_F (FirmwareTest, WaitForFirmwareUpdateSleepsInTenMillisecondSteps)
{
    auto pIO = MakeDevice();
    EXPECT_FALSE (pIO->WaitForFirmwareUpdate (0));
    EXPECT_FALSE (pIO->WaitForFirmwareUpdate (-5));
    EXPECT_TRUE (pIO->WaitForFirmwareUpdate (10));

    const auto nStart = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (pIO->WaitForFirmwareUpdate (25));
    // Three sleeps of 10 ms; only the lower bound is firm on a shared machine.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - nStart, 29.0);
    EXPECT_TRUE (Traffic().empty());
}

//==============================================================================
// The lock that keeps the programs of one machine apart while one of them writes
// a box's firmware. Another program is played by a second open of the lock file:
// flock locks belong to the open file, so a second open in this process meets the
// lock exactly as another process would.

namespace
{
// Sets an environment variable (or removes it, for a null value) for its lifetime.
class CEnvironment
{
public:
    CEnvironment (char const* pName, char const* pValue) : m_strName (pName)
    {
        if (char const* pOld = std::getenv (pName))
            m_oldValue = std::string (pOld);
        Set (pValue);
    }
    ~CEnvironment() { Set (m_oldValue ? m_oldValue->c_str() : nullptr); }

private:
    void Set (char const* pValue)
    {
        if (pValue != nullptr)
            ::setenv (m_strName.c_str(), pValue, 1);
        else
            ::unsetenv (m_strName.c_str());
    }

    std::string m_strName;
    std::optional<std::string> m_oldValue;
};

// The lock file as another program opens it.
class COtherProgram
{
public:
    explicit COtherProgram (juce::String const& strSerial)
        : m_nFile (::open (CBoxLock::PathFor (strSerial).toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600))
    {
    }
    // One that locks the box's device node.
    struct NODE {};
    COtherProgram (NODE, std::string const& strNode)
        : m_nFile (::open (strNode.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~COtherProgram()
    {
        if (m_nFile >= 0)
            ::close (m_nFile);
    }
    bool IsOpen() const { return m_nFile >= 0; }
    bool Take (int nOperation) { return ::flock (m_nFile, nOperation | LOCK_NB) == 0; }
    void Release() { ::flock (m_nFile, LOCK_UN); }
    // Whether anyone holds the lock exclusively, as a probe of another program sees it.
    bool SeesUpdate()
    {
        if (Take (LOCK_SH))
        {
            Release();
            return false;
        }
        return errno == EWOULDBLOCK;
    }

private:
    int m_nFile;
};

}

class FirmwareLockTest : public FirmwareTest
{
protected:
    // A device object on the box, made the way discovery makes one: each is its own program's.
    template <typename T = CPellixIO>
    std::unique_ptr<T> DeviceOnTheBox()
    {
        std::vector<HIDDEVICEREF> aDevices;
        m_Layer.Enumerate (aDevices);
        for (auto& pDevice : aDevices)
            if (pDevice->GetInfo().strPath == m_pBox->m_State.strPath)
                return std::make_unique<T> (pDevice, 1);
        ADD_FAILURE() << "the box is not on the bus";
        return nullptr;
    }

    juce::String Serial() const { return juce::String (*m_pBox->m_State.strSerial); }
    juce::String LockPath() const { return CBoxLock::PathFor (Serial()); }

    void SetUp() override
    {
        FirmwareTest::SetUp();
        ::chmod (m_Runtime.m_Dir.getFullPathName().toRawUTF8(), 0700);
    }

    // The test's own runtime folder, whatever the test main chose.
    testutil::CTempDir m_Runtime;
    CEnvironment m_RuntimeVariable { "XDG_RUNTIME_DIR", m_Runtime.m_Dir.getFullPathName().toRawUTF8() };
};

TEST_F (FirmwareLockTest, AnUpdateInAnotherProgramKeepsEveryTransferOffTheBox)
{
    auto pIO = MakeDevice();
    ASSERT_TRUE (LockPath().startsWith (m_Runtime.m_Dir.getFullPathName() + "/")) << LockPath();
    COtherProgram other (Serial());
    ASSERT_TRUE (other.IsOpen());
    ASSERT_TRUE (other.Take (LOCK_EX));
    EXPECT_TRUE (pIO->IsFirmwareUpdateRunning());

    const juce::String strImage = Write ("forty.bin", Image (40));
    int nGain = -1;
    bool bOn = true;
    struct CASE
    {
        char const* pWhat;
        std::function<bool()> fnRun;
        IIODevice::FAILURE eFailure;   // FAILURE_NONE: the operation keeps no cause
    };
    const CASE aCases[] = {
        { "update", [&] { return pIO->UpdateFirmware (strImage); }, IIODevice::FAILURE_BUSY },
        { "rename", [&] { return pIO->SetName ("Desk"); }, IIODevice::FAILURE_BUSY },
        { "gain set", [&] { return pIO->SetInputGainNominal (0, 30); }, IIODevice::FAILURE_NONE },
        { "gain read", [&] { return pIO->GetInputGainNominal (1, nGain); }, IIODevice::FAILURE_NONE },
        { "48V set", [&] { return pIO->SetPhantom (1, true); }, IIODevice::FAILURE_NONE },
        { "48V read", [&] { return pIO->GetPhantom (0, bOn); }, IIODevice::FAILURE_NONE },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pWhat);
        // Refused, not queued behind the other program's update: a wait would never end here.
        auto result = std::async (std::launch::async, c.fnRun);
        ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready);
        EXPECT_FALSE (result.get());
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        pIO->GetLastFailure (eFailure);
        if (c.eFailure != IIODevice::FAILURE_NONE)
        {
            EXPECT_EQ (eFailure, c.eFailure);
        }
        EXPECT_TRUE (Traffic().empty());
    }
    EXPECT_TRUE (pIO->IsFirmwareUpdateRunning()) << "a refused update leaves the other's lock alone";
    EXPECT_EQ (pIO->GetInputGainNominal (0, nGain), false);
    EXPECT_EQ (nGain, 0) << "the getter still delivers the last step the box took, not the one refused";

    // Once the other program is through, the box is this program's again.
    other.Release();
    EXPECT_FALSE (pIO->IsFirmwareUpdateRunning());
    EXPECT_TRUE (pIO->UpdateFirmware (strImage));
    EXPECT_EQ (Traffic().size(), 10u);
}

TEST_F (FirmwareLockTest, TheLockIsHeldForTheWholeUpdateAndGivenBackHoweverItEnds)
{
    enum END { FINISHED, REFUSED, PULLED };
    struct CASE { char const* pWhat; END eEnd; bool bResult; IIODevice::FAILURE eFailure; };
    const CASE aCases[] = {
        { "finished", FINISHED, true, IIODevice::FAILURE_NONE },
        { "refused", REFUSED, false, IIODevice::FAILURE_NOANSWER },
        { "pulled", PULLED, false, IIODevice::FAILURE_NOANSWER },
    };
    const juce::String strImage = Write ("forty.bin", Image (40));
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pWhat);
        m_pBox = m_Bus.AddBox (BoxWith ([&] (SIMBOXSTATE& state) {
            state.strSerial = std::string ("LOCK-") + c.pWhat;
            state.strPath = std::string ("/dev/hidraw-") + c.pWhat;
        }));
        auto pUpdater = DeviceOnTheBox<CHeldUpdateIO>();
        auto pOther = DeviceOnTheBox();
        ASSERT_TRUE (pUpdater && pOther);
        COtherProgram probe (Serial());
        ASSERT_TRUE (probe.IsOpen());

        std::atomic<bool> bResult { ! c.bResult };
        std::thread updater ([&] { bResult = pUpdater->UpdateFirmware (strImage); });
        ASSERT_TRUE (testutil::WaitUntil ([&] { return pUpdater->m_bHeld.load(); }));

        // Between two memory writes: every other program sees the update and keeps off.
        EXPECT_TRUE (probe.SeesUpdate());
        EXPECT_TRUE (pOther->IsFirmwareUpdateRunning());
        bool bOn = true;
        EXPECT_FALSE (pOther->GetPhantom (0, bOn));
        EXPECT_FALSE (pOther->UpdateFirmware (strImage));
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        EXPECT_TRUE (pOther->GetLastFailure (eFailure));
        EXPECT_EQ (eFailure, IIODevice::FAILURE_BUSY);
        EXPECT_EQ (Traffic(), std::vector<std::string> { "set 04 00 00 B0 B1 12 34" }) << "only the updater's first write";

        if (c.eEnd == REFUSED)
            RefuseTransferFromNow (1);
        else if (c.eEnd == PULLED)
            m_pBox->Unplug();
        pUpdater->m_bGoOn = true;
        updater.join();
        EXPECT_EQ (bResult.load(), c.bResult);
        pUpdater->GetLastFailure (eFailure);
        EXPECT_EQ (eFailure, c.eFailure);

        // Given back at once, while the updater's object still lives.
        EXPECT_FALSE (probe.SeesUpdate());
        EXPECT_FALSE (pOther->IsFirmwareUpdateRunning());
        EXPECT_FALSE (pUpdater->IsFirmwareUpdateRunning());
        EXPECT_TRUE (probe.Take (LOCK_EX));
        probe.Release();
    }
}

TEST_F (FirmwareLockTest, WithoutAPrivateRuntimeFolderThereIsNoLockAndNoFailure)
{
    const juce::String strImage = Write ("forty.bin", Image (40));
    testutil::CTempDir shared;
    ::chmod (shared.m_Dir.getFullPathName().toRawUTF8(), 01777);
    const juce::File notAFolder = m_Temp.m_Dir.getChildFile ("file");
    notAFolder.replaceWithText ("x");

    struct CASE { char const* pWhat; std::optional<std::string> value; };
    const CASE aCases[] = {
        { "unset", std::nullopt },
        { "empty", std::string() },
        { "relative", std::string ("run/user") },
        { "missing", m_Temp.m_Dir.getChildFile ("missing").getFullPathName().toStdString() },
        { "a file", notAFolder.getFullPathName().toStdString() },
        // Anyone could plant a file there and hold every box.
        { "writable by all", shared.m_Dir.getFullPathName().toStdString() },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pWhat);
        const CEnvironment variable ("XDG_RUNTIME_DIR", c.value ? c.value->c_str() : nullptr);
        auto pFresh = MakeDevice();
        EXPECT_TRUE (CBoxLock::PathFor (Serial()).isEmpty()) << CBoxLock::PathFor (Serial());
        m_pBox->ClearJournal();
        EXPECT_FALSE (pFresh->IsFirmwareUpdateRunning());
        EXPECT_TRUE (pFresh->UpdateFirmware (strImage));
        EXPECT_EQ (Traffic().size(), 10u);
        EXPECT_FALSE (pFresh->IsFirmwareUpdateRunning());
    }
    // Nothing anywhere: not in the shared folder, nor in the folder of the variable before.
    EXPECT_EQ (shared.m_Dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles), 0);
    EXPECT_EQ (m_Runtime.m_Dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (m_Temp.m_Dir.getChildFile ("missing").exists());
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");
}

TEST_F (FirmwareLockTest, SomethingPlantedAtTheLockPathIsNeitherFollowedNorWaitedFor)
{
    const juce::String strImage = Write ("forty.bin", Image (40));
    const juce::File nowhere = m_Temp.m_Dir.getChildFile ("created-through-a-link");
    const juce::File victim = m_Temp.m_Dir.getChildFile ("victim");
    victim.replaceWithText ("keep me");
    ::chmod (victim.getFullPathName().toRawUTF8(), 0644);
    // Every box of the cases has the same serial number, hence this lock path.
    const std::string strLock = CBoxLock::PathFor (*SIMBOXSTATE().strSerial).toStdString();

    struct CASE { char const* pWhat; std::function<bool()> fnPlant; };
    const CASE aCases[] = {
        { "link to nothing", [&] { return ::symlink (nowhere.getFullPathName().toRawUTF8(), strLock.c_str()) == 0; } },
        { "link to a file", [&] { return ::symlink (victim.getFullPathName().toRawUTF8(), strLock.c_str()) == 0; } },
        { "named pipe", [&] { return ::mkfifo (strLock.c_str(), 0600) == 0; } },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pWhat);
        ::unlink (strLock.c_str());
        ASSERT_TRUE (c.fnPlant());
        auto pFresh = MakeDevice();
        m_pBox->ClearJournal();
        auto result = std::async (std::launch::async, [&] {
            return ! pFresh->IsFirmwareUpdateRunning() && pFresh->UpdateFirmware (strImage);
        });
        ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready);
        // The update goes on without a lock, as with no runtime folder.
        EXPECT_TRUE (result.get());
        EXPECT_EQ (Traffic().size(), 10u);
    }
    ::unlink (strLock.c_str());
    EXPECT_FALSE (nowhere.exists());
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    struct stat info {};
    ASSERT_EQ (::stat (victim.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0644u);
}

TEST_F (FirmwareLockTest, LockFilesAreNamedFromTheSerialNumberAndStayInTheRuntimeFolder)
{
    const juce::String strFolder = m_Runtime.m_Dir.getFullPathName();
    EXPECT_EQ (CBoxLock::PathFor ("A001-x_9"), strFolder + "/pellix-io-A001-x_9.lock");
    EXPECT_TRUE (CBoxLock::PathFor ({}).isEmpty());

    // The serial number is the box's text: it may name no other folder, and serial
    // numbers that differ only in the characters replaced keep apart.
    const juce::String aSerials[] = { "A/B", "A_B", "A.B", "../../etc/passwd", "A\xc3\xa9", "A\xc3\xa8", "..",
                                      juce::String::repeatedString ("7", 200), juce::String::repeatedString ("7", 201) };
    juce::StringArray aNames;
    for (auto const& strSerial : aSerials)
    {
        const juce::File lock (CBoxLock::PathFor (strSerial));
        EXPECT_EQ (lock.getParentDirectory().getFullPathName(), strFolder) << strSerial;
        EXPECT_TRUE (lock.getFileName().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."))
            << lock.getFileName();
        EXPECT_LE (lock.getFileName().length(), 120) << strSerial;
        aNames.addIfNotAlreadyThere (lock.getFileName());
    }
    EXPECT_EQ (aNames.size(), int (std::size (aSerials)));

    // Made for the owner alone, whatever the process's umask lets through.
    m_pBox = m_Bus.AddBox (SIMBOXSTATE());
    auto pIO = DeviceOnTheBox();
    const mode_t nOldMask = ::umask (0);
    EXPECT_FALSE (pIO->IsFirmwareUpdateRunning());
    ::umask (nOldMask);
    struct stat info {};
    ASSERT_EQ (::lstat (LockPath().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_EQ (info.st_mode & 07777, 0600u);
}

// Under sudo, cron or ssh there is no runtime folder: the box's device node is the
// lock, the same file for every user and session, with or without that folder.
// Another program's transfer holds the lock shared for one report: an update waits that
// out, and only that long, before it calls the box busy.
TEST_F (FirmwareLockTest, AnUpdateWaitsOutAnotherProgramsBriefTransferOnly)
{
    const juce::String strSerial ("BRIEF-HOLD");
    COtherProgram other (strSerial);
    ASSERT_TRUE (other.IsOpen() && other.Take (LOCK_SH));
    CBoxLock lock (strSerial, {});

    std::atomic<bool> bTrying { false };
    auto result = std::async (std::launch::async, [&] { bTrying = true; return lock.TakeExclusive(); });
    ASSERT_TRUE (testutil::WaitUntil ([&] { return bTrying.load(); }));
    // The transfer ends while the update asks (its first try found the lock shared).
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    other.Release();
    ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_EQ (result.get(), CBoxLock::TAKE_HELD);
    lock.Release();

    // A shared hold that does not end (a read of a box that answers late): the update waits
    // its own time for it, then says the box is in use, not that an update runs.
    ASSERT_TRUE (other.Take (LOCK_SH));
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ (lock.TakeExclusive (600), CBoxLock::TAKE_INUSE);
    EXPECT_GE (std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds (600))
        << "gave up before another program's transfer could end";
    other.Release();

    // An exclusive hold that does not end (another update): busy, after the update's wait and not before.
    ASSERT_TRUE (other.Take (LOCK_EX));
    tStart = std::chrono::steady_clock::now();
    EXPECT_EQ (lock.TakeExclusive (5000), CBoxLock::TAKE_BUSY);
    const auto tWaited = std::chrono::steady_clock::now() - tStart;
    EXPECT_GE (tWaited, std::chrono::milliseconds (200)) << "gave up before another program's transfer could end";
    EXPECT_LT (tWaited, std::chrono::milliseconds (5000)) << "waited for an update as for a transfer";
    other.Release();
}

TEST_F (FirmwareLockTest, TheBoxNodeIsTheLockForEveryUserAndSession)
{
    testutil::CTempDir nodes;
    m_Bus.SetNodeFolder (nodes.m_Dir.getFullPathName().toStdString());
    const juce::String strImage = Write ("forty.bin", Image (40));
    struct CASE { char const* pWhat; bool bRuntimeFolder; };
    const CASE aCases[] = { { "runtime folder", true }, { "no runtime folder", false } };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pWhat);
        const CEnvironment variable ("XDG_RUNTIME_DIR", c.bRuntimeFolder ? m_Runtime.m_Dir.getFullPathName().toRawUTF8() : nullptr);
        m_pBox = m_Bus.AddBox (BoxWith ([&] (SIMBOXSTATE& state) { state.strSerial = std::string ("NODE-") + c.pWhat; }));
        ASSERT_TRUE (m_pBox->m_State.bNode);
        auto pUpdater = DeviceOnTheBox<CHeldUpdateIO>();
        auto pOther = DeviceOnTheBox();
        ASSERT_TRUE (pUpdater && pOther);
        COtherProgram node (COtherProgram::NODE(), m_pBox->m_State.strPath);
        ASSERT_TRUE (node.IsOpen());

        std::atomic<bool> bResult { false };
        std::thread updater ([&] { bResult = pUpdater->UpdateFirmware (strImage); });
        ASSERT_TRUE (testutil::WaitUntil ([&] { return pUpdater->m_bHeld.load(); }));
        EXPECT_TRUE (node.SeesUpdate()) << "held on the node";
        EXPECT_TRUE (pOther->IsFirmwareUpdateRunning());
        EXPECT_FALSE (pOther->SetInputGainNominal (0, 30));
        EXPECT_EQ (Traffic(), std::vector<std::string> { "set 04 00 00 B0 B1 12 34" }) << "no gain write among the memory writes";
        pUpdater->m_bGoOn = true;
        updater.join();
        EXPECT_TRUE (bResult.load());
        EXPECT_FALSE (node.SeesUpdate());

        // Another program's update on the node keeps this one off.
        ASSERT_TRUE (node.Take (LOCK_EX));
        EXPECT_FALSE (pOther->UpdateFirmware (strImage));
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        EXPECT_TRUE (pOther->GetLastFailure (eFailure));
        EXPECT_EQ (eFailure, IIODevice::FAILURE_BUSY);
        node.Release();
        EXPECT_TRUE (pOther->SetInputGainNominal (0, 30));
    }
    EXPECT_EQ (m_Runtime.m_Dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "no lock file where the node serves";

    // A node that cannot be locked (here a FIFO, never waited for): the runtime folder's lock file serves.
    const std::string strFifo = nodes.m_Dir.getChildFile ("fifo").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (strFifo.c_str(), 0600), 0);
    m_pBox = m_Bus.AddBox (BoxWith ([&] (SIMBOXSTATE& state) { state.strSerial = "FIFO"; state.strPath = strFifo; }));
    auto pIO = DeviceOnTheBox();
    ASSERT_TRUE (pIO);
    COtherProgram other (Serial());
    ASSERT_TRUE (other.IsOpen() && other.Take (LOCK_EX));
    auto result = std::async (std::launch::async, [&] { return pIO->UpdateFirmware (strImage); });
    ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_FALSE (result.get());
    other.Release();
    EXPECT_TRUE (pIO->UpdateFirmware (strImage));
}
