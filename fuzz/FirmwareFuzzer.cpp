// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware image files of any bytes and lengths (up to past the 16-bit address
// space), and paths that are no file, into a box that may refuse any report.
// Properties: only an image with this box's header is accepted, and only one
// that fits the box's memory; no report goes out for a refused file; the
// reports carry the file byte for byte to consecutive addresses from 0 that
// never wrap; the first refused report ends the update with a failure.
#include "fakes/FakeHidDevice.h"
#include "FuzzCheck.h"
#include "device/PellixIO.h"
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr size_t MEMORYSIZE = 0x10000;
juce::File gDir;

void RemoveDir()
{
    gDir.deleteRecursively();
}

bool HasHeader (const std::vector<juce::uint8>& aImage)
{
    static const juce::uint8 aExpected[] = { 0x12, 0x34, 0x2B, 0x8E, 0x00, 0x01 };
    return aImage.size() >= 8 && std::memcmp (aImage.data() + 2, aExpected, sizeof (aExpected)) == 0;
}

void WriteFile (const juce::String& strPath, const std::vector<juce::uint8>& aBytes)
{
    const int nFile = ::open (strPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZCHECK (nFile >= 0, "the image file can be written");
    size_t nDone = 0;
    while (nDone < aBytes.size())
    {
        const ssize_t nWritten = ::write (nFile, aBytes.data() + nDone, aBytes.size() - nDone);
        FUZZCHECK (nWritten > 0, "the image file can be written");
        nDone += size_t (nWritten);
    }
    ::close (nFile);
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    char acDir[] = "/tmp/pellix-fuzz-fw-XXXXXX";
    FUZZCHECK (::mkdtemp (acDir) != nullptr, "a private folder for the image files");
    gDir = juce::File (acDir);
    std::atexit (RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    FuzzedDataProvider fuzz (pData, nSize);
    const auto nFlags = fuzz.ConsumeIntegral<std::uint8_t>();
    const auto nNearEnd = fuzz.ConsumeIntegral<std::uint8_t>();
    const auto nRefuse = fuzz.ConsumeIntegral<std::uint16_t>();
    auto aImage = fuzz.ConsumeRemainingBytes<juce::uint8>();
    // Around the end of the address space: the last report that fits, and the first that would wrap.
    if (nFlags & 1)
        aImage.resize (MEMORYSIZE - 8 + nNearEnd % 17, 0);

    const juce::String strFile = gDir.getChildFile ("image.bin").getFullPathName();
    juce::String strPath = strFile;
    bool bIsFile = true;
    switch ((nFlags >> 1) & 7)
    {
        case 1: strPath = gDir.getFullPathName(); bIsFile = false; break;             // a folder
        case 2: strPath = gDir.getChildFile ("missing.bin").getFullPathName(); bIsFile = false; break;
        default: break;
    }
    if (bIsFile)
        WriteFile (strFile, aImage);

    const bool bHeader = bIsFile && HasHeader (aImage);
    FUZZCHECK (CPellixIO::ValidateFirmware (strPath) == bHeader, "the header test accepts exactly this box's header");

    auto pFake = std::make_shared<CFakeHidDevice> (FakeBoxInfo ("Fuzz"), fuzz);
    pFake->m_bHealthy = true;
    pFake->m_nRefuseSend = (nFlags & 0x10) ? long (nRefuse) : -1;
    CUnpacedPellixIO device (pFake, 1);

    const bool bOk = device.UpdateFirmware (strPath);
    const auto& aSent = pFake->m_aSent;
    if (! bHeader || aImage.size() > MEMORYSIZE)
    {
        FUZZCHECK (! bOk && aSent.empty(), "a refused file sends nothing");
        return 0;
    }

    const size_t nReports = (aImage.size() + 3) / 4;
    const bool bRefused = pFake->m_nRefuseSend >= 0 && size_t (pFake->m_nRefuseSend) < nReports;
    FUZZCHECK (bOk == ! bRefused, "the update succeeds exactly when every report was taken");
    FUZZCHECK (aSent.size() == (bRefused ? size_t (pFake->m_nRefuseSend) + 1 : nReports),
               "one report per 4 bytes, none after a refused one");
    FUZZCHECK (size_t (device.m_nPauses) == (bRefused ? size_t (pFake->m_nRefuseSend) : nReports),
               "the box's pause after every report it took");

    for (size_t i = 0; i < aSent.size(); ++i)
    {
        const auto& aReport = aSent[i].aBytes;
        FUZZCHECK (aReport.size() == 7 && aReport[0] == 4, "every memory write is a 7-byte report 4");
        const size_t nAddress = size_t (aReport[1]) | (size_t (aReport[2]) << 8);
        FUZZCHECK (nAddress == 4 * i, "consecutive addresses from 0, never wrapped");
        for (size_t j = 0; j < 4; ++j)
        {
            const size_t nOffset = 4 * i + j;
            const juce::uint8 nExpected = nOffset < aImage.size() ? aImage[nOffset] : 0;
            FUZZCHECK (aReport[3 + j] == nExpected, "the file byte for byte, the last report padded with zeros");
        }
    }

    int nWritten = -1, nTotal = -1;
    device.GetFirmwareProgress (nWritten, nTotal);
    FUZZCHECK (nTotal == int (aImage.size()), "the progress counts the whole image");
    if (bOk)
        FUZZCHECK (nWritten == nTotal, "a finished update has written everything");
    return 0;
}
