// SPDX-License-Identifier: GPL-3.0-or-later
// Gain reports from the main panel, read off a real FIFO by a plain POSIX peer.
#include "AppComponent.h"
#include "../ipc/PosixPeer.h"
#include "SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

using namespace pipetest;

namespace
{
constexpr int WAITMS = 3000;

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override { RemovePipeFiles(); }
    void TearDown() override
    {
        m_pMain.reset();
        RemovePipeFiles();
    }

    // The main panel as the window makes it: first visibility runs the explicit scan.
    CAppComponent& Start()
    {
        m_pMain = std::make_unique<CAppComponent>();
        m_pMain->setVisible (true);
        m_pMain->visibilityChanged();
        return *m_pMain;
    }

    void PeerUp()
    {
        ASSERT_TRUE (m_Peer.CreateFiles());
        ASSERT_TRUE (m_Peer.OpenEnds());
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_pMain->GetIPC().IsConnected(); }, WAITMS));
    }

    // Reads texts until none arrives for a while.
    std::vector<std::string> Received (int nQuietMs = 900)
    {
        std::vector<std::string> texts;
        for (;;)
        {
            std::optional<CMessage> m;
            // The sending thread writes while the message loop runs.
            testutil::PumpUntil ([&] { return m_Peer.Pending() > 0; }, nQuietMs);
            if (m_Peer.Pending() <= 0 || ! (m = m_Peer.ReadMessage (WAITMS)))
                return texts;
            texts.push_back (m->strPayload);
        }
    }

    std::string Report (SIMBOXREF const& pBox, int nChannel)
    {
        const int nStep = pBox->m_State.anGain[nChannel];
        auto pDevice = m_Boxes.Device (pBox);
        const float fGain = pDevice->GetActualGains()[nStep];
        return juce::String::formatted ("1;\"%s\";%d;%f;%f", pBox->m_State.strProduct->c_str(), nChannel,
                                        (double) fGain, 1679.0)
            .toStdString();
    }

    CSimBoxes m_Boxes;
    CPosixPeer m_Peer;
    std::unique_ptr<CAppComponent> m_pMain;
};
}

TEST_F (ReportTest, LinkComingUpSendsEveryGainBoxByBox)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 0, 50);
    Start();
    PeerUp();
    const std::vector<std::string> expected { Report (a, 0), Report (a, 1), Report (b, 0), Report (b, 1) };
    EXPECT_EQ (Received(), expected);
    EXPECT_EQ (expected[0], "1;\"Box A\";0;" + juce::String::formatted ("%f", (double) m_Boxes.Device (a)->GetActualGains()[10]).toStdString() + ";1679.000000");
    EXPECT_EQ (expected[2], "1;\"Box B\";0;0.000000;1679.000000");
}

TEST_F (ReportTest, UnpluggedBoxLeavesTheOthersGainsReported)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    PeerUp();
    EXPECT_EQ (Received().size(), 4u);

    m_Boxes.m_Bus.RemoveBox (a);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 1; }, WAITMS));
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
    main.stopTimer (CAppComponent::TIMERUNIQUENAMES);
    PeerUp();

    // Neither the link coming up nor a gain change reports anything.
    auto* pPanel = main.GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    testutil::Pump (600);
    EXPECT_EQ (Received (300), std::vector<std::string>());
}

TEST_F (ReportTest, UniqueNameWarningAsksAndYesChecksAgain)
{
    auto a = m_Boxes.Add ("Twin", "A1");
    m_Boxes.Add ("twin", "B1");
    testutil::CAlertAnswerer answerer ("Yes");
    auto& main = Start();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }, WAITMS));
    EXPECT_EQ (answerer.m_Seen.strTitle, "Pellix I-O");
    EXPECT_EQ (answerer.m_Seen.strMessage,
               "Device names must be unique to utilize gain reporting with Pellix. "
               "Would you like to rename the non-unique devices?");
    EXPECT_EQ (answerer.m_Seen.buttons, juce::StringArray ({ "Yes", "No" }));
    EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);
    testutil::Pump (1200);
    EXPECT_EQ (answerer.m_Seen.nCount, 1) << "no new warning until a scan checks the names";
    EXPECT_FALSE (main.GetUniqueNames());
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
    EXPECT_EQ (Received(), (std::vector<std::string> { Report (a, 0), Report (a, 1) }));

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
    Received();
    a->m_State.aRefusedReports.insert (2);
    auto* pCtrl = main.GetDevicePanel (0)->GetChannelCtrl (0);
    pCtrl->GetSlider()->setValue (25, juce::sendNotificationSync);
    testutil::Pump (600);
    EXPECT_EQ (Received (300), std::vector<std::string>());
    EXPECT_EQ (pCtrl->GetSlider()->getValue(), 10.0);
}
