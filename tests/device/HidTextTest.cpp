// SPDX-License-Identifier: GPL-3.0-or-later
// Names and serials as hidapi hands them over (wide strings) and as the program keeps them (UTF-8).
#include "device/hid/HidLayer.h"
#include <gtest/gtest.h>

// Feeds tables of literal inputs through HidWideToUtf8, HidOpenErrorReason and
// HidErrorMeansNoPermission and compares the results, with no box, fixture or shared state
// involved. Each table row runs on its own and prints its label or error text when it fails, so
// rows can be added or reordered freely.
TEST (HidText, WideStringsBecomeUtf8)
{
    struct CASE
    {
        const char* szWhat;
        std::wstring strWide;
        std::string strUtf8;
    };
    // These rows need a 32-bit wchar_t, one element per code point. Values that are no valid
    // character come out as U+FFFD (EF BF BD), and the text around them survives. The literal
    // before "b" is split because a hex escape takes every hex digit that follows it.
    const CASE cases[] = {
        { "empty", L"", "" },
        { "ASCII", L"Pellix I-O 2", "Pellix I-O 2" },
        { "two bytes", L"B\u00fchne \u00e9", "B\xc3\xbchne \xc3\xa9" },
        { "three bytes", L"\u821e\u53f0 \u20ac", "\xe8\x88\x9e\xe5\x8f\xb0 \xe2\x82\xac" },
        { "four bytes", L"Mic \U0001F3A4", "Mic \xf0\x9f\x8e\xa4" },
        { "highest code point", std::wstring (1, (wchar_t) 0x10FFFF), "\xf4\x8f\xbf\xbf" },
        { "lone surrogate", std::wstring (L"a") + (wchar_t) 0xD800 + L"b", "a\xef\xbf\xbd" "b" },
        { "beyond Unicode", std::wstring (1, (wchar_t) 0x110000), "\xef\xbf\xbd" },
        { "negative", std::wstring (1, (wchar_t) -1), "\xef\xbf\xbd" },
    };
    for (auto const& c : cases)
        EXPECT_EQ (HidWideToUtf8 (c.strWide.c_str()), c.strUtf8) << c.szWhat;
    // A null string counts as an empty name.
    EXPECT_EQ (HidWideToUtf8 (nullptr), "");
}

TEST (HidText, OpenErrorKeepsTheReasonOnly)
{
    struct CASE
    {
        const char* szError;
        const char* szPath;
        const char* szReason;
    };
    // The prefix is cut only if it quotes the very path passed in and a reason follows it. With
    // nothing after the colon the whole sentence stays, so the message does not end up empty.
    const CASE cases[] = {
        { "Failed to open a device with path '/dev/hidraw3': Permission denied", "/dev/hidraw3", "Permission denied" },
        { "Failed to open a device with path '/dev/hidraw3': No such file or directory", "/dev/hidraw3",
          "No such file or directory" },
        // Another path's sentence, or none, is passed on whole.
        { "Failed to open a device with path '/dev/hidraw4': Permission denied", "/dev/hidraw3",
          "Failed to open a device with path '/dev/hidraw4': Permission denied" },
        { "Permission denied", "/dev/hidraw3", "Permission denied" },
        { "Failed to open a device with path '/dev/hidraw3': ", "/dev/hidraw3",
          "Failed to open a device with path '/dev/hidraw3': " },
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ (HidOpenErrorReason (c.szError, c.szPath), c.szReason) << c.szError;
        // The permission test reads the same whole or trimmed.
        EXPECT_EQ (HidErrorMeansNoPermission (HidOpenErrorReason (c.szError, c.szPath)),
                   HidErrorMeansNoPermission (c.szError)) << c.szError;
    }
}
