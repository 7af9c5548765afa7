// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

TEST (WindowPanelTest, PanelsFollowThePluggedBoxes)
{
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
    const int xs[] = { 10, 150, 290 };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (pMain->GetDevicePanel (i)->getBounds(), juce::Rectangle<int> (xs[i], 0, 120, 220));
        EXPECT_EQ (pMain->GetDevicePanel (i)->GetName(), juce::String ("Box ") + (char) ('A' + i));
    }

    boxes.m_Bus.RemoveBox (b);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 2; }, 10000));
    EXPECT_EQ (pWindow->getWidth(), 280);
    EXPECT_EQ (pMain->GetDevicePanel (1)->GetName(), "Box C");
    EXPECT_EQ (pMain->GetDevicePanel (1)->getX(), 150);

    // The last box gone: no warning, and the window keeps its width.
    testutil::CAlertAnswerer answerer;
    boxes.m_Bus.RemoveBox (a);
    boxes.m_Bus.RemoveBox (c);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 0; }, 10000));
    testutil::Pump (800);
    EXPECT_EQ (pWindow->getWidth(), 280);
    EXPECT_EQ (answerer.m_Seen.nCount, 0);
    pWindow.reset();
}

TEST (WindowPanelTest, BoxThatCannotBeOpenedIsExplained)
{
    struct CASE { const char* what; bool bBox; bool bRefuseOpen; const char* message; };
    const CASE cases[] = {
        { "no box at all", false, false, "No devices were found. Please connect a device." },
        { "box without permission", true, true,
          "A device was found but could not be opened. Install the udev rule that comes with Pellix I-O "
          "(/usr/lib/udev/rules.d/70-pellix-io.rules; see \"man pellix-io\"), then unplug the device and plug it in again." },
    };
    for (auto const& tc : cases)
    {
        CAppWindow::GetSettingsFile().deleteFile();
        CSimBoxes boxes;
        if (tc.bBox)
        {
            auto box = boxes.Add ("Box A", "A1");
            box->m_State.bRefuseOpen = tc.bRefuseOpen;
        }
        testutil::CAlertAnswerer answerer;
        auto pWindow = std::make_unique<CAppWindow>();
        pWindow->setVisible (true);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }, 10000)) << tc.what;
        EXPECT_EQ (answerer.m_Seen.strMessage, tc.message) << tc.what;
        EXPECT_EQ (answerer.m_Seen.strTitle, "Pellix I-O");
        EXPECT_EQ (answerer.m_Seen.buttons, juce::StringArray ("OK"));
        EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);
        pWindow.reset();
    }
}
