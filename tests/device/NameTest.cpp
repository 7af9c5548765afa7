// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming: the name record written into the box, its limits, its effect after a power cycle.
#include "DeviceFixture.h"

using NameTest = CDeviceTest;

namespace
{
// Renames a simulated box through CPellixIO and checks three things: the return value, the name
// the object reports, and the reports in the box's journal. A name travels as a record at 0x1FE0:
// a length byte, 03, then UTF-16 code units with the low byte first, cut into reports of four data
// bytes. The box stores the record at once but presents it as its product string only after a
// power cycle, so the object and the bus can differ for a while.
juce::String Utf8 (char const* psz) { return juce::String::fromUTF8 (psz); }
}

TEST_F (NameTest, DeskIsWrittenAsThreeMemoryReports)
{
    auto pIO = MakeDevice();
    ASSERT_TRUE (pIO->SetName ("Desk"));
    // Four code units make a record of 2 + 4 * 2 = 10 bytes, 0A. That fills two reports and half
    // of a third, whose last two bytes go out as zero.
    EXPECT_EQ (Traffic(), (std::vector<std::string> {
        "set 04 E0 1F 0A 03 44 00", "set 04 E4 1F 65 00 73 00", "set 04 E8 1F 6B 00 00 00" }));
    // The object that did the renaming answers with the new name right away, without a power
    // cycle.
    juce::String strName;
    EXPECT_TRUE (pIO->GetName (strName));
    EXPECT_EQ (strName, "Desk");
}

TEST_F (NameTest, NewNameReachesTheBusOnlyAfterAPowerCycle)
{
    {
        // The inner scope ends this object, so the name read below comes from a newly enumerated
        // device and not from the one that was renamed.
        auto pIO = MakeDevice();
        ASSERT_TRUE (pIO->SetName ("Desk"));
    }
    juce::OwnedArray<IIODevice> devices;
    juce::String strName;
    CPellixIO::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 1);
    devices[0]->GetName (strName);
    EXPECT_EQ (strName, "Pellix IO");

    m_pBox->PowerCycle();
    // The array still holds the device of the first pass; a count of 1 shows that the box is not
    // listed twice.
    CPellixIO::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 1);
    devices[0]->GetName (strName);
    EXPECT_EQ (strName, "Desk");
}

TEST_F (NameTest, NameLimits)
{
    struct CASE
    {
        juce::String strNew;
        bool bAccepted;
        juce::String strStored;   // the name afterwards
        int nRecord;              // length byte of the record, 0 if nothing is sent
    };
    // Names are trimmed before they are judged, and at most 12 code units fit: 2 + 12 * 2 = 26
    // bytes. The present name is refused even with blanks around it, but a change of case counts
    // as a new name.
    const CASE aCases[] = {
        { "  Stage Left  ", true, "Stage Left", 22 },
        { "ABCDEFGHIJKL", true, "ABCDEFGHIJKL", 26 },
        { "ABCDEFGHIJKLM", false, "Pellix IO", 0 },
        { "Pellix IO", false, "Pellix IO", 0 },
        { " Pellix IO\t", false, "Pellix IO", 0 },
        { "PELLIX IO", true, "PELLIX IO", 20 },
        { "   ", false, "Pellix IO", 0 },
        { "", false, "Pellix IO", 0 },
        { Utf8 ("Gr\xC3\xBCn"), true, Utf8 ("Gr\xC3\xBCn"), 10 },
        // Outside the Basic Multilingual Plane a character takes two code units.
        { Utf8 ("ABCDEFGHIJ\xF0\x9F\x8E\xA4"), true, Utf8 ("ABCDEFGHIJ\xF0\x9F\x8E\xA4"), 26 },
        { Utf8 ("ABCDEFGHIJK\xF0\x9F\x8E\xA4"), false, "Pellix IO", 0 },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.strNew.toStdString());
        auto pIO = MakeDevice();
        EXPECT_EQ (pIO->SetName (c.strNew), c.bAccepted);
        juce::String strName;
        pIO->GetName (strName);
        EXPECT_EQ (strName, c.strStored);

        const auto aJournal = m_pBox->Journal();
        if (c.nRecord == 0)
        {
            EXPECT_TRUE (aJournal.empty());
            continue;
        }
        ASSERT_FALSE (aJournal.empty());
        // Byte 0 is the report id and bytes 1 and 2 are the address, so byte 3 of the first report
        // is the record's length.
        EXPECT_EQ (aJournal[0].aBytes[3], c.nRecord);
        // Rounded up to whole reports: 22 bytes give 25 / 4 = 6, 26 bytes give 29 / 4 = 7.
        EXPECT_EQ (int (aJournal.size()), (c.nRecord + 3) / 4);
        // Every code unit arrived: the box would present exactly this name.
        EXPECT_EQ (m_pBox->PendingProductString(), std::optional<std::string> (c.strStored.toStdString()));
    }
}

TEST_F (NameTest, FailedWriteKeepsTheOldName)
{
    auto pIO = MakeDevice();
    // "Stage Left" needs six reports. The third is refused, the remaining three are not sent, and
    // the object goes on reporting the old name.
    RefuseTransferFromNow (3);
    EXPECT_FALSE (pIO->SetName ("Stage Left"));
    juce::String strName;
    pIO->GetName (strName);
    EXPECT_EQ (strName, "Pellix IO");
    EXPECT_EQ (Traffic().size(), 3u);
    EXPECT_EQ (Traffic().back(), "set 04 E8 1F 67 00 65 00 refused");

    m_pBox->Unplug();
    EXPECT_FALSE (pIO->SetName ("Desk"));
    pIO->GetName (strName);
    EXPECT_EQ (strName, "Pellix IO");
}

TEST_F (NameTest, SerialAndEpromCannotBeWritten)
{
    auto pIO = MakeDevice();
    // Even the serial the box already has, "0001", is refused.
    for (auto const& strInput : { juce::String(), juce::String ("0002"), juce::String ("0001") })
        EXPECT_FALSE (pIO->SetSerial (strInput));
    EXPECT_FALSE (pIO->EraseEPROM());
    juce::String strSerial;
    pIO->GetSerial (strSerial);
    EXPECT_EQ (strSerial, "0001");
    EXPECT_TRUE (Traffic().empty());
}
