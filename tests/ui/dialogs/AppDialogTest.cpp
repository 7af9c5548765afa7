// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs as the main window opens them, with simulated boxes.
#include "ui/dialogs/AboutComponent.h"
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "DialogDriver.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/RenameDeviceDlg.h"
#include "TestUtil.h"
#include "simlayer/SimBoxes.h"
#include "PosixPeer.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <pthread.h>

using dlgtest::FindChild;

namespace
{
// Thread starts still to be refused, as the system does when it is out of threads or memory.
std::atomic<int> gnThreadStartsToRefuse { 0 };
}

// Every thread of this test program starts here, the framework's included.
extern "C" int pthread_create (pthread_t* __restrict pThread, pthread_attr_t const* __restrict pAttr,
                               void* (*pRoutine) (void*), void* __restrict pArg) noexcept
{
    using FN = int (*) (pthread_t*, pthread_attr_t const*, void* (*) (void*), void*);
    // RTLD_NEXT finds the definition that comes after this one in the search order, so the call
    // below reaches the system's function and not this one again. The lookup runs once: a local
    // static is initialised by one thread while others that arrive meanwhile wait for it.
    static FN const pReal = reinterpret_cast<FN> (::dlsym (RTLD_NEXT, "pthread_create"));
    // A failed exchange, spurious ones included, reloads n, so the loop ends with one refusal
    // taken or none left, and the count never falls below zero. With 1 left and two threads
    // starting at once, one takes it from 1 to 0 and gets EAGAIN; the other then reads 0 and
    // starts normally.
    for (int n = gnThreadStartsToRefuse.load(); n > 0;)
        if (gnThreadStartsToRefuse.compare_exchange_weak (n, n - 1))
            return EAGAIN;
    return pReal (pThread, pAttr, pRoutine, pArg);
}

namespace
{
// The texts are spelt out here and compared whole with what the message boxes show, so any change
// of wording, down to a full stop, fails the tests that use them.
juce::String const NAMEOK ("The device name was successfully set.");
juce::String const NAMEFAILED ("Failed to set device name. Ensure you have administrator permissions and try again.");
juce::String const POWERCYCLE ("The device must have its power cycled for the changes to take affect. "
                               "Please disconnect the USB cable and the external power source. "
                               "Then wait for 10 seconds and reconnect the USB cable and external power source.");
juce::String const FWOK ("The device firmware was successfully updated.");
juce::String const FWFAILED ("Failed to update the device firmware.");
// Built from FWFAILED when the program starts. Objects of one source file are initialised in the
// order of their definition, so the texts that extend FWFAILED have to stay below it.
juce::String const FWNOTIMAGE (FWFAILED + " The file is not a firmware image for this device. Nothing was written.");
juce::String const FWNOANSWER (FWFAILED + " The device stopped answering during the update. Power-cycle it and run the update again.");
juce::String const NAMEUNPLUGGED ("Failed to set device name. The device was unplugged.");
juce::String const NAMEBUSY ("Failed to set device name. Another program is updating the device's firmware; "
                             "try again when that update has finished.");
juce::String const FWBUSY (FWFAILED + " Another program is updating this device's firmware. Nothing was written. "
                                      "Wait until that update has finished.");

using ICON = juce::MessageBoxIconType;

// Another program writing a box's firmware, as far as the box's lock file shows it.
class COtherProgramsUpdate
{
public:
    // Creates the lock file if the box has none yet. A flock lock belongs to the open file, not to
    // the process, so it conflicts with one taken through another open of the same path even
    // inside this test program. O_CLOEXEC keeps a program started from here from inheriting the
    // descriptor and holding the lock on.
    explicit COtherProgramsUpdate (juce::String const& strSerial)
        : m_nFile (::open (CBoxLock::PathFor (strSerial).toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_GE (m_nFile, 0) << CBoxLock::PathFor (strSerial);
        // LOCK_NB turns a lock somebody else still holds into a failed check instead of a test
        // that waits for ever.
        EXPECT_EQ (::flock (m_nFile, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor drops the lock, so the pretended update lasts exactly as long as
    // the object. The lock file itself stays on disk.
    ~COtherProgramsUpdate()
    {
        if (m_nFile >= 0)
            ::close (m_nFile);
    }

private:
    // Negative when the open failed; the destructor then has nothing to close.
    int m_nFile;
};

// The main window over simulated boxes, as the program starts it.
struct CApp
{
    // The boxes have to exist before the window does, so that the window finds them when it
    // starts. Box i gets the serial "S" + i: the second name belongs to "S1", which the
    // shared-name question quotes.
    explicit CApp (std::vector<std::string> const& aNames)
    {
        // Settings left behind by an earlier run would otherwise shape the window under test.
        CAppWindow::GetSettingsFile().deleteFile();
        for (size_t i = 0; i < aNames.size(); ++i)
            apBoxes.push_back (boxes.Add (aNames[i], "S" + std::to_string (i)));
        pWindow = std::make_unique<CAppWindow>();
        pWindow->setVisible (true);
        // Null if the window's content is of another type, which is why the tests assert it before
        // they go on.
        pMain = dynamic_cast<CAppComponent*> (pWindow->getContentComponent());
    }
    // The window goes first, while the boxes it talks to still exist. The settings file is deleted
    // after that, so that anything written while the window closes goes too.
    ~CApp()
    {
        pWindow.reset();
        CAppWindow::GetSettingsFile().deleteFile();
    }

    // Declared before pWindow and so destroyed after it, which keeps the boxes alive for as long
    // as the window can use them.
    CSimBoxes boxes;
    // In the order of the names given; the tests rely on apBoxes[i] being the box behind device
    // and panel i.
    std::vector<SIMBOXREF> apBoxes;
    std::unique_ptr<CAppWindow> pWindow;
    // Owned by the window and dangling once pWindow is reset.
    CAppComponent* pMain = nullptr;
};

// A null pTop gives false, because dynamic_cast of null is null and the name is then not read.
// Steps can therefore pass on whatever is on top, even nothing.
bool IsDialog (juce::Component* pTop, juce::String const& strTitle)
{
    return dynamic_cast<juce::DialogWindow*> (pTop) != nullptr && pTop->getName() == strTitle;
}

// Null for no window, for a window that is no dialog and for a dialog with other content, so
// callers need one test only.
COptions* OptionsIn (juce::Component* pTop)
{
    auto* pDlg = dynamic_cast<juce::DialogWindow*> (pTop);
    return pDlg != nullptr ? dynamic_cast<COptions*> (pDlg->getContentComponent()) : nullptr;
}

// Steps that press a button of the options dialog.
dlgtest::CModalDriver::STEP OnOptions (std::function<void (COptions&)> fn)
{
    // A step that returns false is tried again later, so this one waits until the options dialog
    // is on top and then runs fn once. fn is copied into the step, but what fn itself captures by
    // reference has to live until the driver has run.
    return [fn] (juce::Component* pTop) {
        auto* pOptions = IsDialog (pTop, "Options") ? OptionsIn (pTop) : nullptr;
        if (pOptions == nullptr)
            return false;
        fn (*pOptions);
        return true;
    };
}

// A rename through the options dialog: Rename, the new name, OK, and the two notices that
// follow (the name was written, and the power cycle that shows it) answered.
// bShared: the name is another box's, and the question about it is answered "Yes".
dlgtest::CModalDriver& RenameThroughOptions (dlgtest::CModalDriver& driver, juce::String const& strName, bool bShared = false)
{
    // Only queues steps; nothing is pressed until a modal loop runs, so the caller still has to
    // get the options dialog opened. The chooser is left alone, so the rename hits the box the
    // dialog shows when it opens, which the tests find to be device 0.
    driver.Then (OnOptions ([] (COptions& options) { dlgtest::Click (&options, COptions::BTNRENAME); }))
        .On<CRenameDevice> ([strName] (CRenameDevice& dlg) {
            // strName was captured by value because the step runs after this function has
            // returned, when a reference to a temporary would be dead.
            dlg.GetNameField()->setText (strName, false);
            dlgtest::Click (&dlg, CRenameDevice::BTNOK);
        });
    // The question comes after OK and before the name is written, so its answer has to be queued
    // ahead of the two notices.
    if (bShared)
        driver.AnswerMessage ("Yes");
    return driver.AnswerMessage().AnswerMessage();
}

// Keeps the journal's order and drops the entries that are not set reports, so traffic that only
// asks the box something does not count as a write.
std::vector<SIMREPORT> SetReports (SIMBOXREF const& pBox)
{
    std::vector<SIMREPORT> aSet;
    for (auto const& r : pBox->Journal())
        if (r.bSet)
            aSet.push_back (r);
    return aSet;
}

juce::File WriteFile (juce::File const& dir, juce::String const& strName, juce::MemoryBlock const& data)
{
    juce::File file = dir.getChildFile (strName);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

// Returns void because ASSERT_NE needs that. A null page ends only this function: the failure is
// recorded, no update starts, and the calling step carries on.
void StartUpdate (COptions& options, juce::String const& strPath)
{
    auto* pPage = options.GetDevicePage();
    ASSERT_NE (pPage, nullptr);
    pPage->GetPathField()->setText (strPath, false);
    dlgtest::Click (pPage, COptionsDevice::BTNFIRMWARE);
}

// Goes by the component ID and not by the title, which other message windows may share.
bool IsProgressWindow (juce::Component* pTop)
{
    return pTop != nullptr && pTop->getComponentID() == COptionsDevice::GetProgressWindowID();
}

// From "... About 1234 of 6144 bytes written ..." the first cut leaves "1234 of 6144 ...", the
// second "1234", and the result is 1234. A text without "About " gives 0 and a window that is no
// alert -1, so the callers' tests for a minimum read both as "not under way yet".
juce::int64 BytesShown (juce::Component* pTop)
{
    auto* pAlert = dynamic_cast<juce::AlertWindow*> (pTop);
    if (pAlert == nullptr)
        return -1;
    // "... About <n> of <total> bytes written ..."
    return pAlert->getDescription().fromFirstOccurrenceOf ("About ", false, false).upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
}
}

TEST (AppDialogTest, AboutBoxIsModalClosesOnEscapeAndGivesBackTheOnTopState)
{
    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    // Set so that the test can see the state given up while the box is open and restored
    // afterwards; a window that was never on top would show neither.
    app.pWindow->setAlwaysOnTop (true);

    dlgtest::CModalDriver driver;
    driver.Then ([&] (juce::Component* pTop) {
              if (! IsDialog (pTop, "About"))
                  return false;
              auto* pDlg = static_cast<juce::DialogWindow*> (pTop);
              auto* pAbout = dynamic_cast<AboutComponent*> (pDlg->getContentComponent());
              EXPECT_NE (pAbout, nullptr);
              EXPECT_FALSE (app.pWindow->isAlwaysOnTop());
              // The scan goes on behind the about box, unlike behind the options dialog, which
              // works on the devices the scan replaces.
              EXPECT_TRUE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));
              EXPECT_FALSE (pDlg->isResizable());
              auto* pHandler = pDlg->getAccessibilityHandler();
              EXPECT_TRUE (pHandler != nullptr && pHandler->getRole() == juce::AccessibilityRole::dialogWindow
                           && pHandler->getTitle() == "About");
              // Calls the dialog's key handler directly, so the step does not depend on which
              // window has the keyboard focus.
              static_cast<juce::Component*> (pDlg)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
              return true;
          });
    // Escape ends the box: otherwise the driver would time out and close it.
    app.pMain->PopAboutDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    // m_aSeen records the message boxes that came up; empty means that opening and closing the
    // about box raised none.
    EXPECT_TRUE (driver.m_aSeen.empty());
    EXPECT_EQ (dlgtest::TopModal(), nullptr);
    EXPECT_TRUE (app.pWindow->isAlwaysOnTop());
}

TEST (AppDialogTest, OptionsDialogStopsTheScanAndClosesOnEscape)
{
    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    app.pWindow->setAlwaysOnTop (true);
    // Without a running scan here, finding it stopped inside the dialog would prove nothing.
    ASSERT_TRUE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));

    dlgtest::CModalDriver driver;
    driver.Then (OnOptions ([&] (COptions& options) {
              EXPECT_FALSE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));
              EXPECT_FALSE (app.pWindow->isAlwaysOnTop());
              EXPECT_EQ (options.getWidth(), 300);
              EXPECT_EQ (options.getHeight(), 190);
          }))
        // A box plugged in meanwhile does not change the dialog's list: the modal
        // loop runs on for more than a scan interval before the check.
        .Then (OnOptions ([&] (COptions&) { app.boxes.Add ("Late", "L1"); }))
        .Then ([&, nSince = juce::uint32 (0)] (juce::Component* pTop) mutable {
            // 0 stands for "not started": the first call notes the time and later calls measure
            // from it. Returning false until 1200 ms have passed lets the modal loop run on
            // between the calls, where a sleep would block the very timer the test watches for.
            if (nSince == 0)
                nSince = juce::Time::getMillisecondCounter();
            if (juce::Time::getMillisecondCounter() - nSince < 1200)
                return false;
            // Two boxes are plugged in by now, "S0" and "L1", but the device list still holds the
            // one it had when the dialog opened.
            EXPECT_EQ (app.pMain->GetNumDevices(), 1);
            EXPECT_TRUE (IsDialog (pTop, "Options"));
            if (pTop != nullptr)
                pTop->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            return true;
        });
    // Escape ends the dialog: otherwise the driver would time out and close it.
    app.pMain->PopOptionsDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    EXPECT_TRUE (driver.m_aSeen.empty());
    EXPECT_TRUE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));
    EXPECT_TRUE (app.pWindow->isAlwaysOnTop());
    // The other half of the check above: the late box was held back, not lost, and the restarted
    // scan picks it up.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return app.pMain->GetNumDevices() == 2; }, 10000));
}

TEST (AppDialogTest, OptionsAndRenameWithKeysOnly)
{
    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];
    // Hands the key to the window's peer, the way a real key press arrives, so that focus decides
    // who gets it and Tab moves on. Calling a component's handler directly would skip both.
    const auto press = [] (juce::Component* pTop, juce::KeyPress const& key)
    {
        if (pTop != nullptr && pTop->getPeer() != nullptr)
            pTop->getPeer()->handleKeyPress (key);
    };
    // Gives a name and not a pointer, so a failed check says where the focus really was.
    const auto focusedName = []
    {
        auto* p = juce::Component::getCurrentlyFocusedComponent();
        return p != nullptr ? p->getName() : juce::String ("(nothing)");
    };

    dlgtest::CModalDriver driver;
    driver.Then ([&] (juce::Component* pTop) {
              if (! IsDialog (pTop, "Options"))
                  return false;
              // Tab to the chooser, then to "Rename"; Space presses it.
              press (pTop, juce::KeyPress (juce::KeyPress::tabKey));
              EXPECT_EQ (focusedName(), COptions::CBODEVICE);
              press (pTop, juce::KeyPress (juce::KeyPress::tabKey));
              EXPECT_EQ (focusedName(), COptions::BTNRENAME);
              press (pTop, juce::KeyPress (juce::KeyPress::spaceKey));
              return true;
          })
        .Then ([&] (juce::Component* pTop) {
            // Waits for the focus as well as for the dialog: letters sent before the name field
            // has it would go elsewhere.
            auto* pDlg = dynamic_cast<CRenameDevice*> (pTop);
            if (pDlg == nullptr || ! pDlg->GetNameField()->hasKeyboardFocus (false))
                return false;
            EXPECT_EQ (pTop->getAccessibilityHandler()->getTitle().trim(), "Rename Device");
            // Key code 0 with a text character stands for typed text, which the field inserts as
            // such.
            for (auto c : juce::String ("Stage"))
                press (pTop, juce::KeyPress (0, juce::ModifierKeys(), c));
            // Exactly the typed letters: whatever the field held when it got the focus must not be
            // left in front of or behind them.
            EXPECT_EQ (pDlg->GetNameField()->getText(), "Stage");
            press (pTop, juce::KeyPress (juce::KeyPress::returnKey));
            return true;
        })
        .Then ([&] (juce::Component* pTop) {
            if (! dlgtest::IsMessageBox (pTop))
                return false;
            press (pTop, juce::KeyPress (juce::KeyPress::returnKey));
            return true;
        })
        .Then ([&] (juce::Component* pTop) {
            if (! dlgtest::IsMessageBox (pTop))
                return false;
            press (pTop, juce::KeyPress (juce::KeyPress::returnKey));
            return true;
        });
    app.pMain->PopOptionsDlg();
    // Keeps the message loop going in case a notice is still to be answered once the call above
    // has returned.
    testutil::PumpUntil ([&] { return driver.Done(); }, 10000);

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    ASSERT_EQ (driver.m_aSeen.size(), 2u);
    EXPECT_EQ (driver.m_aSeen[0].strMessage, NAMEOK);
    EXPECT_EQ (driver.m_aSeen[1].strMessage, POWERCYCLE);
    EXPECT_EQ (dlgtest::TopModal(), nullptr) << "the options dialog closed after the notice";
    // GetName gives the bare name; the panel's label adds "(after power cycle)", as the next test
    // checks.
    EXPECT_EQ (app.pMain->GetDevicePanel (0)->GetName(), "Stage");
}

TEST (AppDialogTest, RenameFlows)
{
    // One way through the rename dialog: what is typed, the message boxes expected in order,
    // whether the options dialog closes by itself, and the label on the panel afterwards.
    struct CASE
    {
        char const* szWhat;
        juce::String strTyped;      // empty: cancel the rename dialog
        std::vector<std::pair<ICON, juce::String>> aMessages;
        bool bClosesDialog;
        juce::String strPanelName;
        // The two flags come last and default to false so that ordinary rows can leave them out. A
        // row that needs the second one has to spell out the first, as "updated elsewhere" does.
        bool bUnplug = false;       // the cable comes out as OK is pressed
        bool bOtherUpdate = false;  // another program starts writing the firmware as OK is pressed
    };
    // The blanks around "  Stage  " show that the name is trimmed: the panel and the record
    // written to the box both have plain "Stage". Typing the current name counts as a failure and
    // leaves the dialog open.
    std::vector<CASE> const cases {
        { "valid name", "  Stage  ", { { ICON::InfoIcon, NAMEOK }, { ICON::InfoIcon, POWERCYCLE } }, true, "Stage (after power cycle)" },
        { "current name", "Desk", { { ICON::WarningIcon, NAMEFAILED } }, false, "Desk" },
        { "cancelled", "", {}, false, "Desk" },
        { "unplugged", "Stage", { { ICON::WarningIcon, NAMEUNPLUGGED } }, false, "Desk", true },
        { "updated elsewhere", "Stage", { { ICON::WarningIcon, NAMEBUSY } }, false, "Desk", false, true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        CApp app ({ "Desk" });
        ASSERT_NE (app.pMain, nullptr);
        SIMBOXREF pBox = app.apBoxes[0];
        // The set reports as they stood when the first message box appeared, so the record checked
        // below is known to have been sent before success was announced.
        std::vector<SIMREPORT> aSetWhenAnswered;
        // Lives outside the step that fills it, so the lock is still held while the program tries
        // to write and until the case ends.
        std::unique_ptr<COtherProgramsUpdate> pOtherUpdate;

        dlgtest::CModalDriver driver;
        driver.Then (OnOptions ([&] (COptions& options) {
            // Cleared only now that the dialog is open, so that traffic from the program's start
            // does not mix with the rename's.
            pBox->ClearJournal();
            dlgtest::Click (&options, COptions::BTNRENAME);
        }));
        driver.On<CRenameDevice> ([&] (CRenameDevice& dlg) {
            if (c.strTyped.isEmpty())
            {
                dlgtest::Click (&dlg, CRenameDevice::BTNCANCEL);
                return;
            }
            dlg.GetNameField()->setText (c.strTyped, false);
            // The cable has to come out, or the lock be taken, after the dialog opened and before
            // OK is pressed, so that the program meets the trouble at the write and not earlier.
            if (c.bUnplug)
                pBox->Unplug();
            if (c.bOtherUpdate)
                pOtherUpdate = std::make_unique<COtherProgramsUpdate> (*pBox->m_State.strSerial);
            dlgtest::Click (&dlg, CRenameDevice::BTNOK);
        });
        // The first message is answered by hand because the journal has to be copied at that
        // moment; the loop below therefore starts at 1. A cancelled rename expects no message, so
        // neither part queues anything.
        if (! c.aMessages.empty())
            driver.Then ([&] (juce::Component* pTop) {
                if (! dlgtest::IsMessageBox (pTop))
                    return false;
                aSetWhenAnswered = SetReports (pBox);
                static_cast<juce::AlertWindow*> (pTop)->triggerButtonClick ("OK");
                return true;
            });
        for (size_t i = 1; i < c.aMessages.size(); ++i)
            driver.AnswerMessage();
        // The dialog is still open exactly when it should be; close it if so.
        driver.Then ([&] (juce::Component* pTop) {
            // Waits until the message boxes and the rename dialog are gone. What is left on top is
            // the options dialog or, after a successful rename, possibly nothing, and both helpers
            // below accept null.
            if (dlgtest::IsMessageBox (pTop) || dynamic_cast<CRenameDevice*> (pTop) != nullptr)
                return false;
            EXPECT_EQ (IsDialog (pTop, "Options"), ! c.bClosesDialog);
            if (auto* pOptions = OptionsIn (pTop))
                dlgtest::Click (pOptions, COptions::BTNOK);
            return true;
        });
        app.pMain->PopOptionsDlg();
        testutil::PumpUntil ([&] { return driver.Done(); }, 10000);

        EXPECT_TRUE (driver.Done());
        EXPECT_FALSE (driver.TimedOut());
        // An assertion and not an expectation, because the loop below indexes both lists by the
        // same i.
        ASSERT_EQ (driver.m_aSeen.size(), c.aMessages.size());
        for (size_t i = 0; i < c.aMessages.size(); ++i)
        {
            EXPECT_EQ (driver.m_aSeen[i].strTitle, "Pellix I-O");
            EXPECT_EQ (driver.m_aSeen[i].icon, c.aMessages[i].first);
            EXPECT_EQ (driver.m_aSeen[i].strMessage, c.aMessages[i].second);
        }
        EXPECT_EQ (app.pMain->GetDevicePanel (0)->GetNameLabel()->getText(), c.strPanelName);
        if (c.strPanelName == "Stage (after power cycle)")
        {
            // Exactly the name record (10 03 then "Stage" in UTF-16), 4 bytes a report, at 0x1FE0.
            std::vector<std::string> aHex;
            for (auto const& r : aSetWhenAnswered)
                aHex.push_back (SimHex (r.aBytes));
            // Each line is a report number, the address with its low byte first, and four bytes of
            // data: E0 1F is 0x1FE0, then 0x1FE4 and 0x1FE8. The data's first byte, 0C, is 12, the
            // length of the whole record: two leading bytes and five letters of two bytes each.
            // Twelve bytes fill three reports exactly.
            std::vector<std::string> const aExpected { "04 E0 1F 0C 03 53 00", "04 E4 1F 74 00 61 00",
                                                       "04 E8 1F 67 00 65 00" };
            EXPECT_EQ (aHex, aExpected);
            // The box holds the new name as pending, which is why the label speaks of a power
            // cycle.
            EXPECT_EQ (pBox->PendingProductString().value_or (""), "Stage");
        }
        else if (! c.bUnplug)
        {
            // A rename that was cancelled or refused must not have sent even a part of the record.
            // The unplugged case is left out of this check.
            EXPECT_TRUE (SetReports (pBox).empty());
        }
    }
}

// Two failures in one dialog session: a file that is no image, then a cable pulled in mid-write.
// The second update can start only if the first failure left the dialog open and usable.
TEST (AppDialogTest, FirmwareUpdateFailuresKeepTheDialogOpen)
{
    testutil::CTempDir tmp;
    juce::File const text = tmp.m_Dir.getChildFile ("notes.bin");
    text.replaceWithText ("These are not the bytes you are looking for.\n");
    juce::File const image = WriteFile (tmp.m_Dir, "image.bin", dlgtest::MakeImage (2048));

    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];
    bool bSawProgress = false;

    dlgtest::CModalDriver driver;
    // The simulated box writes at a real box's pace. By the later test's figures, 6144 bytes in
    // about 16 s, the 2048 bytes here would need over 5 s.
    driver.SetTimeout (40000);
    driver.Then (OnOptions ([&] (COptions& options) { StartUpdate (options, text.getFullPathName()); }))
        .AnswerMessage()
        // Pull the cable once the write is under way. The path as pasted, with blanks
        // around it: only the trimmed path names the image, so the write shows it was trimmed.
        .Then (OnOptions ([&] (COptions& options) { StartUpdate (options, "  " + image.getFullPathName() + " "); }))
        .Then ([&] (juce::Component* pTop) {
            // At 200 of 2048 bytes the transfer has clearly begun and still has seconds to go, so
            // the cable comes out in the middle of it and not before or after.
            if (! IsProgressWindow (pTop) || BytesShown (pTop) < 200)
                return false;
            bSawProgress = true;
            pBox->Unplug();
            return true;
        })
        .AnswerMessage()
        .Then (OnOptions ([&] (COptions& options) { dlgtest::Click (&options, COptions::BTNOK); }));
    app.pMain->PopOptionsDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    EXPECT_TRUE (bSawProgress);
    ASSERT_EQ (driver.m_aSeen.size(), 2u);
    for (auto const& seen : driver.m_aSeen)
        EXPECT_EQ (seen.icon, ICON::WarningIcon);
    // Each failure says its cause and what to do about it.
    EXPECT_EQ (driver.m_aSeen[0].strMessage, FWNOTIMAGE);
    EXPECT_EQ (driver.m_aSeen[1].strMessage, FWNOANSWER);
    // A failed update has to clear the running state too, not only a finished one.
    EXPECT_FALSE (app.pMain->GetDevice (0)->IsFirmwareUpdateRunning());
}

// An image that reaches the name record (address 0x1FE0, so more than 8160 bytes) takes
// the box's name with it: the page asks first, and No writes nothing.
TEST (AppDialogTest, FirmwareThatReplacesTheNameIsAskedAboutFirst)
{
    // One image size, the answer to give if the page asks about the name, and whether the write
    // then goes ahead.
    struct CASE
    {
        char const* pWhat;
        int nBytes;
        char const* pAnswer;   // null: no question expected
        bool bWrites;
    };
    // 8160 is 0x1FE0. An image of 8160 bytes fills addresses 0 to 8159 and stops just short of the
    // name record; with 8161 bytes the last one lands on the record's first byte, and the question
    // has to come.
    const CASE aCases[] = {
        { "ends just below the record", 8160, nullptr, true },
        { "reaches it, No", 8161, "No", false },
        { "reaches it, Yes", 8161, "Yes", true },
    };
    juce::String const QUESTION ("This image also replaces the box's name \"Desk\".\n\nWrite it all the same?");
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pWhat);
        testutil::CTempDir tmp;
        juce::File const image = WriteFile (tmp.m_Dir, "image.bin", dlgtest::MakeImage (test.nBytes));
        CApp app ({ "Desk" });
        ASSERT_NE (app.pMain, nullptr);
        SIMBOXREF pBox = app.apBoxes[0];
        // From here on, a set report in the journal can only stem from what the case itself does.
        pBox->ClearJournal();
        bool bSawProgress = false;

        dlgtest::CModalDriver driver;
        driver.SetTimeout (40000);
        driver.Then (OnOptions ([&] (COptions& options) { StartUpdate (options, image.getFullPathName()); }));
        // The question comes before any byte is written, so its answer is queued ahead of the
        // progress window.
        if (test.pAnswer != nullptr)
            driver.AnswerMessage (test.pAnswer);
        if (test.bWrites)
            // Once the write is under way the cable goes: the whole image would take 20 s.
            driver.Then ([&] (juce::Component* pTop) {
                      if (! IsProgressWindow (pTop) || BytesShown (pTop) <= 0)
                          return false;
                      bSawProgress = true;
                      pBox->Unplug();
                      return true;
                  })
                .AnswerMessage();
        driver.Then (OnOptions ([&] (COptions& options) { dlgtest::Click (&options, COptions::BTNOK); }));
        app.pMain->PopOptionsDlg();

        EXPECT_TRUE (driver.Done());
        EXPECT_FALSE (driver.TimedOut());
        EXPECT_EQ (bSawProgress, test.bWrites);
        // Compares two truth values: there are set reports exactly in the cases that should write.
        // For "No" the journal must hold none.
        EXPECT_EQ (! SetReports (pBox).empty(), test.bWrites);
        // "Ends just below" expects the failure notice alone, "No" the question alone, and "Yes"
        // the question followed by the notice. Comparing whole lists also catches an extra message
        // or a wrong order.
        std::vector<juce::String> aExpected;
        if (test.pAnswer != nullptr)
            aExpected.push_back (QUESTION);
        if (test.bWrites)
            aExpected.push_back (FWNOANSWER);
        std::vector<juce::String> aSeen;
        for (auto const& seen : driver.m_aSeen)
            aSeen.push_back (seen.strMessage);
        EXPECT_EQ (aSeen, aExpected);
        // The comparison above does not stop the test when it fails, so the list may be empty here
        // and is checked before it is indexed.
        if (test.pAnswer != nullptr && ! driver.m_aSeen.empty())
        {
            EXPECT_EQ (driver.m_aSeen[0].icon, ICON::WarningIcon);
        }
    }
}

TEST (AppDialogTest, FirmwareUpdateOfABoxAnotherProgramUpdatesWritesNothing)
{
    testutil::CTempDir tmp;
    juce::File const image = WriteFile (tmp.m_Dir, "image.bin", dlgtest::MakeImage (64));

    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];
    // Taken once the window is up, and held through a pointer so that the test can end the other
    // update before the app goes.
    auto pOtherUpdate = std::make_unique<COtherProgramsUpdate> (*pBox->m_State.strSerial);
    // Drops the traffic of the program's start; the check below asks for a journal with no entries
    // at all, reads included.
    pBox->ClearJournal();

    dlgtest::CModalDriver driver;
    driver.SetTimeout (20000);
    driver.Then (OnOptions ([&] (COptions& options) { StartUpdate (options, image.getFullPathName()); }))
        .AnswerMessage()
        .Then (OnOptions ([&] (COptions& options) { dlgtest::Click (&options, COptions::BTNOK); }));
    app.pMain->PopOptionsDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    ASSERT_EQ (driver.m_aSeen.size(), 1u);
    EXPECT_EQ (driver.m_aSeen[0].icon, ICON::WarningIcon);
    EXPECT_EQ (driver.m_aSeen[0].strMessage, FWBUSY);
    // Neither the refused update nor the window's scans sent anything in between.
    EXPECT_TRUE (pBox->Journal().empty());
    // True although this program writes nothing: the state also covers an update by somebody else,
    // seen through the box's lock.
    EXPECT_TRUE (app.pMain->GetDevice (0)->IsFirmwareUpdateRunning());
    pOtherUpdate.reset();
    // Follows the lock at once, with no scan or message loop in between.
    EXPECT_FALSE (app.pMain->GetDevice (0)->IsFirmwareUpdateRunning());
}

// The panel's name says why a change did not reach the box: another program's update
// is no fault of the box, and ends by itself.
TEST (AppDialogTest, AChangeRefusedDuringAnotherProgramsUpdateSaysThatOneRuns)
{
    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];
    auto* pPanel = app.pMain->GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    auto* pName = pPanel->GetNameLabel();

    // How the change is made to fail, and the tooltip that has to explain it.
    struct CASE { char const* pWhat; bool bOtherUpdate; char const* pTip; };
    const CASE aCases[] = {
        { "the box refuses", false, "The box did not take the change" },
        { "another program updates the firmware", true, "A firmware update of this box is running" },
    };
    // Counted up before each use, so that the slider gets 21, 22, 23 and 24. Setting a slider to
    // the value it already has is no change and would send nothing.
    int nStep = 20;
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pWhat);
        std::unique_ptr<COtherProgramsUpdate> pOther;
        if (test.bOtherUpdate)
            pOther = std::make_unique<COtherProgramsUpdate> (*pBox->m_State.strSerial);
        else
            pBox->m_State.aRefusedReports = { 2 };
        // The synchronous notification runs the slider's listeners before setValue returns; the
        // transfer's outcome may come later and is pumped for.
        pPanel->GetChannelCtrl (0)->GetSlider()->setValue (++nStep, juce::sendNotificationSync);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return pPanel->GetTransferFailed(); }));
        EXPECT_EQ (pName->getTooltip(), test.pTip);
        // Both obstacles are cleared whichever was set; for the other one it does nothing. The
        // next change then gets through, and that is what has to take the failure and its tooltip
        // away.
        pOther.reset();
        pBox->m_State.aRefusedReports.clear();
        pPanel->GetChannelCtrl (0)->GetSlider()->setValue (++nStep, juce::sendNotificationSync);
        ASSERT_TRUE (testutil::PumpUntil ([&] { return ! pPanel->GetTransferFailed(); }));
        EXPECT_EQ (pName->getTooltip(), "");
    }
}

TEST (AppDialogTest, FirmwareWorkerThatCannotStartIsAFailureNotAHang)
{
    testutil::CTempDir tmp;
    juce::File const image = WriteFile (tmp.m_Dir, "image.bin", dlgtest::MakeImage (64));

    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];
    pBox->ClearJournal();

    dlgtest::CModalDriver driver;
    driver.SetTimeout (20000);
    driver.Then (OnOptions ([&] (COptions& options) {
            // Set at the last moment: each thread start in the program uses up a refusal, so an
            // earlier one could take the one meant for the firmware worker.
            gnThreadStartsToRefuse = 1;
            StartUpdate (options, image.getFullPathName());
        }))
        .AnswerMessage()
        .Then (OnOptions ([&] (COptions& options) { dlgtest::Click (&options, COptions::BTNOK); }));
    app.pMain->PopOptionsDlg();
    // Reads and clears in one step, so that a refusal left over cannot hit a later test. 0 means
    // it was used, 1 that no thread start was tried.
    const int nUnused = gnThreadStartsToRefuse.exchange (0);

    EXPECT_EQ (nUnused, 0) << "no thread was started";
    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    ASSERT_EQ (driver.m_aSeen.size(), 1u);
    EXPECT_EQ (driver.m_aSeen[0].icon, ICON::WarningIcon);
    // The bare text, without a cause added: it is neither the file, nor the box, nor another
    // program.
    EXPECT_EQ (driver.m_aSeen[0].strMessage, FWFAILED);
    EXPECT_TRUE (SetReports (pBox).empty());
    // The worker that would normally end the update never ran, so the running state must be
    // cleared without it.
    EXPECT_FALSE (app.pMain->GetDevice (0)->IsFirmwareUpdateRunning());
}

// A 6 KiB image takes about 16 s at the box's pace: long enough that a transfer on the
// message thread would stop the loop for longer than the bound below (the benchmark
// writes the full 16 KiB).
TEST (AppDialogTest, FirmwareUpdateShowsProgressAndLeavesTheImageInTheBox)
{
    constexpr int NIMAGE = 6144;
    testutil::CTempDir tmp;
    juce::MemoryBlock const data = dlgtest::MakeImage (NIMAGE);
    juce::File const image = WriteFile (tmp.m_Dir, "image.bin", data);

    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);
    SIMBOXREF pBox = app.apBoxes[0];

    // Ticks of a timer while the update runs: the message loop keeps going.
    struct CTicker : juce::Timer
    {
        // Notes the longest time between two ticks. Ticks are delivered by the message loop, so a
        // blocked loop shows as a gap. The first tick has no predecessor and only sets the start.
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (nLast != 0)
                nMaxGap = juce::jmax (nMaxGap, now - nLast);
            nLast = now;
        }
        // nLast is 0 until the first tick. Being unsigned, the difference of two readings stays
        // right even when the millisecond counter wraps round.
        juce::uint32 nLast = 0, nMaxGap = 0;
    } ticker;

    juce::int64 nFirstSeen = -1, nLaterSeen = -1;
    bool bRunningFlag = false;
    juce::uint32 nSeenAt = 0;

    dlgtest::CModalDriver driver;
    driver.SetTimeout (120000);
    driver.Then (OnOptions ([&] (COptions& options) {
              // Started here and stopped when the result appears, so that the gaps measured belong
              // to the update and not to the opening of the dialog.
              ticker.startTimer (50);
              StartUpdate (options, image.getFullPathName());
          }))
        .Then ([&] (juce::Component* pTop) {
            // 0 bytes means the window is up but nothing is written yet. Starting from a real
            // count makes the comparison with the later reading one of progress.
            if (! IsProgressWindow (pTop) || BytesShown (pTop) <= 0)
                return false;
            nFirstSeen = BytesShown (pTop);
            nSeenAt = juce::Time::getMillisecondCounter();
            bRunningFlag = app.pMain->GetDevice (0)->IsFirmwareUpdateRunning();
            EXPECT_TRUE (static_cast<juce::AlertWindow*> (pTop)->getDescription().contains ("of 6144 bytes written (expected duration 16 s)"))
                << static_cast<juce::AlertWindow*> (pTop)->getDescription();
            return true;
        })
        .Then ([&] (juce::Component* pTop) {
            // Three seconds on, the window must still be there: an update of about 16 s is then
            // far from its end.
            if (! IsProgressWindow (pTop) || juce::Time::getMillisecondCounter() - nSeenAt < 3000)
                return false;
            nLaterSeen = BytesShown (pTop);
            return true;
        })
        .Then ([&] (juce::Component* pTop) {
            if (! dlgtest::IsMessageBox (pTop))
                return false;
            ticker.stopTimer();
            static_cast<juce::AlertWindow*> (pTop)->triggerButtonClick ("OK");
            return true;
        })
        .AnswerMessage();
    app.pMain->PopOptionsDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    EXPECT_TRUE (bRunningFlag);
    // At 6144 bytes in 16 s, or 384 a second, about 1150 bytes are written between the readings.
    // Asking for more than 400 leaves room for a slow machine but not for a display that stands
    // still.
    EXPECT_GT (nLaterSeen, nFirstSeen + 4 * 100);
    // An update on the message thread would stop the ticks for the whole transfer
    // (about 16 s); a loaded machine may hold the loop for a second or two.
    EXPECT_LT (ticker.nMaxGap, 10000u);
    ASSERT_EQ (driver.m_aSeen.size(), 2u);
    EXPECT_EQ (driver.m_aSeen[0].icon, ICON::InfoIcon);
    EXPECT_EQ (driver.m_aSeen[0].strMessage, FWOK);
    EXPECT_EQ (driver.m_aSeen[1].strMessage, POWERCYCLE);
    EXPECT_EQ (dlgtest::TopModal(), nullptr);

    // The memory is read directly, past the box's own calls, so its mutex is held for as long as
    // the references below are in use.
    std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
    auto const& mem = pBox->m_State.aMemory;
    auto const* pImage = static_cast<juce::uint8 const*> (data.getData());
    EXPECT_EQ (mem.Read (0, NIMAGE), std::vector<juce::uint8> (pImage, pImage + NIMAGE));
    // The first byte after the image still reads 0xFF: the update did not write past the image's
    // end.
    EXPECT_EQ (mem[NIMAGE], 0xFF);
}

TEST (AppDialogTest, LinkComingUpDuringAnUpdateDoesNotWaitForTheBox)
{
    testutil::CTempDir tmp;
    juce::File const image = WriteFile (tmp.m_Dir, "image.bin", dlgtest::MakeImage (4096));
    CApp app ({ "Desk" });
    ASSERT_NE (app.pMain, nullptr);

    SIMBOXREF pBox = app.apBoxes[0];
    // Counts the set reports that start with 4, the number that also leads the memory writes in
    // the rename test. An empty report is skipped before its first byte is read.
    auto imageWrites = [&] {
        size_t n = 0;
        for (auto const& r : SetReports (pBox))
            n += ! r.aBytes.empty() && r.aBytes[0] == 4 ? 1 : 0;
        return n;
    };

    // Why the call returned, not how fast: the worker holds the box for the whole
    // transfer (about 10 s), so a call that waited for the box would return with
    // the image written and the update over.
    bool bRunningAfterCall = false;
    size_t nWrittenAfterCall = 0;
    dlgtest::CModalDriver driver;
    driver.SetTimeout (60000);
    driver.Then (OnOptions ([&] (COptions& options) { StartUpdate (options, image.getFullPathName()); }))
        .Then ([&] (juce::Component* pTop) {
            // About 100 of 4096 bytes leaves nearly the whole transfer ahead, so "still running"
            // after the call means that the call did not wait.
            if (! IsProgressWindow (pTop) || BytesShown (pTop) < 100)
                return false;
            // Called directly, as if the peer had just connected. The step runs on the message
            // thread, so a call that waited would hold up the whole window.
            app.pMain->IOIPCConnectionMade();
            bRunningAfterCall = app.pMain->GetDevice (0)->IsFirmwareUpdateRunning();
            nWrittenAfterCall = imageWrites();
            return true;
        })
        .AnswerMessage()
        .AnswerMessage();
    app.pMain->PopOptionsDlg();

    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    EXPECT_TRUE (bRunningAfterCall);
    EXPECT_GT (nWrittenAfterCall, 0u);
    // The right side is counted again now that the update is over. A call that had waited would
    // have seen this same total already.
    EXPECT_LT (nWrittenAfterCall, imageWrites()) << "the call waited for the update";
}

// Two boxes with one name make the program warn by itself. The test opens no dialog: it answers
// "Yes" and expects that to bring up the options dialog, where the queued rename takes over.
TEST (AppDialogTest, YesToTheUniqueNameWarningOpensTheOptions)
{
    CApp app ({ "Twin", "Twin" });
    ASSERT_NE (app.pMain, nullptr);
    EXPECT_FALSE (app.pMain->GetUniqueNames());

    dlgtest::CModalDriver driver;
    RenameThroughOptions (driver.AnswerMessage ("Yes"), "Solo");
    // The last answer can be given while the dialogs beneath are still closing, so the wait also
    // asks for no modal window to be left.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return driver.Done() && dlgtest::TopModal() == nullptr; }, 20000));

    ASSERT_EQ (driver.m_aSeen.size(), 3u);
    EXPECT_TRUE (driver.m_aSeen[0].strMessage.startsWith ("Device names must be unique"));
    EXPECT_EQ (driver.m_aSeen[1].strMessage, NAMEOK);
    EXPECT_EQ (driver.m_aSeen[2].strMessage, POWERCYCLE);
    EXPECT_TRUE (app.pMain->GetUniqueNames());
}

TEST (AppDialogTest, YesToTheUniqueNameWarningSendsTheWholeSetOnceAfterTheRename)
{
    // Pipe files left by an earlier run must be gone before the window starts and looks for a
    // peer.
    pipetest::RemovePipeFiles();
    CApp app ({ "Twin", "Twin" });
    ASSERT_NE (app.pMain, nullptr);
    pipetest::CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds());
    // The link has to be up before the names are put right, so that the set expected below is sent
    // because of the rename.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return app.pMain->GetIPC().IsConnected(); }));

    dlgtest::CModalDriver driver;
    RenameThroughOptions (driver.AnswerMessage ("Yes"), "Solo");
    ASSERT_TRUE (testutil::PumpUntil ([&] { return driver.Done() && dlgtest::TopModal() == nullptr; }, 20000));
    ASSERT_TRUE (app.pMain->GetUniqueNames());

    std::map<std::string, int> counts;
    // Reads until nothing has come for 1.5 s. The key is the text up to the channel: in 1;"Solo";0
    // the opening quote is at index 2, so the search from 3 finds the closing one at 7, the
    // semicolon after it at 8, and 8 + 2 keeps ten characters. Going by the closing quote keeps a
    // semicolon inside a name from cutting the key short.
    while (testutil::PumpUntil ([&] { return peer.Pending() > 0; }, 1500))
        if (auto m = peer.ReadMessage (testutil::DEADLINEMS))
            ++counts[m->strPayload.substr (0, m->strPayload.find (';', m->strPayload.find ('"', 3)) + 2)];
    // Two boxes with two channels each make four keys. A count of 2 would mean the set was sent a
    // second time.
    EXPECT_EQ (counts, (std::map<std::string, int> { { "1;\"Solo\";0", 1 }, { "1;\"Solo\";1", 1 },
                                                      { "1;\"Twin\";0", 1 }, { "1;\"Twin\";1", 1 } }))
        << "each gain once, when the names differ";
    pipetest::RemovePipeFiles();
}

TEST (AppDialogTest, RenamingABoxToAnothersNameStopsTheReportsWhenTheDialogCloses)
{
    CApp app ({ "Desk", "Stage" });
    ASSERT_NE (app.pMain, nullptr);
    ASSERT_TRUE (app.pMain->GetUniqueNames());

    // The first box takes the second one's name, in other letter case.
    dlgtest::CModalDriver driver;
    // "STAGE" against "Stage": names that differ in letter case alone count as shared, so the
    // question comes and is answered "Yes".
    RenameThroughOptions (driver, "STAGE", true);
    app.pMain->PopOptionsDlg();
    EXPECT_TRUE (driver.Done());
    EXPECT_FALSE (driver.TimedOut());
    // Asked before the name is written, in the command line's words.
    ASSERT_EQ (driver.m_aSeen.size(), 3u);
    EXPECT_EQ (driver.m_aSeen[0].icon, ICON::WarningIcon);
    // Names the other box as it is spelt there, with the serial CApp gave the second box.
    EXPECT_EQ (driver.m_aSeen[0].strMessage, "The box \"Stage\" (serial S1) has this name too; gains are not reported to "
                                             "Pellix while two boxes share a name.\n\nGive this box the name all the same?");
    EXPECT_EQ (driver.m_aSeen[1].strMessage, NAMEOK);

    juce::String strName;
    // The new name counts for the program straight away, although the box itself needs a power
    // cycle to show it.
    ASSERT_TRUE (app.pMain->GetDevice (0)->GetName (strName));
    EXPECT_EQ (strName, "STAGE");
    EXPECT_FALSE (app.pMain->GetUniqueNames());
    // Said at once: on the indicator, and by the warning half a second later.
    EXPECT_EQ (app.pMain->GetReportPause(), "Reports paused: two boxes are named \"STAGE\"");
    // Running but not yet due: the indicator already tells of the pause while the warning is still
    // to come. The timer is stopped next so that no message box opens while the test ends.
    EXPECT_TRUE (app.pMain->isTimerRunning (CAppComponent::TIMERUNIQUENAMES));
    app.pMain->stopTimer (CAppComponent::TIMERUNIQUENAMES);
}

TEST (AppDialogTest, NoToTheSharedNameQuestionWritesNothing)
{
    CApp app ({ "Desk", "Stage" });
    ASSERT_NE (app.pMain, nullptr);
    dlgtest::CModalDriver driver;
    driver.Then (OnOptions ([&] (COptions& options) { dlgtest::Click (&options, COptions::BTNRENAME); }))
        .On<CRenameDevice> ([&] (CRenameDevice& dlg) {
            dlg.GetNameField()->setText ("stage", false);
            dlgtest::Click (&dlg, CRenameDevice::BTNOK);
        })
        .AnswerMessage ("No")
        .Then ([&] (juce::Component* pTop) {
            // The name question and the rename dialog may still be closing, so the step waits
            // until the options dialog is on top again before it presses OK.
            if (auto* pOptions = IsDialog (pTop, "Options") ? OptionsIn (pTop) : nullptr)
            {
                dlgtest::Click (pOptions, COptions::BTNOK);
                return true;
            }
            return false;
        });
    app.pMain->PopOptionsDlg();
    EXPECT_TRUE (driver.Done());
    EXPECT_TRUE (SetReports (app.apBoxes[0]).empty()) << "no name record written";
    juce::String strName;
    ASSERT_TRUE (app.pMain->GetDevice (0)->GetName (strName));
    EXPECT_EQ (strName, "Desk");
    EXPECT_TRUE (app.pMain->GetUniqueNames());
    // No pause, as nothing was written and the names still differ.
    EXPECT_EQ (app.pMain->GetReportPause(), "");
}

TEST (AppDialogTest, NamesThatDifferAgainAfterARenameSendTheWholeSet)
{
    pipetest::RemovePipeFiles();
    CApp app ({ "Desk", "Stage" });
    ASSERT_NE (app.pMain, nullptr);
    pipetest::CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_TRUE (peer.OpenEnds());

    // The texts that come while the loop runs, until none has come for a while.
    const auto received = [&] {
        // Each call also empties the pipe, so the next one returns only what a later step caused.
        // An empty list means 1.5 s of silence.
        std::vector<std::string> texts;
        while (testutil::PumpUntil ([&] { return peer.Pending() > 0; }, 1500))
            if (auto m = peer.ReadMessage (testutil::DEADLINEMS))
                texts.push_back (m->strPayload);
        return texts;
    };
    // nMessages: the shared-name question first, where it comes.
    const auto rename = [&] (juce::String const& strName, int nMessages = 2) {
        dlgtest::CModalDriver driver;
        // Three messages mean that the shared-name question comes first; with the default of two,
        // only the notices are answered.
        RenameThroughOptions (driver, strName, nMessages == 3);
        app.pMain->PopOptionsDlg();
        EXPECT_TRUE (driver.Done()) << strName;
        // Its warning would wait for an answer inside the reads below.
        app.pMain->stopTimer (CAppComponent::TIMERUNIQUENAMES);
    };
    const auto prefixes = [] (std::vector<std::string> const& texts) {
        // A set, so a gain that was sent more than once counts once: here it matters which gains
        // came, not how often.
        std::set<std::string> seen;
        for (auto const& strText : texts)
            seen.insert (strText.substr (0, strText.find (';', strText.find ('"', 3)) + 2));
        return seen;
    };
    ASSERT_TRUE (testutil::PumpUntil ([&] { return app.pMain->GetIPC().IsConnected(); }));
    EXPECT_EQ (prefixes (received()).size(), 4u) << "the whole set when the peer came";

    // The second box is "Stage", so this makes the names clash and has to silence the reports.
    rename ("STAGE", 3);
    ASSERT_FALSE (app.pMain->GetUniqueNames());
    EXPECT_EQ (received(), std::vector<std::string>()) << "nothing under a name two boxes share";

    // The clash ends. Both boxes were silent, so the set has to cover the untouched "Stage" as
    // well as the renamed box.
    rename ("Desk 2");
    ASSERT_TRUE (app.pMain->GetUniqueNames());
    EXPECT_EQ (prefixes (received()),
               (std::set<std::string> { "1;\"Desk 2\";0", "1;\"Desk 2\";1", "1;\"Stage\";0", "1;\"Stage\";1" }));

    // Unique before and after: the renamed box's whole set under its new name, at once.
    rename ("Desk 3");
    // Only the renamed box's two gains are required here; whether the other box's are sent again
    // is left open.
    const auto after = prefixes (received());
    EXPECT_TRUE (after.count ("1;\"Desk 3\";0") == 1 && after.count ("1;\"Desk 3\";1") == 1)
        << "the full set under the new name";
    pipetest::RemovePipeFiles();
}

TEST (AppDialogTest, UniqueNameWarningWaitsWhileTheOptionsDialogIsOpen)
{
    // Its "Yes" would open a second options dialog whose end restarts the scan
    // under the first one, freeing the devices the first one still uses.
    CApp app ({ "Twin", "twin" });
    ASSERT_NE (app.pMain, nullptr);
    // "Twin" and "twin" count as one name, so the start may already have set the warning going. It
    // is stopped so that it comes due at the chosen moment, with the dialog open.
    app.pMain->stopTimer (CAppComponent::TIMERUNIQUENAMES);

    dlgtest::CModalDriver driver;
    // 100 ms is short against the second the next step waits, so the warning falls due several
    // times over while the dialog is open.
    driver.Then (OnOptions ([&] (COptions&) { app.pMain->startTimer (CAppComponent::TIMERUNIQUENAMES, 100); }))
        .Then ([&, nSince = juce::uint32 (0)] (juce::Component* pTop) mutable {
            if (nSince == 0)
                nSince = juce::Time::getMillisecondCounter();
            if (juce::Time::getMillisecondCounter() - nSince < 1000)
                return false;
            // Checked before OK is pressed, because the warning is allowed as soon as the dialog
            // has gone.
            EXPECT_FALSE (dlgtest::IsMessageBox (pTop)) << "no warning over the options dialog";
            EXPECT_FALSE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));
            if (auto* pOptions = IsDialog (pTop, "Options") ? OptionsIn (pTop) : nullptr)
                dlgtest::Click (pOptions, COptions::BTNOK);
            return true;
        })
        // Once the dialog is closed the warning comes.
        .AnswerMessage ("No");
    app.pMain->PopOptionsDlg();
    // The warning comes up only after the call above has returned, so the loop has to be kept
    // running for it.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return driver.Done(); }, 10000));
    EXPECT_FALSE (driver.TimedOut());
    ASSERT_EQ (driver.m_aSeen.size(), 1u);
    EXPECT_TRUE (app.pMain->isTimerRunning (CAppComponent::TIMERSCAN));
}

namespace
{
using ROLE = juce::AccessibilityRole;

// Adds the element itself and then its children, depth first, so the list has the order of the
// tree and a parent always stands before what it contains. The order checks below depend on that.
void WalkAccessible (juce::AccessibilityHandler* pHandler, std::vector<juce::AccessibilityHandler*>& all)
{
    all.push_back (pHandler);
    for (auto* pChild : pHandler->getChildren())
        WalkAccessible (pChild, all);
}

// The elements a screen reader lets the user act on: each needs a name of its own.
bool IsControl (ROLE role)
{
    return role == ROLE::button || role == ROLE::toggleButton || role == ROLE::radioButton || role == ROLE::menuItem
           || role == ROLE::comboBox || role == ROLE::editableText || role == ROLE::slider;
}

// Used in failure texts; roles without a name here read "other" and cannot be told apart.
char const* RoleName (ROLE role)
{
    switch (role)
    {
        case ROLE::menuBar:      return "menu bar";
        case ROLE::menuItem:     return "menu item";
        case ROLE::dialogWindow: return "dialog window";
        case ROLE::window:       return "window";
        case ROLE::button:       return "button";
        case ROLE::comboBox:     return "combo box";
        case ROLE::editableText: return "editable text";
        case ROLE::staticText:   return "static text";
        case ROLE::label:        return "label";
        case ROLE::group:        return "group";
        default:                 return "other";
    }
}
}

// The menu bar and every kind of window the program opens, as assistive technology
// sees them through the framework: found in the window's tree with the role a screen
// reader announces, a title, and a name on every control inside.
TEST (AppDialogTest, MenuBarDialogsAndMessageBoxesTellAssistiveTechnologyWhatTheyAre)
{
    using INSPECT = std::function<void (juce::Component* pWindow)>;
    // One kind of window: how to bring it up and what its accessibility tree has to contain.
    struct CASE
    {
        char const* szWhat;
        std::vector<std::string> aBoxes;
        // Brings the window up, has inspect look at it, and closes it again.
        std::function<void (CApp&, dlgtest::CModalDriver&, INSPECT const&)> fnRun;
        ROLE role;                                  // of the element sought in the window's tree
        juce::String strTitle;
        std::vector<std::pair<ROLE, juce::String>> aControls;   // in it, in this order
        juce::String strDescribed;                  // a text its description contains
    };
    // Makes a step of three parts: wait until the window wanted is on top, inspect it, close it.
    // Inspecting comes first because the window may be gone after closing. The parts are copied,
    // since the step outlives this call.
    const auto onTop = [] (std::function<bool (juce::Component*)> is, INSPECT const& inspect, std::function<void (juce::Component*)> close)
    {
        return [is, inspect, close] (juce::Component* pTop) {
            if (pTop == nullptr || ! is (pTop))
                return false;
            inspect (pTop);
            close (pTop);
            return true;
        };
    };
    const auto isOptions = [] (juce::Component* pTop) { return OptionsIn (pTop) != nullptr && IsDialog (pTop, "Options"); };
    const auto closeOptions = [] (juce::Component* pTop) { dlgtest::Click (OptionsIn (pTop), COptions::BTNOK); };

    std::vector<CASE> const cases {
        { "menu bar", { "Desk" },
          [] (CApp& app, dlgtest::CModalDriver&, INSPECT const& inspect) {
              // The framework disables (and so hides) the menu bar of a window in the background.
              app.pWindow->toFront (true);
              // Activation is up to the window system and may come later, so it is waited for
              // before the menu bar is looked at.
              EXPECT_TRUE (testutil::PumpUntil ([&] { return app.pWindow->isActiveWindow(); }));
              inspect (app.pWindow.get());
          },
          ROLE::menuBar, "Main menu", { { ROLE::menuItem, "Options" }, { ROLE::menuItem, "Help" } }, {} },
        { "options dialog", { "Desk" },
          [&] (CApp& app, dlgtest::CModalDriver& driver, INSPECT const& inspect) {
              driver.Then (onTop (isOptions, inspect, closeOptions));
              app.pMain->PopOptionsDlg();
          },
          ROLE::dialogWindow, "Options",
          // The framework names a chooser after its choice.
          { { ROLE::comboBox, "Desk" }, { ROLE::button, "Rename" }, { ROLE::editableText, "Firmware file" },
            { ROLE::button, "Browse" }, { ROLE::button, "Update" }, { ROLE::button, "OK" } }, {} },
        { "rename dialog", { "Desk" },
          [&] (CApp& app, dlgtest::CModalDriver& driver, INSPECT const& inspect) {
              // Cancelling the rename dialog leaves the options dialog open underneath. The last
              // step closes it without inspecting it again; otherwise the call below would not
              // return until the driver timed out.
              driver.Then (OnOptions ([] (COptions& options) { dlgtest::Click (&options, COptions::BTNRENAME); }))
                  .Then (onTop ([] (juce::Component* pTop) { return dynamic_cast<CRenameDevice*> (pTop) != nullptr; }, inspect,
                                [] (juce::Component* pTop) { dlgtest::Click (pTop, CRenameDevice::BTNCANCEL); }))
                  .Then (onTop (isOptions, [] (juce::Component*) {}, closeOptions));
              app.pMain->PopOptionsDlg();
          },
          ROLE::dialogWindow, "Rename Device",
          { { ROLE::editableText, "Name" }, { ROLE::button, "OK" }, { ROLE::button, "Cancel" } }, {} },
        { "about box", { "Desk" },
          [&] (CApp& app, dlgtest::CModalDriver& driver, INSPECT const& inspect) {
              driver.Then (onTop ([] (juce::Component* pTop) { return IsDialog (pTop, "About"); }, inspect,
                                  [] (juce::Component* pTop) { pTop->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }));
              app.pMain->PopAboutDlg();
          },
          ROLE::dialogWindow, "About", { { ROLE::button, "OK" } }, {} },
        // With no box at all the program warns by itself after its first scans.
        { "message box", {},
          [&] (CApp&, dlgtest::CModalDriver& driver, INSPECT const& inspect) {
              // Nothing is opened here: the app starts without boxes, and the loop is pumped until
              // its own warning has been inspected and answered.
              driver.Then (onTop (dlgtest::IsMessageBox, inspect,
                                  [] (juce::Component* pTop) { static_cast<juce::AlertWindow*> (pTop)->triggerButtonClick ("OK"); }));
              EXPECT_TRUE (testutil::PumpUntil ([&] { return driver.Done(); }, 20000));
          },
          ROLE::dialogWindow, "Pellix I-O", { { ROLE::button, "OK" } }, "No devices were found. Please connect a device." },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        CApp app (c.aBoxes);
        ASSERT_NE (app.pMain, nullptr);
        // Shows that the inspection took place: a window that never came up would otherwise pass
        // with no check made.
        bool bInspected = false;
        // An ASSERT inside leaves only this function, so the step still goes on to close the
        // window and the modal loop can end.
        const INSPECT inspect = [&] (juce::Component* pWindow) {
            bInspected = true;
            auto* pRoot = pWindow->getAccessibilityHandler();
            ASSERT_NE (pRoot, nullptr);
            std::vector<juce::AccessibilityHandler*> all;
            WalkAccessible (pRoot, all);

            // The first match in tree order is the outermost one, so for a dialog it can be the
            // window's root itself.
            auto const found = std::find_if (all.begin(), all.end(), [&] (auto* p) { return p->getRole() == c.role; });
            ASSERT_NE (found, all.end()) << "no " << RoleName (c.role) << " in the window's tree";
            auto* pElement = *found;
            EXPECT_EQ (pElement->getTitle().trim(), c.strTitle);
            EXPECT_TRUE (pElement->getDescription().contains (c.strDescribed)) << pElement->getDescription();

            std::vector<juce::AccessibilityHandler*> inside;
            // Walks from the element found and not from the root, so that controls outside it do
            // not count.
            WalkAccessible (pElement, inside);
            std::vector<std::pair<ROLE, juce::String>> aControls;
            for (auto* p : inside)
                if (IsControl (p->getRole()))
                {
                    EXPECT_TRUE (p->getTitle().trim().isNotEmpty())
                        << "an untitled " << RoleName (p->getRole()) << ": " << p->getComponent().getName();
                    aControls.emplace_back (p->getRole(), p->getTitle().trim());
                }
            // Those asked for, in this order; the title bar's own buttons may come in between.
            juce::String strFound;
            // Built for the failure text alone, so that a missing control is reported next to
            // those that are there.
            for (auto const& [role, strTitle] : aControls)
                strFound << RoleName (role) << " \"" << strTitle << "\"; ";
            auto next = aControls.begin();
            for (auto const& [role, strTitle] : c.aControls)
            {
                // Searches only behind the last match, so extra controls in between are allowed
                // and a wrong order is not: once "Rename" is found, "Firmware file" has to come
                // after it. After a miss next stays where it was, and the remaining controls are
                // still checked.
                auto const at = std::find (next, aControls.end(), std::make_pair (role, strTitle));
                EXPECT_NE (at, aControls.end()) << "no " << RoleName (role) << " \"" << strTitle << "\" (in this order) among " << strFound;
                if (at != aControls.end())
                    next = at + 1;
            }
        };

        dlgtest::CModalDriver driver;
        c.fnRun (app, driver, inspect);
        EXPECT_TRUE (driver.Done());
        EXPECT_FALSE (driver.TimedOut());
        EXPECT_TRUE (bInspected);
        EXPECT_EQ (dlgtest::TopModal(), nullptr);
    }
}

// Another program's firmware update shows on the panel at the next scan, before anyone
// touches it, and goes again when the update ends.
TEST (AppDialogTest, PanelOfABoxAnotherProgramUpdatesSaysSoAtTheNextScan)
{
    CApp app ({ "Desk", "Stage" });
    ASSERT_NE (app.pMain, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return app.pMain->GetNumDevices() == 2; }));
    auto* pPanel = app.pMain->GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    // An empty status to begin with, so the text that appears later is due to the other update.
    EXPECT_EQ (pPanel->GetStatus(), "");

    // Locks the first box alone; the second serves as the control that must stay usable.
    auto pOtherUpdate = std::make_unique<COtherProgramsUpdate> (*app.apBoxes[0]->m_State.strSerial);
    // Nothing touches the panel meanwhile: the scan alone has to notice the lock within the time
    // given.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pPanel->GetFirmwareBusy(); }, 5000));
    EXPECT_EQ (pPanel->GetStatus(), "Firmware update running");
    EXPECT_FALSE (pPanel->GetChannelCtrl (0)->isEnabled());
    EXPECT_FALSE (pPanel->GetChannelCtrl (1)->isEnabled());
    // The other box is not held.
    EXPECT_EQ (app.pMain->GetDevicePanel (1)->GetStatus(), "");
    EXPECT_TRUE (app.pMain->GetDevicePanel (1)->GetChannelCtrl (0)->isEnabled());

    // The panel has to recover in the same way, by a scan and with no change made on it.
    pOtherUpdate.reset();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! pPanel->GetFirmwareBusy(); }, 5000));
    EXPECT_EQ (pPanel->GetStatus(), "");
    EXPECT_TRUE (pPanel->GetChannelCtrl (0)->isEnabled());
}
