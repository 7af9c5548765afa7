// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside (arguments, file names, the environment) becomes a String in
// the framework's UTF-8 conversions, with a length and up to a null.
// Properties: no sanitizer report; every conversion gives the same bytes, those of
// an independent reading (well-formed sequences kept, every other byte U+FFFD, the
// text ending at its first null); so well-formed input comes back byte for byte; the
// String's length, byte count and a walk over its characters agree; converting the
// result again changes nothing.
#include "FuzzCheck.h"
#include <cstring>

namespace
{
// Shortest forms up to U+10FFFF, encoded surrogates included (the framework writes
// them for lone UTF-16 halves); 0 where no well-formed sequence starts.
size_t SequenceLength (const juce::uint8* p, size_t nLeft)
{
    const unsigned b = p[0];
    size_t nLen = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b != 0 && b < 0x80)
        return 1;
    if (b >= 0xc2 && b <= 0xdf)
        nLen = 2;
    else if (b >= 0xe0 && b <= 0xef)
        nLen = 3, lo = b == 0xe0 ? 0xa0 : 0x80;
    else if (b >= 0xf0 && b <= 0xf4)
        nLen = 4, lo = b == 0xf0 ? 0x90 : 0x80, hi = b == 0xf4 ? 0x8f : 0xbf;
    else
        return 0;
    if (nLeft < nLen || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < nLen; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return nLen;
}

std::string Expected (const juce::uint8* pData, size_t nSize, bool& bWellFormed)
{
    std::string strOut;
    bWellFormed = true;
    size_t i = 0;
    while (i < nSize && pData[i] != 0)
    {
        if (const auto n = SequenceLength (pData + i, nSize - i))
        {
            strOut.append (reinterpret_cast<const char*> (pData + i), n);
            i += n;
        }
        else
        {
            strOut += "\xef\xbf\xbd";
            bWellFormed = false;
            ++i;
        }
    }
    return strOut;
}

void Check (const juce::String& str, const std::string& strExpected, const char* pHow)
{
    const char* pRaw = str.toRawUTF8();
    FUZZCHECK (std::strlen (pRaw) == strExpected.size() && std::memcmp (pRaw, strExpected.data(), strExpected.size()) == 0, pHow);
    FUZZCHECK (str.getNumBytesAsUTF8() == strExpected.size(), "the byte count is that of the text");
    int nWalked = 0;
    for (auto p = str.getCharPointer(); ! p.isEmpty(); ++p)
        ++nWalked;
    FUZZCHECK (nWalked == str.length(), "walking the characters meets the null where the length says");
    FUZZCHECK (juce::String::fromUTF8 (pRaw) == str, "converting the result again changes nothing");
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    static const bool bQuiet = (QuietAssertions(), true);
    juce::ignoreUnused (bQuiet);
    if (nSize > 100000)
        return 0;

    bool bWellFormed = false;
    const std::string strExpected = Expected (pData, nSize, bWellFormed);
    // A null-terminated copy in a buffer of its own size, so reading past it is caught.
    const std::string strBytes (reinterpret_cast<const char*> (pData), nSize);
    const char* pText = strBytes.c_str();

    Check (juce::String::fromUTF8 (pText, (int) nSize), strExpected, "fromUTF8 with a length");
    Check (juce::String::fromUTF8 (pText), strExpected, "fromUTF8 to the null");
    Check (juce::String (juce::CharPointer_UTF8 (pText)), strExpected, "String (CharPointer_UTF8)");
    Check (juce::String (strBytes), strExpected, "String (std::string)");
    juce::String strAppended ("x");
    strAppended += pText;
    Check (strAppended.substring (1), strExpected, "appending a char pointer");
    if (bWellFormed)
        FUZZCHECK (strExpected == std::string (pText), "well-formed text comes back byte for byte");
    return 0;
}
