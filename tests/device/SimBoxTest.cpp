// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated box itself: the tests of the device layer lean on it.
#include "DeviceFixture.h"

namespace
{
// Failure is recorded with EXPECT, since ASSERT returns without a value and cannot stand in a
// function that returns one. A failed open therefore lets the test run on, with the -1 set here
// unless Open stored something else.
long OpenBox (CSimBox& box)
{
    long nSession = -1;
    std::string strError;
    EXPECT_TRUE (box.Open (nSession, strError)) << strError;
    return nSession;
}
}

TEST (SimBox, AnswersReportsWithTheirLayoutsAndRefusesOtherSizes)
{
    CSimBox box;
    const long nSession = OpenBox (box);

    // The second byte is a mask with one bit per input: 0x02 has bit 0 clear and bit 1 set, so
    // input 0 ends off and input 1 on.
    const std::uint8_t aPhantom[] = { 0x01, 0x02 };
    const std::uint8_t aGain[] = { 0x03, 0x2A };
    // Report 4 carries the address low byte first, then four data bytes: FE FF means 0xFFFE.
    const std::uint8_t aMemory[] = { 0x04, 0xFE, 0xFF, 0xA1, 0xA2, 0xA3, 0xA4 };
    // A gain report is two bytes long; the third byte alone makes this one wrong.
    const std::uint8_t aTooLong[] = { 0x02, 0x05, 0x00 };
    EXPECT_EQ (box.SetFeature (nSession, aPhantom, 2), 2);
    EXPECT_EQ (box.SetFeature (nSession, aGain, 2), 2);
    EXPECT_EQ (box.SetFeature (nSession, aMemory, 7), 7);
    EXPECT_EQ (box.SetFeature (nSession, aTooLong, 3), -1);

    EXPECT_FALSE (box.m_State.abPhantom[0]);
    EXPECT_TRUE (box.m_State.abPhantom[1]);
    EXPECT_EQ (box.m_State.anGain[1], 0x2A);
    // Four bytes from 0xFFFE: the address wraps inside the 64 KiB.
    EXPECT_EQ (box.m_State.aMemory[0xFFFE], 0xA1);
    EXPECT_EQ (box.m_State.aMemory[0xFFFF], 0xA2);
    EXPECT_EQ (box.m_State.aMemory[0x0000], 0xA3);
    EXPECT_EQ (box.m_State.aMemory[0x0001], 0xA4);

    // The buffer is larger than the report on purpose: the result must be the report's own length,
    // 2, and not the size of the buffer.
    std::uint8_t aReply[8] = { 0x01 };
    EXPECT_EQ (box.GetFeature (nSession, aReply, sizeof (aReply)), 2);
    EXPECT_EQ (aReply[1], 0x02);
    aReply[0] = 0x04;
    EXPECT_EQ (box.GetFeature (nSession, aReply, sizeof (aReply)), -1);

    // The journal keeps refused transfers too, in the order they came. A refused set is noted with
    // its bytes, a refused get with its report number alone.
    EXPECT_EQ (BoxTraffic (box), (std::vector<std::string> {
        "set 01 02", "set 03 2A", "set 04 FE FF A1 A2 A3 A4", "set 02 05 00 refused", "get 01 02", "get 04 refused" }));
}

TEST (SimMemory, ErasedCellsReadFFAndOnlyWrittenPagesTakeRoom)
{
    CSimMemory memory;
    EXPECT_EQ (memory.Read (0, CSimMemory::SIZE), std::vector<std::uint8_t> (CSimMemory::SIZE, 0xFF));
    EXPECT_EQ (memory.PagesInUse(), 0u);
    // Erased values written into an erased page leave it erased.
    memory.Set (0x1FE0, 0xFF);
    EXPECT_EQ (memory.PagesInUse(), 0u);

    memory.Set (0x1FE0, 0x06);
    memory.Set (0x1FE1, 0x03);
    EXPECT_EQ (memory.PagesInUse(), 1u);
    // Four cells from 0x1FDF take in one erased neighbour on either side of the two written ones,
    // so a write that spilled over would show.
    EXPECT_EQ (memory.Read (0x1FDF, 4), (std::vector<std::uint8_t> { 0xFF, 0x06, 0x03, 0xFF }));
    EXPECT_EQ (memory[0x0FFF], 0xFF);
    EXPECT_EQ (memory[0x2000], 0xFF);
    // Addresses wrap as the box's do.
    memory.Set (CSimMemory::SIZE + 5, 0x42);
    // SIZE + 5 lands on cell 5, which lies on another page than 0x1FE0, hence the second page in
    // use.
    EXPECT_EQ (memory[5], 0x42);
    EXPECT_EQ (memory.PagesInUse(), 2u);
}

TEST (SimMemory, ImagesTakeRoomOnlyForTheirWrittenPages)
{
    const std::vector<std::uint8_t> aErased (CSimMemory::SIZE, 0xFF);
    std::vector<std::uint8_t> aOnePage = aErased;
    aOnePage[0x1FE0] = 0x06;
    std::vector<std::uint8_t> aFull (CSimMemory::SIZE);
    // The factor 7 is odd, so the values run through all 256 bytes before they repeat. 0xFF comes
    // once in each run, first at cell 146 (146 * 7 + 1 = 1023 = 0x3FF), and no page is left
    // looking erased.
    for (std::size_t i = 0; i < aFull.size(); ++i)
        aFull[i] = std::uint8_t (i * 7 + 1);
    std::vector<std::uint8_t> aEnds = aErased;
    aEnds.front() = 0x00;
    aEnds.back() = 0x00;
    // The cases hold references to the images, not copies, so the vectors above have to outlive
    // the table.
    const struct { char const* pName; std::vector<std::uint8_t> const& aImage; std::size_t nPages; } aCases[] = {
        { "erased", aErased, 0 },
        { "one record", aOnePage, 1 },
        { "both ends", aEnds, 2 },
        { "full", aFull, CSimMemory::PAGES },
    };
    for (auto const& c : aCases)
    {
        CSimMemory memory;
        // Assign has to replace the old content, not merge with it: in the "erased" case the count
        // of pages must fall back to 0.
        memory.Set (0x8000, 0x00);   // overwritten by the image
        ASSERT_TRUE (memory.Assign (c.aImage.data(), c.aImage.size())) << c.pName;
        EXPECT_EQ (memory.PagesInUse(), c.nPages) << c.pName;
        EXPECT_EQ (memory.Read (0, CSimMemory::SIZE), c.aImage) << c.pName;
        std::vector<std::uint8_t> aPages;
        // Page must deliver PAGESIZE readable bytes for a page that takes no room as well, or the
        // joined pages would not give the whole image.
        for (std::size_t n = 0; n < CSimMemory::PAGES; ++n)
            aPages.insert (aPages.end(), memory.Page (n), memory.Page (n) + CSimMemory::PAGESIZE);
        EXPECT_EQ (aPages, c.aImage) << c.pName;

        // A copy is a memory of its own.
        CSimMemory copy = memory;
        EXPECT_TRUE (copy == memory) << c.pName;
        // Exclusive-or with a value other than zero changes the cell whatever the image holds
        // there: an erased 0xFF becomes 0xA5.
        copy.Set (0x1234, std::uint8_t (copy[0x1234] ^ 0x5A));
        EXPECT_TRUE (copy != memory) << c.pName;
        EXPECT_EQ (memory.Read (0, CSimMemory::SIZE), c.aImage) << c.pName;
    }
    // Anything but a whole memory is refused and changes nothing.
    CSimMemory memory;
    memory.Set (3, 0x33);
    EXPECT_FALSE (memory.Assign (aFull.data(), aFull.size() - 1));
    EXPECT_FALSE (memory.Assign (nullptr, CSimMemory::SIZE));
    EXPECT_EQ (memory[3], 0x33);
    EXPECT_EQ (memory[4], 0xFF);
}

TEST (SimBox, NameRecordBecomesTheProductStringOnlyAfterAPowerCycle)
{
    CSimBox box;
    const long nSession = OpenBox (box);
    // "Hi": 06 03 48 00 69 00
    const std::uint8_t aFirst[] = { 0x04, 0xE0, 0x1F, 0x06, 0x03, 0x48, 0x00 };
    // One write carries four bytes, so the record of six needs two, at 0x1FE0 and 0x1FE4. Its
    // first byte, 06, counts two header bytes and two UTF-16 units of two bytes each; the last two
    // zeros lie beyond that length and are not part of the name.
    const std::uint8_t aSecond[] = { 0x04, 0xE4, 0x1F, 0x69, 0x00, 0x00, 0x00 };
    ASSERT_EQ (box.SetFeature (nSession, aFirst, 7), 7);
    ASSERT_EQ (box.SetFeature (nSession, aSecond, 7), 7);

    EXPECT_EQ (box.m_State.strProduct, std::optional<std::string> ("Pellix IO"));
    box.PowerCycle();
    EXPECT_EQ (box.m_State.strProduct, std::optional<std::string> ("Hi"));

    // The handle opened before the power cycle is dead; a new open works.
    const std::uint8_t aPhantom[] = { 0x01, 0x03 };
    EXPECT_EQ (box.SetFeature (nSession, aPhantom, 2), -1);
    EXPECT_EQ (box.SetFeature (OpenBox (box), aPhantom, 2), 2);
}

TEST (SimBox, ErasedNameRecordKeepsTheProductString)
{
    CSimBox box;
    box.PowerCycle();
    EXPECT_EQ (box.m_State.strProduct, std::optional<std::string> ("Pellix IO"));
}

TEST (SimBox, UnpluggedOrForbiddenBoxCannotBeOpened)
{
    CSimBox box;
    const long nSession = OpenBox (box);
    box.m_State.bRefuseOpen = true;
    long nIgnored = 0;
    std::string strError;
    EXPECT_FALSE (box.Open (nIgnored, strError));
    EXPECT_EQ (strError, "Permission denied");

    box.m_State.bRefuseOpen = false;
    box.Unplug();
    EXPECT_FALSE (box.Open (nIgnored, strError));
    std::uint8_t aReply[2] = { 0x02 };
    // The session was opened while the box could still be opened; unplugging ends it as well.
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), -1);
}

TEST (SimBox, ShortReplyAndChosenRefusals)
{
    CSimBox box;
    const long nSession = OpenBox (box);
    box.m_State.anGain[0] = 7;
    box.m_State.nReplyLength = 1;
    std::uint8_t aReply[2] = { 0x02, 0xEE };
    // With a reply of one byte only the report number comes back. The marker 0xEE must survive,
    // although the box holds gain 7.
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), 1);
    EXPECT_EQ (aReply[1], 0xEE);

    // -1 lifts the limit on the length: the reads further down get their two bytes again.
    box.m_State.nReplyLength = -1;
    box.m_State.aRefusedReports = { 2 };
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), -1);

    box.m_State.aRefusedReports.clear();
    // Transfers are counted from the current total: the next one passes, the second is refused and
    // the third passes again, so the refusal strikes once.
    box.m_State.nRefuseTransfer = box.m_State.nTransfers + 2;
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), 2);
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), -1);
    EXPECT_EQ (box.GetFeature (nSession, aReply, 2), 2);
}

TEST (SimBox, Utf16ToUtf8KeepsPairsAndReplacesLoneSurrogates)
{
    // One character for each UTF-8 length from one to four bytes; the last is a surrogate pair in
    // UTF-16 and must come out as a single character.
    EXPECT_EQ (SimUtf16ToUtf8 (u"A\u00E9\u20AC\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ (SimUtf16ToUtf8 (std::u16string (1, char16_t (0xD83D)) + u"x"), "\xEF\xBF\xBDx");
}
