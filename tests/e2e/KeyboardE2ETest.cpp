// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program driven from the keyboard alone: no pointer moves, no clicks.
#include "E2EDriver.h"
#include "ScreenReaderView.h"
#include "CtlRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>

using namespace e2e;

namespace
{
std::string const NAMEA = "Key A" + RUNTAG;
std::string const NAMEB = "Key B" + RUNTAG;

int CountLines (std::string const& strLog, std::string const& strPrefix)
{
    int n = 0;
    for (auto const& strLine : Lines (strLog))
        n += strLine.rfind (strPrefix, 0) == 0 ? 1 : 0;
    return n;
}

int StateInt (CProgramRun const& run, std::string const& strID, char const* pKey)
{
    const auto keys = run.State (strID);
    auto it = keys.find (pKey);
    return it != keys.end() ? std::atoi (it->second.c_str()) : -1;
}

// The peer got 1;"<name>";<channel>;<gain>;<sensitivity> for that step (within half a dB).
bool PeerHas (CProgramRun const& run, std::string const& strName, int nChannel, int nStep)
{
    const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
    for (auto const& strLine : run.PeerLines())
    {
        double fGain = -1.0;
        if (strLine.rfind (strHead, 0) == 0 && std::sscanf (strLine.c_str() + strHead.size(), "%lf", &fGain) == 1
            && std::fabs (fGain - nStep) < 0.5)
            return true;
    }
    return false;
}
}

TEST (E2E, KeyboardOnlyGainPhantomAndRename)
{
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", "name=" + NAMEA + "\nserial=KEY-0001\n" },
                                                 { "b", "name=" + NAMEB + "\nserial=KEY-0002\n" } }));
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON));
    ASSERT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 0); }, SOON)) << "the full set reached the peer";

    // Box A: input 1 gain, 48V, input 2 gain, 48V; box B: input 1 gain, 48V, input 2 gain.
    for (int i = 0; i < 7; ++i)
        run.Key ("Tab");

    for (int i = 0; i < 3; ++i)
        run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == 3; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 3); }, SOON));
    run.Key ("Prior");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "gain1") == 8; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return PeerHas (run, NAMEB, 1, 8); }, SOON));
    EXPECT_EQ (StateInt (run, "b", "gain0"), 0);
    EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
    EXPECT_EQ (StateInt (run, "a", "gain1"), 0);

    // On to its 48V: Return does nothing there, Space switches it.
    run.Key ("Tab");
    run.Key ("Return");
    run.Key ("space");
    ASSERT_TRUE (run.AnswerPhantomQuestion (true, SOON)) << "switching 48V on asks first";
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "b", "phantom1") == 1; }, SOON)) << run.Log ("b");
    EXPECT_TRUE (WaitFor ([&] { return CountLines (run.Log ("b"), "set 01 02") == 1; }, SOON)) << run.Log ("b");
    EXPECT_EQ (CountLines (run.Log ("b"), "set 01"), 1) << "only Space wrote report 1: " << run.Log ("b");
    EXPECT_EQ (CountLines (run.Log ("a"), "set 01"), 0) << run.Log ("a");

    // The focus ring round that toggle, in both palettes: light on the dark window,
    // dark on the light one.
    const auto ringPixels = [&] (int r, int g, int b)
    {
        const GEOMETRY w = run.Window();
        const auto aRGB = Grab (w.x + PANELLAYOUT::ControlX (1, 1), w.y + PANELLAYOUT::ToggleY() - 14, 60, 28);
        int n = 0;
        for (std::size_t i = 0; i + 2 < aRGB.size(); i += 3)
            n += (std::abs (aRGB[i] - r) < 40 && std::abs (aRGB[i + 1] - g) < 40 && std::abs (aRGB[i + 2] - b) < 40) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE (WaitFor ([&] { return ringPixels (0xff, 0xc5, 0x3d) > 40; }, SOON)) << "no ring in the normal palette";
    run.Screenshot ("keyboard-focus-normal");
    run.Key ("alt+c");
    EXPECT_TRUE (WaitFor ([&] { return ringPixels (0x0b, 0x2f, 0x80) > 40; }, SOON)) << "no ring in the high-contrast palette";
    run.Screenshot ("keyboard-focus-high-contrast");
    run.Key ("alt+c");

    // Options with its key; Tab to the chooser (box A), Tab to "Rename", Space.
    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.Key ("Tab");
    run.Key ("Tab");
    run.Key ("space");
    const std::string strRename = run.WaitForWindow ("Rename Device", SOON);
    ASSERT_FALSE (strRename.empty()) << "no rename dialog";
    const std::string strNewName = "Desk" + RUNTAG;
    run.Type (strNewName);
    run.Key ("Return");
    // "name set", then the power-cycle notice, each taken with Return; the dialog closes.
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));

    // The name record went into box A.
    const std::string strRecord = NameRecord (strNewName);
    EXPECT_TRUE (WaitFor ([&] { return ReadFile (run.BoxPath ("a", ".mem")).substr (NAMERECORDADDRESS, strRecord.size()) == strRecord; }, SOON));
}

namespace
{
// The program's visible windows other than the main window (open menus among them).
std::vector<std::string> OtherWindows (CProgramRun const& run)
{
    std::vector<std::string> aOthers;
    for (auto const& strID : run.VisibleWindows())
        if (strID != run.WindowId())
            aOthers.push_back (strID);
    return aOthers;
}

// Keys go to the window with the X input focus: wait until that is strWindow.
bool WaitForFocus (std::string const& strWindow)
{
    return WaitFor ([&] { return Lines (Run ({ "/usr/bin/xdotool", "getwindowfocus" })) == std::vector<std::string> { strWindow }; }, SOON);
}

// Waits for exactly one other window (an open menu) that is not strNot; returns it.
std::string WaitForMenu (CProgramRun const& run, std::string const& strNot = {})
{
    std::string strMenu;
    WaitFor ([&]
    {
        const auto aOthers = OtherWindows (run);
        strMenu = aOthers.size() == 1 && aOthers.front() != strNot ? aOthers.front() : std::string();
        return ! strMenu.empty();
    }, SOON);
    return strMenu;
}
}

TEST (E2E, MenuBarFromTheKeyboard)
{
    CProgramRun run;
    run.AddBox ("a", "name=Menu " + RUNTAG + "\nserial=KEY-0003\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 140; }, SOON));
    // Away from the pointer (in the screen's middle), which would pick the item it is over.
    run.Move (20, 20);
    ASSERT_TRUE (WaitFor ([&] { return run.Window().x < 100 && run.Window().y < 100; }, SOON));
    ASSERT_TRUE (WaitForFocus (run.WindowId()));

    // F10 opens the first menu; Right moves to "Edit", then "Help", whose item Down and Return run.
    run.Key ("F10");
    const std::string strOptionsMenu = WaitForMenu (run);
    ASSERT_FALSE (strOptionsMenu.empty()) << "F10 opened no menu";
    run.Key ("Right");
    const std::string strEditMenu = WaitForMenu (run, strOptionsMenu);
    ASSERT_FALSE (strEditMenu.empty()) << "Right did not move to the next menu";
    run.Key ("Right");
    const std::string strHelpMenu = WaitForMenu (run, strEditMenu);
    ASSERT_FALSE (strHelpMenu.empty()) << "Right did not move to the last menu";
    run.Key ("Down");
    run.Key ("Return");
    const std::string strAbout = run.WaitForWindow ("^About$", SOON);
    ASSERT_FALSE (strAbout.empty()) << "Return on About did not open it";
    run.Key ("Escape");
    ASSERT_TRUE (run.WaitWindowGone (strAbout, SOON));
    EXPECT_TRUE (WaitFor ([&] { return OtherWindows (run).empty(); }, SOON));
    EXPECT_TRUE (WaitForFocus (run.WindowId())) << "the keys did not come back to the window";

    // Left goes back (round to "Help", "Edit", then "Options"); its second item is "Options...".
    run.Key ("F10");
    const std::string strFirst = WaitForMenu (run);
    ASSERT_FALSE (strFirst.empty());
    run.Key ("Left");
    const std::string strLast = WaitForMenu (run, strFirst);
    ASSERT_FALSE (strLast.empty()) << "Left did not move to the other menu";
    run.Key ("Left");
    const std::string strMiddle = WaitForMenu (run, strLast);
    ASSERT_FALSE (strMiddle.empty());
    run.Key ("Left");
    ASSERT_FALSE (WaitForMenu (run, strMiddle).empty());
    run.Key ("Down");
    run.Key ("Down");
    run.Key ("Return");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "Return on Options... did not open it";
    run.Key ("Escape");
    ASSERT_TRUE (run.WaitWindowGone (strOptions, SOON));
    EXPECT_TRUE (WaitForFocus (run.WindowId())) << "the keys did not come back to the window";

    // Escape closes a menu and the keys are the window's again: Tab and Up raise a gain.
    run.Key ("F10");
    ASSERT_FALSE (WaitForMenu (run).empty());
    run.Key ("Escape");
    EXPECT_TRUE (WaitFor ([&] { return OtherWindows (run).empty(); }, SOON)) << "Escape left the menu open";
    run.Key ("Tab");
    run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 1; }, SOON)) << run.Log ("a");
}

// A message box's focused button takes Space as well as Return.
TEST (E2E, MessageBoxButtonsTakeSpace)
{
    // No box: the single-button warning.
    {
        CProgramRun run;
        ASSERT_TRUE (run.Start());
        const std::string strBox = run.WaitForWindow ("^Pellix I-O$", SOON);
        ASSERT_FALSE (strBox.empty()) << "no warning without boxes";
        EXPECT_TRUE (WaitFor ([&]
        {
            run.Key ("space");
            return run.WaitWindowGone (strBox, 1000);
        }, SOON)) << "Space did not press OK";
    }
    // Two boxes of one name: Tab from "Yes" to "No" and Space answers No (no options dialog).
    {
        CProgramRun run;
        run.AddBox ("a", "name=Twin " + RUNTAG + "\nserial=KEY-0004\n");
        run.AddBox ("b", "name=Twin " + RUNTAG + "\nserial=KEY-0005\n");
        ASSERT_TRUE (run.Start());
        const std::string strBox = run.WaitForWindow ("^Pellix I-O$", SOON);
        ASSERT_FALSE (strBox.empty()) << "no duplicate-name warning";
        ASSERT_TRUE (WaitForFocus (strBox));
        run.Key ("Tab");
        run.Key ("space");
        EXPECT_TRUE (run.WaitWindowGone (strBox, SOON)) << "Space did not press the focused button";
        EXPECT_TRUE (run.WaitForWindow ("^Options$", 1500).empty()) << "Space pressed Yes, not the focused No";
    }
}

namespace
{
// Up on the focused control raises box A's first gain by a step.
bool Up (CProgramRun& run)
{
    const int nGain = StateInt (run, "a", "gain0");
    run.Key ("Up");
    return WaitFor ([&] { return StateInt (run, "a", "gain0") == nGain + 1; }, SOON);
}

// A message box: two boxes of one name are asked about at start and at each scan.
// The key right after the second box goes (no wait for the focus) reaches the control.
void KeysComeBackAfterAMessageBox()
{
    CProgramRun run;
    run.AddBox ("a", "name=Twin " + RUNTAG + "\nserial=KEY-0006\n");
    run.AddBox ("b", "name=Twin " + RUNTAG + "\nserial=KEY-0007\n");
    ASSERT_TRUE (run.Start());
    const auto answerNo = [&]
    {
        const std::string strBox = run.WaitForWindow ("^Pellix I-O$", SOON);
        ASSERT_FALSE (strBox.empty()) << "no duplicate-name warning";
        ASSERT_TRUE (WaitForFocus (strBox));
        run.Key ("Tab");
        run.Key ("space");
        ASSERT_TRUE (run.WaitWindowGone (strBox, SOON));
    };
    answerNo();
    ASSERT_TRUE (WaitForFocus (run.WindowId()));
    run.Key ("Tab");
    ASSERT_TRUE (Up (run)) << run.Log ("a");
    run.Key ("alt+s");
    answerNo();
    EXPECT_TRUE (Up (run)) << "after the message box: " << run.Log ("a");
}
}

// Under a window manager, which gives the focus back itself when the box goes.
TEST (E2E, KeysComeBackAfterAMessageBoxUnderAWindowManager)
{
    CManagedDisplay display;
    ASSERT_TRUE (display.Start());
    KeysComeBackAfterAMessageBox();
}

// After a dialog or a message box, and after boxes come and go, the keys go on to the
// control they went to before: no Tab needed to find it again. Escape leaves a dialog
// from its text field as from anywhere else in it.
TEST (E2E, KeysComeBackToTheirControlAndEscapeLeavesDialogsFromTheirFields)
{
    KeysComeBackAfterAMessageBox();

    CScreenReaderBus bus;
    ASSERT_TRUE (bus.Start());
    CProgramRun run;
    run.AddBox ("a", "name=Keys A" + RUNTAG + "\nserial=KEY-0008\n");
    run.AddBox ("b", "name=Keys B" + RUNTAG + "\nserial=KEY-0009\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 280; }, SOON));
    ASSERT_TRUE (WaitForFocus (run.WindowId()));
    run.Key ("Tab");
    ASSERT_TRUE (Up (run)) << run.Log ("a");

    // Options; Tab to "Rename", Space; Escape in the name field closes the rename dialog only.
    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.Key ("Tab");
    run.Key ("Tab");
    run.Key ("space");
    const std::string strRename = run.WaitForWindow ("Rename Device", SOON);
    ASSERT_FALSE (strRename.empty()) << "no rename dialog";
    run.Type ("x");
    run.Key ("Escape");
    EXPECT_TRUE (run.WaitWindowGone (strRename, SOON)) << "Escape in the name field";
    ASSERT_TRUE (WaitForFocus (strOptions));
    // Back on "Rename": the next Tab is the firmware file's field; Escape there closes the options.
    run.Key ("Tab");
    run.Type ("abc");
    run.Key ("Escape");
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON)) << "Escape in the firmware file's field";
    ASSERT_TRUE (WaitForFocus (run.WindowId()));
    EXPECT_TRUE (Up (run)) << "after the dialogs: " << run.Log ("a");

    // A box comes and goes: the panels are made anew, the keys stay with box A's gain.
    run.AddBox ("c", "name=Keys C" + RUNTAG + "\nserial=KEY-0010\n");
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 420; }, SOON));
    EXPECT_TRUE (Up (run)) << "after a box came: " << run.Log ("a");
    run.RemoveBox ("c");
    ASSERT_TRUE (WaitFor ([&] { return ! FindText (run.Pid(), "Disconnected ").strName.empty(); }, SOON)) << ShownText (run.Pid());
    EXPECT_TRUE (Up (run)) << "after a box went: " << run.Log ("a");
    EXPECT_EQ (StateInt (run, "b", "gain0"), 0);
}

// Escape while the firmware is written: the progress stays, the options dialog stays
// until the update has ended, and the whole image goes into the box.
TEST (E2E, EscapeDuringAFirmwareUpdateStopsNothing)
{
    CProgramRun run;
    run.AddBox ("a", "name=Update " + RUNTAG + "\nserial=KEY-0011\n");
    ASSERT_TRUE (run.Start());
    // About three seconds of writes (4 bytes each 10 ms).
    std::string strBody;
    for (int i = 0; i < 1200; ++i)
        strBody += char ((i * 13 + 5) & 0xFF);
    const std::string strFile = run.m_strDir + "/image.bin";
    WriteFirmwareImage (strFile, strBody);

    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.ClickIn (strOptions, OPTIONSLAYOUT::FIRMWAREPATHX, OPTIONSLAYOUT::FIRMWAREPATHY);
    run.Type (strFile);
    run.ClickIn (strOptions, OPTIONSLAYOUT::UPDATEX, OPTIONSLAYOUT::UPDATEY);
    const std::string strProgress = run.WaitForWindow ("^Pellix I-O$", SOON);
    ASSERT_FALSE (strProgress.empty()) << "no progress window";
    // At the progress window, and at the dialog behind it.
    for (std::string const& strWindow : { strProgress, strOptions })
    {
        e2e::Run ({ "/usr/bin/xdotool", "windowfocus", "--sync", strWindow });
        run.Key ("Escape");
    }
    EXPECT_FALSE (run.WaitWindowGone (strOptions, 500)) << "Escape closed the options dialog";
    EXPECT_FALSE (run.WaitWindowGone (strProgress, 100)) << "Escape closed the progress window";
    const auto memory = [&] { return ReadFile (run.BoxPath ("a", ".mem")); };
    EXPECT_TRUE (WaitFor ([&] { return memory().size() >= 8 + strBody.size() && memory().substr (8, strBody.size()) == strBody; }, 60000))
        << "the update stopped";
    // "Updated", then the power-cycle notice, which closes the options dialog: not Escape.
    EXPECT_FALSE (run.WaitWindowGone (strOptions, 100));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_FALSE (run.WaitWindowGone (strOptions, 100));
    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));
}

// Keys act on the control the user touched last: after a Tab (the keys on box 1's first
// gain), a drag on box 4's slider takes them there, and Up raises box 4, not box 1. A
// click on a box's name then leaves no gain with the keys.
TEST (E2E, KeysFollowTheSliderDraggedLast)
{
    CProgramRun run;
    for (int i = 0; i < 4; ++i)
        run.AddBox (std::string (1, char ('a' + i)), "name=Touch " + std::to_string (i + 1) + " " + RUNTAG
                                                         + "\nserial=KEY-002" + std::to_string (i) + "\ngain0=10\n");
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 560; }, SOON)) << run.Window().w;
    ASSERT_TRUE (WaitForFocus (run.WindowId()));

    run.Key ("Tab");
    run.Drag (PANELLAYOUT::SliderX (3, 0), PANELLAYOUT::SliderBottom() - 20, PANELLAYOUT::SliderX (3, 0), PANELLAYOUT::SliderBottom() - 50);
    // The drag's last value in the box, as the slider reports it.
    const int nDragged = WaitSteady ([&] { return StateInt (run, "d", "gain0"); }, 1000, SOON * 2);
    ASSERT_GT (nDragged, 10) << "the drag did not raise box 4: " << run.Log ("d");

    run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "d", "gain0") == nDragged + 1; }, SOON)) << run.Log ("d");
    EXPECT_EQ (StateInt (run, "a", "gain0"), 10) << "Up went to box 1, where Tab had put the keys: " << run.Log ("a");
    EXPECT_EQ (CountLines (run.Log ("a"), "set 02"), 0) << run.Log ("a");

    // A click on box 4's name: no control has the keys now.
    run.Click (PANELLAYOUT::ControlX (3, 0) + 60, PANELLAYOUT::CONTENTTOP + 12);
    run.Key ("Up");
    run.Key ("Tab");
    // Tab from the window lands on box 1's first gain again; Up there shows the keys came through.
    run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 11; }, SOON)) << run.Log ("a");
    EXPECT_EQ (StateInt (run, "d", "gain0"), nDragged + 1) << "the Up after the click on the name moved box 4: " << run.Log ("d");
    for (char const* pID : { "b", "c" })
        EXPECT_EQ (StateInt (run, pID, "gain0"), 10) << run.Log (pID);
}

namespace
{
// The peer got a report of that step among its lines from nFrom on.
bool PeerHasSince (CProgramRun const& run, std::size_t nFrom, std::string const& strName, int nChannel, int nStep)
{
    const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
    const auto aLines = run.PeerLines();
    for (std::size_t i = nFrom; i < aLines.size(); ++i)
    {
        double fGain = -1.0;
        if (aLines[i].rfind (strHead, 0) == 0 && std::sscanf (aLines[i].c_str() + strHead.size(), "%lf", &fGain) == 1
            && std::fabs (fGain - nStep) < 0.5)
            return true;
    }
    return false;
}
}

// Undo and redo reach the box and the measurement application; the lock refuses the
// keys while pellixctl's change is shown and reported; 48V asks first, a stray Space
// saying No. Screenshots of the Edit menu, the banner and the question in both palettes.
TEST (E2E, UndoRedoLockAndThe48VQuestion)
{
    std::string const NAME = "Road" + RUNTAG;
    CProgramRun run;
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", "name=" + NAME + "\nserial=KEY-0009\n" } }));
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 140; }, SOON));
    ASSERT_TRUE (WaitFor ([&] { return PeerHas (run, NAME, 1, 0); }, SOON)) << "the full set reached the peer";

    run.Key ("Tab");
    run.Key ("Prior");
    ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 5; }, SOON)) << run.Log ("a");
    ASSERT_TRUE (WaitFor ([&] { return PeerHas (run, NAME, 0, 5); }, SOON));

    std::size_t nFrom = run.PeerLines().size();
    run.Key ("ctrl+z");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 0; }, SOON)) << "undo reaches the box: " << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return PeerHasSince (run, nFrom, NAME, 0, 0); }, SOON)) << "and the measurement application";
    nFrom = run.PeerLines().size();
    run.Key ("ctrl+y");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 5; }, SOON)) << "redo reaches the box: " << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return PeerHasSince (run, nFrom, NAME, 0, 5); }, SOON));

    // The Edit menu, named by what it would undo, in each palette (Alt+C switches it).
    for (char const* pPalette : { "normal", "high-contrast" })
    {
        run.Key ("F10");
        const std::string strOptionsMenu = WaitForMenu (run);
        ASSERT_FALSE (strOptionsMenu.empty());
        run.Key ("Right");
        ASSERT_FALSE (WaitForMenu (run, strOptionsMenu).empty());
        run.Screenshot (std::string ("edit-menu-") + pPalette);
        run.Key ("Escape");
        ASSERT_TRUE (WaitFor ([&] { return OtherWindows (run).empty(); }, SOON));
        ASSERT_TRUE (WaitForFocus (run.WindowId()));
        run.Key ("alt+c");
    }

    // Locked: the key is refused, pellixctl's change is shown and reported.
    run.Key ("ctrl+l");
    run.Focus();
    run.Key ("Tab");
    nFrom = run.PeerLines().size();
    run.Key ("Up");
    const CTLRESULT set = Ctl (run, { "gain", "KEY-0009", "1", "--step", "20" });
    EXPECT_EQ (set.nExit, 0) << set.strErr;
    EXPECT_TRUE (WaitFor ([&] { return PeerHasSince (run, nFrom, NAME, 0, 20); }, SOON)) << "pellixctl's change is reported under the lock";
    EXPECT_FALSE (PeerHasSince (run, nFrom, NAME, 0, 6)) << "the Up key went through the lock";
    run.Screenshot ("lock-banner-normal");
    run.Key ("alt+c");
    run.Screenshot ("lock-banner-high-contrast");
    run.Key ("alt+c");
    run.Key ("ctrl+l");
    run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 21; }, SOON)) << "unlocked, from pellixctl's 20: " << run.Log ("a");

    // 48V: a stray Space on the question says No; Tab to Yes and Space switches it on.
    run.Key ("Tab");
    run.Key ("space");
    ASSERT_FALSE (run.WaitForWindow ("^Pellix I-O$", SOON).empty()) << "no question";
    run.Screenshot ("phantom-question-normal");
    ASSERT_TRUE (run.AnswerPhantomQuestion (false, SOON));
    EXPECT_EQ (StateInt (run, "a", "phantom0"), 0);
    EXPECT_EQ (CountLines (run.Log ("a"), "set 01"), 0) << "No wrote nothing: " << run.Log ("a");
    ASSERT_TRUE (WaitForFocus (run.WindowId()));
    run.Key ("alt+c");
    run.Key ("space");
    ASSERT_FALSE (run.WaitForWindow ("^Pellix I-O$", SOON).empty());
    run.Screenshot ("phantom-question-high-contrast");
    ASSERT_TRUE (run.AnswerPhantomQuestion (true, SOON));
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "phantom0") == 1; }, SOON)) << run.Log ("a");
    run.Key ("alt+c");
}
