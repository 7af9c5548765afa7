// SPDX-License-Identifier: GPL-3.0-or-later
// Gain table, conversions, gain and phantom operations.
#include "DeviceFixture.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

using GainTest = CDeviceTest;

namespace
{
// The calibrated gain of steps 0 to 50 in dB, as decimals; each entry is the float nearest to its decimal.
char const* const gaDecibels[] = {
    "0.000000", "1.102032", "2.041423", "2.923925", "3.925893", "5.030530", "5.896590", "6.932415",
    "7.911115", "8.920790", "9.926350", "10.956978", "11.968708", "13.028312", "13.908714", "14.938504",
    "15.965879", "17.032486", "17.976288", "18.981234", "19.982059", "20.985430", "22.003242", "22.978403",
    "23.984707", "24.998745", "25.890511", "26.999531", "27.914062", "29.038637", "29.953869", "30.972944",
    "32.092957", "33.066505", "33.958485", "34.887596", "35.968143", "37.057617", "37.994514", "38.991138",
    "40.051014", "41.076256", "42.058800", "42.994408", "44.007877", "45.088840", "46.003731", "47.047432",
    "48.042042", "49.028915", "50.030315"
};

std::uint32_t Bits (float f)
{
    std::uint32_t n = 0;
    std::memcpy (&n, &f, sizeof (n));
    return n;
}
}

TEST_F (GainTest, TableHoldsTheCalibratedGainOfSteps0To50RisingStrictly)
{
    auto pIO = MakeDevice();
    const auto aNominal = pIO->GetNominalGains();
    const auto aActual = pIO->GetActualGains();
    // Ties the list of decimals to the 51 steps the loop below runs over; an entry added or
    // dropped stops the build instead of letting the loop read past the end.
    static_assert (std::size (gaDecibels) == 51);
    // ASSERT rather than EXPECT: with a wrong size the test ends here, before the loop indexes
    // entries that are not there.
    ASSERT_EQ (aNominal.size(), 51);
    ASSERT_EQ (aActual.size(), 51);
    for (int i = 0; i < 51; ++i)
    {
        EXPECT_EQ (aNominal[i], i);
        // strtof rounds the decimal straight to float. Parsing to double and narrowing would round
        // twice and could end one bit away.
        EXPECT_EQ (Bits (aActual[i]), Bits (std::strtof (gaDecibels[i], nullptr))) << "step " << i << ": " << gaDecibels[i];
        if (i > 0)
        {
            // Strict rise means no two steps share a dB value, which the way back from dB to step
            // depends on: each value can lead to one step only.
            EXPECT_LT (aActual[i - 1], aActual[i]) << i;
        }
        // Every step converts to its dB value and back.
        EXPECT_EQ (pIO->GainActual2Nominal (pIO->GainNominal2Actual (i)), i);
    }

    // Copies: changing them leaves the device alone.
    auto aCopy = pIO->GetActualGains();
    aCopy.set (3, 99.0f);
    EXPECT_EQ (pIO->GetActualGains()[3], std::strtof ("2.923925", nullptr));
}

TEST_F (GainTest, ConversionsAreExactSinglePrecisionLookups)
{
    auto pIO = MakeDevice();
    struct TOACTUAL { int nStep; char const* pszDecibel; };
    // The last two rows are the first step past either end of the table. Both convert to 0.0, the
    // same value as step 0, so the result alone does not tell a bad step from a real 0 dB.
    const TOACTUAL aToActual[] = { { 0, "0.0" }, { 1, "1.102032" }, { 17, "17.032486" }, { 28, "27.914062" },
                                   { 37, "37.057617" }, { 42, "42.058800" }, { 50, "50.030315" },
                                   { 51, "0.0" }, { -1, "0.0" } };
    for (auto const& c : aToActual)
        EXPECT_EQ (pIO->GainNominal2Actual (c.nStep), std::strtof (c.pszDecibel, nullptr)) << c.nStep;

    struct TONOMINAL { float fDecibel; int nStep; };
    // The match is exact, not nearest: 27.9 lies close to step 28 (27.914062) and still gives 0.
    // NaN compares unequal to everything, so it gives 0 as well. A returned 0 therefore means
    // either step 0 or no match.
    const TONOMINAL aToNominal[] = { { std::strtof ("27.914062", nullptr), 28 }, { 27.9f, 0 }, { 0.0f, 0 },
                                     { std::strtof ("50.030315", nullptr), 50 }, { std::nanf (""), 0 } };
    for (auto const& c : aToNominal)
        EXPECT_EQ (pIO->GainActual2Nominal (c.fDecibel), c.nStep) << c.fDecibel;

    EXPECT_EQ (pIO->GetInputGain (51), 0.0f);
    EXPECT_EQ (pIO->GetInputGain (-1), 0.0f);
}

TEST_F (GainTest, RangesSensitivityAndReportKinds)
{
    auto pIO = MakeDevice();
    // Channels 2 and -1 have no gain record, yet the range queries succeed for them with the same
    // limits: the range belongs to the model's table, not to a channel.
    for (int nCh : { 0, 1, 2, -1 })
    {
        int nMin = -1, nMax = -1;
        float fMin = -1.0f, fMax = -1.0f;
        EXPECT_TRUE (pIO->GetInputGainRangeNominal (nCh, nMin, nMax));
        EXPECT_TRUE (pIO->GetInputGainRangeActual (nCh, fMin, fMax));
        EXPECT_EQ (nMin, 0);
        EXPECT_EQ (nMax, 50);
        EXPECT_EQ (fMin, 0.0f);
        EXPECT_EQ (fMax, std::strtof ("50.030315", nullptr));
    }
    float fSensitivity = 0.0f;
    EXPECT_TRUE (pIO->GetInputSensitivity (fSensitivity));
    EXPECT_EQ (fSensitivity, 1679.0f);
    // The result is the report number that carries the channel's gain, as seen in the traffic "get
    // 02" and "get 03" of other tests. 0 stands for a channel that has none.
    EXPECT_EQ (pIO->GetInputGainReport (0), 2);
    EXPECT_EQ (pIO->GetInputGainReport (1), 3);
    EXPECT_EQ (pIO->GetInputGainReport (2), 0);
}

TEST_F (GainTest, UnknownModelHasNoChannelsNoTablesNoSensitivity)
{
    // The second argument selects the model; 2 is one the device has no data for.
    auto pIO = MakeDevice (SIMBOXSTATE(), 2);
    int nChs = -1, nMin = -1, nMax = -1;
    float fSensitivity = -1.0f;
    EXPECT_TRUE (pIO->GetNumChsInput (nChs));
    EXPECT_EQ (nChs, 0);
    EXPECT_FALSE (pIO->GetInputGainRangeNominal (0, nMin, nMax));
    // nMax went in as -1, so the failed call still has to write its output.
    EXPECT_EQ (nMax, 0);
    // Unlike the range query, this one succeeds without model data and delivers 0.
    EXPECT_TRUE (pIO->GetInputSensitivity (fSensitivity));
    EXPECT_EQ (fSensitivity, 0.0f);
    EXPECT_FALSE (pIO->InitGains());
}

TEST_F (GainTest, ReadsDeliverWhatTheBoxReports)
{
    // The two channels get different gains and phantom states, so a mix-up of channels shows in
    // the values.
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) {
        s.anGain[0] = 50;
        s.anGain[1] = 28;
        s.abPhantom[1] = true;
    }));
    int nGain = 0;
    float fGain = -1.0f;
    // Both start as the opposite of what is expected, so a read that leaves its output untouched
    // fails the test.
    bool bOn0 = true, bOn1 = false;
    EXPECT_TRUE (pIO->GetInputGainNominal (0, nGain));
    EXPECT_EQ (nGain, 50);
    EXPECT_TRUE (pIO->GetInputGainActual (0, fGain));
    EXPECT_EQ (fGain, std::strtof ("50.030315", nullptr));
    EXPECT_TRUE (pIO->GetInputGainActual (1, fGain));
    EXPECT_EQ (fGain, std::strtof ("27.914062", nullptr));
    EXPECT_TRUE (pIO->GetPhantom (0, bOn0));
    EXPECT_TRUE (pIO->GetPhantom (1, bOn1));
    EXPECT_FALSE (bOn0);
    EXPECT_TRUE (bOn1);
    // Each of the five reads makes its own transfer; none is answered from memory. 0x32 is step 50
    // and 0x1C step 28. Report 1 holds the phantom state of both channels, one bit each: 02 is
    // channel 1 on, channel 0 off.
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 02 32", "get 02 32", "get 03 1C", "get 01 02", "get 01 02" }));
}

TEST_F (GainTest, PhantomOfBothChannelsComesFromOneRead)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.abPhantom[1] = true; }));
    juce::Array<bool> aOn;
    ASSERT_TRUE (pIO->GetPhantomAll (aOn));
    EXPECT_EQ (aOn, (juce::Array<bool> { false, true }));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 01 02" }));

    // Refused: false, and the values of the last read, not a guess.
    m_pBox->m_State.abPhantom[0] = true;
    // Refuses report 1, the phantom report, after the box has changed. The expected { false, true
    // } can then only come from the earlier read.
    m_pBox->m_State.aRefusedReports = { 1 };
    EXPECT_FALSE (pIO->GetPhantomAll (aOn));
    EXPECT_EQ (aOn, (juce::Array<bool> { false, true }));

    m_pBox->m_State.aRefusedReports.clear();
    ASSERT_TRUE (pIO->GetPhantomAll (aOn));
    // Channel 0 was switched on while the report was refused; the first read that gets through
    // picks it up.
    EXPECT_EQ (aOn, (juce::Array<bool> { true, true }));

    // A device without channels has nothing to read.
    auto pUnknown = MakeDevice (SIMBOXSTATE(), 2);
    EXPECT_FALSE (pUnknown->GetPhantomAll (aOn));
    // aOn still holds two values from the read above, so the failing call has to empty it.
    EXPECT_TRUE (aOn.isEmpty());
}

TEST_F (GainTest, StepOutsideTheTableIsAFailedRead)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.anGain[1] = 28; }));
    int nGain = 0;
    // This good read sets the step that the failed reads below have to fall back on.
    ASSERT_TRUE (pIO->GetInputGainNominal (1, nGain));
    // 51 is the first value past the table. 0xC8 and 0xFF have the top bit set and would turn
    // negative if the byte were taken as signed, slipping past a check of the upper limit alone.
    for (int nByte : { 51, 60, 0xC8, 0xFF })
    {
        SCOPED_TRACE (nByte);
        m_pBox->m_State.anGain[1] = std::uint8_t (nByte);
        nGain = -1;
        float fGain = -1.0f;
        EXPECT_FALSE (pIO->GetInputGainNominal (1, nGain));
        EXPECT_EQ (nGain, 28) << "the last step the box reported, not the byte it sent";
        // Never 0 dB with success: the peer would be told a gain the box does not have.
        EXPECT_FALSE (pIO->GetInputGainActual (1, fGain));
    }
    // The next good reply is believed again.
    m_pBox->m_State.anGain[1] = 3;
    EXPECT_TRUE (pIO->GetInputGainNominal (1, nGain));
    EXPECT_EQ (nGain, 3);
}

TEST_F (GainTest, ChannelWithoutRecordFailsAndSendsNothing)
{
    auto pIO = MakeDevice();
    int nGain = -1;
    float fGain = -1.0f;
    bool bOn = true;
    EXPECT_FALSE (pIO->GetInputGainNominal (2, nGain));
    // With no record there is no last step to fall back on, so the output becomes 0 and not the -1
    // it went in with.
    EXPECT_EQ (nGain, 0);
    EXPECT_FALSE (pIO->GetInputGainActual (-1, fGain));
    EXPECT_EQ (fGain, 0.0f);
    EXPECT_FALSE (pIO->GetPhantom (2, bOn));
    EXPECT_FALSE (bOn);

    // From here the journal covers only the three writes, so the empty traffic below speaks for
    // them.
    m_pBox->ClearJournal();
    EXPECT_FALSE (pIO->SetInputGainNominal (2, 5));
    // 0.0 dB is a valid table value, so it is the channel that makes this call fail, not the gain.
    EXPECT_FALSE (pIO->SetInputGainActual (2, 0.0f));
    EXPECT_FALSE (pIO->SetPhantom (2, true));
    EXPECT_TRUE (Traffic().empty());
}

TEST_F (GainTest, SetInputGainActualTakesOnlyTableValues)
{
    auto pIO = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.anGain[0] = 10; }));
    int nGain = 0;
    ASSERT_TRUE (pIO->GetInputGainNominal (0, nGain));
    m_pBox->ClearJournal();

    // 12.0 dB is no step: the live input must not drop to 0 dB.
    EXPECT_FALSE (pIO->SetInputGainActual (0, 12.0f));
    EXPECT_FALSE (pIO->SetInputGainActual (0, std::nanf ("")));
    EXPECT_TRUE (Traffic().empty());
    EXPECT_EQ (m_pBox->m_State.anGain[0], 10);

    EXPECT_TRUE (pIO->SetInputGainActual (0, std::strtof ("27.914062", nullptr)));
    // The counterpart of the refusals above: a genuine 0.0 dB is step 0 and has to be sent.
    EXPECT_TRUE (pIO->SetInputGainActual (1, 0.0f));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "set 02 1C", "set 03 00" }));
}

TEST_F (GainTest, FailedGainWriteReportsFailureAndKeepsThePreviousStep)
{
    auto pIO = MakeDevice();
    // These successful writes establish steps 10 and 20, one through each setter, as the values to
    // be kept when the later writes fail.
    ASSERT_TRUE (pIO->SetInputGainNominal (0, 10));
    ASSERT_TRUE (pIO->SetInputGainActual (1, pIO->GainNominal2Actual (20)));

    m_pBox->Unplug();
    EXPECT_FALSE (pIO->SetInputGainNominal (0, 30));
    EXPECT_FALSE (pIO->SetInputGainActual (1, pIO->GainNominal2Actual (40)));

    // The reads fail too, and deliver the steps the box really took.
    int nGain = -1;
    float fGain = -1.0f;
    EXPECT_FALSE (pIO->GetInputGainNominal (0, nGain));
    // The step remembered must change only after a write succeeds; if it were stored first, this
    // would deliver 30.
    EXPECT_EQ (nGain, 10);
    EXPECT_FALSE (pIO->GetInputGainActual (1, fGain));
    EXPECT_EQ (fGain, pIO->GainNominal2Actual (20));
}

TEST_F (GainTest, PhantomWriteThatFailsKeepsThePreviousState)
{
    auto pIO = MakeDevice();
    ASSERT_TRUE (pIO->SetPhantom (0, true));

    // Makes the transfer of the following write fail while the box stays connected, so later
    // writes can succeed.
    RefuseTransferFromNow (1);
    EXPECT_FALSE (pIO->SetPhantom (1, true));
    EXPECT_FALSE (m_pBox->m_State.abPhantom[1]);

    // The next write re-sends channel 1 as the box has it: off.
    m_pBox->ClearJournal();
    ASSERT_TRUE (pIO->SetPhantom (0, true));
    // One byte sets both channels, so writing one always re-sends the other. Had the refused "on"
    // for channel 1 been remembered, this would read 03 and switch phantom on at an input nobody
    // asked for.
    EXPECT_EQ (Traffic(), std::vector<std::string> { "set 01 01" });

    m_pBox->Unplug();
    bool bOn = true;
    EXPECT_FALSE (pIO->SetPhantom (0, false));
    EXPECT_FALSE (pIO->GetPhantom (0, bOn));
    EXPECT_TRUE (bOn);
}

TEST_F (GainTest, MisbehavingBoxIsNeverBelieved)
{
    struct CASE
    {
        char const* pszWhat;
        std::function<void (SIMBOXSTATE&)> change;
        bool bAnswers; // every read must succeed: the box is slow, not wrong
    };
    const CASE aCases[] = {
        { "short replies", [] (SIMBOXSTATE& s) { s.nReplyLength = 1; }, false },
        { "garbage bytes", [] (SIMBOXSTATE& s) { s.bGarbage = true; }, false },
        { "gain out of range", [] (SIMBOXSTATE& s) { s.anGain[0] = 0xFF; }, false },
        { "refused transfers", [] (SIMBOXSTATE& s) { s.aRefusedReports = { 1, 2, 3 }; }, false },
        { "late replies", [] (SIMBOXSTATE& s) { s.nReplyDelayMs = 30; }, true },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pszWhat);
        auto pIO = MakeDevice (BoxWith ([&c] (SIMBOXSTATE& s) {
            s.anGain[0] = 17;
            s.abPhantom[0] = true;
            // Runs after the defaults above, so a case can override them, as "gain out of range"
            // does with the 17.
            c.change (s);
        }));
        // A reference, not a copy: the checks after the writes below need the state the box has by
        // then.
        SIMBOXSTATE const& box = m_pBox->m_State;
        // Every value delivered with success is what the box holds.
        for (int nPass = 0; nPass < 3; ++nPass)
        {
            int nGain = -1;
            float fGain = -1.0f;
            bool bOn = false;
            // A braced list is evaluated left to right, so the three reads run in this order, and
            // all of them before the first check.
            const bool aRead[] = { pIO->GetInputGainNominal (0, nGain), pIO->GetInputGainActual (0, fGain), pIO->GetPhantom (0, bOn) };
            // A failed read is acceptable from a box that misbehaves, a wrong value reported as
            // success is not. For the slow box the read must also succeed.
            if (aRead[0] || c.bAnswers)
            {
                EXPECT_TRUE (aRead[0]);
                EXPECT_EQ (nGain, box.anGain[0]);
            }
            if (aRead[1] || c.bAnswers)
            {
                EXPECT_TRUE (aRead[1]);
                EXPECT_EQ (fGain, pIO->GainNominal2Actual (box.anGain[0]));
            }
            if (aRead[2] || c.bAnswers)
            {
                EXPECT_TRUE (aRead[2]);
                EXPECT_EQ (bOn, box.abPhantom[0]);
            }
        }
        const bool bGainSet = pIO->SetInputGainNominal (0, 9);
        // Either outcome is allowed as long as the result agrees with the box. No case starts at
        // step 9, so finding 9 there proves that the write arrived.
        EXPECT_EQ (bGainSet, box.anGain[0] == 9);
        const bool bPhantomSet = pIO->SetPhantom (1, true);
        // Works the same way: channel 1 starts off, so on can only come from this write.
        EXPECT_EQ (bPhantomSet, box.abPhantom[1]);
    }
}
