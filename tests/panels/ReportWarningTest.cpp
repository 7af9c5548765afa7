// SPDX-License-Identifier: GPL-3.0-or-later
// The unique-name warning is a real message box: it needs the display.
#include "ReportFixture.h"

using namespace reporttest;

TEST_F (ReportTest, UniqueNameWarningAsksAndNoKeepsReportsOff)
{
    // "Yes" opens the options dialog: the dialog tests cover that path.
    m_Boxes.Add ("Twin", "A1");
    m_Boxes.Add ("twin", "B1");
    testutil::CAlertAnswerer answerer ("No");
    auto& main = Start();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }, WAITMS));
    EXPECT_EQ (answerer.m_Seen.strTitle, "Pellix I-O");
    EXPECT_EQ (answerer.m_Seen.strMessage,
               "Device names must be unique to utilize gain reporting with Pellix. "
               "Would you like to rename the non-unique devices?");
    EXPECT_EQ (answerer.m_Seen.buttons, juce::StringArray ({ "Yes", "No" }));
    EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE (testutil::PumpWhile ([&] { return answerer.m_Seen.nCount == 1; }, 1200))
        << "no new warning until a scan checks the names";
    EXPECT_FALSE (main.GetUniqueNames());

    PeerUp();
    EXPECT_EQ (Received (0), std::vector<std::string>());
}
