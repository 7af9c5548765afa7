// SPDX-License-Identifier: GPL-3.0-or-later
// The gain slider against what a hand does by mistake: typos in its value box.
// (Clicks, drags and the wheel are driven with a real mouse in the end-to-end tests.)
#include "ui/DeviceComponent.h"
#include "ui/GainSlider.h"
#include "ui/ChannelWidgets.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

TEST (GainText, OnlyNumbersInTheRangeAreGains)
{
    struct CASE { const char* pText; bool bOk; double fValue; };
    const CASE cases[] = {
        { "12", true, 12.0 },       { " 7 ", true, 7.0 },      { "12.6", true, 12.6 },
        { "30dB", true, 30.0 },     { "30 db", true, 30.0 },   { "0", true, 0.0 },
        { "50", true, 50.0 },       { ".5", true, 0.5 },
        { "", false, 0 },           { "   ", false, 0 },       { "abc", false, 0 },
        { "0x10", false, 0 },       { "dB", false, 0 },        { "12abc", false, 0 },
        { "-3", false, 0 },         { "51", false, 0 },        { "1e1", false, 0 },
        { "1.2.3", false, 0 },      { ".", false, 0 },         { "+5", false, 0 },
        { "5 dB dB", false, 0 },    { "1,5", false, 0 },
    };
    for (auto const& tc : cases)
    {
        double fValue = -99.0;
        EXPECT_EQ (ParseGainText (tc.pText, 0.0, 50.0, fValue), tc.bOk) << '"' << tc.pText << '"';
        EXPECT_EQ (fValue, tc.bOk ? tc.fValue : -99.0) << '"' << tc.pText << '"';
    }
}

namespace
{
class GainBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pBox = m_Boxes.Add ("Box A", "A1", 10, 20);
        m_pDevice = m_Boxes.Device (m_pBox);
        ASSERT_NE (m_pDevice, nullptr);
        m_pPanel = std::make_unique<CDeviceComponent> (m_pDevice.get(), nullptr);
        m_pPanel->setSize (120, 220);
        // The box tells its gains on the device's worker.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return ! m_pPanel->IsWaitingForTheBox(); }));
        m_pSlider = m_pPanel->GetChannelCtrl (0)->GetSlider();
        for (auto* pChild : m_pSlider->getChildren())
            if (auto* pLabel = dynamic_cast<juce::Label*> (pChild))
                m_pValueBox = pLabel;
        ASSERT_NE (m_pValueBox, nullptr);
        m_pBox->ClearJournal();
    }

    // As the user leaves the value box: the text goes to the slider.
    void Enter (juce::String const& strText)
    {
        m_pValueBox->setText (strText, juce::sendNotificationSync);
    }

    bool GainWritten() const
    {
        for (auto const& report : m_pBox->Journal())
            if (report.bSet && ! report.aBytes.empty() && report.aBytes[0] == 2)
                return true;
        return false;
    }

    CSimBoxes m_Boxes;
    SIMBOXREF m_pBox;
    std::unique_ptr<IIODevice> m_pDevice;
    std::unique_ptr<CDeviceComponent> m_pPanel;
    juce::Slider* m_pSlider = nullptr;
    juce::Label* m_pValueBox = nullptr;
};
}

TEST_F (GainBoxTest, TypoKeepsTheGainShowsTheRangeThenTheGainAndSendsNothing)
{
    EXPECT_EQ (m_pValueBox->getText(), "10 dB");
    for (auto const* pText : { "", "abc", "0x10", "-5", "51", "12abc" })
    {
        Enter (pText);
        EXPECT_EQ (m_pSlider->getValue(), 10.0) << '"' << pText << '"';
        // For a moment the text stays and the range is said; then the gain is back.
        auto* pGainSlider = dynamic_cast<CGainSlider*> (m_pSlider);
        ASSERT_NE (pGainSlider, nullptr);
        EXPECT_EQ (m_pValueBox->getText(), pText);
        EXPECT_TRUE (pGainSlider->IsShowingRange()) << '"' << pText << '"';
        EXPECT_EQ (pGainSlider->GetRangeText(), "0 to 50 dB");
        EXPECT_TRUE (testutil::PumpUntil ([this] { return m_pValueBox->getText() == "10 dB"; }))
            << '"' << pText << '"' << " still " << m_pValueBox->getText();
        EXPECT_FALSE (pGainSlider->IsShowingRange());
    }
    // Long enough for a report that a change would have started.
    testutil::Pump (400);
    EXPECT_FALSE (GainWritten());
    EXPECT_EQ (m_pBox->m_State.anGain[0], 10);

    // A gain in the range takes the nearest step and goes to the box.
    Enter ("12.6 dB");
    EXPECT_EQ (m_pSlider->getValue(), 13.0);
    EXPECT_TRUE (testutil::PumpUntil ([this] { return m_pBox->With ([&] (SIMBOXSTATE& st) { return st.anGain[0] == 13; }); }, 5000));
    EXPECT_EQ (m_pValueBox->getText(), "13 dB");
}

// The value box has room for the whole number only; the tooltip and assistive
// technology give the gain the box has for the step, so that nothing in the window
// states a gain the box does not have.
TEST_F (GainBoxTest, TooltipAndAssistiveTechnologyGiveTheTablesGainTheBoxTheWholeNumber)
{
    const auto gains = m_pDevice->GetActualGains();
    ASSERT_GT (gains.size(), 30);
    // The handler the slider gives assistive technology (it asks once a window is on the desktop).
    auto* pAccessible = dynamic_cast<CAccessibleGainSlider*> (m_pSlider);
    ASSERT_NE (pAccessible, nullptr);
    const auto pHandler = pAccessible->createAccessibilityHandler();
    ASSERT_NE (pHandler, nullptr);
    ASSERT_NE (pHandler->getValueInterface(), nullptr);
    for (int nStep : { 0, 10, 20, 30, 50 })
    {
        SCOPED_TRACE (nStep);
        m_pSlider->setValue (nStep, juce::dontSendNotification);
        const juce::String strGain = juce::String (gains[nStep], 2) + " dB";
        EXPECT_EQ (m_pValueBox->getText(), juce::String (nStep) + " dB");
        EXPECT_EQ (m_pSlider->getTooltip(), strGain);
        EXPECT_EQ (pHandler->getValueInterface()->getCurrentValueAsString(), strGain);
    }
    m_pSlider->setValue (20, juce::dontSendNotification);
    EXPECT_EQ (m_pSlider->getTooltip(), "19.98 dB");
    EXPECT_EQ (m_pValueBox->getText(), "20 dB");
}
