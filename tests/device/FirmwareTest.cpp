// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware image: the header test and the copy into the box.
#include "DeviceFixture.h"
#include "TestUtil.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
std::vector<juce::uint8> Image (std::size_t nSize)
{
    std::vector<juce::uint8> aImage (nSize);
    for (std::size_t i = 0; i < nSize; ++i)
        aImage[i] = juce::uint8 (0xB0 + i);
    const juce::uint8 aHeader[] = { 0x12, 0x34, 0x2B, 0x8E, 0x00, 0x01 };
    for (std::size_t i = 0; i < sizeof (aHeader) && i + 2 < nSize; ++i)
        aImage[i + 2] = aHeader[i];
    return aImage;
}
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
    auto pIO = MakeDevice();
    const juce::String strPath = Write ("forty.bin", Image (40));
    std::atomic<bool> bResult { false };
    std::thread updater ([&] { bResult = pIO->UpdateFirmware (strPath); });

    ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_pBox->Journal().empty(); }, 5000));
    bool bOn = true;
    EXPECT_TRUE (pIO->GetPhantom (0, bOn));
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
