// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppComponent.h"
#include "AppWindow.h"
#include "SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

TEST (WindowPanelTest, PanelsFollowThePluggedBoxes)
{
    // Deleted before the window is built, so that settings from an earlier run cannot affect the
    // sizes checked below.
    CAppWindow::GetSettingsFile().deleteFile();
    CSimBoxes boxes;
    auto a = boxes.Add ("Box A", "A1");
    auto b = boxes.Add ("Box B", "B1");
    auto c = boxes.Add ("Box C", "C1");

    auto pWindow = std::make_unique<CAppWindow>();
    pWindow->setVisible (true);
    auto* pMain = dynamic_cast<CAppComponent*> (pWindow->getContentComponent());
    ASSERT_NE (pMain, nullptr);

    EXPECT_EQ (pWindow->getWidth(), 420);
    ASSERT_EQ (pMain->GetDeviceCtrls()->getNumChildComponents(), 3);
    // Panels are 120 wide and start 140 apart: 10 + 140 * i gives 10, 150 and 290, and three of
    // them fill the width of 420.
    const int xs[] = { 10, 150, 290 };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (pMain->GetDevicePanel (i)->getBounds(), juce::Rectangle<int> (xs[i], 0, 120, 220));
        EXPECT_EQ (pMain->GetDevicePanel (i)->GetName(), juce::String ("Box ") + (char) ('A' + i));
    }

    boxes.m_Bus.RemoveBox (b);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 2; }, 3000));
    // Two boxes take 2 * 140 = 280. Box C moves up from index 2 to 1, and from x 290 to 150.
    EXPECT_EQ (pWindow->getWidth(), 280);
    EXPECT_EQ (pMain->GetDevicePanel (1)->GetName(), "Box C");
    EXPECT_EQ (pMain->GetDevicePanel (1)->getX(), 150);

    // The last box gone: no warning, and the window keeps its width.
    testutil::CAlertAnswerer answerer;
    boxes.m_Bus.RemoveBox (a);
    boxes.m_Bus.RemoveBox (c);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 0; }, 3000));
    // Leaves time for a late warning or resize to show before both are ruled out.
    testutil::Pump (800);
    EXPECT_EQ (pWindow->getWidth(), 280);
    EXPECT_EQ (answerer.m_Seen.nCount, 0);
    // Locals go in reverse order, so without this the answerer would be gone before the window
    // closes.
    pWindow.reset();
}
