// SPDX-License-Identifier: GPL-3.0-or-later
// Gain reports from the main panel, read off a real FIFO by a plain POSIX peer.
#include "ReportFixture.h"
#include "device/worker/BoxWorker.h"

using namespace reporttest;

TEST_F (ReportTest, LinkComingUpSendsEveryGainBoxByBox)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 0, 50);
    Start();
    PeerUp();
    const std::vector<std::string> expected { Report (a, 0), Report (a, 1), Report (b, 0), Report (b, 1) };
    EXPECT_EQ (Received (expected.size()), expected);
    EXPECT_EQ (expected[0], "1;\"Box A\";0;" + juce::String::formatted ("%f", (double) m_Boxes.Device (a)->GetActualGains()[10]).toStdString() + ";1679.000000");
    EXPECT_EQ (expected[2], "1;\"Box B\";0;0.000000;1679.000000");
}

TEST_F (ReportTest, UnpluggedBoxLeavesTheOthersGainsReported)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    PeerUp();
    EXPECT_EQ (Received (4).size(), 4u);

    m_Boxes.m_Bus.RemoveBox (a);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 1; }, WAITMS));
    EXPECT_EQ (Received (2), (std::vector<std::string> { Report (b, 0), Report (b, 1) }));

    // An unchanged set sends nothing on the periodic scans.
    EXPECT_TRUE (testutil::PumpWhile ([this] { return m_Peer.Pending() == 0; }, 1200));
}

TEST_F (ReportTest, NamesDifferingInCaseStopEveryReport)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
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
    // The gain still reaches the box; only the report stays home.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return a->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 12; }); }, WAITMS));
    EXPECT_EQ (Received (0), std::vector<std::string>());
}

TEST_F (ReportTest, ExplicitScanOfAnUnchangedSetChecksTheNamesAgainAndSendsEveryGain)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("BOX a", "B1", 5, 6);
    auto& main = Start();
    ASSERT_FALSE (main.GetUniqueNames());
    main.stopTimer (CAppComponent::TIMERUNIQUENAMES);
    PeerUp();
    EXPECT_EQ (Received (0), std::vector<std::string>());

    // The clash is mended on the device, as the rename dialog does: the periodic scan
    // of the same set does not look at the names again, "Scan for Devices" does.
    IIODevice* pB = nullptr;
    for (int i = 0; i < main.GetNumDevices(); ++i)
    {
        juce::String strSerial;
        if (main.GetDevice (i)->GetSerial (strSerial) && strSerial == "B1")
            pB = main.GetDevice (i);
    }
    ASSERT_NE (pB, nullptr);
    ASSERT_TRUE (pB->SetName ("Box B"));
    main.ScanForDevices (false);
    EXPECT_FALSE (main.GetUniqueNames());
    EXPECT_EQ (Received (0), std::vector<std::string>());

    main.ScanForDevices (true);
    EXPECT_TRUE (main.GetUniqueNames());
    EXPECT_FALSE (main.isTimerRunning (CAppComponent::TIMERUNIQUENAMES));
    EXPECT_EQ (Received (4), (std::vector<std::string> { Report (a, 0), Report (a, 1), Report (b, 0, "Box B"), Report (b, 1, "Box B") }));

    // Again with nothing changed at all: the full set once more.
    main.ScanForDevices (true);
    EXPECT_EQ (Received (4).size(), 4u);
}

TEST_F (ReportTest, GainChangeReportsOnceAndIsLostWhileTheLinkIsDown)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    auto* pPanel = main.GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);

    // Link down: the change reaches the box, the report is lost.
    pPanel->GetChannelCtrl (1)->GetSlider()->setValue (30, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return a->With ([&] (SIMBOXSTATE& st) { return st.anGain[1] == 30; }); }, WAITMS));

    // Link up: the full set carries the current gains, and nothing older.
    PeerUp();
    EXPECT_EQ (Received (2), (std::vector<std::string> { Report (a, 0), Report (a, 1) }));

    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (11, juce::sendNotificationSync);
    pPanel->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return a->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 12; }); }, WAITMS));
    EXPECT_EQ (Received (1), std::vector<std::string> { Report (a, 0) });
}

TEST_F (ReportTest, RefusedStepSendsNoReport)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    PeerUp();
    EXPECT_EQ (Received (2).size(), 2u);
    a->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (2); });
    auto* pCtrl = main.GetDevicePanel (0)->GetChannelCtrl (0);
    pCtrl->GetSlider()->setValue (25, juce::sendNotificationSync);
    // The slider goes back to the step the box kept once the box has said no.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return pCtrl->GetSlider()->getValue() == 10.0; }, WAITMS));
    EXPECT_EQ (Received (0), std::vector<std::string>());
    EXPECT_EQ (a->m_State.anGain[0], 10);
}

// Another program (pellixctl, a second window) changes the boxes: the panels follow
// within a scan, and each gain change is reported once, as a slider move would be,
// but without moving linked controls.
TEST_F (ReportTest, ChangesMadeElsewhereShowAndAreReportedOnce)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B2", 30, 40);
    auto& main = Start();
    PeerUp();
    Received (4);
    CChannelCtrl::SetLinkedCtrls (true);

    a->With ([&] (SIMBOXSTATE& st) { st.anGain[0] = 21; });
    b->With ([&] (SIMBOXSTATE& st) { st.abPhantom[1] = true; });
    auto* pA1 = main.GetDevicePanel (0)->GetChannelCtrl (0);
    auto* pB2 = main.GetDevicePanel (1)->GetChannelCtrl (1);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return pA1->GetSlider()->getValue() == 21.0; }, WAITMS));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return pB2->GetPhantomToggle()->getToggleState(); }, WAITMS));
    EXPECT_EQ (Received (1), std::vector<std::string> { Report (a, 0) });

    // Nothing else moved, on screen or on the boxes.
    EXPECT_EQ (main.GetDevicePanel (0)->GetChannelCtrl (1)->GetSlider()->getValue(), 20.0);
    EXPECT_EQ (main.GetDevicePanel (1)->GetChannelCtrl (0)->GetSlider()->getValue(), 30.0);
    EXPECT_EQ (a->m_State.anGain[1], 20);
    EXPECT_EQ (b->m_State.anGain[0], 30);
    EXPECT_EQ (b->m_State.anGain[1], 40);
    CChannelCtrl::SetLinkedCtrls (false);
}

// A move of the user's that has not reached the box yet wins over what the box says meanwhile.
TEST_F (ReportTest, APendingMoveIsNotOverwrittenByTheBox)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    PeerUp();
    Received (2);
    auto* pCtrl = main.GetDevicePanel (0)->GetChannelCtrl (0);

    pCtrl->GetSlider()->setValue (30, juce::sendNotificationSync);   // reaches the box 200 ms later
    a->With ([&] (SIMBOXSTATE& st) { st.anGain[0] = 5; });                                        // someone else, meanwhile
    main.ScanForDevices (false);
    EXPECT_EQ (pCtrl->GetSlider()->getValue(), 30.0);

    EXPECT_TRUE (testutil::PumpUntil ([&] { return a->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 30; }); }, WAITMS));
    testutil::Pump (1200);
    EXPECT_EQ (a->m_State.anGain[0], 30);
    EXPECT_EQ (pCtrl->GetSlider()->getValue(), 30.0);
}

TEST_F (ReportTest, ABoxWhoseNameWouldForgeAReportIsLeftOutAndTheOthersGoOn)
{
    // Read by the peer as box X, channel 0, 50 dB, were it sent.
    auto forged = m_Boxes.Add ("X\";0;50;1", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    ASSERT_TRUE (main.GetUniqueNames());
    PeerUp();
    EXPECT_EQ (Received (2), (std::vector<std::string> { Report (b, 0), Report (b, 1) }));

    auto* pForged = main.GetDevicePanel (0);
    auto* pOther = main.GetDevicePanel (1);
    ASSERT_NE (pForged, nullptr);
    ASSERT_NE (pOther, nullptr);
    ASSERT_EQ (pForged->GetName(), "X\";0;50;1");
    pForged->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return forged->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 12; }); }, WAITMS));
    pOther->GetChannelCtrl (1)->GetSlider()->setValue (7, juce::sendNotificationSync);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return b->With ([&] (SIMBOXSTATE& st) { return st.anGain[1] == 7; }); }, WAITMS));
    EXPECT_EQ (Received (1), std::vector<std::string> { Report (b, 1) });
}

// Invisible characters would let two names that look alike (or a name reordered by a
// bidirectional override) reach the peer: such a box is shown with the character
// spelled out, and left out of the reports.
TEST_F (ReportTest, ABoxWhoseNameHoldsAnInvisibleCharacterIsShownSpelledOutAndNotReported)
{
    struct CASE { char const* pName; char const* pShown; };
    const CASE aCases[] = {
        { "Desk\xe2\x80\x8b", "Desk<U+200B>" },             // zero-width space
        { "\xe2\x80\xae" "kseD", "<U+202E>kseD" },          // right-to-left override
        { "A\xe2\x81\xa6" "B\xe2\x81\xa9", "A<U+2066>B<U+2069>" },   // isolate and its end
        { "Line\xe2\x80\xa8" "2", "Line<U+2028>2" },        // line separator
        { "\xef\xbb\xbf" "Box", "<U+FEFF>Box" },            // byte order mark
        { "Bell\x07", "Bell<U+0007>" },
    };
    m_Boxes.Add ("Box B", "B1", 5, 6);
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pShown);
        RemovePipeFiles();
        auto hidden = m_Boxes.Add (test.pName, "A1", 10, 20);
        auto& main = Start();
        ASSERT_TRUE (main.GetUniqueNames());
        pipetest::CPosixPeer peer;
        ASSERT_TRUE (peer.CreateFiles());
        ASSERT_TRUE (peer.OpenEnds());
        ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetIPC().IsConnected(); }, WAITMS));

        ASSERT_EQ (main.GetNumDevices(), 2);
        auto* pHidden = main.GetDevicePanel (main.GetDevicePanel (0)->GetName() == "Box B" ? 1 : 0);
        ASSERT_EQ (pHidden->GetName(), juce::String::fromUTF8 (test.pName));
        EXPECT_EQ (pHidden->GetNameLabel()->getText(), test.pShown);
        pHidden->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return hidden->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 12; }); }, WAITMS));

        std::vector<std::string> texts;
        while (testutil::PumpUntil ([&] { return peer.Pending() > 0; }, QUIETMS))
            if (auto m = peer.ReadMessage (WAITMS))
                texts.push_back (m->strPayload);
        ASSERT_EQ (texts.size(), 2u);
        for (auto const& strText : texts)
            EXPECT_EQ (strText.rfind ("1;\"Box B\";", 0), 0u) << strText;
        m_pMain.reset();
        m_Boxes.m_Bus.RemoveBox (hidden);
    }
}

// The name rule and the link's report check are kept apart by the layers: every
// character the rule refuses inside a name, the link refuses to report.
TEST (NameRuleTest, EveryCharacterTheRuleRefusesIsOneTheLinkWillNotReport)
{
    int nRefused = 0;
    for (juce::juce_wchar c = 1; c <= 0x10FFFF; ++c)
    {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const juce::String strName = "A" + juce::String::charToString (c) + "B";
        juce::String strWhy;
        const bool bRuleTakes = IIODevice::CheckName (strName, strWhy);
        nRefused += bRuleTakes ? 0 : 1;
        if (bRuleTakes != CPellixIOIPC::IsReportableName (strName))
            ADD_FAILURE() << IIODevice::CodePoint (c) << ": rule " << bRuleTakes << ", link " << ! bRuleTakes;
    }
    // C0, DEL, C1, the double quote and Unicode 15's Cf, Zl and Zp.
    EXPECT_EQ (nRefused, 31 + 1 + 32 + 1 + 170 + 2);
}

// A box that answers late is not asked on the message thread for the full set: its
// gains are what it last told, from the device's own thread.
TEST_F (ReportTest, FullSetCarriesWhatALateBoxLastToldWithoutAskingItAgain)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    b->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    auto& main = Start();
    CDeviceComponent* pLate = PanelNamed ("Box B");
    ASSERT_NE (pLate, nullptr);
    // The device's worker reads it; both gains are then known, and the box known to be late.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pLate->GetChannelCtrl (1)->IsGainKnown(); }, WAITMS));
    EXPECT_TRUE (pLate->IsAnsweringLate());

    PeerUp();
    b->ClearJournal();
    main.ScanForDevices (true);
    std::vector<std::string> aReceived = Received (8);
    const std::vector<std::string> expected { Report (a, 0), Report (a, 1), Report (b, 0), Report (b, 1) };
    // The link's own full set on connecting, then the explicit scan's.
    ASSERT_EQ (aReceived.size(), 8u);
    EXPECT_EQ (std::vector<std::string> (aReceived.end() - 4, aReceived.end()), expected);
    for (auto const& report : b->Journal())
        EXPECT_TRUE (report.bSet) << "the late box was read on the message thread: " << SimHex (report.aBytes);
}

// A second box under a name already on the bus, plugged while the window is open, is
// caught by the periodic scan that finds it: no report may go out under the shared
// name, neither the full set of the changed set nor a move of the first box's gain.
TEST_F (ReportTest, ATwinPluggedAfterStartStopsTheReportsAtTheScanThatFindsIt)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    ASSERT_TRUE (main.GetUniqueNames());
    PeerUp();
    ASSERT_EQ (Received (2), (std::vector<std::string> { Report (a, 0), Report (a, 1) }));

    m_Boxes.Add ("Box A", "A2", 5, 6);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 2; }, WAITMS));
    EXPECT_FALSE (main.GetUniqueNames());
    EXPECT_TRUE (main.isTimerRunning (CAppComponent::TIMERUNIQUENAMES));
    main.stopTimer (CAppComponent::TIMERUNIQUENAMES);

    CDeviceComponent* pFirst = nullptr;
    for (int i = 0; i < main.GetNumDevices(); ++i)
        if (juce::String strSerial; main.GetDevice (i)->GetSerial (strSerial) && strSerial == "A1")
            pFirst = main.GetDevicePanel (i);
    ASSERT_NE (pFirst, nullptr);
    pFirst->GetChannelCtrl (0)->GetSlider()->setValue (12, juce::sendNotificationSync);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return a->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 12; }); }, WAITMS));
    EXPECT_EQ (Received (0), std::vector<std::string>());
}

// A box plugged while the window is open reaches the measurement application once per
// input: by the full set after the plug, or by what its panel first hears, never by both.
TEST_F (ReportTest, ABoxPluggedAfterStartIsReportedOncePerInput)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto& main = Start();
    PeerUp();
    ASSERT_EQ (Received (2), (std::vector<std::string> { Report (a, 0), Report (a, 1) }));

    for (int nRound = 0; nRound < 3; ++nRound)
    {
        SCOPED_TRACE (nRound);
        auto c = m_Boxes.Add ("Box C", "C1", 5 + nRound, 6 + nRound);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 2; }, WAITMS));
        CDeviceComponent* pPanel = nullptr;
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            pPanel = PanelNamed ("Box C");
            return pPanel != nullptr && pPanel->GetChannelCtrl (0)->IsGainKnown() && pPanel->GetChannelCtrl (1)->IsGainKnown();
        }, WAITMS));
        const std::vector<std::string> aReceived = Received (4);
        for (int nChannel = 0; nChannel < 2; ++nChannel)
            EXPECT_EQ (std::count (aReceived.begin(), aReceived.end(), Report (c, nChannel)), 1)
                << "input " << nChannel + 1 << " of the plugged box in " << ::testing::PrintToString (aReceived);
        m_Boxes.m_Bus.RemoveBox (c);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return main.GetNumDevices() == 1; }, WAITMS));
        Received (2);
    }
}

// A gain the box never told has no place in the full set: the peer would take a stand-in
// value (0 dB, the slider's resting place) for the box's own. The other input and box are
// reported.
TEST_F (ReportTest, AGainWhoseReadFailsIsLeftOutOfTheFullSet)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    b->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (CPellixIO::REPORT_GAIN_CH2); });
    auto& main = Start();
    ASSERT_EQ (main.GetNumDevices(), 2);

    PeerUp();
    const std::vector<std::string> aReceived = Received (3);
    EXPECT_EQ (aReceived, (std::vector<std::string> { Report (a, 0), Report (a, 1), Report (b, 0) }));
    for (auto const& strText : aReceived)
        EXPECT_EQ (strText.rfind ("1;\"Box B\";1;", 0), std::string::npos) << strText;
}

// The full set carries what each box took or told, never a slider's move that is still on
// its way to a late box, nor one the box refused.
TEST_F (ReportTest, FullSetOfALateBoxCarriesNeitherAPendingNorARefusedMove)
{
    auto a = m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    b->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    auto& main = Start();
    CDeviceComponent* pLate = PanelNamed ("Box B");
    ASSERT_NE (pLate, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pLate->GetChannelCtrl (1)->IsGainKnown(); }, WAITMS));
    PeerUp();
    Received (4);
    const std::vector<std::string> expected { Report (a, 0), Report (a, 1), Report (b, 0), Report (b, 1) };

    // A move the report timer has not passed on yet, and that the box will refuse.
    b->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (2); });
    auto* pSlider = pLate->GetChannelCtrl (0)->GetSlider();
    pSlider->setValue (40, juce::sendNotificationSync);
    ASSERT_TRUE (pLate->GetChannelCtrl (0)->IsChangePending());
    main.ScanForDevices (true);
    EXPECT_EQ (Received (4), expected) << "a pending move";
    // The move reaches the box, which refuses it; the next full set has what it holds.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! pLate->GetChannelCtrl (0)->IsChangePending() && ! pLate->IsWaitingForTheBox(); }, WAITMS));
    EXPECT_EQ (b->m_State.anGain[0], 5);
    EXPECT_EQ (pSlider->getValue(), 5.0) << "the slider shows what the box holds";
    main.ScanForDevices (true);
    EXPECT_EQ (Received (4), expected) << "a refused move";
}

// A box plugged while a write to a late box is under way: the scan comes back before the
// write ends; the write lands all the same, and the late box's panel shows and reports it.
TEST_F (ReportTest, APlugDuringALateWriteDoesNotWaitForItAndTheWriteStillShows)
{
    m_Boxes.Add ("Box A", "A1", 10, 20);
    auto b = m_Boxes.Add ("Box B", "B1", 5, 6);
    auto& main = Start();
    const auto panelOf = [this] (juce::String const& strName) { return PanelNamed (strName); };
    ASSERT_NE (panelOf ("Box B"), nullptr);
    PeerUp();
    Received (4);

    b->With ([] (SIMBOXSTATE& st) { st.nReplyDelayMs = 1000; });
    auto* pOld = panelOf ("Box B");
    pOld->GetChannelCtrl (0)->GetSlider()->setValue (30, juce::dontSendNotification);
    pOld->ChannelCtrlGainChange (pOld->GetChannelCtrl (0), 30.0f);
    ASSERT_TRUE (testutil::WaitUntil ([] { return CBoxWorker::JobsUnderWay() > 0; }));

    m_Boxes.Add ("Box C", "C1", 1, 2);
    main.ScanForDevices (false);
    ASSERT_EQ (main.GetNumDevices(), 3);
    EXPECT_EQ (b->With ([] (SIMBOXSTATE& st) { return int (st.anGain[0]); }), 5) << "the scan waited for the write";
    // Its panel shows at once what the box last told, without asking it again.
    ASSERT_NE (panelOf ("Box B"), nullptr);
    EXPECT_TRUE (panelOf ("Box B")->GetChannelCtrl (1)->IsGainKnown()) << "the new panel forgot what the box told";
    EXPECT_EQ (panelOf ("Box B")->GetChannelCtrl (1)->GetSlider()->getValue(), 6.0);

    // The write lands; the panel shows it, and it is the last gain reported for that input.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return b->With ([] (SIMBOXSTATE& st) { return int (st.anGain[0]); }) == 30; },
                                      WAITMS));
    ASSERT_TRUE (testutil::PumpUntil ([&] {
        auto* pNew = panelOf ("Box B");
        return pNew != nullptr && pNew->GetChannelCtrl (0)->GetSlider()->getValue() == 30.0;
    }, WAITMS));
    std::vector<std::string> aReceived = Received (1);
    std::string strLast;
    for (auto const& strText : aReceived)
        if (strText.rfind ("1;\"Box B\";0;", 0) == 0)
            strLast = strText;
    EXPECT_EQ (strLast, Report (b, 0));
}
