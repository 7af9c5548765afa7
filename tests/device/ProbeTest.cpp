// SPDX-License-Identifier: GPL-3.0-or-later
// The answer probe of a box that answers late: one read on the device's own thread.
#include "DeviceFixture.h"
#include "TestUtil.h"
#include "device/worker/BoxWorker.h"
#include <atomic>

namespace
{
class ProbeTest : public CDeviceTest
{
};
}

TEST_F (ProbeTest, AskingALateBoxCostsTheCallerNothingAndChangesNothingItKnows)
{
    auto pDevice = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.abPhantom[0] = true; s.anGain[1] = 7; }));
    ASSERT_NE (pDevice, nullptr);
    int nStep = 0;
    bool bOn = false;
    ASSERT_TRUE (pDevice->GetInputGainNominal (1, nStep));
    ASSERT_TRUE (pDevice->GetPhantom (0, bOn));
    m_pBox->ClearJournal();
    // Later than a scan lasts, so that the caller's return proves it did not wait.
    m_pBox->m_State.nReplyDelayMs = 1000;
    m_pBox->m_State.anGain[1] = 9;
    m_pBox->m_State.abPhantom[0] = false;

    IIODevice::ANSWERPROBE answer;
    ASSERT_TRUE (pDevice->StartAnswerProbe());
    EXPECT_TRUE (m_pBox->Journal().empty()) << "the caller came back before the box answered";
    EXPECT_FALSE (pDevice->TakeAnswerProbe (answer)) << "no answer yet";
    EXPECT_TRUE (pDevice->StartAnswerProbe()) << "one probe at a time: asking again starts none";

    ASSERT_TRUE (testutil::PumpUntil ([&] { return pDevice->TakeAnswerProbe (answer); }));
    EXPECT_GE (answer.nSlowestMs, 1000u);
    EXPECT_FALSE (pDevice->TakeAnswerProbe (answer)) << "told once";
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 01 00", "get 02 00", "get 03 09" })) << "the read-back's three reads";
    EXPECT_EQ (answer.aPhantom, (juce::Array<int> { 0, 0 }));
    EXPECT_EQ (answer.aSteps, (juce::Array<int> { 0, 9 })) << "what the box holds now";

    // What the getters deliver when the box will not tell is what it was before the probe.
    m_pBox->m_State.aRefusedReports = { 1, 2, 3 };
    m_pBox->m_State.nReplyDelayMs = 0;
    EXPECT_FALSE (pDevice->GetPhantom (0, bOn));
    EXPECT_TRUE (bOn);
    EXPECT_FALSE (pDevice->GetInputGainNominal (1, nStep));
    EXPECT_EQ (nStep, 7);
    m_pBox->m_State.aRefusedReports.clear();
    ASSERT_TRUE (pDevice->StartAnswerProbe());
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pDevice->TakeAnswerProbe (answer); }));
    EXPECT_LT (answer.nSlowestMs, 1000u) << "a quick box is told from a late one";

    // What the box will not tell, or tells out of the table, is no answer.
    m_pBox->m_State.aRefusedReports = { 1 };
    m_pBox->m_State.anGain[0] = 51;
    ASSERT_TRUE (pDevice->StartAnswerProbe());
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pDevice->TakeAnswerProbe (answer); }));
    EXPECT_EQ (answer.aPhantom, (juce::Array<int> { -1, -1 }));
    EXPECT_EQ (answer.aSteps, (juce::Array<int> { -1, 9 }));
}

// Deleting a device whose probe waits for the box does not wait for it: the reads end
// on the device's worker, which holds what they need, and nobody is told of them.
TEST_F (ProbeTest, ADeviceGoneWhileItsProbeWaitsForTheBoxLeavesTheWaitToTheWorker)
{
    auto pDevice = MakeDevice();
    ASSERT_NE (pDevice, nullptr);
    std::atomic<int> nTold { 0 };
    pDevice->SetOutcomeListener ([&] { ++nTold; });
    // Later than the deletion could take unless it waited.
    m_pBox->m_State.nReplyDelayMs = 1000;
    ASSERT_TRUE (pDevice->StartAnswerProbe());
    ASSERT_TRUE (testutil::WaitUntil ([&] { return CBoxWorker::JobsUnderWay() > 0; }));
    pDevice.reset();
    EXPECT_TRUE (Traffic().empty()) << "the deletion waited for the box";
    // The reads land all the same, and the worker ends.
    ASSERT_TRUE (testutil::WaitUntil ([&] { return CBoxWorker::Running() == 0; }));
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 01 00", "get 02 00", "get 03 00" }));
    EXPECT_EQ (nTold.load(), 0) << "told after the device was gone";
}

// A write asked while a read is under way goes to the box after the read, in the order
// asked: the read's answer is numbered before the write, what the box holds after both is
// the write's, and the caller is told the write's outcome once.
TEST_F (ProbeTest, AWriteAskedDuringAReadLandsAfterItAndIsToldInOrder)
{
    auto pDevice = MakeDevice (BoxWith ([] (SIMBOXSTATE& s) { s.anGain[0] = 10; s.nReplyDelayMs = 100; }));
    ASSERT_NE (pDevice, nullptr);
    std::atomic<int> nTold { 0 };
    pDevice->SetOutcomeListener ([&] { ++nTold; });
    ASSERT_TRUE (pDevice->StartAnswerProbe());
    juce::uint32 nWrite = 0;
    ASSERT_TRUE (pDevice->AskInputGainNominal (0, 30, nWrite));
    EXPECT_TRUE (Traffic().empty()) << "the caller came back before the box answered";

    IIODevice::OUTCOME outcome;
    ASSERT_TRUE (testutil::WaitUntil ([&] { return pDevice->TakeOutcome (outcome); }));
    EXPECT_EQ (outcome.eKind, IIODevice::OUTCOME::KIND_GAIN);
    EXPECT_EQ (outcome.nAsk, nWrite);
    EXPECT_EQ (outcome.nChannel, 0);
    EXPECT_TRUE (outcome.bTaken);
    EXPECT_FALSE (pDevice->TakeOutcome (outcome)) << "told once";
    EXPECT_EQ (Traffic(), (std::vector<std::string> { "get 01 00", "get 02 0A", "get 03 00", "set 02 1E" }));

    IIODevice::ANSWERPROBE answer;
    ASSERT_TRUE (pDevice->TakeAnswerProbe (answer));
    EXPECT_LT (answer.nAsk, nWrite);
    EXPECT_EQ (answer.aSteps[0], 10) << "what the box held when it was read";
    int nStep = -1, nPhantom = -1;
    ASSERT_TRUE (pDevice->GetTold (0, nStep, nPhantom));
    EXPECT_EQ (nStep, 30) << "what it holds after the write";
    EXPECT_EQ (nPhantom, 0);
    EXPECT_GE (nTold.load(), 1);

    // A refused write leaves what the box told, and says so.
    m_pBox->m_State.aRefusedReports = { 3 };
    ASSERT_TRUE (pDevice->AskInputGainNominal (1, 44, nWrite));
    ASSERT_TRUE (testutil::WaitUntil ([&] { return pDevice->TakeOutcome (outcome); }));
    EXPECT_FALSE (outcome.bTaken);
    ASSERT_TRUE (pDevice->GetTold (1, nStep, nPhantom));
    EXPECT_EQ (nStep, 0);
    // A step outside the table is not asked at all.
    EXPECT_FALSE (pDevice->AskInputGainNominal (0, 51, nWrite));
}
