// SPDX-License-Identifier: GPL-3.0-or-later
// The rename dialog on its own: what it collects and when it ends.
#include "DialogDriver.h"
#include "ui/dialogs/RenameDeviceDlg.h"
#include <gtest/gtest.h>

using dlgtest::FindChild;

namespace
{
// Hands the field one key press per character, so the text passes through the same key handling as
// real typing. The call goes straight to the field and needs no keyboard focus.
void Type (juce::TextEditor& edit, juce::String const& strText)
{
    // The result of keyPressed is ignored: a character the field refuses shows only as missing
    // from its text.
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

// The steps are queued first, because DoModal blocks until the dialog ends and they have to run
// during that call. The last action must therefore end the dialog. Actions may capture the
// caller's locals by reference, as they run before this function returns.
RESULT RunRename (std::vector<std::function<void (CRenameDevice&)>> const& actions)
{
    juce::Component centre;
    centre.setBounds (100, 100, 300, 190);
    dlgtest::CBeepCounter beeps;
    dlgtest::CModalDriver driver;
    // A failed ASSERT in here leaves only this lambda; the steps queued after it stay in the
    // queue.
    driver.On<CRenameDevice> ([] (CRenameDevice& dlg) {
        EXPECT_TRUE (dlg.isVisible());
        EXPECT_EQ (dlg.getName(), " Rename Device");
        EXPECT_FALSE (dlg.isUsingNativeTitleBar());
        ASSERT_NE (dlg.GetNameField(), nullptr);
        EXPECT_EQ (dlg.GetNameField()->getText(), "");
        EXPECT_EQ (dlg.getContentComponent()->getBounds().getWidth(), 300);
        // Room under the field for why a name is refused.
        EXPECT_EQ (dlg.getContentComponent()->getBounds().getHeight(), 88);
    });
    // The field takes the focus once the window is active, without a click.
    driver.Then ([] (juce::Component* pTop) {
        // The cast gives null for no window or one of another type, so the field is not touched
        // before the dialog is on top.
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
    // Guards against a false pass: a dialog that closed too early also gives false and an empty
    // name, just like a proper Cancel, but leaves steps undone.
    r.bDriverDone = driver.Done() && ! driver.TimedOut();
    EXPECT_FALSE (dlg.isVisible());
    return r;
}
}

TEST (RenameTest, WaysToEndTheDialog)
{
    // A step of its own, so OK is clicked after the typing step has returned.
    auto pressOk = [] (CRenameDevice& dlg) { dlgtest::Click (&dlg, "OK"); };
    struct CASE
    {
        char const* szWhat;
        std::vector<std::function<void (CRenameDevice&)>> actions;
        bool bResult;
        juce::String strName;
    };
    // The cancelling rows mostly type "Desk" first and still expect an empty name: text in the
    // field must not reach m_strNewName unless the dialog is accepted.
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
              // triggerClick only posts a message, so the dialog ends after this action has
              // returned.
              d.getCloseButton()->triggerClick();
          } },
          false, "" },
        { "Escape in the field",
          { [] (CRenameDevice& d) {
              Type (*d.GetNameField(), "Desk");
              ASSERT_TRUE (d.GetNameField()->hasKeyboardFocus (false));
              d.GetNameField()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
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
            // Four spaces trim to an empty name, which OK must refuse.
            Type (*d.GetNameField(), "    ");
            dlgtest::Click (&d, "OK");
        },
        [] (CRenameDevice& d) {
            EXPECT_TRUE (d.isVisible());
            // Still modal means DoModal has not returned, so the refusal did not end the dialog.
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
    // One beep for the OK click and one for Return; Cancel adds none.
    EXPECT_EQ (r.nBeeps, 2);
}

TEST (RenameTest, NameThatCouldForgeAReportBeepsSaysWhichCharacterAndKeepsTheDialogOpen)
{
    struct CASE { juce::String strName; char const* pReason; };
    // Builds the character from its code, which keeps invisible ones readable here. A hex escape
    // inside the literal would also swallow letters: in "A\x01B" the B would count as a hex digit.
    auto const chr = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    // Pasted, as typing would not bring most of them in.
    const CASE aCases[] = {
        { "X\";0;50;1", "The name contains a double quote." },
        { "\"", "The name contains a double quote." },
        { "Tab\tName", "The name contains a control character (U+0009)." },
        { "A" + chr (0x01) + "B", "The name contains a control character (U+0001)." },
        { "Del" + chr (0x7F), "The name contains a control character (U+007F)." },
        { "Desk" + chr (0x200B), "The name contains an invisible character (U+200B)." },
        { chr (0x202E) + "kseD", "The name contains an invisible character (U+202E)." },
        { "A" + chr (0x2029) + "B", "The name contains an invisible character (U+2029)." },
        { "A" + chr (0x061C) + "B", "The name contains an invisible character (U+061C)." },
    };
    for (auto const& test : aCases)
    {
        juce::String const& strName = test.strName;
        SCOPED_TRACE (strName.toStdString());
        RESULT r = RunRename ({
            [&] (CRenameDevice& d) {
                EXPECT_EQ (d.GetReason(), "");
                d.GetNameField()->insertTextAtCaret (strName);
                // The field must hold the character unchanged, or the reason checked in the next
                // step would belong to another name. The rows have at most nine characters, so the
                // limit of twelve cuts none.
                ASSERT_EQ (d.GetNameField()->getText(), strName);
                dlgtest::Click (&d, "OK");
            },
            [&] (CRenameDevice& d) {
                EXPECT_TRUE (d.isVisible());
                EXPECT_TRUE (d.isCurrentlyModal());
                EXPECT_TRUE (d.GetNameField()->hasKeyboardFocus (false));
                EXPECT_EQ (d.GetReason(), test.pReason);
                auto* pReason = FindChild<juce::Label> (&d, CRenameDevice::LBLREASON);
                ASSERT_NE (pReason, nullptr);
                EXPECT_TRUE (pReason->isShowing());
                // Shown whole, under the field.
                EXPECT_GE (pReason->getY(), d.GetNameField()->getBottom());
                // The label may squeeze its text down to the minimum scale, so the unsqueezed
                // width may exceed the label's. For example, a width of 280 at a scale of 0.7 has
                // room for 400.
                EXPECT_LE (pReason->getFont().getStringWidthFloat (pReason->getText()),
                           (float) pReason->getWidth() / pReason->getMinimumHorizontalScale());
                // Mending the name takes the reason away.
                d.GetNameField()->insertTextAtCaret ("x");
            },
            [&] (CRenameDevice& d) {
                // Checked one step after the edit, because the editor posts its change notice as a
                // message.
                EXPECT_TRUE (d.GetReason().isEmpty()) << d.GetReason();
                dlgtest::Click (&d, "Cancel");
            },
        });
        EXPECT_TRUE (r.bDriverDone);
        EXPECT_FALSE (r.bResult);
        EXPECT_EQ (r.strName, "");
        // The single beep comes from the refused OK; neither the edit nor Cancel beeps.
        EXPECT_EQ (r.nBeeps, 1);
    }
}

TEST (RenameTest, FieldTakesAtMostTwelveCharacters)
{
    juce::String strSeen;
    RESULT r = RunRename ({
        [&] (CRenameDevice& d) {
            Type (*d.GetNameField(), "ABCDEFGHIJKLM");
            // Read before the paste, so the limit is checked separately for typing, where M is the
            // thirteenth letter and is dropped, and for pasting into a full field.
            strSeen = d.GetNameField()->getText();
            d.GetNameField()->insertTextAtCaret ("NOP");   // as a paste
            EXPECT_EQ (d.GetNameField()->getText(), "ABCDEFGHIJKL");
            dlgtest::Click (&d, "OK");
        },
    });
    EXPECT_TRUE (r.bDriverDone);
    EXPECT_EQ (strSeen, "ABCDEFGHIJKL");
    EXPECT_TRUE (r.bResult);
    // A name of exactly twelve characters is accepted whole.
    EXPECT_EQ (r.strName, "ABCDEFGHIJKL");
}
