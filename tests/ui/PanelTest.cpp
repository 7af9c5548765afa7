// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DeviceComponent.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

namespace
{
// Tests CDeviceComponent against simulated boxes, in both directions. User changes enter through
// the channel controls or the listener method and must end up in the box's state, or be undone on
// screen when the box refuses them. Changes made in the box's state reach the sliders and toggles
// when FollowDevice scans it. The box's journal records each transfer, so tests can count reads
// and writes, while refused report numbers and a reply delay stand in for a failing or slow box.
// The recorder asks the panel for the gain it is told of, which adds a read of its own to the
// journal.
class CPanelRecorder : public IDeviceComponentListener
{
public:
    void DeviceComponentGainChange (int nChannel, CDeviceComponent* pPanel) override
    {
        m_aReports.push_back ({ nChannel, pPanel->GetGain (nChannel) });
    }
    std::vector<std::pair<int, float>> m_aReports;
};

class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pBox = m_Boxes.Add ("Box A", "A1", 10, 20);
        m_pDevice = m_Boxes.Device (m_pBox);
        ASSERT_NE (m_pDevice, nullptr);
        m_pPanel = std::make_unique<CDeviceComponent> (m_pDevice.get(), &m_Recorder);
        m_pPanel->setSize (120, 220);
        ASSERT_TRUE (m_pPanel->AsksInTheBackground());
        Settle();
        m_pBox->ClearJournal();
        // The gains first told are reported; the tests count what follows.
        m_Recorder.m_aReports.clear();
    }

    // Until what the panel asked of the box on its worker has been answered and shown.
    void Settle() { ASSERT_TRUE (Settled (*m_pPanel)); }
    static bool Settled (CDeviceComponent& panel) { return testutil::PumpUntil ([&] { return ! panel.IsWaitingForTheBox(); }); }

    int BoxGain (int nChannel) const { return m_pBox->With ([&] (SIMBOXSTATE& st) { return int (st.anGain[nChannel]); }); }
    float Slider (int nChannel) const { return (float) m_pPanel->GetChannelCtrl (nChannel)->GetSlider()->getValue(); }

    // The order matters on destruction, which runs backwards: the panel goes first, then the
    // recorder and the device it points to, and the boxes last.
    CSimBoxes m_Boxes;
    SIMBOXREF m_pBox;
    std::unique_ptr<IIODevice> m_pDevice;
    CPanelRecorder m_Recorder;
    std::unique_ptr<CDeviceComponent> m_pPanel;
};
}

TEST_F (PanelTest, LayoutShowsTheBox)
{
    EXPECT_EQ (m_pPanel->GetNameLabel()->getText(), "Box A");
    EXPECT_EQ (m_pPanel->GetNameLabel()->getBounds(), juce::Rectangle<int> (0, 5, 120, 20));
    EXPECT_EQ (m_pPanel->GetChannelCtrl (0)->getBounds(), juce::Rectangle<int> (0, 20, 60, 195));
    EXPECT_EQ (m_pPanel->GetChannelCtrl (1)->getBounds(), juce::Rectangle<int> (60, 20, 60, 195));
    EXPECT_EQ (m_pPanel->GetChannelCtrl (0)->getName(), "Ch 1");
    EXPECT_EQ (m_pPanel->GetChannelCtrl (1)->getName(), "Ch 2");
    EXPECT_EQ (Slider (0), 10.0f);
    EXPECT_EQ (Slider (1), 20.0f);
    EXPECT_EQ (m_pPanel->GetChannelCtrl (0)->GetSlider()->getMaximum(), 50.0);
    EXPECT_FLOAT_EQ (m_pPanel->GetInputSensitivity(), 1679.0f);

    // An odd width leaves the last column empty.
    m_pPanel->setSize (121, 220);
    // Half of 121 is 60 in whole numbers, so the second control keeps its place and width, and x =
    // 120 belongs to no control.
    EXPECT_EQ (m_pPanel->GetChannelCtrl (1)->getBounds(), juce::Rectangle<int> (60, 20, 60, 195));
}

TEST_F (PanelTest, GainValuesBecomeSteps)
{
    struct CASE { float fGain; int nSent; };
    const CASE cases[] = { { 12.7f, 12 }, { -0.5f, 0 }, { 50.0f, 50 }, { 0.0f, 0 } };
    for (auto const& tc : cases)
    {
        m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[0] = 33; });
        m_Recorder.m_aReports.clear();
        m_pPanel->ChannelCtrlGainChange (m_pPanel->GetChannelCtrl (0), tc.fGain);
        Settle();
        EXPECT_EQ (BoxGain (0), tc.nSent) << tc.fGain;
        ASSERT_EQ (m_Recorder.m_aReports.size(), 1u) << tc.fGain;
        EXPECT_EQ (m_Recorder.m_aReports[0].first, 0);
    }
}

TEST_F (PanelTest, RejectedStepPutsTheSliderBackWithoutReport)
{
    struct CASE { const char* what; float fGain; bool bRefuse; };
    const CASE cases[] = {
        { "above the range", 51.0f, false },
        { "far above", 300.0f, false },
        { "below the range", -1.0f, false },
        { "refused by the box", 30.0f, true },
    };
    for (auto const& tc : cases)
    {
        m_pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.clear(); });
        if (tc.bRefuse)
            m_pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (2); });
        m_pBox->ClearJournal();
        m_Recorder.m_aReports.clear();
        auto* pCtrl = m_pPanel->GetChannelCtrl (0);
        pCtrl->GetSlider()->setValue (40, juce::dontSendNotification);

        m_pPanel->ChannelCtrlGainChange (pCtrl, tc.fGain);
        Settle();
        EXPECT_TRUE (m_Recorder.m_aReports.empty()) << tc.what;
        EXPECT_EQ (BoxGain (0), 10) << tc.what;
        EXPECT_EQ (Slider (0), 10.0f) << tc.what << ": slider shows the box's step";
        for (auto const& r : m_pBox->Journal())
            EXPECT_FALSE (r.bSet && r.bAccepted) << tc.what << ": nothing written";
    }
}

TEST_F (PanelTest, PhantomToggleEndsShowingTheBox)
{
    auto* pToggle = m_pPanel->GetChannelCtrl (1)->GetPhantomToggle();
    pToggle->setToggleState (true, juce::sendNotificationSync);
    Settle();
    EXPECT_TRUE (m_pBox->m_State.abPhantom[1]);
    EXPECT_TRUE (pToggle->getToggleState());
    EXPECT_TRUE (m_Recorder.m_aReports.empty()) << "phantom changes are not gain reports";

    // A box that does not take the request: the toggle falls back.
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (1); });
    pToggle->setToggleState (false, juce::sendNotificationSync);
    Settle();
    EXPECT_TRUE (m_pBox->m_State.abPhantom[1]);
    EXPECT_TRUE (pToggle->getToggleState());
}

TEST_F (PanelTest, UpdateRereadsOnlyTheName)
{
    auto* pCtrl = m_pPanel->GetChannelCtrl (0);
    // 44 differs from the box's 10, so a re-read of the gains would show. Without a notification,
    // nothing is sent to the box.
    pCtrl->GetSlider()->setValue (44, juce::dontSendNotification);
    m_pPanel->GetNameLabel()->setText ("stale", juce::dontSendNotification);
    m_pPanel->Update();
    EXPECT_EQ (m_pPanel->GetNameLabel()->getText(), "Box A");
    EXPECT_EQ (m_pPanel->GetChannelCtrl (0), pCtrl) << "controls are not rebuilt";
    EXPECT_EQ (Slider (0), 44.0f) << "gains are not re-read";
}

TEST_F (PanelTest, ScanShowsWhatAnotherProgramChangedInThreeReads)
{
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[1] = 33; });
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.abPhantom[0] = true; });
    // The answer changes what the panel shows: it comes as a message.
    m_pPanel->FollowDevice();
    Settle();
    EXPECT_EQ (Slider (0), 10.0f);
    EXPECT_EQ (Slider (1), 33.0f);
    EXPECT_TRUE (m_pPanel->GetChannelCtrl (0)->GetPhantomToggle()->getToggleState());
    EXPECT_FALSE (m_pPanel->GetChannelCtrl (1)->GetPhantomToggle()->getToggleState());
    ASSERT_EQ (m_Recorder.m_aReports.size(), 1u) << "only the gain that changed is reported";
    EXPECT_EQ (m_Recorder.m_aReports[0], std::make_pair (1, m_pDevice->GetActualGains()[33]));

    // One 48V report serves both inputs: three reads a box, twice a second (the
    // report's gain is what the box told, not asked again).
    std::vector<int> aRead;
    for (auto const& report : m_pBox->Journal())
    {
        EXPECT_FALSE (report.bSet) << "a scan only reads";
        aRead.push_back (report.aBytes.empty() ? -1 : report.aBytes[0]);
    }
    EXPECT_EQ (aRead, (std::vector<int> { 1, 2, 3 }));
}

TEST (PanelWithoutDevice, EverythingIsSkipped)
{
    // The channel controls exist even without a device, so the calls below can use them; values
    // that would come from a box read as empty, 0 or false.
    CDeviceComponent panel (nullptr, nullptr);
    panel.setSize (120, 220);
    EXPECT_EQ (panel.GetName(), "");
    EXPECT_EQ (panel.GetGain (0), 0.0f);
    EXPECT_EQ (panel.GetInputSensitivity(), 0.0f);
    EXPECT_FALSE (panel.SetInputGainNominal (0, 0));
    panel.ChannelCtrlGainChange (panel.GetChannelCtrl (0), 5.0f);
    // The 5.0 has no box to go to, so the control still shows 0.
    EXPECT_EQ (panel.GetChannelCtrl (0)->GetGain(), 0.0f);
}

TEST_F (PanelTest, RefusedChangeShowsOnTheNameUntilTheBoxTakesOneAgain)
{
    auto* pName = m_pPanel->GetNameLabel();
    const juce::Colour normal = pName->findColour (juce::Label::textColourId);
    auto shown = [&] { return pName->findColour (juce::Label::textColourId) != normal
                              && pName->getTooltip() == CDeviceComponent::TRANSFERFAILED; };
    auto clear = [&] { return pName->findColour (juce::Label::textColourId) == normal && pName->getTooltip().isEmpty(); };

    struct STEP { const char* what; int nRefused; std::function<void()> change; bool bShown; };
    auto* pCtrl = m_pPanel->GetChannelCtrl (0);
    auto* pToggle = m_pPanel->GetChannelCtrl (1)->GetPhantomToggle();
    const STEP steps[] = {
        { "gain refused", 2, [&] { m_pPanel->ChannelCtrlGainChange (pCtrl, 30.0f); }, true },
        { "a step out of range is no news about the box", 0, [&] { m_pPanel->ChannelCtrlGainChange (pCtrl, 70.0f); }, true },
        { "gain taken", 0, [&] { m_pPanel->ChannelCtrlGainChange (pCtrl, 31.0f); }, false },
        { "48V refused", 1, [&] { pToggle->setToggleState (true, juce::sendNotificationSync); }, true },
        { "48V taken", 0, [&] { pToggle->setToggleState (true, juce::sendNotificationSync); }, false },
    };
    ASSERT_TRUE (clear());
    for (auto const& step : steps)
    {
        m_pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.clear(); });
        if (step.nRefused != 0)
            m_pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.insert (step.nRefused); });
        step.change();
        Settle();
        EXPECT_EQ (m_pPanel->GetTransferFailed(), step.bShown) << step.what;
        EXPECT_TRUE (step.bShown ? shown() : clear()) << step.what;
    }
    EXPECT_EQ (BoxGain (0), 31);
    EXPECT_TRUE (m_pBox->m_State.abPhantom[1]);
}

TEST (PanelOfASilentBox, ShowsNothingTakesNothingAndCatchesUpWhenTheBoxAnswers)
{
    CSimBoxes boxes;
    auto pBox = boxes.Add ("Silent", "S1", 0, 25);
    pBox->With ([&] (SIMBOXSTATE& st) { st.abPhantom[1] = true; });
    auto pOther = boxes.Add ("Other", "O1", 10, 10);
    auto pDevice = boxes.Device (pBox);
    auto pOtherDevice = boxes.Device (pOther);
    ASSERT_NE (pDevice, nullptr);
    ASSERT_NE (pOtherDevice, nullptr);

    // 48V (report 1) and gain reads (reports 2 and 3, one per input) fail while the panel is made.
    pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports = { 1, 2, 3 }; });
    CPanelRecorder recorder;
    CDeviceComponent panel (pDevice.get(), &recorder);
    panel.setSize (120, 220);
    CDeviceComponent other (pOtherDevice.get(), nullptr);
    other.setSize (120, 220);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! other.IsWaitingForTheBox(); }));

    const auto valueText = [] (juce::Slider* pSlider) {
        for (auto* pChild : pSlider->getChildren())
            if (auto* pLabel = dynamic_cast<juce::Label*> (pChild))
                return pLabel->getText();
        return juce::String ("(no value box)");
    };
    for (int nChannel = 0; nChannel < 2; ++nChannel)
    {
        auto* pCtrl = panel.GetChannelCtrl (nChannel);
        EXPECT_FALSE (pCtrl->IsGainKnown()) << nChannel;
        EXPECT_FALSE (pCtrl->GetSlider()->isEnabled()) << nChannel;
        EXPECT_EQ (valueText (pCtrl->GetSlider()), "") << nChannel << ": no number the box may not hold";
        EXPECT_FALSE (pCtrl->GetPhantomToggle()->isEnabled()) << nChannel;
        // Dead controls say why (their tooltips show over disabled controls too).
        EXPECT_EQ (pCtrl->GetSlider()->getTooltip(), "The box does not report this gain") << nChannel;
        EXPECT_EQ (pCtrl->GetPhantomToggle()->getTooltip(), "The box does not report its 48V state") << nChannel;
    }

    // Linked gains pass a box whose gain nobody knows.
    struct CUnlink { ~CUnlink() { CChannelCtrl::SetLinkedCtrls (false); } } const unlink;
    CChannelCtrl::SetLinkedCtrls (true);
    other.GetChannelCtrl (0)->GetSlider()->setValue (14, juce::sendNotificationSync);
    EXPECT_EQ (other.GetChannelCtrl (1)->GetSlider()->getValue(), 14.0) << "the link itself works";
    for (int nChannel = 0; nChannel < 2; ++nChannel)
        EXPECT_FALSE (panel.GetChannelCtrl (nChannel)->IsChangePending()) << nChannel;
    CChannelCtrl::SetLinkedCtrls (false);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! other.GetChannelCtrl (0)->IsChangePending(); }));
    EXPECT_EQ (pBox->m_State.anGain[0], 0);
    EXPECT_EQ (pBox->m_State.anGain[1], 25);

    // The box answers again: the next scan shows and reports both gains, the one
    // that happens to equal the empty slider's position too.
    pBox->With ([&] (SIMBOXSTATE& st) { st.aRefusedReports.clear(); });
    ASSERT_TRUE (testutil::PumpUntil ([&] {
        panel.FollowDevice();
        return panel.GetChannelCtrl (0)->IsGainKnown() && panel.GetChannelCtrl (1)->IsGainKnown() && ! panel.IsWaitingForTheBox();
    }));
    EXPECT_EQ (panel.GetChannelCtrl (0)->GetSlider()->getValue(), 0.0);
    EXPECT_EQ (panel.GetChannelCtrl (1)->GetSlider()->getValue(), 25.0);
    EXPECT_EQ (valueText (panel.GetChannelCtrl (1)->GetSlider()), "25 dB");
    EXPECT_TRUE (panel.GetChannelCtrl (0)->GetSlider()->isEnabled());
    EXPECT_TRUE (panel.GetChannelCtrl (1)->GetPhantomToggle()->isEnabled());
    EXPECT_TRUE (panel.GetChannelCtrl (1)->GetPhantomToggle()->getToggleState());
    EXPECT_EQ (panel.GetChannelCtrl (1)->GetSlider()->getTooltip(), juce::String (pDevice->GetActualGains()[25], 2) + " dB");
    EXPECT_EQ (panel.GetChannelCtrl (1)->GetPhantomToggle()->getTooltip(), "");
    ASSERT_EQ (recorder.m_aReports.size(), 2u);
    EXPECT_EQ (recorder.m_aReports[0].first, 0);
    EXPECT_EQ (recorder.m_aReports[1].first, 1);
}

// The box as the panel sees it, with the answer probe in the test's hands: the test
// says when a probe ends and how long the box took. Everything else is the box's.
class CScriptedProbe : public IIODevice
{
public:
    explicit CScriptedProbe (IIODevice& device) : m_Device (device) {}

    bool GetName (juce::String& s) override { return m_Device.GetName (s); }
    bool GetSerial (juce::String& s) override { return m_Device.GetSerial (s); }
    bool GetFirmwareVersion (juce::String& s) override { return m_Device.GetFirmwareVersion (s); }
    bool GetNumChsInput (int& n) override { return m_Device.GetNumChsInput (n); }
    bool SetInputGainActual (int c, float f) override { return m_Device.SetInputGainActual (c, f); }
    bool GetInputGainActual (int c, float& f) override { return m_Device.GetInputGainActual (c, f); }
    bool SetInputGainNominal (int c, int n) override { return m_Device.SetInputGainNominal (c, n); }
    bool GetInputGainNominal (int c, int& n) override { return m_Device.GetInputGainNominal (c, n); }
    bool GetInputGainRangeActual (int c, float& a, float& b) override { return m_Device.GetInputGainRangeActual (c, a, b); }
    bool GetInputGainRangeNominal (int c, int& a, int& b) override { return m_Device.GetInputGainRangeNominal (c, a, b); }
    bool SetPhantom (int c, bool b) override { return m_Device.SetPhantom (c, b); }
    bool GetPhantom (int c, bool& b) override { return m_Device.GetPhantom (c, b); }
    bool GetPhantomAll (juce::Array<bool>& a) override { return m_Device.GetPhantomAll (a); }
    bool GetInputSensitivity (float& f) override { return m_Device.GetInputSensitivity (f); }
    bool IsFirmwareUpdateRunning() const override { return m_Device.IsFirmwareUpdateRunning(); }
    bool MayHaveChangedElsewhere() override { return m_Device.MayHaveChangedElsewhere(); }
    juce::Array<int> GetNominalGains() override { return m_Device.GetNominalGains(); }
    juce::Array<float> GetActualGains() override { return m_Device.GetActualGains(); }

    bool StartAnswerProbe() override
    {
        if (! m_bRunning)
            m_aStarted.push_back (m_nScan);
        m_bRunning = true;
        return true;
    }
    bool TakeAnswerProbe (ANSWERPROBE& answer) override
    {
        if (! m_bRunning || m_nAnswerMs < 0)
            return false;
        answer = m_Told;
        answer.nSlowestMs = juce::uint32 (m_nAnswerMs);
        m_bRunning = false;
        m_nAnswerMs = -1;
        return true;
    }
    ANSWERPROBE m_Told { 0, { -1, -1 }, { -1, -1 } };   // what the next probe hears

    IIODevice& m_Device;
    int m_nScan = 0;             // set by the test before each scan
    bool m_bRunning = false;
    int m_nAnswerMs = -1;        // how long the running probe's box took, once it has answered
    std::vector<int> m_aStarted; // the scans that started a probe
};

// A box slower than the limit leaves the read-back for a number of scans that doubles
// with every slow answer, up to minutes; a quick answer starts over. While it is out,
// whether it answers quickly again is asked on the device's own thread: the scans read
// nothing of it on theirs. Counted in transfers per scan, not in time.
TEST_F (PanelTest, SlowBoxLeavesTheReadBackForLongerEachTimeUntilItAnswersQuickly)
{
    auto pOtherBox = m_Boxes.Add ("Box B", "B1", 5, 5);
    auto pOtherDevice = m_Boxes.Device (pOtherBox);
    ASSERT_NE (pOtherDevice, nullptr);
    CDeviceComponent other (pOtherDevice.get(), &m_Recorder);
    other.setSize (120, 220);
    CScriptedProbe probed (*m_pDevice);
    CDeviceComponent panel (&probed, &m_Recorder);
    panel.setSize (120, 220);

    m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    m_pBox->ClearJournal();
    int nScan = 0;
    // One scan of the window: the slow box's reads on the scan's own thread. A probe
    // started in one scan has its answer by the next (a scan every 500 ms, the box 150 ms late).
    const auto scan = [&]
    {
        if (probed.m_bRunning)
            probed.m_nAnswerMs = m_pBox->m_State.nReplyDelayMs;
        probed.m_nScan = nScan;
        const size_t nBefore = m_pBox->Journal().size();
        panel.FollowDevice();
        if (nScan < 400)
            other.FollowDevice();
        ++nScan;
        return m_pBox->Journal().size() - nBefore;
    };

    std::vector<int> aScansRead;
    while (nScan < 2000)
    {
        if (nScan == 7)
            pOtherBox->With ([&] (SIMBOXSTATE& st) { st.anGain[1] = 44; });   // changed by another program
        if (const size_t nReads = scan(); nReads > 0)
        {
            EXPECT_EQ (nReads, 1u) << "scan " << nScan - 1 << ": the first slow read ends the read-back";
            aScansRead.push_back (nScan - 1);
        }
        if (nScan == 8)
        {
            EXPECT_TRUE (testutil::PumpUntil ([&] { other.FollowDevice(); return other.GetChannelCtrl (1)->GetSlider()->getValue() == 44.0; }))
                << "the other box is still followed";
        }
    }
    EXPECT_EQ (aScansRead, std::vector<int> { 0 }) << "after the first slow read, only probes ask the box";
    // Left out for 20, 40, 80, 160, 320 scans, then 600 (five minutes) at most.
    EXPECT_EQ (probed.m_aStarted, (std::vector<int> { 21, 62, 143, 304, 625, 1226, 1827 }));

    // What the user does on it is carried out meanwhile.
    panel.ChannelCtrlGainChange (panel.GetChannelCtrl (0), 30.0f);
    EXPECT_EQ (BoxGain (0), 30);

    // It answers quickly again: the scan that hears so reads it back whole, and so does every one after it.
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 0; });
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[1] = 12; });
    size_t nReads = 0;
    for (int i = 0; i <= 601 && nReads == 0; ++i)
        nReads = scan();
    EXPECT_EQ (probed.m_aStarted.size(), 8u) << "one more probe, the quick one";
    // Three reads, and the recorder's read of the changed gain.
    EXPECT_GE (nReads, 3u);
    EXPECT_EQ ((float) panel.GetChannelCtrl (1)->GetSlider()->getValue(), 12.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (scan(), 3u) << i;

    // Slow once more: the wait starts over at 20 scans.
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    aScansRead.clear();
    probed.m_aStarted.clear();
    const int nFrom = nScan;
    while (nScan < nFrom + 50)
        if (scan() > 0)
            aScansRead.push_back (nScan - 1 - nFrom);
    EXPECT_EQ (aScansRead, std::vector<int> { 0 });
    EXPECT_EQ (probed.m_aStarted, std::vector<int> { nFrom + 21 });

    // A box still silent at the next scan keeps the scans waiting for nothing: no read, no second probe.
    probed.m_aStarted.clear();
    while (! probed.m_bRunning && nScan < nFrom + 200)
        scan();
    ASSERT_TRUE (probed.m_bRunning);
    const size_t nJournal = m_pBox->Journal().size();
    for (int i = 0; i < 10; ++i)
    {
        probed.m_nScan = nScan++;
        panel.FollowDevice();
    }
    EXPECT_EQ (m_pBox->Journal().size(), nJournal);
    EXPECT_EQ (probed.m_aStarted.size(), 1u);
}

// A panel made over a box that answers late asks it once: the first late answer ends
// the asking, a new layout asks nothing, and the rest comes from the device's own
// thread at the next scan, shown and reported as a read-back's is. Its gains are then
// told from what the box last said, without asking it again.
TEST_F (PanelTest, PanelOfALateBoxAsksOnceAndHearsTheRestFromTheDevicesThread)
{
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[0] = 10; });
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[1] = 20; });
    m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    m_pBox->ClearJournal();
    m_Recorder.m_aReports.clear();
    CScriptedProbe probed (*m_pDevice);
    CDeviceComponent panel (&probed, &m_Recorder);
    panel.setSize (120, 220);
    EXPECT_EQ (m_pBox->Journal().size(), 1u) << "one late read ends the asking";
    EXPECT_TRUE (panel.IsAnsweringLate());
    auto* pCh0 = panel.GetChannelCtrl (0);
    ASSERT_TRUE (pCh0->IsGainKnown());
    EXPECT_EQ (pCh0->GetGain(), 10.0f);
    EXPECT_FALSE (pCh0->IsPhantomKnown());
    EXPECT_FALSE (panel.GetChannelCtrl (1)->IsGainKnown());
    EXPECT_FALSE (panel.GetChannelCtrl (1)->IsPhantomKnown());

    // A new layout (a box plugged beside it, the window resized) asks nothing and forgets nothing.
    panel.setSize (130, 220);
    EXPECT_EQ (m_pBox->Journal().size(), 1u);
    EXPECT_EQ (panel.GetChannelCtrl (0)->GetGain(), 10.0f);
    EXPECT_FALSE (panel.GetChannelCtrl (1)->IsGainKnown());

    // The next scan hands the rest to the device's thread at once; its answer is shown and
    // the gain first heard of is reported.
    panel.FollowDevice (false);
    ASSERT_EQ (probed.m_aStarted.size(), 1u);
    EXPECT_EQ (m_pBox->Journal().size(), 1u) << "nothing asked on the scan's thread";
    probed.m_Told = { 0, { 10, 20 }, { 1, 0 } };
    probed.m_nAnswerMs = 450;
    panel.FollowDevice (false);
    EXPECT_EQ (panel.GetChannelCtrl (1)->GetGain(), 20.0f);
    EXPECT_TRUE (panel.GetChannelCtrl (0)->GetPhantomToggle()->getToggleState());
    EXPECT_TRUE (panel.GetChannelCtrl (1)->IsPhantomKnown());
    ASSERT_EQ (m_Recorder.m_aReports.size(), 1u) << "only the gain first heard of";
    EXPECT_EQ (m_Recorder.m_aReports[0], std::make_pair (1, m_pDevice->GetActualGains()[20]));
    EXPECT_EQ (m_pBox->Journal().size(), 1u) << "the report's gain is what the box told, not asked again";
    EXPECT_TRUE (panel.IsAnsweringLate()) << "still late: left out of the read-back";
}

// What the box held when a read began, answered after the user asked for a change, never
// takes the change back: the control does not jump to it and no report carries it; the
// change lands on the box and is the last gain reported. Both for a gain and for 48V.
TEST_F (PanelTest, AReadAnsweredAfterAChangeWasAskedNeverUndoesTheChange)
{
    struct CASE { const char* what; bool bPhantom; };
    for (auto const& tc : { CASE { "gain", false }, CASE { "48V", true } })
    {
        // Late enough for the test to change the box before the read meets it, quick enough
        // not to count as a box that answers late.
        m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 60; });
        m_Recorder.m_aReports.clear();
        auto* pCtrl = m_pPanel->GetChannelCtrl (0);
        const int nBefore = (int) pCtrl->GetGain();
        const bool bOnBefore = pCtrl->GetPhantom();
        const bool bOtherOnBefore = m_pPanel->GetChannelCtrl (1)->GetPhantom();
        // The read is asked first: the worker answers it before the change is written.
        // Meanwhile another program changes the box, so that the answer is news to show.
        m_pPanel->FollowDevice();
        if (tc.bPhantom)
        {
            m_pBox->With ([&] (SIMBOXSTATE& st) { st.abPhantom[1] = ! bOtherOnBefore; });
            pCtrl->GetPhantomToggle()->setToggleState (! bOnBefore, juce::sendNotificationSync);
        }
        else
        {
            m_pBox->With ([&] (SIMBOXSTATE& st) { st.anGain[0] = std::uint8_t (nBefore + 2); });
            pCtrl->GetSlider()->setValue (nBefore + 5, juce::dontSendNotification);
            m_pPanel->ChannelCtrlGainChange (pCtrl, float (nBefore + 5));
        }

        std::set<int> aGainsShown;
        std::set<bool> aPhantomShown;
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            aGainsShown.insert ((int) pCtrl->GetSlider()->getValue());
            aPhantomShown.insert (pCtrl->GetPhantomToggle()->getToggleState());
            return ! m_pPanel->IsWaitingForTheBox();
        })) << tc.what;
        if (tc.bPhantom)
        {
            EXPECT_EQ (m_pBox->m_State.abPhantom[0], ! bOnBefore) << tc.what << ": the click landed";
            EXPECT_EQ (m_pBox->m_State.abPhantom[1], ! bOtherOnBefore) << tc.what << ": the other input kept what the box held";
            EXPECT_EQ (aPhantomShown, std::set<bool> { ! bOnBefore }) << tc.what << ": the toggle showed the read's answer";
            EXPECT_EQ (m_pPanel->GetChannelCtrl (1)->GetPhantom(), ! bOtherOnBefore) << tc.what << ": the news shown";
            EXPECT_TRUE (m_Recorder.m_aReports.empty()) << tc.what;
        }
        else
        {
            EXPECT_EQ (BoxGain (0), nBefore + 5) << tc.what << ": the change landed";
            EXPECT_EQ (aGainsShown, std::set<int> { nBefore + 5 }) << tc.what << ": the slider showed the read's answer";
            ASSERT_EQ (m_Recorder.m_aReports.size(), 1u) << tc.what << ": the read's answer was reported";
            EXPECT_EQ (m_Recorder.m_aReports.back(), std::make_pair (0, m_pDevice->GetActualGains()[nBefore + 5])) << tc.what;
        }
        m_pBox->With ([&] (SIMBOXSTATE& st) { st.nReplyDelayMs = 0; });
    }
}

// A box that answers late keeps its panel: what it last told stays shown and usable, marked
// on the name as not confirmed since, until it answers quickly again.
TEST_F (PanelTest, ALateBoxShowsWhatItLastToldMarkedUntilItAnswersQuicklyAgain)
{
    auto* pName = m_pPanel->GetNameLabel();
    ASSERT_FALSE (m_pPanel->IsUnconfirmed());
    m_pBox->With ([] (SIMBOXSTATE& st) { st.nReplyDelayMs = 150; });
    ASSERT_TRUE (testutil::PumpUntil ([&] { m_pPanel->FollowDevice(); return m_pPanel->IsUnconfirmed(); }));
    EXPECT_EQ (pName->getTooltip(), CDeviceComponent::TRANSFERLATE);
    EXPECT_EQ (Slider (0), 10.0f);
    EXPECT_TRUE (m_pPanel->GetChannelCtrl (0)->GetSlider()->isEnabled()) << "a late box can still be changed";

    m_pBox->With ([] (SIMBOXSTATE& st) { st.nReplyDelayMs = 0; });
    ASSERT_TRUE (testutil::PumpUntil ([&] { m_pPanel->FollowDevice(); return ! m_pPanel->IsUnconfirmed(); }));
    EXPECT_TRUE (pName->getTooltip().isEmpty());
}
