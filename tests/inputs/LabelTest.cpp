// SPDX-License-Identifier: GPL-3.0-or-later
// The label and serial-number rules, as the user meets them.
#include "inputs/InputSettings.h"
#include <gtest/gtest.h>

namespace
{
// Checks the label rule, the trimming of labels and the serial-number rule, with tables of inputs
// and expected results. Two helpers build the awkward inputs, one decoding UTF-8 bytes and one
// repeating a piece to reach an exact length. The tests share no state and can run in any order.
// Labels are judged together with the exact reason text, serial numbers by a plain yes or no.
juce::String Utf8 (char const* pText)
{
    // The plain char const* constructor of juce::String is meant for ASCII only, so multi-byte
    // text has to be decoded explicitly.
    return juce::String::fromUTF8 (pText);
}

juce::String Repeated (juce::String const& strPiece, int nTimes)
{
    juce::String strText;
    // A count of zero or less leaves the text empty.
    for (int i = 0; i < nTimes; ++i)
        strText += strPiece;
    return strText;
}
}

TEST (LabelTest, RulesTellTheReason)
{
    struct CASE
    {
        char const* pszWhat;
        juce::String strLabel;
        char const* pszReason; // empty: accepted
    };
    // Length is counted in characters, not bytes: 32 emoji take 128 bytes in UTF-8 and still pass,
    // while a 33rd is refused.
    const CASE aCases[] = {
        { "empty clears", "", "" },
        { "spaces and punctuation", "Kick In / Vox 1 (L)", "" },
        { "32 characters", Repeated ("a", 32), "" },
        { "33 characters", Repeated ("a", 33), "A label holds at most 32 characters" },
        { "32 emoji count as 32", Repeated (Utf8 ("\xf0\x9f\x8e\xa4"), 32), "" },
        { "33 emoji count as 33", Repeated (Utf8 ("\xf0\x9f\x8e\xa4"), 33), "A label holds at most 32 characters" },
        { "31 accented letters and an emoji", Repeated (Utf8 ("\xc3\xa9"), 31) + Utf8 ("\xf0\x9f\x8e\xb8"), "" },
        { "CJK", Utf8 ("\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab"), "" },
        { "double quote", "Kick \"In\"", "A label cannot hold a double quote" },
        { "zero-width space", Utf8 ("Kick\xe2\x80\x8bIn"), "A label cannot hold the invisible character U+200B" },
        { "soft hyphen", Utf8 ("Kick\xc2\xad"), "A label cannot hold the invisible character U+00AD" },
        { "right-to-left override", Utf8 ("\xe2\x80\xae" "nI kciK"), "A label cannot hold the invisible character U+202E" },
        { "byte order mark", Utf8 ("\xef\xbb\xbfKick"), "A label cannot hold the invisible character U+FEFF" },
        { "tab", "Kick\tIn", "A label cannot hold the control character U+0009" },
        { "bell", "Kick\aIn", "A label cannot hold the control character U+0007" },
        { "newline", "Kick\nIn", "A label cannot hold the control character U+000A" },
        { "DEL", "Kick\x7f", "A label cannot hold the control character U+007F" },
        { "C1 control", Utf8 ("Kick\xc2\x85"), "A label cannot hold the control character U+0085" },
        { "lone surrogate half", juce::String::charToString (0xD800), "A label cannot hold U+D800, which is no character" },
        { "noncharacter", Utf8 ("\xef\xbf\xbf"), "A label cannot hold U+FFFF, which is no character" },
    };
    for (auto const& c : aCases)
    {
        // Starting from a non-empty text proves that an accepted label clears the reason instead
        // of leaving an old one behind.
        juce::String strReason = "stale";
        EXPECT_EQ (inputlabel::Check (c.strLabel, strReason), *c.pszReason == 0) << c.pszWhat;
        EXPECT_EQ (strReason, juce::String (c.pszReason)) << c.pszWhat;
    }
}

TEST (LabelTest, SpacesAtEitherEndAreDroppedBeforeTheCount)
{
    // 32 characters between the spaces: accepted once they are dropped.
    const juce::String strInner = "K" + Repeated ("i", 30) + "k";
    // With its spaces the text has 3 + 32 + 2 = 37 characters, so counting before trimming would
    // put it over the limit.
    EXPECT_EQ (inputlabel::Normalised ("   " + strInner + "  "), strInner);
    EXPECT_EQ (inputlabel::Normalised ("  Kick  In "), "Kick  In");
    EXPECT_EQ (inputlabel::Normalised ("    "), "");
    // Other white space stays, for the rule to refuse.
    EXPECT_EQ (inputlabel::Normalised ("\tKick"), "\tKick");
}

// Unlike a label, a serial number may hold double quotes but may not be empty; 126 characters fit
// and 127 do not.
TEST (LabelTest, SerialNumbersTheFileKeeps)
{
    struct CASE
    {
        juce::String strSerial;
        bool bStorable;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: unsplit,
    // the "e" after \x9f would become part of the escape.
    const CASE aCases[] = {
        { "PX0123", true },
        { Utf8 ("Gr\xc3\xbc\xc3\x9f" "e 1"), true },
        { "with \"quote\"", true },
        { Repeated ("9", 126), true },
        { "", false },
        { Repeated ("9", 127), false },
        { "PX\n0123", false },
        { Utf8 ("PX\xe2\x80\x8b" "0123"), false },
        { juce::String::charToString (0xDC00), false },
    };
    // The quotes keep an empty serial number visible in a failure message.
    for (auto const& c : aCases)
        EXPECT_EQ (inputserial::IsStorable (c.strSerial), c.bStorable) << c.strSerial.quoted();
}
