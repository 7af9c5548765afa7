// SPDX-License-Identifier: GPL-3.0-or-later
// The rename dialog on its own: what it collects and when it ends.
#include "DialogDriver.h"
#include "ui/dialogs/RenameDeviceDlg.h"
#include <gtest/gtest.h>

using dlgtest::FindChild;

namespace
{
void Type (juce::TextEditor& edit, juce::String const& strText)
{
    for (auto c : strText)
        edit.keyPressed (juce::KeyPress ((int) c, juce::ModifierKeys(), c));
}

// Runs the dialog with the given actions on it; the driver checks that it is open
// and its field empty before the first one.
struct RESULT
{
    bool bResult = false;
    juce::String strName;
    int nBeeps = 0;
    bool bDriverDone = false;
};

RESULT RunRename (std::vector<std::function<void (CRenameDevice&)>> const& actions)
{
    juce::Component centre;
    centre.setBounds (100, 100, 300, 190);
    dlgtest::CBeepCounter beeps;
    dlgtest::CModalDriver driver;
    driver.On<CRenameDevice> ([] (CRenameDevice& dlg) {
        EXPECT_TRUE (dlg.isVisible());
        EXPECT_EQ (dlg.getName(), " Rename Device");
        EXPECT_FALSE (dlg.isUsingNativeTitleBar());
        ASSERT_NE (dlg.GetNameField(), nullptr);
        EXPECT_EQ (dlg.GetNameField()->getText(), "");
        EXPECT_EQ (dlg.getContentComponent()->getBounds().getWidth(), 300);
        EXPECT_EQ (dlg.getContentComponent()->getBounds().getHeight(), 70);
    });
    // The field takes the focus once the window is active, without a click.
    driver.Then ([] (juce::Component* pTop) {
        auto* pDlg = dynamic_cast<CRenameDevice*> (pTop);
        return pDlg != nullptr && pDlg->GetNameField()->hasKeyboardFocus (false);
    });
    for (auto const& action : actions)
        driver.On<CRenameDevice> (action);

    RESULT r;
    CRenameDevice dlg (&centre);
    r.bResult = dlg.DoModal();
    r.strName = dlg.m_strNewName;
    r.nBeeps = beeps.Count();
    r.bDriverDone = driver.Done() && ! driver.TimedOut();
    EXPECT_FALSE (dlg.isVisible());
    return r;
}
}

TEST (RenameTest, WaysToEndTheDialog)
{
    auto pressOk = [] (CRenameDevice& dlg) { dlgtest::Click (&dlg, "OK"); };
    struct CASE
    {
        char const* szWhat;
        std::vector<std::function<void (CRenameDevice&)>> actions;
        bool bResult;
        juce::String strName;
    };
    std::vector<CASE> const cases {
        { "OK trims", { [] (CRenameDevice& d) { Type (*d.GetNameField(), "  Desk  "); }, pressOk }, true, "Desk" },
        { "Return acts as OK",
          { [] (CRenameDevice& d) {
              Type (*d.GetNameField(), "Stage");
              d.GetNameField()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
          } },
          true, "Stage" },
        { "Cancel", { [] (CRenameDevice& d) { Type (*d.GetNameField(), "Desk"); dlgtest::Click (&d, "Cancel"); } }, false, "" },
        { "close button",
          { [] (CRenameDevice& d) {
              Type (*d.GetNameField(), "Desk");
              ASSERT_NE (d.getCloseButton(), nullptr);
              d.getCloseButton()->triggerClick();
          } },
          false, "" },
        { "Escape on the window", { [] (CRenameDevice& d) { static_cast<juce::Component&> (d).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } }, false, "" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        RESULT r = RunRename (c.actions);
        EXPECT_TRUE (r.bDriverDone);
        EXPECT_EQ (r.bResult, c.bResult);
        EXPECT_EQ (r.strName, c.strName);
        EXPECT_EQ (r.nBeeps, 0);
    }
}

TEST (RenameTest, BlankNameBeepsAndKeepsTheDialogOpen)
{
    RESULT r = RunRename ({
        [] (CRenameDevice& d) {
            Type (*d.GetNameField(), "    ");
            dlgtest::Click (&d, "OK");
        },
        [] (CRenameDevice& d) {
            EXPECT_TRUE (d.isVisible());
            EXPECT_TRUE (d.isCurrentlyModal());
            EXPECT_TRUE (d.GetNameField()->hasKeyboardFocus (false));
            d.GetNameField()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        },
        [] (CRenameDevice& d) {
            EXPECT_TRUE (d.isVisible());
            dlgtest::Click (&d, "Cancel");
        },
    });
    EXPECT_TRUE (r.bDriverDone);
    EXPECT_FALSE (r.bResult);
    EXPECT_EQ (r.nBeeps, 2);
}

TEST (RenameTest, NameThatCouldForgeAReportBeepsAndKeepsTheDialogOpen)
{
    // Pasted, as typing would not bring most of them in.
    for (juce::String const& strName : { juce::String ("X\";0;50;1"), juce::String ("\""), juce::String ("Tab\tName"),
                                        "A" + juce::String::charToString (0x01) + "B",
                                        "Del" + juce::String::charToString (0x7F) })
    {
        SCOPED_TRACE (strName.toStdString());
        RESULT r = RunRename ({
            [&] (CRenameDevice& d) {
                d.GetNameField()->insertTextAtCaret (strName);
                ASSERT_EQ (d.GetNameField()->getText(), strName);
                dlgtest::Click (&d, "OK");
            },
            [] (CRenameDevice& d) {
                EXPECT_TRUE (d.isVisible());
                EXPECT_TRUE (d.isCurrentlyModal());
                EXPECT_TRUE (d.GetNameField()->hasKeyboardFocus (false));
                dlgtest::Click (&d, "Cancel");
            },
        });
        EXPECT_TRUE (r.bDriverDone);
        EXPECT_FALSE (r.bResult);
        EXPECT_EQ (r.strName, "");
        EXPECT_EQ (r.nBeeps, 1);
    }
}

TEST (RenameTest, FieldTakesAtMostTwelveCharacters)
{
    juce::String strSeen;
    RESULT r = RunRename ({
        [&] (CRenameDevice& d) {
            Type (*d.GetNameField(), "ABCDEFGHIJKLM");
            strSeen = d.GetNameField()->getText();
            d.GetNameField()->insertTextAtCaret ("NOP");   // as a paste
            EXPECT_EQ (d.GetNameField()->getText(), "ABCDEFGHIJKL");
            dlgtest::Click (&d, "OK");
        },
    });
    EXPECT_TRUE (r.bDriverDone);
    EXPECT_EQ (strSeen, "ABCDEFGHIJKL");
    EXPECT_TRUE (r.bResult);
    EXPECT_EQ (r.strName, "ABCDEFGHIJKL");
}
