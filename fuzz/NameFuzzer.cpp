// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming a box to any text (white space, quotes, control characters,
// characters outside the Basic Multilingual Plane) from any current name, with
// a box that may refuse any report. Properties: a name that is blank, longer
// than the record holds or unchanged is refused without a transfer; an accepted
// name is written as the documented record (length byte 2 + 2n, type 3, the
// name's UTF-16 code units little-endian) to consecutive addresses from 0x1FE0;
// a failed write restores the old name; the name kept is the trimmed one.
#include "text/NameChars.h"
#include "fakes/FakeHidDevice.h"
#include "FuzzCheck.h"
#include "device/PellixIO.h"

namespace
{
constexpr int NAMEADDRESS = 0x1FE0;
constexpr int MAXUNITS = 12;

juce::String FuzzedName (FuzzedDataProvider& fuzz)
{
    juce::String strName;
    const size_t nChars = fuzz.ConsumeIntegralInRange<size_t> (0, 16);
    for (size_t i = 0; i < nChars; ++i)
    {
        // Mostly ASCII (white space and quotes among it), sometimes any code point.
        auto c = juce::juce_wchar (fuzz.ConsumeIntegral<std::uint8_t>());
        if (c >= 0xC0)
            c = juce::juce_wchar (fuzz.ConsumeIntegral<std::uint32_t>() % 0x110000);
        if (c == 0)
            c = ' ';
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        strName += juce::String::charToString (c);
    }
    return strName;
}

std::vector<juce::uint16> Utf16Units (const juce::String& strText)
{
    std::vector<juce::uint16> aUnits;
    for (auto p = strText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = juce::uint32 (*p);
        if (c >= 0x10000)
        {
            aUnits.push_back (juce::uint16 (0xD800 + ((c - 0x10000) >> 10)));
            aUnits.push_back (juce::uint16 (0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
        {
            aUnits.push_back (juce::uint16 (c));
        }
    }
    return aUnits;
}

// Characters a gain report cannot carry (C0 and C1 controls, the double quote):
// the name is refused for them.
bool HasUnsendableCharacter (const juce::String& strName)
{
    for (auto p = strName.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '"' || namechars::IsControlChar (char32_t (*p)) || namechars::IsInvisibleChar (char32_t (*p)))
            return true;
    return false;
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    FuzzedDataProvider fuzz (pData, nSize);
    const juce::String strOld = FuzzedName (fuzz).trim();
    const juce::String strNew = FuzzedName (fuzz);
    const auto nRefuse = fuzz.ConsumeIntegralInRange<int> (-1, 8);

    auto pFake = std::make_shared<CFakeHidDevice> (FakeBoxInfo (strOld.toStdString()), fuzz);
    pFake->m_bHealthy = true;
    pFake->m_nRefuseSend = nRefuse;
    CUnpacedPellixIO device (pFake, 1);

    juce::String strBefore;
    device.GetName (strBefore);
    FUZZCHECK (strBefore == strOld, "the name is the product string");

    const juce::String strTrimmed = strNew.trim();
    const auto aUnits = Utf16Units (strTrimmed);
    const bool bValid = strTrimmed.isNotEmpty() && aUnits.size() <= size_t (MAXUNITS) && strTrimmed != strOld;

    const bool bOk = device.SetName (strNew);
    juce::String strAfter;
    device.GetName (strAfter);
    const auto& aSent = pFake->m_aSent;

    if (! bValid)
    {
        FUZZCHECK (! bOk && aSent.empty() && strAfter == strOld, "an invalid name is refused without a transfer");
        return 0;
    }

    const size_t nRecord = 2 + 2 * aUnits.size();
    const size_t nReports = (nRecord + 3) / 4;
    const bool bRefused = nRefuse >= 0 && size_t (nRefuse) < nReports;
    if (! bOk)
    {
        FUZZCHECK (strAfter == strOld, "a failed rename keeps the old name");
        FUZZCHECK (bRefused || (aSent.empty() && HasUnsendableCharacter (strTrimmed)),
                   "a valid name fails only when the box refuses a report");
        if (aSent.empty())
            return 0;
    }
    else
    {
        FUZZCHECK (! bRefused, "a rename succeeds only when every report was taken");
        FUZZCHECK (strAfter == strTrimmed, "the new name is the trimmed text");
    }
    FUZZCHECK (aSent.size() == (bRefused ? size_t (nRefuse) + 1 : nReports), "one report per 4 bytes, none after a refused one");
    FUZZCHECK (size_t (device.m_nPauses) == (bRefused ? size_t (nRefuse) : nReports), "the box's pause after every report it took");

    std::vector<juce::uint8> aExpected { juce::uint8 (nRecord), 3 };
    for (auto nUnit : aUnits)
    {
        aExpected.push_back (juce::uint8 (nUnit & 0xFF));
        aExpected.push_back (juce::uint8 (nUnit >> 8));
    }
    for (size_t i = 0; i < aSent.size(); ++i)
    {
        const auto& aReport = aSent[i].aBytes;
        FUZZCHECK (aReport.size() == 7 && aReport[0] == 4, "every memory write is a 7-byte report 4");
        const size_t nAddress = size_t (aReport[1]) | (size_t (aReport[2]) << 8);
        FUZZCHECK (nAddress == NAMEADDRESS + 4 * i, "consecutive addresses from the name record's");
        for (size_t j = 0; j < 4; ++j)
        {
            const size_t nOffset = 4 * i + j;
            FUZZCHECK (aReport[3 + j] == (nOffset < aExpected.size() ? aExpected[nOffset] : 0),
                       "the record: length 2 + 2n, type 3, UTF-16LE units, zero padding");
        }
    }
    return 0;
}
