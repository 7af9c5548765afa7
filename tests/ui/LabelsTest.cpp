// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs' labels in the window: shown on the input unsqueezed, read by screen readers,
// typed in place, and taken from the file the window shares with pellixctl.
#include "ui/AppComponent.h"
#include "ui/ChannelWidgets.h"
#include "app/AppWindow.h"
#include "inputs/InputStore.h"
#include "simlayer/SimBoxes.h"
#include "const.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

namespace
{
class LabelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAppWindow::GetSettingsFile().deleteFile();
        CInputStore::DefaultFolder().getChildFile (CInputStore::FILENAME).deleteFile();
    }
    void TearDown() override
    {
        m_pWindow.reset();
        CInputStore::DefaultFolder().getChildFile (CInputStore::FILENAME).deleteFile();
    }

    // As pellixctl keeps it: another program on the same file.
    static void SetLabel (juce::String const& strSerial, int nInput, juce::String const& strLabel)
    {
        juce::String strWhy;
        CInputStore other (CInputStore::DefaultFolder(), CInputStore::WAITING::BRIEFLY);
        ASSERT_TRUE (other.SetLabel (strSerial, nInput, strLabel, strWhy)) << strWhy;
    }
    static juce::String Kept (juce::String const& strSerial, int nInput)
    {
        return CInputStore (CInputStore::DefaultFolder()).Get (strSerial, nInput).strLabel;
    }

    CAppComponent* Open()
    {
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
        return dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    }
    CChannelCtrl* Ctrl (int nPanel, int nChannel) const
    {
        auto* pMain = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        auto* pPanel = pMain != nullptr ? pMain->GetDevicePanel (nPanel) : nullptr;
        return pPanel != nullptr ? pPanel->GetChannelCtrl (nChannel) : nullptr;
    }
    // The panels are in the order the boxes were found: this one by its serial number.
    CChannelCtrl* Ctrl (juce::String const& strSerial, int nChannel) const
    {
        auto* pMain = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        for (int i = 0; pMain != nullptr && i < pMain->GetNumDevices(); ++i)
        {
            juce::String strOther;
            if (auto* pPanel = pMain->GetDevicePanel (i))
                if (pPanel->GetDevice() != nullptr && pPanel->GetDevice()->GetSerial (strOther) && strOther == strSerial)
                    return pPanel->GetChannelCtrl (nChannel);
        }
        return nullptr;
    }
    static juce::String Title (juce::Component* pControl)
    {
        auto* pHandler = pControl != nullptr ? pControl->getAccessibilityHandler() : nullptr;
        return pHandler != nullptr ? pHandler->getTitle() : "?";
    }

    CSimBoxes m_Boxes;
    std::unique_ptr<CAppWindow> m_pWindow;
};
}

// With 16 boxes every panel keeps its width: a label is whole or cut with an ellipsis
// at the size of the other names, never squeezed, and whole in its tooltip and for the
// screen reader. Without a label all stays as before.
TEST_F (LabelsTest, SixteenPanelsShowLabelsWholeOrCutNeverSqueezed)
{
    const juce::String strLong ("Kick In, the one by the drum mic");
    ASSERT_EQ (strLong.length(), inputlabel::MAXCHARS);
    for (int i = 0; i < 16; ++i)
    {
        const juce::String strSerial ("S" + juce::String (i).paddedLeft ('0', 2));
        m_Boxes.Add (("Box " + juce::String::charToString ('A' + i)).toStdString(), strSerial.toStdString());
        SetLabel (strSerial, 1, i % 2 == 0 ? strLong : juce::String ("Vox ") + juce::String (i));
    }
    auto* pMain = Open();
    ASSERT_NE (pMain, nullptr);
    ASSERT_EQ (pMain->GetNumDevices(), 16);

    auto* pPlain = Ctrl (0, 1)->GetNameLabel();
    const float fHeight = pPlain->getFont().getHeight();
    int nCut = 0;
    for (int nPanel = 0; nPanel < 16; ++nPanel)
        for (int nChannel = 0; nChannel < 2; ++nChannel)
        {
            auto* pCtrl = Ctrl (nPanel, nChannel);
            ASSERT_NE (pCtrl, nullptr);
            auto* pName = pCtrl->GetNameLabel();
            const juce::String strBox ("Box " + juce::String::charToString ('A' + nPanel));
            const juce::String strWhole = nChannel == 1 ? juce::String() : nPanel % 2 == 0 ? strLong : "Vox " + juce::String (nPanel);
            SCOPED_TRACE ((strBox + " input " + juce::String (nChannel + 1)).toStdString());

            const juce::String strShown = pName->getText();
            const int nRoom = pName->getWidth() - pName->getBorderSize().getLeftAndRight();
            EXPECT_EQ (pName->getFont().getHeight(), fHeight);
            EXPECT_EQ (pName->getMinimumHorizontalScale(), 1.0f);
            EXPECT_LE (pName->getFont().getStringWidthFloat (strShown), (float) nRoom) << strShown;
            EXPECT_GT (nRoom, 30);
            EXPECT_EQ (pName->getTooltip(), strWhole);
            if (strWhole.isEmpty())
            {
                EXPECT_EQ (strShown, "Ch 2");
                EXPECT_EQ (Title (pCtrl->GetSlider()), strBox + ", input 2 gain");
                EXPECT_EQ (Title (pCtrl->GetPhantomToggle()), strBox + ", input 2 48V");
                continue;
            }
            if (strShown != strWhole)
            {
                ++nCut;
                ASSERT_TRUE (strShown.endsWith (inputname::ELLIPSIS)) << strShown;
                const juce::String strKept = strShown.dropLastCharacters (inputname::ELLIPSIS.length());
                EXPECT_TRUE (strKept.isNotEmpty());
                EXPECT_TRUE (strWhole.startsWith (strKept)) << strShown;
            }
            EXPECT_EQ (Title (pCtrl->GetSlider()), strBox + ", input 1, " + strWhole + ", gain");
            EXPECT_EQ (Title (pCtrl->GetPhantomToggle()), strBox + ", input 1, " + strWhole + ", 48V");
        }
    // The long ones do not fit a panel; the short ones do.
    EXPECT_EQ (nCut, 8);
}

// pellixctl's label shows at the next scan; the label goes with the box's serial number
// to another port and into the next start of the program.
TEST_F (LabelsTest, ALabelFromElsewhereShowsAndFollowsTheBox)
{
    auto pBox = m_Boxes.Add ("Box A", "A1");
    m_Boxes.Add ("Box B", "B1");
    auto* pMain = Open();
    ASSERT_NE (pMain, nullptr);
    ASSERT_EQ (Ctrl ("A1", 0)->GetNameLabel()->getText(), "Ch 1");

    SetLabel ("A1", 2, "Snare");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return Ctrl ("A1", 1)->GetLabel() == "Snare"; }));
    EXPECT_EQ (Ctrl ("A1", 1)->GetNameLabel()->getText(), "Snare");
    EXPECT_EQ (Title (Ctrl ("A1", 1)->GetSlider()), "Box A, input 2, Snare, gain");
    EXPECT_TRUE (Ctrl ("B1", 1)->GetLabel().isEmpty());

    // Unplugged and plugged in elsewhere: a new device object on a new path, the same serial.
    m_Boxes.m_Bus.RemoveBox (pBox);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 1; }));
    pBox = m_Boxes.Add ("Box A", "A1");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pMain->GetNumDevices() == 2; }));
    EXPECT_EQ (Ctrl ("A1", 1)->GetNameLabel()->getText(), "Snare");

    // The next start shows it at once.
    m_pWindow.reset();
    Open();
    EXPECT_EQ (Ctrl ("A1", 1)->GetNameLabel()->getText(), "Snare");
    EXPECT_EQ (Ctrl ("A1", 0)->GetNameLabel()->getText(), "Ch 1");
}

// F2 on a control of the input, or a double-click on its name, opens the name for typing:
// Return keeps, Escape cancels, empty clears; a refused label is explained.
TEST_F (LabelsTest, TypedInPlaceWithReturnEscapeAndRefusals)
{
    m_Boxes.Add ("Box A", "A1");
    auto* pMain = Open();
    ASSERT_NE (pMain, nullptr);
    ASSERT_TRUE (Ctrl (0, 0)->GetNameLabel()->isEditableOnDoubleClick());
    juce::String strRefused;
    ASSERT_FALSE (inputlabel::Check ("Say \"hi\"", strRefused));

    struct CASE
    {
        bool bSlider;        // F2 on the slider, else on the 48V toggle
        char const* pTyped;
        int nKey;
        char const* pKept;
        bool bRefused;
    };
    const CASE aCases[] = {
        { true, "  Kick In ", juce::KeyPress::returnKey, "Kick In", false },
        { false, "Other", juce::KeyPress::escapeKey, "Kick In", false },
        { false, "Say \"hi\"", juce::KeyPress::returnKey, "Kick In", true },
        { true, "", juce::KeyPress::returnKey, "", false },
    };
    for (auto const& c : aCases)
    {
        SCOPED_TRACE (c.pTyped);
        testutil::CAlertAnswerer answerer;
        auto* pCtrl = Ctrl (0, 0);
        juce::Component* pControl = c.bSlider ? static_cast<juce::Component*> (pCtrl->GetSlider()) : pCtrl->GetPhantomToggle();
        pControl->grabKeyboardFocus();
        ASSERT_TRUE (pControl->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
        auto* pEditor = pCtrl->GetNameLabel()->getCurrentTextEditor();
        ASSERT_NE (pEditor, nullptr);
        // The label itself, not its shown (perhaps cut) text, nor "Ch 1".
        EXPECT_EQ (pEditor->getText(), pCtrl->GetLabel());
        pEditor->setText (c.pTyped, false);
        pEditor->keyPressed (juce::KeyPress (c.nKey));
        // The editor tells its label by a message.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return pCtrl->GetNameLabel()->getCurrentTextEditor() == nullptr; }));
        EXPECT_EQ (Kept ("A1", 1), c.pKept);
        EXPECT_EQ (pCtrl->GetLabel(), c.pKept);
        EXPECT_EQ (pCtrl->GetNameLabel()->getText(), juce::String (c.pKept).isEmpty() ? juce::String ("Ch 1") : juce::String (c.pKept));
        if (c.bRefused)
        {
            ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }));
            EXPECT_EQ (answerer.m_Seen.strTitle, APPNAME);
            EXPECT_EQ (answerer.m_Seen.strMessage, strRefused);
            EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);
        }
        else
        {
            // The keys go back where F2 came from.
            ASSERT_TRUE (testutil::PumpUntil ([&] { return pControl->hasKeyboardFocus (false); }));
            EXPECT_EQ (answerer.m_Seen.nCount, 0);
        }
    }
    // Only the input named changed.
    EXPECT_TRUE (Kept ("A1", 2).isEmpty());

    // A double-click on the name opens it too.
    auto* pName = Ctrl (0, 1)->GetNameLabel();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> centre = pName->getLocalBounds().getCentre().toFloat();
    const juce::MouseEvent click (source, centre, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, pName, pName,
                                  juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 2, false);
    static_cast<juce::Component*> (pName)->mouseDoubleClick (click);
    auto* pEditor = pName->getCurrentTextEditor();
    ASSERT_NE (pEditor, nullptr);
    EXPECT_TRUE (pEditor->getText().isEmpty());
    pEditor->setText ("Snare", false);
    pEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return Kept ("A1", 2) == "Snare"; }));
    EXPECT_EQ (Title (Ctrl (0, 1)->GetPhantomToggle()), "Box A, input 2, Snare, 48V");
}
