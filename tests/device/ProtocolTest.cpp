// SPDX-License-Identifier: GPL-3.0-or-later
// The report protocol: exact bytes on the wire, identity, the block write.
#include "DeviceFixture.h"

using ProtocolTest = CDeviceTest;

// Drives CPellixIO against a simulated box and compares the journal, written as text such as "set
// 02 2C", with the exact bytes expected. Most tests build a device with MakeDevice, after BoxWith
// has changed the box's state where that is needed, call one or two methods, then read Traffic.
// Construction itself sends no report, so the journal holds just what the test caused. The later
// tests cover identity and version, a null handle, and the static bit and buffer helpers, which
// need no box.
TEST_F (ProtocolTest, ConstructionExchangesNoReport)
{
    auto pIO = MakeDevice();
    ASSERT_TRUE (pIO->IsValidDevice());
    EXPECT_TRUE (Traffic().empty());
    int nChs = 0;
    EXPECT_TRUE (pIO->GetNumChsInput (nChs));
    EXPECT_EQ (nChs, 2);
}

TEST_F (ProtocolTest, PhantomReportCarriesBothChannels)
{
    // Bit 0 of the data byte is channel 0 and bit 1 is channel 1, so both on gives 03.
    struct CASE { bool bCh0; bool bCh1; char const* pszSent; };
    const CASE aCases[] = { { true, false, "set 01 01" }, { true, true, "set 01 03" },
                            { false, false, "set 01 00" }, { false, true, "set 01 02" } };
    for (auto const& c : aCases)
    {
        auto pIO = MakeDevice();
        ASSERT_TRUE (pIO->SetPhantom (0, c.bCh0));
        // Only the second call's report is compared. It must repeat the state of channel 0 set
        // just before, or switching one channel would switch the other as well.
        m_pBox->ClearJournal();
        ASSERT_TRUE (pIO->SetPhantom (1, c.bCh1));
        EXPECT_EQ (Traffic(), std::vector<std::string> { c.pszSent }) << c.bCh0 << c.bCh1;
    }
}

TEST_F (ProtocolTest, PhantomReadIgnoresBitsTwoToSeven)
{
    auto pIO = MakeDevice();
    // 0xFE is 1111 1110: bit 0 clear, bit 1 set. Channel 0 is therefore off and channel 1 on,
    // whatever the upper six bits say.
    const juce::uint8 aReport[] = { 0x01, 0xFE };
    ASSERT_TRUE (pIO->ReportRead (aReport, 2, CPellixIO::REPORT_PHANTOM));

    // With the box refusing report 1, the getters deliver what the read above cached.
    m_pBox->m_State.aRefusedReports = { 1 };
    // Each variable starts as the opposite of the expected value, so the test passes only if the
    // getter writes its output although it returns false.
    bool bOn0 = true, bOn1 = false;
    EXPECT_FALSE (pIO->GetPhantom (0, bOn0));
    EXPECT_FALSE (pIO->GetPhantom (1, bOn1));
    EXPECT_FALSE (bOn0);
    EXPECT_TRUE (bOn1);
}

TEST_F (ProtocolTest, GainByteOutsideTheTableIsNoReadingAndWritesSendTheLowEightBits)
{
    // 0xC8 is 200, which the getter rejects: it returns false and overwrites the -1 with 0.
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.anGain[0] = 0xC8; }));
    int nGain = -1;
    EXPECT_FALSE (pIO->GetInputGainNominal (0, nGain));
    EXPECT_EQ (nGain, 0);

    // 300 is 0x12C; only the low byte 2C, step 44, is sent and stored, and the call still
    // succeeds.
    EXPECT_TRUE (pIO->SetInputGainNominal (0, 300));
    EXPECT_TRUE (pIO->SetInputGainNominal (1, 50));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 02 C8", "set 02 2C", "set 03 32" }));
    EXPECT_EQ (m_pBox->m_State.anGain[0], 0x2C);
}

TEST_F (ProtocolTest, KindsTheCodecDoesNotHandle)
{
    auto pIO = MakeDevice();
    // 4 is the id of the memory report. Block writes send it, but the general Report call does not
    // handle it.
    for (int nKind : { 0, 4, 6, 7, 255 })
    {
        m_pBox->ClearJournal();
        const auto eKind = CPellixIO::REPORT (nKind);
        // Writing an unhandled kind fails before anything reaches the box, whereas reading one,
        // below, costs a transfer first.
        EXPECT_FALSE (pIO->Report (false, eKind)) << nKind;
        EXPECT_TRUE (Traffic().empty()) << nKind;

        // A read asks the box first, with that id.
        EXPECT_FALSE (pIO->Report (true, eKind)) << nKind;
        ASSERT_EQ (m_pBox->Journal().size(), 1u) << nKind;
        EXPECT_FALSE (m_pBox->Journal()[0].bSet);
        EXPECT_EQ (m_pBox->Journal()[0].aBytes[0], nKind);

        // Decoding fails too when the bytes are handed in directly, even though the id in byte 0
        // matches the kind.
        const juce::uint8 aReport[] = { juce::uint8 (nKind), 0x01 };
        EXPECT_FALSE (pIO->ReportRead (aReport, 2, eKind)) << nKind;
    }
}

TEST_F (ProtocolTest, UpdateStatusReport)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.nUpdateStatus = 1; }));
    EXPECT_TRUE (pIO->Report (true, CPellixIO::REPORT_UPDATE_STATUS));
    // The write sends 00 although the read just before returned 01: the value read is not echoed
    // back.
    EXPECT_TRUE (pIO->Report (false, CPellixIO::REPORT_UPDATE_STATUS));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 05 01", "set 05 00" }));
}

TEST_F (ProtocolTest, BlockWriteOfFiveBytesAtTheNameRecord)
{
    auto pIO = MakeDevice();
    const juce::uint8 aData[] = { 0x11, 0x22, 0x33, 0x44, 0x55 };
    EXPECT_TRUE (pIO->FirmwareWrite (aData, 5, 0x1FE0));
    // The address goes out with its low byte first, 0x1FE0 as E0 1F, and rises by four per report.
    // The fifth byte gets a report of its own, filled up with zeros.
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "set 04 E0 1F 11 22 33 44", "set 04 E4 1F 55 00 00 00" }));
}

TEST_F (ProtocolTest, BlockWriteWithNothingToWriteSendsNothing)
{
    auto pIO = MakeDevice();
    const juce::uint8 aData[] = { 0x11 };
    // A length of zero or less and a null buffer return false, so a caller cannot take an empty
    // write for a finished one.
    EXPECT_FALSE (pIO->FirmwareWrite (aData, 0, 0));
    EXPECT_FALSE (pIO->FirmwareWrite (aData, -1, 0));
    EXPECT_FALSE (pIO->FirmwareWrite (nullptr, 4, 0));
    EXPECT_TRUE (Traffic().empty());
}

TEST_F (ProtocolTest, BlockWriteStopsAtTheFirstRefusedReport)
{
    auto pIO = MakeDevice();
    const juce::uint8 aData[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    // Sixteen bytes need four reports. The third is refused, so the one for 0x010C is not sent;
    // the eight bytes already accepted are not rolled back.
    RefuseTransferFromNow (3);
    EXPECT_FALSE (pIO->FirmwareWrite (aData, 16, 0x0100));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "set 04 00 01 01 02 03 04", "set 04 04 01 05 06 07 08",
                                                      "set 04 08 01 09 0A 0B 0C refused" }));
}

TEST_F (ProtocolTest, BlockWriteNeverRunsPastTheLastAddress)
{
    auto pIO = MakeDevice();
    const juce::uint8 aData[] = { 0xA1, 0xA2, 0xA3, 0xA4, 0xA5 };
    // Five bytes from 0xFFFC would wrap to address 0 and overwrite the start of the firmware.
    EXPECT_FALSE (pIO->FirmwareWrite (aData, 5, 0xFFFC));
    // The range is checked before the first report. Otherwise the four bytes that do fit would
    // already have been written.
    EXPECT_TRUE (Traffic().empty());
    EXPECT_EQ (m_pBox->m_State.aMemory[0], 0xFF);

    // 0xFFFC + 4 is 0x10000, so the last byte lands on 0xFFFF and the write is allowed.
    EXPECT_TRUE (pIO->FirmwareWrite (aData, 4, 0xFFFC));
    EXPECT_TRUE (pIO->FirmwareWrite (aData, 1, 0xFFFF));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "set 04 FC FF A1 A2 A3 A4", "set 04 FF FF A1 00 00 00" }));
}

TEST_F (ProtocolTest, ShortReplyIsAFailedRead)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.anGain[0] = 30; s.abPhantom[1] = true; }));
    int nGain = 0;
    bool bOn = false;
    // These full reads come first so that the object holds 30 and phantom on, the values the
    // failed reads below must leave standing.
    ASSERT_TRUE (pIO->GetInputGainNominal (0, nGain));
    ASSERT_TRUE (pIO->GetPhantom (1, bOn));

    // One byte back: the zero-filled rest must not read as step 0 and phantom off.
    m_pBox->m_State.nReplyLength = 1;
    EXPECT_FALSE (pIO->GetInputGainNominal (0, nGain));
    // A failed transfer delivers the last good step, unlike a complete reply with a value outside
    // the table, which delivers 0.
    EXPECT_EQ (nGain, 30);
    EXPECT_FALSE (pIO->GetPhantom (1, bOn));
    EXPECT_TRUE (bOn);
    EXPECT_FALSE (pIO->Report (true, CPellixIO::REPORT_GAIN_CH1));
}

TEST_F (ProtocolTest, VersionTextFromTheReleaseNumber)
{
    struct CASE { std::optional<long> nRelease; char const* pszVersion; };
    // The texts match reading the hex digits as a decimal number that ends at the first letter,
    // divided by 100. 0x1234 gives 1234 and "12.34", 0x01A2 gives 01 and "0.01", and 0xA102 has no
    // leading decimal digit and gives "0.00".
    const CASE aCases[] = { { 0x0102, "1.02" }, { 0x0007, "0.07" }, { 0x0000, "0.00" }, { 0x01A2, "0.01" },
                            { 0x1234, "12.34" }, { 0xA102, "0.00" }, { std::nullopt, "0.00" } };
    for (auto const& c : aCases)
    {
        auto pIO = MakeDevice (BoxWith ([&c] (SIMBOXSTATE& s) { s.nRelease = c.nRelease; }));
        juce::String strVersion;
        EXPECT_TRUE (pIO->GetFirmwareVersion (strVersion));
        EXPECT_EQ (strVersion, c.pszVersion) << c.nRelease.value_or (-1);
        // A missing or odd release number does not make the device invalid, in contrast to a
        // missing name or serial.
        EXPECT_TRUE (pIO->IsValidDevice());
    }
}

TEST_F (ProtocolTest, IdentityFromTheUsbProperties)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) {
        s.strProduct = "B\xC3\xBChne";
        s.strSerial = "SN-42";
    }));
    juce::String strName, strSerial;
    EXPECT_TRUE (pIO->GetName (strName));
    EXPECT_TRUE (pIO->GetSerial (strSerial));
    EXPECT_EQ (strName, juce::String::fromUTF8 ("B\xC3\xBChne"));
    EXPECT_EQ (strSerial, "SN-42");
}

TEST_F (ProtocolTest, MissingOrEmptyIdentityMakesTheDeviceInvalid)
{
    // Each entry spoils a single property of an otherwise usable box, so a failing case number
    // points at the check that is gone. A name or serial that is present but empty counts as
    // missing.
    const std::function<void (SIMBOXSTATE&)> aChanges[] = {
        [] (SIMBOXSTATE& s) { s.strProduct.reset(); },
        [] (SIMBOXSTATE& s) { s.strProduct = ""; },
        [] (SIMBOXSTATE& s) { s.strSerial.reset(); },
        [] (SIMBOXSTATE& s) { s.strSerial = ""; },
        [] (SIMBOXSTATE& s) { s.nVendorID.reset(); },
        [] (SIMBOXSTATE& s) { s.nProductID = 2; },
        [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; },
    };
    for (std::size_t i = 0; i < std::size (aChanges); ++i)
    {
        auto pIO = MakeDevice (BoxWith (aChanges[i]));
        EXPECT_FALSE (pIO->IsValidDevice()) << "case " << i;
    }
}

TEST_F (ProtocolTest, NullHandleGivesAnInvalidDeviceWhoseTransfersFail)
{
    // Without a handle the object can still be built and called: getters and transfers return
    // false.
    CPellixIO io (nullptr, 1);
    juce::String strText;
    EXPECT_FALSE (io.IsValidDevice());
    EXPECT_FALSE (io.GetName (strText));
    EXPECT_FALSE (io.GetSerial (strText));
    EXPECT_FALSE (io.GetFirmwareVersion (strText));
    EXPECT_FALSE (io.SetPhantom (0, true));
    EXPECT_FALSE (io.SetInputGainNominal (0, 3));
    const juce::uint8 aData[] = { 1, 2, 3, 4 };
    EXPECT_FALSE (io.FirmwareWrite (aData, 4, 0));
    EXPECT_FALSE (io.SetFeature (aData, 4));
}

TEST (PellixIOBits, SetAndGetOneBit)
{
    juce::uint8 nByte = 0x00;
    // Setting bit 7 must leave bit 0 alone: 0x01 and 0x80 give 0x81. Clearing bit 0 then leaves
    // 0x80.
    CPellixIO::SetBit (nByte, 0, true);
    CPellixIO::SetBit (nByte, 7, true);
    EXPECT_EQ (nByte, 0x81);
    CPellixIO::SetBit (nByte, 0, false);
    EXPECT_EQ (nByte, 0x80);
    EXPECT_TRUE (CPellixIO::GetBit (0x80, 7));
    EXPECT_FALSE (CPellixIO::GetBit (0x80, 6));
    EXPECT_TRUE (CPellixIO::GetBit (0x02, 1));
}

TEST (PellixIOBits, BitNumberOutsideTheByteChangesAndReadsNothing)
{
    // The processor takes a shift count modulo 32: bit 32 or -32 would be bit 0.
    for (int nBit : { -32, -1, 8, 31, 32, 33 })
    {
        // Setting starts from 0x00 and clearing from 0xFF, because a stray change would not show
        // the other way round.
        juce::uint8 nByte = 0x00;
        CPellixIO::SetBit (nByte, nBit, true);
        EXPECT_EQ (nByte, 0x00) << nBit;
        nByte = 0xFF;
        CPellixIO::SetBit (nByte, nBit, false);
        EXPECT_EQ (nByte, 0xFF) << nBit;
        EXPECT_FALSE (CPellixIO::GetBit (0xFF, nBit)) << nBit;
    }
}

TEST (PellixIOTransport, AllocReportIsZeroFilledAndRefusesEmptySizes)
{
    EXPECT_EQ (CPellixIO::AllocReport (0), nullptr);
    EXPECT_EQ (CPellixIO::AllocReport (-3), nullptr);
    // Seven bytes is the size of a memory report: id, two address bytes, four data bytes.
    auto pBuffer = CPellixIO::AllocReport (7);
    ASSERT_NE (pBuffer, nullptr);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (pBuffer[i], 0);
}
