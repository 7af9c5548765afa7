// SPDX-License-Identifier: GPL-3.0-or-later
// The gain-report text: how it is written and how a received one is checked.
#include "link/PellixIOIPC.h"
#include "PosixPeer.h"

#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Exercises a single CPellixIOIPC object with no peer on the other end. Some tests format reports
// and compare the text, others hand received text to NotifyListeners and look at what reached a
// CCallLog. CAssertionLog tells a report that was quietly refused from one that also raised an
// assertion. The remaining tests cover which names may be sent and how text turns into payload
// bytes and back.
struct CCall
{
    juce::String strName;
    int nChannel;
    float fGain;
    float fSensitivity;
};

// Keeps one entry per call, so a log registered twice shows two entries for a single report.
class CCallLog : public IIOIPCListener
{
public:
    void IOIPCConnectionMade() override {}
    void IOIPCConnectionLost() override {}
    void IOIPCGainChange (const juce::String& name, int channel, float gain, float sensitivity) override
    {
        m_aCalls.push_back ({ name, channel, gain, sensitivity });
    }
    std::vector<CCall> m_aCalls;
};

// Counts the framework's debug assertions.
class CAssertionLog : public juce::Logger
{
public:
    // The current logger is global to the process, and the destructor sets none instead of the
    // previous one. Only one of these should therefore live at a time.
    CAssertionLog() { juce::Logger::setCurrentLogger (this); }
    ~CAssertionLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        // The file name in the prefix keeps assertions raised elsewhere in the framework out of
        // the count.
        if (message.startsWith ("JUCE Assertion failure in PellixIOIPC.cpp"))
            ++m_nAssertions;
    }
    int m_nAssertions = 0;
};

// The link polls for the pipe files in the background; no test here creates them.
class GainReportTest : public ::testing::Test
{
protected:
    void SetUp() override { pipetest::RemovePipeFiles(); }
    CPellixIOIPC m_Link { false };
};

TEST_F (GainReportTest, FormatsTheFiveFields)
{
    struct CCase
    {
        const char* szName;
        int nChannel;
        float fGain;
        float fSensitivity;
        const char* szExpected;
    };
    // Numbers carry six decimals, so 0.1f, which is slightly more than 0.1, still comes out as
    // 0.100000. Names go in as they are: a semicolon or a quote inside is not escaped, and keeping
    // forged names out is left to IsReportableName.
    const CCase cases[] = {
        { "Box A", 0, 0.0f, 1679.0f, "1;\"Box A\";0;0.000000;1679.000000" },
        { "Box A", 1, 20.985430f, 1679.0f, "1;\"Box A\";1;20.985430;1679.000000" },
        { "Box A", 1, -3.25f, 1679.0f, "1;\"Box A\";1;-3.250000;1679.000000" },
        { "Box A", 0, 0.1f, 1679.0f, "1;\"Box A\";0;0.100000;1679.000000" },
        { "Box A", 1, 50.030315f, 1679.0f, "1;\"Box A\";1;50.030315;1679.000000" },
        { "A;B", 0, 1.0f, 2.0f, "1;\"A;B\";0;1.000000;2.000000" },
        { "", 0, 1.0f, 2.0f, "1;\"\";0;1.000000;2.000000" },
        { "Say \"hi\"", -1, 1.0f, 2.0f, "1;\"Say \"hi\"\";-1;1.000000;2.000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szExpected);
        EXPECT_EQ (CPellixIOIPC::FormatGainChange (c.szName, c.nChannel, c.fGain, c.fSensitivity), c.szExpected);
        EXPECT_EQ (CPellixIOIPC::FormatGainChange (c.szName, c.nChannel, c.fGain, c.fSensitivity).length(),
                   (int) std::strlen (c.szExpected));
    }
}

TEST_F (GainReportTest, NumbersMatchPrintfFloatFormat)
{
    // printf's %f in the C locale is the reference for every float we might send.
    juce::Random random (1234);
    // Edge values: negative zero keeps its sign, 1e-7 rounds away to 0.000000, the two values
    // ending in 5 lie next to a rounding step of the sixth decimal, and 1e20 has 21 digits before
    // the point.
    std::vector<float> values { 0.0f, -0.0f, 1e-7f, 0.0000005f, 0.0000015f, 123456.789f, 1e20f, -1e-3f };
    // The seed is fixed, so a failure repeats. The range leaves out its end, giving powers from
    // 10^-3 to 10^7 and magnitudes up to about five million.
    for (int i = 0; i < 2000; ++i)
        values.push_back ((random.nextFloat() - 0.5f) * std::pow (10.0f, (float) random.nextInt ({ -3, 8 })));
    // Hundredths from 0.00 to 50.03.
    for (int step = 0; step <= 5003; ++step)
        values.push_back ((float) step / 100.0f);

    for (const float value : values)
    {
        char expected[512];
        // snprintf writes the decimal separator of the current locale, so this reference holds
        // only while that is a point. Sending -value as well covers both signs of each number.
        std::snprintf (expected, sizeof (expected), "1;\"x\";7;%f;%f", (double) value, (double) -value);
        ASSERT_EQ (CPellixIOIPC::FormatGainChange ("x", 7, value, -value), juce::String (expected)) << value;
    }
}

TEST_F (GainReportTest, NotifyListenersAcceptsOnlyGainReports)
{
    CCallLog log;
    m_Link.AddListener (&log);

    // The expected call is looked at only for accepted rows; the others leave it empty.
    struct CCase
    {
        const char* szText;
        bool bAccepted;
        bool bAssertion;
        CCall expected;
    };
    // Double quotes shield a semicolon and single quotes do not, though both are stripped from the
    // name. Numbers are read as far as they go: "3abc" is 3, "2.5dB" is 2.5 and an empty field is
    // 0. A wrong count of fields or an empty name is refused quietly, while five fields with a
    // type other than 1 also raise an assertion. That is why ";;;;" asserts and the empty text
    // does not.
    const CCase cases[] = {
        { "1;\"Box A\";1;20.985430;1679.000000", true, false, { "Box A", 1, 20.985430f, 1679.0f } },
        { "1;\"A;B\";0;1;2", true, false, { "A;B", 0, 1.0f, 2.0f } },
        { "1;'Box A';1;3.5;0.5", true, false, { "Box A", 1, 3.5f, 0.5f } },
        { "1;\"x\";3abc;2.5dB;1679 units", true, false, { "x", 3, 2.5f, 1679.0f } },
        { "1;\"x\";;;", true, false, { "x", 0, 0.0f, 0.0f } },
        { "1x;x; -2;-3.25;1e3", true, false, { "x", -2, -3.25f, 1000.0f } },
        { "1;'a;b';0;1;2", false, false, {} },        // single quotes do not protect ";"
        { "1;\"x\";0;1;2;", false, false, {} },       // an empty sixth field
        { "1;\"x\";0;1;2;3", false, false, {} },      // a sixth field
        { "1;\"x\";0;1", false, false, {} },          // four fields
        { "1;\"\";0;1;2", false, false, {} },         // empty name
        { "1;\"a\"b\";0;1;2", false, false, {} },     // one quote in the name: two fields
        { "1;'';0;1;2", false, false, {} },           // empty once the quotes are gone
        { "2;\"x\";0;1;2", false, true, {} },         // another message type
        { ";;;;", false, true, {} },                  // no type at all reads as 0
        { "", false, false, {} },                     // no field
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szText);
        log.m_aCalls.clear();
        // Made anew for each row so that the count starts from 0.
        CAssertionLog assertions;
        EXPECT_EQ (m_Link.NotifyListeners (c.szText), c.bAccepted);
        EXPECT_EQ (assertions.m_nAssertions, c.bAssertion ? 1 : 0);
        // A refused report must not reach the listener even in part, and there is no call to
        // compare.
        if (! c.bAccepted)
        {
            EXPECT_TRUE (log.m_aCalls.empty());
            continue;
        }
        // Fatal on failure, since the lines below index the first entry.
        ASSERT_EQ (log.m_aCalls.size(), 1u);
        EXPECT_EQ (log.m_aCalls[0].strName, c.expected.strName);
        EXPECT_EQ (log.m_aCalls[0].nChannel, c.expected.nChannel);
        EXPECT_FLOAT_EQ (log.m_aCalls[0].fGain, c.expected.fGain);
        EXPECT_FLOAT_EQ (log.m_aCalls[0].fSensitivity, c.expected.fSensitivity);
    }
}

TEST_F (GainReportTest, NotifyListenersCallsEveryEntryInOrder)
{
    CCallLog first, second;
    // A valid report still returns false when there is nobody to receive it.
    EXPECT_FALSE (m_Link.NotifyListeners ("1;\"x\";0;1;2")); // nobody listens yet

    m_Link.AddListener (&first);
    m_Link.AddListener (&second);
    // Adding a listener again makes a second entry, so one report calls it twice: first has 2
    // calls, second has 1.
    m_Link.AddListener (&first);
    EXPECT_TRUE (m_Link.NotifyListeners ("1;\"x\";0;1;2"));
    EXPECT_EQ (first.m_aCalls.size(), 2u);
    EXPECT_EQ (second.m_aCalls.size(), 1u);

    // Removing takes away one entry, not all of them. The next report therefore reaches first once
    // more, for 3 calls, and second for 2.
    m_Link.RemoveListener (&first);
    EXPECT_TRUE (m_Link.NotifyListeners ("1;\"x\";0;1;2"));
    EXPECT_EQ (first.m_aCalls.size(), 3u);
    EXPECT_EQ (second.m_aCalls.size(), 2u);

    // With the last entries gone the result is false again, as before anyone was added.
    m_Link.RemoveListener (&first);
    m_Link.RemoveListener (&second);
    EXPECT_FALSE (m_Link.NotifyListeners ("1;\"x\";0;1;2"));
}

TEST_F (GainReportTest, NamesThatWouldForgeAReportAreNotQueued)
{
    struct CCase
    {
        juce::String strName;
        bool bQueued;
    };
    // The first name would be sent as 1;"X";0;50;1";0;1.000000;1679.000000. Its own quote closes
    // the name early, and the quote meant to close it opens a new quoted part that hides the
    // remaining semicolons. That leaves exactly five fields, the last read as 1, so the count of
    // fields would not give it away. U+200A and U+200B sit side by side to pin the border between
    // visible spaces and invisible characters.
    const CCase cases[] = {
        { "X\";0;50;1", false },          // read by the peer as box X, channel 0, 50 dB
        { "\"", false },
        { "Tab\tName", false },
        { "Line\nEnd", false },
        { juce::String::charToString (0x01), false },
        { juce::String::charToString (0x7F), false },
        { juce::String::charToString (0x9B), false }, // C1 control
        { "Desk" + juce::String::charToString (0x200B), false },   // invisible: Desk and Desk look alike
        { juce::String::charToString (0x202E) + "kseD", false },   // reorders what follows
        { "A" + juce::String::charToString (0x2066) + "B", false },
        { "Line" + juce::String::charToString (0x2028), false },
        { juce::String::charToString (0xFEFF) + "Box", false },
        { "Tag" + juce::String::charToString (0xE0041), false },
        { "A" + juce::String::charToString (0x200A) + "B", true },   // hair space: a space, visible as one
        { "Box A", true },
        { "A;B", true },
        { "O'Neil", true },
        { juce::String::fromUTF8 ("B\xc3\xb6x \xe2\x82\xac"), true },
        { "", true },                      // the receiver drops it; nothing forged
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.strName.toStdString());
        EXPECT_EQ (CPellixIOIPC::IsReportableName (c.strName), c.bQueued);
        // The sender must apply the same rule as the check. An accepted name returns true here
        // although no pipe exists, so the result speaks of queueing and not of delivery.
        EXPECT_EQ (m_Link.SendGainChange (c.strName, 0, 1.0f, 1679.0f), c.bQueued);
    }
}

TEST_F (GainReportTest, PayloadBytesAndBack)
{
    const auto ascii = CPellixIOIPC::TextToPayload ("1;\"Box A\";0;0.000000;1679.000000");
    // 32 is the number of characters in the text, so no closing null is sent.
    EXPECT_EQ (ascii.getSize(), 32u);
    EXPECT_EQ (ascii.toString(), "1;\"Box A\";0;0.000000;1679.000000");

    const auto name = juce::String::fromUTF8 ("\xc3\x84");
    const auto utf8 = CPellixIOIPC::TextToPayload (name);
    // Size is counted in bytes: this single character takes two.
    EXPECT_EQ (utf8.getSize(), 2u);
    EXPECT_EQ (CPellixIOIPC::PayloadToText (utf8), name);

    // Text ends at the first null even though the block goes on.
    EXPECT_EQ (CPellixIOIPC::PayloadToText (juce::MemoryBlock ("ab\0cd", 5)), "ab");
    // Malformed bytes give an empty text here, not replacement characters.
    EXPECT_EQ (CPellixIOIPC::PayloadToText (juce::MemoryBlock ("\xff\xfe", 2)), juce::String());
}

// Only well-formed UTF-8 becomes text: an overlong form would decode to a
// character the bytes never showed (here a quote, which ends a name field).
TEST_F (GainReportTest, PayloadThatIsNotStrictUtf8GivesNoText)
{
    struct CASE
    {
        const char* szBytes;
        const char* szWhat;
    };
    // In the first row c0 a2 would decode to 0x22, a double quote, turning the payload into the
    // valid report 1;"A";0;1;2. A single bad sequence discards the whole payload: "ab" followed by
    // a lone c3 gives nothing, not "ab". The rows hold no null, so strlen gives their full size.
    const CASE aCases[] = {
        { "1;\"A\xc0\xa2;0;1;2", "overlong double quote" },
        { "\xe0\x80\xaf", "overlong slash in three bytes" },
        { "\xf0\x80\x80\xaf", "overlong slash in four bytes" },
        { "x\xed\xa0\x80", "surrogate" },
        { "\xf4\x90\x80\x80", "above U+10FFFF" },
        { "\xf8\x88\x80\x80\x80", "five-byte form" },
        { "ab\xc3", "cut short" },
    };
    for (const auto& c : aCases)
        EXPECT_EQ (CPellixIOIPC::PayloadToText (juce::MemoryBlock (c.szBytes, std::strlen (c.szBytes))), juce::String())
            << c.szWhat;

    // The longest forms of each length still pass.
    const char szValid[] = "\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf";
    // These are U+007F, U+07FF, U+FFFF and U+10FFFF, ten bytes in all. Subtracting 1 leaves out
    // the array's closing null.
    EXPECT_EQ (CPellixIOIPC::PayloadToText (juce::MemoryBlock (szValid, sizeof (szValid) - 1)),
               juce::String::fromUTF8 (szValid));
}
}
