// SPDX-License-Identifier: GPL-3.0-or-later
// The unique-name warning is a real message box: it needs the display.
#include "ReportFixture.h"

using namespace reporttest;

TEST_F (ReportTest, UniqueNameWarningAsksAndNoKeepsReportsOff)
{
    // "Yes" opens the options dialog: the dialog tests cover that path.
    m_Boxes.Add ("Twin", "A1");
    m_Boxes.Add ("twin", "B1");
    m_Boxes.Add ("Desk", "C1");
    m_Boxes.Add ("Stage", "D1");
    m_Boxes.Add ("Stage", "E1");
    testutil::CAlertAnswerer answerer ("No");
    auto& main = Start();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }, WAITMS));
    EXPECT_EQ (answerer.m_Seen.strTitle, "Pellix I-O");
    EXPECT_EQ (answerer.m_Seen.strMessage,
               "Device names must be unique to utilize gain reporting with Pellix. "
               "Would you like to rename the non-unique devices?"
               "\n\nUsed by more than one device: \"Stage\", \"Twin\", \"twin\"");
    EXPECT_EQ (answerer.m_Seen.buttons, juce::StringArray ({ "Yes", "No" }));
    EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE (testutil::PumpWhile ([&] { return answerer.m_Seen.nCount == 1; }, 1200))
        << "no new warning until a scan checks the names";
    EXPECT_FALSE (main.GetUniqueNames());

    PeerUp();
    EXPECT_EQ (Received (0), std::vector<std::string>());
}

TEST_F (ReportTest, AFlappingBoxStacksNoSecondUniqueNameWarning)
{
    m_Boxes.Add ("Twin", "A1");
    auto twin = m_Boxes.Add ("twin", "B1");

    // The warning runs its own loop: the box flaps from a timer while it is up.
    struct CFlapper : juce::Timer
    {
        void timerCallback() override
        {
            auto* pAlert = testutil::FindModalAlert();
            switch (nStep)
            {
                case 0: // the first warning is up: unplug the twin
                    if (pAlert == nullptr)
                        return;
                    pFirst = pAlert;
                    pBoxes->m_Bus.RemoveBox (twin);
                    nStep = 1;
                    break;
                case 1: // seen gone: plug it in again
                    if (pMain->GetNumDevices() != 1)
                        return;
                    twin = pBoxes->Add ("twin", "B1");
                    nStep = 2;
                    break;
                case 2: // seen back: a second warning would come half a second later
                    if (pMain->GetNumDevices() != 2)
                        return;
                    nSince = juce::Time::getMillisecondCounter();
                    nStep = 3;
                    break;
                case 3:
                    if (pAlert != nullptr && pAlert != pFirst.getComponent())
                        bStacked = true;
                    if (juce::Time::getMillisecondCounter() - nSince < 2500)
                        return;
                    nStep = 4;
                    break;
                default: // answer whatever is up, the topmost first
                    if (pAlert != nullptr)
                        pAlert->triggerButtonClick ("No");
                    else
                        bDone = true;
                    break;
            }
        }

        CSimBoxes* pBoxes = nullptr;
        CAppComponent* pMain = nullptr;
        SIMBOXREF twin;
        juce::Component::SafePointer<juce::Component> pFirst;
        int nStep = 0;
        juce::uint32 nSince = 0;
        bool bStacked = false;
        bool bDone = false;
    } flapper;
    flapper.pBoxes = &m_Boxes;
    flapper.twin = twin;
    flapper.startTimer (20);

    flapper.pMain = &Start();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return flapper.bDone; }, 20000)) << "step " << flapper.nStep;
    flapper.stopTimer();
    EXPECT_FALSE (flapper.bStacked);
    EXPECT_EQ (testutil::FindModalAlert(), nullptr);
}
