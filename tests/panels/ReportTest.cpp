// SPDX-License-Identifier: GPL-3.0-or-later
// Gain reports from the main panel, read off a real FIFO by a plain POSIX peer.
#include "ReportFixture.h"

using namespace reporttest;

// The link comes up after the panel has scanned its boxes, and the peer then gets the whole set:
// boxes in the order they were added, channel 0 before channel 1.
TEST_F (ReportTest, LinkComingUpSendsEveryGainBoxByBox)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 0, 50);
    Start();
    PeerUp();
    const std::vector<std::string> expected { Report (a, 0), Report (a, 1), Report (b, 0), Report (b, 1) };
    EXPECT_EQ (Received(), expected);
    // Report builds its text from the same gain table as the device, so these two lines pin the
    // format itself: version, quoted name, channel, gain and a fixed last field, with six
    // decimals. Step 0 of Box B must read 0.000000.
    EXPECT_EQ (expected[0], "1;\"Box A\";0;" + juce::String::formatted ("%f", (double) m_Boxes.Device (a)->GetActualGains()[10]).toStdString() + ";1679.000000");
    EXPECT_EQ (expected[2], "1;\"Box B\";0;0.000000;1679.000000");
}

TEST_F (ReportTest, UnpluggedBoxLeavesTheOthersGainsReported)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    PeerUp();
    // Two boxes with two channels make four texts. Reading them here empties the FIFO, so the next
    // read holds only what the removal causes.
    EXPECT_EQ (Received().size(), 4u);

    m_Boxes.m_Bus.RemoveBox (a);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 1; }, WAITMS));
    // Losing a box sends the remaining set again, though no gain of Box B changed.
    EXPECT_EQ (Received(), (std::vector<std::string> { Report (b, 0), Report (b, 1) }));

    // An unchanged set sends nothing on the periodic scan.
    testutil::Pump (1200);
    EXPECT_EQ (m_Peer.Pending(), 0);
}

TEST_F (ReportTest, NamesDifferingInCaseStopEveryReport)
{
    m_Boxes.Add ("Box A", "A1", 10, 20);
    m_Boxes.Add ("BOX a", "B1", 5, 6);
    auto& main = Start();
    EXPECT_FALSE (main.GetUniqueNames());
    EXPECT_TRUE (main.isTimerRunning (CAppComponent::TIMERUNIQUENAMES));
    // Stopped before PeerUp runs the message loop, so that its callback cannot fire in the middle
    // of this test.
    main.stopTimer (CAppComponent::TIMERUNIQUENAMES);
    PeerUp();

    // Neither the link coming up nor a gain change reports anything.
    auto* pPanel = main.GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    testutil::Pump (600);
    EXPECT_EQ (Received (300), std::vector<std::string>());
}

TEST_F (ReportTest, GainChangeReportsOnceAndIsLostWhileTheLinkIsDown)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    auto* pPanel = main.GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);

    // Link down: the change reaches the box, the report is lost.
    pPanel->GetChannelCtrl (1)->GetSlider()->setValue (30, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return a->m_State.anGain[1] == 30; }, WAITMS));

    // Link up: the full set carries the current gains, and nothing older.
    PeerUp();
    // Report reads the step from the simulated box when called, so channel 1 is expected at step
    // 30, not at the 20 it was added with.
    EXPECT_EQ (Received(), (std::vector<std::string> { Report (a, 0), Report (a, 1) }));

    // The message loop does not run between these two changes, and one report is expected for
    // both, with the gain of step 12.
    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (11, juce::sendNotificationSync);
    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return a->m_State.anGain[0] == 12; }, WAITMS));
    EXPECT_EQ (Received(), std::vector<std::string> { Report (a, 0) });
}

TEST_F (ReportTest, RefusedStepSendsNoReport)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    PeerUp();
    // Takes the texts sent for the link coming up, which would otherwise be read as reports of the
    // refused step.
    Received();
    a->m_State.aRefusedReports.insert (2);
    auto* pCtrl = main.GetDevicePanel (0)->GetChannelCtrl (0);
    pCtrl->GetSlider()->setValue (25, juce::sendNotificationSync);
    testutil::Pump (600);
    EXPECT_EQ (Received (300), std::vector<std::string>());
    // The slider goes back to step 10, which the box still holds.
    EXPECT_EQ (pCtrl->GetSlider()->getValue(), 10.0);
}

// The name's own quote would close the name field early: the text would begin 1;"X";0;50;1 and the
// real channel and gain would come too late.
TEST_F (ReportTest, ABoxWhoseNameWouldForgeAReportIsLeftOutAndTheOthersGoOn)
{
    // Read by the peer as box X, channel 0, 50 dB, were it sent.
    auto forged = m_Boxes.Add ("X\";0;50;1", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    // Unique names rule out the other reason for silence, so only the name's content can keep this
    // box out.
    ASSERT_TRUE (main.GetUniqueNames());
    PeerUp();
    EXPECT_EQ (Received(), (std::vector<std::string> { Report (b, 0), Report (b, 1) }));

    auto* pForged = main.GetDevicePanel (0);
    auto* pOther = main.GetDevicePanel (1);
    ASSERT_NE (pForged, nullptr);
    ASSERT_NE (pOther, nullptr);
    ASSERT_EQ (pForged->GetName(), "X\";0;50;1");
    pForged->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    // The box is still controlled as usual; only its report is left out. Waiting here puts its
    // change before Box B's, so a report of it would show in the last read.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return forged->m_State.anGain[0] == 12; }, WAITMS));
    pOther->GetChannelCtrl (1)->GetSlider()->setValue (7, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return b->m_State.anGain[1] == 7; }, WAITMS));
    EXPECT_EQ (Received(), std::vector<std::string> { Report (b, 1) });
}
