// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs file's text: what is written reads back as it was, and text of any
// origin gives entries that obey the rules, or none and the reason.
#include "inputs/InputsFile.h"
#include <gtest/gtest.h>

namespace
{
// Passes the size along with the pointer, so a null byte inside the text reaches the parser
// instead of ending the text early.
inputsfile::PARSED ParseText (std::string const& strText)
{
    return inputsfile::Parse (strText.data(), strText.size());
}

// Puts the entries unchanged into an otherwise valid format 1 object, so whatever the parser
// objects to comes from strEntries. The caller writes the commas between entries, and an empty
// string gives an empty list.
std::string WithEntries (std::string const& strEntries)
{
    return "{ \"format\": 1, \"inputs\": [ " + strEntries + " ] }";
}

// A juce::String made directly from a char pointer expects plain ASCII, so literals with bytes
// above 127 have to be decoded as UTF-8 here.
juce::String Utf8 (char const* pText)
{
    return juce::String::fromUTF8 (pText);
}

// The brackets sit under an unknown key inside the outer object, which is itself one level: Nested
// (7) is eight levels deep and Nested (8) is nine. "format" and "inputs" stay valid, so depth is
// the only thing that can be wrong with the text.
std::string Nested (int nLevels)
{
    std::string strText = "{ \"format\": 1, \"inputs\": [], \"x\": ";
    strText += std::string (size_t (nLevels), '[') + std::string (size_t (nLevels), ']') + " }";
    return strText;
}
}

TEST (InputsFileTest, WhatIsWrittenReadsBackAsItWas)
{
    inputsfile::ENTRIES aEntries;
    aEntries[{ "PX0123", 1 }] = { "Kick In", false };
    // An empty label does not make an entry empty: the lock alone is enough for it to be written.
    aEntries[{ "PX0123", 2 }] = { "", true };
    // The quote and backslashes need escaping on writing, in the serial as well as in the label.
    // The brackets inside the label must not count as nesting when the text is read back.
    aEntries[{ Utf8 ("B\xc3\xbchne \"2\" \\ x"), 1 }] = { Utf8 ("\xf0\x9f\x8e\xa4 Vox \xe2\x80\x94 L/R \\ {}[]"), true };
    aEntries[{ "ZZ", 2 }] = { "", false }; // empty: not written

    const std::string strText = inputsfile::Write (aEntries);
    const inputsfile::PARSED parsed = ParseText (strText);
    EXPECT_TRUE (parsed.strRefused.isEmpty()) << parsed.strRefused;
    EXPECT_TRUE (parsed.aSkipped.isEmpty()) << parsed.aSkipped.joinIntoString ("\n");
    // Looks at the text itself, because the parser also drops entries with nothing set, and
    // comparing the parsed entries would not show that one had been written.
    EXPECT_EQ (strText.find ("ZZ"), std::string::npos) << strText;
    // Taken out of the expectation before the comparison below, which covers the whole map, keys
    // and settings alike.
    aEntries.erase ({ "ZZ", 2 });
    EXPECT_EQ (parsed.aEntries, aEntries);
    // Characters beyond ASCII are written as themselves, for a person reading the file.
    EXPECT_NE (strText.find ("\xf0\x9f\x8e\xa4 Vox"), std::string::npos) << strText;

    // No entries at all.
    const inputsfile::PARSED empty = ParseText (inputsfile::Write ({}));
    // Having no entries differs from being refused: Write must still give the format and an empty
    // "inputs" list, since the parser refuses text that lacks either.
    EXPECT_TRUE (empty.strRefused.isEmpty()) << empty.strRefused;
    EXPECT_TRUE (empty.aEntries.empty());
}

TEST (InputsFileTest, TheDocumentedFormatReads)
{
    // As other programs (or a person) write it: escapes, a UTF-16 pair for a character
    // beyond U+FFFF, null for no label, fields in any order, unknown fields.
    const inputsfile::PARSED parsed = ParseText (
        "\n{\"inputs\":[{\"phantomLockedOff\":true,\"input\":2,\"serial\":\"A\\u00e91\",\"label\":null,\"colour\":\"red\"},\n"
        "{\"serial\":\"B\",\"input\":1,\"label\":\"\\ud83c\\udfa4 Vox\\u0020\\/ 1\"}],\"format\":1,\"comment\":[1,2]}\n");
    EXPECT_TRUE (parsed.strRefused.isEmpty()) << parsed.strRefused;
    // Neither the unknown fields nor the null label may be reported as left out. A label of
    // another wrong type, such as a number, does give a line.
    EXPECT_TRUE (parsed.aSkipped.isEmpty()) << parsed.aSkipped.joinIntoString ("\n");
    inputsfile::ENTRIES aExpected;
    // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
    // the 1 would become part of \xa9.
    aExpected[{ Utf8 ("A\xc3\xa9" "1"), 2 }] = { "", true };
    aExpected[{ "B", 1 }] = { Utf8 ("\xf0\x9f\x8e\xa4 Vox / 1"), false };
    EXPECT_EQ (parsed.aEntries, aExpected);
}

TEST (InputsFileTest, HostileTextIsRefusedWholeWithTheReason)
{
    struct CASE
    {
        char const* pszWhat;
        std::string strText;
        char const* pszReason; // the start of it
    };
    // A valid text followed by MAXBYTES spaces: only its size can be the reason for refusing it.
    const std::string strHuge = WithEntries ("{ \"serial\": \"A\", \"input\": 1, \"label\": \"x\" }")
                                + std::string (inputsfile::MAXBYTES, ' ');
    // The reasons also fix the order of the checks. The million levels are cut to MAXBYTES,
    // leaving brackets that never close, yet depth must be the reason given, not size or syntax.
    // The null byte case passes its length of 30, as the string would otherwise end after 14
    // characters. In the single quotes case, a scan that knows only double quotes takes the ten
    // brackets for string content, while a reader that accepts single quotes would nest them, so
    // the text must fail as not JSON.
    const CASE aCases[] = {
        { "empty", "", "not a JSON object" },
        { "blank", " \n ", "not a JSON object" },
        { "larger than the limit", strHuge, "larger than 256 KiB" },
        { "nested deeper than the limit", Nested (inputsfile::MAXDEPTH), "nested deeper than 8 levels" },
        { "nested a million levels", Nested (1000000).substr (0, inputsfile::MAXBYTES), "nested deeper than 8 levels" },
        { "Latin-1", WithEntries ("{ \"serial\": \"A\", \"input\": 1, \"label\": \"B\xfchne\" }"), "not UTF-8 text" },
        { "overlong slash", WithEntries ("{ \"serial\": \"A\xc0\xaf\", \"input\": 1 }"), "not UTF-8 text" },
        { "encoded surrogate", WithEntries ("{ \"serial\": \"A\xed\xa0\x80\", \"input\": 1 }"), "not UTF-8 text" },
        { "beyond U+10FFFF", WithEntries ("{ \"serial\": \"A\xf4\x90\x80\x80\", \"input\": 1 }"), "not UTF-8 text" },
        { "cut sequence at the end", WithEntries ("") + "\xe2\x82", "not UTF-8 text" },
        { "null byte", std::string ("{ \"format\": 1,\0 \"inputs\": [] }", 30), "not UTF-8 text" },
        { "text after the end", WithEntries ("") + " {}", "text after the end" },
        { "single quotes hide brackets", "{ \"format\": 1, \"inputs\": [], \"x\": '\"', \"y\": [[[[[[[[[[]]]]]]]]]] }",
          "not JSON" },
        { "a number too long", "{ \"format\": 1" + std::string (40, '0') + ", \"inputs\": [] }", "a number longer than" },
        { "a number too long to count", "{ \"format\": 99999999999999999999999, \"inputs\": [] }", "a number longer than" },
        { "a minus before a string of digits", "{ \"format\": 1, \"inputs\": [], \"x\": -\"" + std::string (30, '0') + "\" }",
          "not JSON at byte" },
        { "two minus signs", "{ \"format\": 1, \"inputs\": [], \"x\": --1 }", "not JSON at byte" },
        { "syntax error", "{ \"format\": 1, \"inputs\": [ }", "not JSON" },
        { "null escape", "{ \"format\": 1, \"inputs\": [], \"x\": \"\\u0000\" }", "not JSON" },
        { "a list at the top", "[ { \"format\": 1 } ]", "not a JSON object" },
        { "format missing", "{ \"inputs\": [] }", "not of format 1" },
        { "format of a later version", "{ \"format\": 2, \"inputs\": [] }", "not of format 1" },
        { "format as text", "{ \"format\": \"1\", \"inputs\": [] }", "not of format 1" },
        { "format as a fraction", "{ \"format\": 1.5, \"inputs\": [] }", "not of format 1" },
        { "inputs missing", "{ \"format\": 1 }", "no \"inputs\" list" },
        { "inputs an object", "{ \"format\": 1, \"inputs\": { \"serial\": \"A\" } }", "no \"inputs\" list" },
    };
    for (auto const& c : aCases)
    {
        const inputsfile::PARSED parsed = ParseText (c.strText);
        // Only the start is compared, so a message may go on with details such as a byte position.
        EXPECT_TRUE (parsed.strRefused.startsWith (c.pszReason)) << c.pszWhat << ": " << parsed.strRefused;
        // A refusal leaves no partial result, even where the text holds a good entry, as strHuge
        // does.
        EXPECT_TRUE (parsed.aEntries.empty()) << c.pszWhat;
    }
    // Just within the limits.
    EXPECT_TRUE (ParseText (Nested (inputsfile::MAXDEPTH - 1)).strRefused.isEmpty());
    std::string strFull = WithEntries ("");
    // Pads with spaces to exactly MAXBYTES: the limit itself is still allowed, and white space
    // after the object is not "text after the end".
    strFull.resize (inputsfile::MAXBYTES, ' ');
    EXPECT_TRUE (ParseText (strFull).strRefused.isEmpty());
}

// Serial and input form the key, so a fault in either drops the whole entry. A bad label costs
// only the label. A lock value that is not a boolean, be it "false", 0 or null, is reported and
// read as locked.
TEST (InputsFileTest, BadEntriesAreLeftOutOneByOne)
{
    struct CASE
    {
        char const* pszWhat;
        std::string strEntry;
        bool bKept;             // an entry for ("A", 1) remains
        // Compared only when the entry is found, so the {} in rows with bKept false has no effect.
        INPUTSETTINGS settings; // and holds this
        // Independent of bKept: an entry with nothing set disappears without a line, while one
        // that loses only its label stays and has a line.
        bool bLine;             // one line says what was left out
    };
    const std::string strLong (33, 'x');
    // Several inputs are chosen because a loose conversion would turn them into a valid 1: the
    // text "1", the fraction 1.0, true, and 4294967297, which is 2^32 + 1 and becomes 1 when cut
    // to 32 bits.
    const CASE aCases[] = {
        { "well-formed", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"Kick\", \"phantomLockedOff\": true }", true, { "Kick", true }, false },
        { "lock false", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"Kick\", \"phantomLockedOff\": false }", true, { "Kick", false }, false },
        { "label spaces dropped", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"  Kick  \" }", true, { "Kick", false }, false },
        { "nothing set", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"\", \"phantomLockedOff\": false }", false, {}, false },
        { "not an object", "[ \"A\", 1, \"Kick\" ]", false, {}, true },
        { "a number", "7", false, {}, true },
        { "no serial", "{ \"input\": 1, \"label\": \"Kick\" }", false, {}, true },
        { "empty serial", "{ \"serial\": \"\", \"input\": 1, \"label\": \"Kick\" }", false, {}, true },
        { "serial a number", "{ \"serial\": 17, \"input\": 1, \"label\": \"Kick\" }", false, {}, true },
        { "absurd serial", "{ \"serial\": \"" + std::string (200, '9') + "\", \"input\": 1, \"label\": \"Kick\" }", false, {}, true },
        { "serial with a control character", "{ \"serial\": \"A\\n\", \"input\": 1, \"label\": \"Kick\" }", false, {}, true },
        { "no input", "{ \"serial\": \"A\", \"label\": \"Kick\" }", false, {}, true },
        { "input 0", "{ \"serial\": \"A\", \"input\": 0, \"label\": \"Kick\" }", false, {}, true },
        { "input 3", "{ \"serial\": \"A\", \"input\": 3, \"label\": \"Kick\" }", false, {}, true },
        { "input -1", "{ \"serial\": \"A\", \"input\": -1, \"label\": \"Kick\" }", false, {}, true },
        { "input as text", "{ \"serial\": \"A\", \"input\": \"1\", \"label\": \"Kick\" }", false, {}, true },
        { "input as a fraction", "{ \"serial\": \"A\", \"input\": 1.0, \"label\": \"Kick\" }", false, {}, true },
        { "input true", "{ \"serial\": \"A\", \"input\": true, \"label\": \"Kick\" }", false, {}, true },
        { "input huge", "{ \"serial\": \"A\", \"input\": 4294967297, \"label\": \"Kick\" }", false, {}, true },
        { "label too long, lock kept", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"" + strLong + "\", \"phantomLockedOff\": true }", true, { "", true }, true },
        { "label with a quote", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"K\\\"k\", \"phantomLockedOff\": true }", true, { "", true }, true },
        { "label with U+200B", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"K\\u200bk\", \"phantomLockedOff\": true }", true, { "", true }, true },
        { "label with a raw newline", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"K\nk\", \"phantomLockedOff\": true }", true, { "", true }, true },
        { "label a lone surrogate half", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"\\ud800\", \"phantomLockedOff\": true }", true, { "", true }, true },
        { "label a number", "{ \"serial\": \"A\", \"input\": 1, \"label\": 5, \"phantomLockedOff\": true }", true, { "", true }, true },
        { "bad label alone leaves nothing", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"" + strLong + "\" }", false, {}, true },
        { "lock as text", "{ \"serial\": \"A\", \"input\": 1, \"phantomLockedOff\": \"false\" }", true, { "", true }, true },
        { "lock as a number", "{ \"serial\": \"A\", \"input\": 1, \"phantomLockedOff\": 0 }", true, { "", true }, true },
        { "lock null", "{ \"serial\": \"A\", \"input\": 1, \"phantomLockedOff\": null }", true, { "", true }, true },
    };
    for (auto const& c : aCases)
    {
        // Between two good entries, which stay whatever happens to this one.
        const inputsfile::PARSED parsed = ParseText (WithEntries (
            "{ \"serial\": \"B\", \"input\": 2, \"label\": \"Before\" }, " + c.strEntry
            + ", { \"serial\": \"C\", \"input\": 1, \"phantomLockedOff\": true }"));
        // A bad entry, even one that is not an object, must not cause the whole text to be
        // refused.
        EXPECT_TRUE (parsed.strRefused.isEmpty()) << c.pszWhat << ": " << parsed.strRefused;
        const auto found = parsed.aEntries.find ({ "A", 1 });
        EXPECT_EQ (found != parsed.aEntries.end(), c.bKept) << c.pszWhat;
        // A missing entry has already been judged by the check above; dereferencing end() would be
        // undefined.
        if (found != parsed.aEntries.end())
        {
            EXPECT_EQ (found->second, c.settings) << c.pszWhat << ": " << found->second.strLabel;
        }
        // The total also catches a bad entry stored under some other key, such as input 3, which
        // the lookup of ("A", 1) would miss.
        EXPECT_EQ (parsed.aEntries.size(), c.bKept ? 3u : 2u) << c.pszWhat;
        EXPECT_EQ (parsed.aEntries.count ({ "B", 2 }), 1u) << c.pszWhat;
        EXPECT_EQ (parsed.aEntries.count ({ "C", 1 }), 1u) << c.pszWhat;
        EXPECT_EQ (parsed.aSkipped.size(), c.bLine ? 1 : 0) << c.pszWhat << ": " << parsed.aSkipped.joinIntoString (" | ");
        if (c.bLine)
        {
            // Entries are counted from 1 in the order of the text, and the one under test stands
            // between its two neighbours, hence 2.
            EXPECT_TRUE (parsed.aSkipped[0].startsWith ("entry 2")) << c.pszWhat << ": " << parsed.aSkipped[0];
        }
    }
}

// The lock holds if either entry sets it, whatever the order, and even when the later one says
// false outright. The first label that is not empty wins: "One" stays over "Two", but "Two" fills
// in where the first entry has no label.
TEST (InputsFileTest, TwoEntriesForOneInputMergeOnTheMicrophonesSide)
{
    struct CASE
    {
        char const* pszWhat;
        std::string strEntries;
        INPUTSETTINGS settings;
    };
    const CASE aCases[] = {
        { "the second locks", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"One\" }, "
                              "{ \"serial\": \"A\", \"input\": 1, \"label\": \"Two\", \"phantomLockedOff\": true }",
          { "One", true } },
        { "the first locks", "{ \"serial\": \"A\", \"input\": 1, \"phantomLockedOff\": true }, "
                             "{ \"serial\": \"A\", \"input\": 1, \"label\": \"Two\", \"phantomLockedOff\": false }",
          { "Two", true } },
        // Within one entry the framework keeps the last of two equal keys.
        { "a key twice in one entry", "{ \"serial\": \"A\", \"input\": 1, \"label\": \"One\", \"label\": \"Two\" }",
          { "Two", false } },
    };
    for (auto const& c : aCases)
    {
        const inputsfile::PARSED parsed = ParseText (WithEntries (c.strEntries));
        // ASSERT rather than EXPECT, because the next check dereferences begin(), which an empty
        // map does not allow. A failure here ends the test, so the remaining cases do not run.
        ASSERT_EQ (parsed.aEntries.size(), 1u) << c.pszWhat << ": " << parsed.strRefused;
        EXPECT_EQ (parsed.aEntries.begin()->second, c.settings) << c.pszWhat;
        // Written again, the input has one entry.
        const inputsfile::PARSED again = ParseText (inputsfile::Write (parsed.aEntries));
        // The merged result is stable: writing and reading it once more changes nothing.
        EXPECT_EQ (again.aEntries, parsed.aEntries) << c.pszWhat;
        EXPECT_TRUE (again.aSkipped.isEmpty()) << c.pszWhat;
    }
}
