// SPDX-License-Identifier: GPL-3.0-or-later
// Strings made from UTF-8 that is not well-formed: what arguments, folders, $HOME and
// file names may hold. Each is sized by what is copied (the sanitizer builds report
// any overflow), keeps well-formed text byte for byte and replaces the rest.
#include <JuceHeader.h>
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Feeds byte strings through each listed way of making a juce::String and compares the bytes that
// come out with tables. Malformed() and WellFormed() hold the rows, Conversions() the ways in, and
// the tests run the tables against the conversions. Results pass through Checked, which tests the
// String's own bookkeeping before handing its bytes back for comparison. The last test takes its
// text from real file names, the current folder and HOME, so it changes state of the whole process
// and has to put it back.
const std::string REPLACEMENT = "\xef\xbf\xbd";

std::string Times (const std::string& str, size_t nCount)
{
    std::string strOut;
    for (size_t i = 0; i < nCount; ++i)
        strOut += str;
    return strOut;
}

// Shortest forms up to U+10FFFF; encoded surrogates count, as the framework writes
// them for lone UTF-16 halves. Independent of the framework's own decoder.
bool IsWellFormed (const std::string& str)
{
    // Plain char may be signed, and 0xc2 would then compare as a negative number, so the ranges
    // below need unsigned bytes.
    const auto* p = reinterpret_cast<const unsigned char*> (str.data());
    const auto* pEnd = p + str.size();
    while (p < pEnd)
    {
        const unsigned b = *p;
        int nLen = 0;
        // These bounds apply to the second byte only, where overlong and too large values show.
        // Later bytes take the full 0x80 to 0xbf.
        unsigned lo = 0x80, hi = 0xbf;
        // Without this a null would pass as a one-byte character.
        if (b == 0)
            return false;
        // 0xc0 and 0xc1 match no branch because they could only spell values below 0x80, which fit
        // one byte. Neither does a continuation byte in lead position, nor 0xf5 and above.
        if (b < 0x80)
            nLen = 1;
        else if (b >= 0xc2 && b < 0xe0)
            nLen = 2;
        else if (b >= 0xe0 && b < 0xf0)
        {
            nLen = 3;
            // After 0xe0 a second byte below 0xa0 gives a value under 0x800, which fits two bytes:
            // e0 80 af would be 0x2f. The upper bound stays 0xbf after 0xed, which is what lets ed
            // a0 80 through.
            lo = b == 0xe0 ? 0xa0 : 0x80;
        }
        else if (b >= 0xf0 && b < 0xf5)
        {
            nLen = 4;
            // After 0xf0 a second byte below 0x90 stays under 0x10000 and belongs in three bytes.
            lo = b == 0xf0 ? 0x90 : 0x80;
            // f4 90 80 80 would be 0x110000, one past the last code point.
            hi = b == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        // Has to come before the loop, which reads p[1] to p[nLen - 1]. A lone c3 at the end has
        // one byte left and needs two.
        if (pEnd - p < nLen)
            return false;
        for (int i = 1; i < nLen; ++i)
        {
            const unsigned c = p[i];
            if (c < (i == 1 ? lo : 0x80u) || c > (i == 1 ? hi : 0xbfu))
                return false;
        }
        p += nLen;
    }
    return true;
}

// Counts the bytes that are not of the form 10xxxxxx, one per character: c3 a9 gives 1. The result
// means something for well-formed text only, so Checked tests that first.
size_t CodePoints (const std::string& str)
{
    return (size_t) std::count_if (str.begin(), str.end(), [] (char c) { return ((unsigned char) c & 0xc0) != 0x80; });
}

// What the String holds, checked for what every String must be: well-formed, its
// length and byte count agreeing with a walk over its characters to the null.
std::string Checked (const juce::String& str)
{
    const std::string strBytes (str.toRawUTF8());
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
    // The caller still gets the bytes to compare after a failure here.
    EXPECT_TRUE (IsWellFormed (strBytes));
    EXPECT_EQ (str.getNumBytesAsUTF8(), strBytes.size());
    int nWalked = 0;
    // This walk steps with the framework's own decoder, while CodePoints looks at the raw bytes. A
    // decoder that skips or splits a character makes the two counts differ.
    for (auto p = str.getCharPointer(); ! p.isEmpty(); ++p)
        ++nWalked;
    EXPECT_EQ (nWalked, str.length());
    EXPECT_EQ ((size_t) str.length(), CodePoints (strBytes));
    return strBytes;
}

// A way to build a String, with the name shown when it fails. The input is a std::string so that
// its length travels with it past an embedded null, and each function decides whether to use that
// length.
struct CONVERSION
{
    const char* szName;
    std::function<juce::String (const std::string&)> make;
};

// Every way text from outside becomes a String (the application's arguments, names
// read from folders and $HOME come through CharPointer_UTF8, pellixctl's arguments
// through fromUTF8). Those that take no length read to the first null.
const std::vector<CONVERSION>& Conversions()
{
    // The character limit of size() + 1 is never reached: a byte yields at most one character, so
    // n bytes give at most n, and reading ends at the null. The table is built on first use and
    // lives on, so the returned reference stays valid.
    static const std::vector<CONVERSION> aConversions {
        { "fromUTF8 with a length", [] (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); } },
        { "fromUTF8 to the null", [] (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); } },
        { "CharPointer_UTF8", [] (const std::string& s) { return juce::String (juce::CharPointer_UTF8 (s.c_str())); } },
        { "CharPointer_UTF8 start and end", [] (const std::string& s)
            { return juce::String (juce::CharPointer_UTF8 (s.data()), juce::CharPointer_UTF8 (s.data() + s.size())); } },
        { "CharPointer_UTF8 with a character limit", [] (const std::string& s)
            { return juce::String (juce::CharPointer_UTF8 (s.c_str()), s.size() + 1); } },
        { "std::string", [] (const std::string& s) { return juce::String (s); } },
        { "StringRef", [] (const std::string& s) { return juce::String (juce::StringRef (s.c_str())); } },
        { "appended char pointer", [] (const std::string& s) { juce::String str; str += s.c_str(); return str; } },
    };
    return aConversions;
}

// The input is a std::string because one row holds a null. The file name test uses the same type
// for its own rows, one of them well-formed.
struct MALFORMED
{
    const char* szName;
    std::string strInput;
    std::string strExpected;
};

const std::vector<MALFORMED>& Malformed()
{
    const auto& R = REPLACEMENT;
    // Each byte that is not part of a complete sequence gets its own U+FFFD, not one for the whole
    // sequence: e2 82 cut short by "yz" gives two, and the overlong e0 80 af gives three. A
    // replacement takes three bytes, so 2000 bytes of 0xff grow to 6000, and a buffer sized by the
    // input would be too small. The embedded null row expects "ab" even from the conversions that
    // are given the full length.
    static const std::vector<MALFORMED> aRows {
        { "lone continuation byte before a long tail", "\x80" + std::string (3000, 'a'), R + std::string (3000, 'a') },
        { "overlong null before a long tail", "\xc0\x80" + std::string (3000, 'b'), R + R + std::string (3000, 'b') },
        { "overlong letters", Times ("\xc1\x81", 1500), Times (R, 3000) },
        { "overlong slash", "/\xe0\x80\xaf/", "/" + R + R + R + "/" },
        { "sequence cut by letters", "x\xe2\x82yz", "x" + R + R + "yz" },
        { "sequence cut by the end", "name\xf0\x9f\x98", "name" + R + R + R },
        { "lead byte at the end", "\xc3", R },
        { "0xFF bytes", std::string (2000, '\xff'), Times (R, 2000) },
        { "0xFE 0xFF", "\xfe\xff" "ok", R + R + "ok" },
        { "five-byte form", "\xf8\x88\x80\x80\x80", Times (R, 5) },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", Times (R, 4) },
        { "continuation bytes after a complete character", "\xc3\xa9\xa9\xa9", "\xc3\xa9" + R + R },
        { "embedded null", std::string ("ab\0\x80", 4) + std::string (3000, 'c'), "ab" },
    };
    return aRows;
}

// One text serves as both input and expected output.
struct WELLFORMED
{
    const char* szName;
    std::string strText;
};

const std::vector<WELLFORMED>& WellFormed()
{
    // The U+ pairs are the first and last values of the two, three and four byte forms, where a
    // bound that is off by one would show. Literals are split before a letter such as "e" because
    // it is a hex digit and would be read into the \x escape.
    static const std::vector<WELLFORMED> aRows {
        { "ASCII", "pellix-io 1.0 ~/boxes" },
        { "Latin", "Gr\xc3\xbc\xc3\x9f" "e" },
        { "CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" },
        { "emoji", "box \xf0\x9f\x8e\xb8" },
        { "U+0080 and U+07FF", "\xc2\x80\xdf\xbf" },
        { "U+0800 and U+FFFF", "\xe0\xa0\x80\xef\xbf\xbf" },
        { "U+10000 and U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf" },
        { "U+FFFD itself", REPLACEMENT + "x" },
        { "encoded surrogate", "\xed\xa0\x80" },
        { "long text", Times ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "a", 500) },
    };
    return aRows;
}
}

TEST (Utf8StringTest, MalformedTextIsReplacedByteByByteInEveryConversion)
{
    for (const auto& row : Malformed())
        for (const auto& conv : Conversions())
        {
            // Checked reports failures without knowing its input, so the trace supplies the row
            // and the conversion.
            SCOPED_TRACE (std::string (row.szName) + ", " + conv.szName);
            EXPECT_EQ (Checked (conv.make (row.strInput)), row.strExpected);
        }
}

TEST (Utf8StringTest, WellFormedTextIsKeptByteForByte)
{
    for (const auto& row : WellFormed())
        for (const auto& conv : Conversions())
        {
            SCOPED_TRACE (std::string (row.szName) + ", " + conv.szName);
            EXPECT_EQ (Checked (conv.make (row.strText)), row.strText);
        }

    // A lone UTF-16 half, as the framework encodes it, comes back unchanged.
    const juce::juce_wchar aHalf[] { 'a', 0xd800, 'b', 0 };
    // The half becomes ed a0 80, so this String is five bytes: 61, ed a0 80, 62. The second
    // comparison passes that count, which leaves out the closing null.
    const juce::String strHalf { juce::CharPointer_UTF32 (aHalf) };
    EXPECT_EQ (juce::String::fromUTF8 (strHalf.toRawUTF8()), strHalf);
    EXPECT_EQ (juce::String::fromUTF8 (strHalf.toRawUTF8(), (int) strHalf.getNumBytesAsUTF8()), strHalf);
}

TEST (Utf8StringTest, CharacterLimitCountsReplacements)
{
    const auto& R = REPLACEMENT;
    // The limit counts characters of the result, not bytes of the input. In the third row c3 a9,
    // ff and e2 82 ac are three characters from six bytes, so a limit of 3 keeps them all and a
    // limit of 2 stops after the replacement.
    const struct { std::string strInput; size_t nLimit; std::string strExpected; } aRows[] {
        { "\x80\x80" "abc", 1, R },
        { "\x80\x80" "abc", 3, R + R + "a" },
        { "\xc3\xa9\xff\xe2\x82\xac", 3, "\xc3\xa9" + R + "\xe2\x82\xac" },
        { "\xc3\xa9\xff\xe2\x82\xac", 2, "\xc3\xa9" + R },
    };
    for (const auto& row : aRows)
    {
        SCOPED_TRACE (row.strInput + " limit " + std::to_string (row.nLimit));
        EXPECT_EQ (Checked (juce::String (juce::CharPointer_UTF8 (row.strInput.c_str()), row.nLimit)), row.strExpected);
    }
}

// File names, the current folder and $HOME come to the framework as raw bytes.
TEST (Utf8StringTest, MalformedNamesFromTheFileSystem)
{
    const auto& R = REPLACEMENT;
    // The names stay within the usual 255 bytes for a file name, but their replaced forms need
    // not: 200 bytes of overlong letters become 600. A buffer sized for a file name would not hold
    // that.
    const std::vector<MALFORMED> aNames {
        { "lone continuation byte", "\x80" + std::string (200, 'a'), R + std::string (200, 'a') },
        { "overlong letters", Times ("\xc1\x81", 100), Times (R, 200) },
        { "cut sequence", "fw\xe2\x82.bin", "fw" + R + R + ".bin" },
        { "0xFF", "\xff\xff" "firmware", R + R + "firmware" },
        { "well-formed", "Gr\xc3\xbc\xc3\x9f" "e.bin", "Gr\xc3\xbc\xc3\x9f" "e.bin" },
    };
    testutil::CTempDir dir;
    const std::string strDir = dir.m_Dir.getFullPathName().toStdString();
    std::vector<std::string> aExpected;
    for (const auto& row : aNames)
    {
        // Created with the raw bytes, since a juce::File would carry the replaced name and make a
        // different file.
        const int fd = ::open ((strDir + "/" + row.strInput).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE (fd, 0) << row.szName;
        ::close (fd);
        aExpected.push_back (row.strExpected);
    }

    std::vector<std::string> aListed;
    for (const auto& entry : juce::RangedDirectoryIterator (dir.m_Dir, false, "*", juce::File::findFiles))
        aListed.push_back (Checked (entry.getFile().getFileName()));
    // A folder is listed in no fixed order, so both sides are sorted. Comparing whole lists also
    // catches an entry that is missing or comes twice.
    std::sort (aListed.begin(), aListed.end());
    std::sort (aExpected.begin(), aExpected.end());
    EXPECT_EQ (aListed, aExpected);

    // The current folder and $HOME, each a folder with such a name.
    const std::string strSub = strDir + "/\x80" + std::string (200, 'd');
    ASSERT_EQ (::mkdir (strSub.c_str(), 0700), 0);
    const std::string strExpectedSub = strDir + "/" + R + std::string (200, 'd');
    // The current folder belongs to the whole process. It is restored before the comparison and
    // before the folder is removed, so later tests do not run in a folder that is gone.
    const juce::File oldCwd = juce::File::getCurrentWorkingDirectory();
    ASSERT_EQ (::chdir (strSub.c_str()), 0);
    const std::string strCwd = Checked (juce::File::getCurrentWorkingDirectory().getFullPathName());
    ASSERT_TRUE (oldCwd.setAsCurrentWorkingDirectory());
    EXPECT_EQ (strCwd, strExpectedSub);

    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    const std::string strOldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    ::setenv ("HOME", strSub.c_str(), 1);
    const std::string strHome = Checked (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    ::setenv ("HOME", strOldHome.c_str(), 1);
    EXPECT_EQ (strHome, strExpectedSub);

    // The names the framework cannot give back are removed by their bytes.
    for (const auto& row : aNames)
        ::unlink ((strDir + "/" + row.strInput).c_str());
    ::rmdir (strSub.c_str());
}
