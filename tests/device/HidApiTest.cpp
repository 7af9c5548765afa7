// SPDX-License-Identifier: GPL-3.0-or-later
// The real HID service, as far as this machine allows.
#include "device/PellixIO.h"
#include "device/IODevices.h"
#include "JuceHeader.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>

TEST (HidApi, EnumerationWithoutBoxesGivesAnEmptyList)
{
    CHid::SetLayerForTesting (nullptr);
    IHidLayer& layer = CHid::Layer();
    ASSERT_TRUE (layer.Init());
    std::vector<HIDDEVICEREF> aDevices;
    ASSERT_TRUE (layer.Enumerate (aDevices));
    const bool bBoxAttached = std::any_of (aDevices.begin(), aDevices.end(), [] (HIDDEVICEREF const& pDevice) {
        HIDDEVICEINFO const& info = pDevice->GetInfo();
        return info.nVendorID == long (CPellixIO::VENDORID) && info.nProductID == long (CPellixIO::PRODUCTID);
    });
    aDevices.clear();
    if (bBoxAttached)
        GTEST_SKIP() << "a box is attached to this machine";

    // Twice, with the service released in between, as the scanner does.
    juce::OwnedArray<IIODevice> devices;
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        CIODevices::EnumerateDevices (devices);
        EXPECT_TRUE (devices.isEmpty()) << "pass " << nPass;
        EXPECT_FALSE (CIODevices::FoundUnusableDevice()) << "pass " << nPass;
        CIODevices::Release();
    }
}

TEST (HidApi, Utf8StringsLastForTheScopeAndLeaveTheNumberLocaleAlone)
{
    // The program runs in the POSIX locale: the C library cannot widen a UTF-8 name there.
    ASSERT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
    char const* const pszName = "B\xC3\xBChne 1";
    auto widen = [pszName] { return std::mbstowcs (nullptr, pszName, 0); };
    ASSERT_EQ (widen(), std::size_t (-1));

    {
        const CHidUtf8Strings utf8;
        ASSERT_TRUE (utf8.IsActive()) << "no C.UTF-8 locale on this system";
        wchar_t awName[16] = {};
        EXPECT_EQ (std::mbstowcs (awName, pszName, 16), 7u);
        EXPECT_EQ (HidWideToUtf8 (awName), pszName);
        // Numbers keep the point, and the process locale is untouched.
        char acNumber[16];
        std::snprintf (acNumber, sizeof (acNumber), "%.2f", 1.5);
        EXPECT_STREQ (acNumber, "1.50");
        EXPECT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
    }
    EXPECT_EQ (widen(), std::size_t (-1)) << "the thread's locale was not restored";
}

// A transfer to a box that answers late holds its handle for as long: the scan's question
// whether the box is still attached must not wait for it. Needs the real hidapi below
// (scripts/with-real-hidapi.sh); the test plugs its own late box there.
TEST (HidApi, AskingWhetherALateBoxIsAttachedDoesNotWaitForItsTransfer)
{
    const char* pHid = std::getenv ("PELLIX_TEST_HID");
    const char* pFolder = std::getenv ("HIDSIM_DIR");
    if (pHid == nullptr || std::string (pHid) != "hidraw" || pFolder == nullptr)
        GTEST_SKIP() << "needs the real hidapi over simulated nodes (scripts/with-real-hidapi.sh)";
    const juce::File box = juce::File (pFolder).getChildFile ("isattached-late.box");
    ASSERT_TRUE (box.replaceWithText ("name=Late\nserial=ISATTACHED-LATE\ndelay=1000\n"));
    struct CUnplug { juce::File f; ~CUnplug() { f.deleteFile(); } } const unplug { box };

    CHid::SetLayerForTesting (nullptr);
    IHidLayer& layer = CHid::Layer();
    ASSERT_TRUE (layer.Init());
    HIDDEVICEREF pLate;
    ASSERT_TRUE (testutil::WaitUntil ([&] {
        std::vector<HIDDEVICEREF> aDevices;
        layer.Enumerate (aDevices);
        for (auto const& pDevice : aDevices)
            if (pDevice->GetInfo().strSerial.value_or ("") == "ISATTACHED-LATE")
                pLate = pDevice;
        return pLate != nullptr;
    }));
    ASSERT_TRUE (pLate->Open());

    std::atomic<long> nTransferThread { 0 };
    std::atomic<bool> bDone { false };
    std::thread transfer ([&] {
        nTransferThread = long (::gettid());
        std::uint8_t aReport[2] = { 2, 0 };
        pLate->GetFeatureReport (aReport, sizeof (aReport));
        bDone = true;
    });
    // Until the transfer waits in the kernel for the box (ioctl), holding the handle.
    ASSERT_TRUE (testutil::WaitUntil ([&] {
        std::ifstream syscall ("/proc/self/task/" + std::to_string (nTransferThread.load()) + "/syscall");
        std::string strCall;
        return nTransferThread.load() != 0 && (syscall >> strCall) && strCall == "16";
    }));
    EXPECT_TRUE (pLate->IsAttached());
    EXPECT_FALSE (bDone.load()) << "the question waited for the transfer";
    transfer.join();
    pLate->Close();
}
