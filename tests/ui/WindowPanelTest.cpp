// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

// Runs one window through a chain of plug events, so each step starts from the strip the previous
// one left. GetNumDevices counts attached boxes, while the strip's children also include panels of
// boxes that are gone; the two numbers differ on purpose after an unplug.
TEST (WindowPanelTest, PanelsFollowThePluggedBoxes)
{
    // Start without settings saved by an earlier run.
    CAppWindow::GetSettingsFile().deleteFile();
    CSimBoxes boxes;
    auto a = boxes.Add ("Box A", "A1");
    auto b = boxes.Add ("Box B", "B1");
    auto c = boxes.Add ("Box C", "C1");

    auto pWindow = std::make_unique<CAppWindow>();
    pWindow->setVisible (true);
    auto* pMain = dynamic_cast<CAppComponent*> (pWindow->getContentComponent());
    ASSERT_NE (pMain, nullptr);

    // Three panels of 120 at a pitch of 140 end at 290 + 120 = 410, and a margin of 10 gives 420.
    EXPECT_EQ (pWindow->getWidth(), 420);
    ASSERT_EQ (pMain->GetDeviceCtrls()->getNumChildComponents(), 3);
    const int xs[] = { 10, 150, 290 };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (pMain->GetDevicePanel (i)->getBounds(), juce::Rectangle<int> (xs[i], 0, 120, 220));
        EXPECT_EQ (pMain->GetDevicePanel (i)->GetName(), juce::String ("Box ") + (char) ('A' + i));
    }

    // Unplugged: its panel stays in its place, greyed, with the time; the others do not move.
    const juce::Time tBefore = juce::Time::getCurrentTime();
    // The scan runs on a timer, so the device count is pumped for before the strip is looked at.
    boxes.m_Bus.RemoveBox (b);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 2; }, 10000));
    EXPECT_EQ (pWindow->getWidth(), 420);
    ASSERT_EQ (pMain->GetDeviceCtrls()->getNumChildComponents(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (pMain->GetDevicePanel (i)->getX(), xs[i]);
    auto* pGone = pMain->GetDevicePanel (1);
    EXPECT_TRUE (pGone->IsGone());
    EXPECT_EQ (pGone->GetName(), "Box B");
    // The unplug was noticed somewhere between the two times. The wait is at most 10 seconds, so
    // at most one minute boundary lies between them and one of the two stamps must match.
    const juce::Time tAfter = juce::Time::getCurrentTime();
    const juce::String strStatus = pGone->GetStatus();
    EXPECT_TRUE (strStatus == "Disconnected " + tBefore.formatted ("%H:%M") || strStatus == "Disconnected " + tAfter.formatted ("%H:%M"))
        << strStatus;
    EXPECT_FALSE (pGone->GetChannelCtrl (0)->isEnabled());
    EXPECT_FALSE (pGone->GetChannelCtrl (1)->isEnabled());
    EXPECT_TRUE (pMain->GetDevicePanel (2)->GetChannelCtrl (0)->isEnabled());
    EXPECT_EQ (pMain->GetDevicePanel (2)->GetStatus(), "");

    // Back (the bus lists it last now): it takes its place again, working.
    b = boxes.Add ("Box B", "B1");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 3; }, 10000));
    // Still three children: the returned box took over the greyed panel's place instead of adding
    // a fourth.
    ASSERT_EQ (pMain->GetDeviceCtrls()->getNumChildComponents(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (pMain->GetDevicePanel (i)->GetName(), juce::String ("Box ") + (char) ('A' + i));
        EXPECT_FALSE (pMain->GetDevicePanel (i)->IsGone());
        EXPECT_EQ (pMain->GetDevicePanel (i)->getX(), xs[i]);
    }

    // A new box goes after the others, whatever place the bus gives it.
    boxes.m_Bus.RemoveBox (a);
    // Wait until a scan has seen A leave; if A came back before that, the scan could miss that it
    // was ever away.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 2; }, 10000));
    // D is added before A, so the bus order is now C, B, D, A, while the strip must still read A,
    // B, C, D.
    auto d = boxes.Add ("Box D", "D1");
    a = boxes.Add ("Box A", "A1");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 4; }, 10000));
    ASSERT_EQ (pMain->GetDeviceCtrls()->getNumChildComponents(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (pMain->GetDevicePanel (i)->GetName(), juce::String ("Box ") + (char) ('A' + i));

    // Dismissed, the panel of a box that is gone leaves the strip.
    testutil::CAlertAnswerer answerer;
    boxes.m_Bus.RemoveBox (c);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 3; }, 10000));
    // Three devices but four panels here: index 2 is the greyed C, and D is at 3 until C is
    // dismissed.
    ASSERT_TRUE (pMain->GetDevicePanel (2)->IsGone());
    pMain->GetDevicePanel (2)->Dismiss();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetDeviceCtrls()->getNumChildComponents() == 3; }, 10000));
    EXPECT_EQ (pMain->GetDevicePanel (2)->GetName(), "Box D");
    // The answerer exists only since just before C's removal, so this covers that unplug and the
    // dismissal: neither may raise an alert.
    EXPECT_EQ (answerer.m_Seen.nCount, 0);
    // The window goes first, while the answerer and the simulated boxes it uses still exist; by
    // scope order the answerer would go before it.
    pWindow.reset();
}

TEST (WindowPanelTest, BoxThatCannotBeOpenedIsExplained)
{
    struct CASE { const char* what; bool bBox; bool bRefuseOpen; const char* message; };
    // Neither case yields a usable device, so the message text is what tells them apart.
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
            // Set before the window exists, so its first scan already meets the refusal.
            box->m_State.bRefuseOpen = tc.bRefuseOpen;
        }
        // In place before the window is made, so that an alert from the first scan is caught.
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
