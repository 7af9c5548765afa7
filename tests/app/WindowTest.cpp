// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "fakes/FakeDevices.h"
#include "SettingsFile.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// Checks how the application window places itself and keeps its settings, first through tables of
// plain string and rectangle cases, then with real windows opened on fake boxes. A window test
// prepares the boxes and, where needed, the settings file before Open(), because the stored state
// is applied while the window starts. It then looks at the window and destroys it, which writes
// the settings, and reads the file back. The later tests put unusual files and folders in the way
// and watch the result from outside, through file status, folder listings, inotify and captured
// standard error.
class WindowTest : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT too, so the window writes its settings and goes before the
    // fixture's members are destroyed.
    void TearDown() override { m_pWindow.reset(); }

    // The returned component belongs to the window and dangles once m_pWindow is reset; it is null
    // if the content is of another type.
    CAppComponent* Open()
    {
        // The new window is built before the assignment destroys an old one. A test that reopens
        // must reset m_pWindow first, or the new window starts before the old one has stored its
        // state.
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
        return dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    }

    juce::Rectangle<int> Screen() const
    {
        // Needs a display: getPrimaryDisplay() returns a pointer, which is null when there is
        // none.
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    testutil::CSettingsFile m_Settings;   // no settings before, none left after
    CFakeFamily m_Family;
    // Declared last and so destroyed first, while the settings guard and the fake boxes still
    // exist.
    std::unique_ptr<CAppWindow> m_pWindow;
};
}

TEST (WindowStateText, CutTwiceThenPreferredSize)
{
    struct CASE { const char* stored; int w, h; const char* expected; };
    // The last two words are cut off and the given size is appended. "1 2" loses its "2", has no
    // space left for the second cut and becomes "1 280 250"; "abc" has nothing to cut at all. The
    // result may therefore be nonsense, which IsFourNumberState has to catch.
    const CASE cases[] = {
        { "100 200 500 400", 420, 250, "100 200 420 250" },
        { "fs 100 200 500 400", 140, 250, "fs 100 200 140 250" },
        { "abc", 140, 250, "abc 140 250" },
        { "", 140, 250, " 140 250" },
        { "1 2", 280, 250, "1 280 250" },
    };
    for (auto const& tc : cases)
        EXPECT_EQ (CAppWindow::RestorableWindowState (tc.stored, tc.w, tc.h), juce::String (tc.expected)) << tc.stored;

    struct FIELDS { const char* state; bool bUsable; };
    // Usable means exactly four integers after an optional "fs", with no trailing space. Position
    // plus size counts as well: 32627 + 140 and 32517 + 250 both come to 32767 and pass, while
    // 32700 + 140 = 32840 does not.
    const FIELDS fields[] = {
        { "100 200 420 250", true }, { "fs 100 200 420 250", true }, { "-5 200 420 250", true },
        { "abc 140 250", false }, { "1 2 3 4 140 250", false }, { "100 200 420 250 ", false },
        { "1 2 140", false }, { "1x 2 140 250", false }, { "- 2 140 250", false },
        // Numbers no display's coordinates reach: the framework would overflow on them.
        { "2147483600 2147483600 140 250", false }, { "-2147483600 0 140 250", false },
        { "99999999999999999999 0 140 250", false }, { "32700 0 140 250", false }, { "0 32700 140 250", false },
        { "-32768 -32768 140 250", true }, { "32627 32517 140 250", true },
    };
    for (auto const& f : fields)
        EXPECT_EQ (CAppWindow::IsFourNumberState (f.state), f.bUsable) << f.state;

    // The frame part has to go before storing. Left in, cutting two words and adding a size would
    // still leave more than four fields, and the position would be refused at the next start.
    EXPECT_EQ (CAppWindow::StorableWindowState ("10 20 280 272 frame 0 0 0 0"), "10 20 280 272");
    EXPECT_EQ (CAppWindow::StorableWindowState ("fs 10 20 280 272 frame 1 2 3 4"), "fs 10 20 280 272");
}

TEST (WindowPlacement, KeptInsideTheWorkArea)
{
    using R = juce::Rectangle<int>;
    // The area starts at y 30, as under a panel at the top of the screen, so a mix-up of the
    // area's origin with 0 shows in the results.
    const R area (0, 30, 1280, 994);
    struct CASE { const char* what; R window; R expected; };
    // The size is limited to the area and the position is moved only as far as needed. At x 570 a
    // width of 1120 would end at 1690, so x becomes 1280 - 1120 = 160. The area's foot is 30 + 994
    // = 1024, so a height of 296 puts y at 728.
    const CASE cases[] = {
        { "inside: unchanged", { 100, 200, 420, 296 }, { 100, 200, 420, 296 } },
        { "past the right edge: moved left", { 570, 100, 1120, 296 }, { 160, 100, 1120, 296 } },
        { "wider than the area: at its left edge, as wide", { 300, 100, 1400, 296 }, { 0, 100, 1280, 296 } },
        { "foot below the area: moved up by the full height", { 200, 900, 140, 296 }, { 200, 728, 140, 296 } },
        { "above and left of the area", { -50, 0, 280, 296 }, { 0, 30, 280, 296 } },
    };
    for (auto const& tc : cases)
        EXPECT_EQ (CAppWindow::PlaceInside (tc.window, area), tc.expected) << tc.what;
}

TEST_F (WindowTest, SettingsFileIsInTheUserConfigFolder)
{
    // An unset variable gives an empty path, which the next check stops at.
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", ""));
    ASSERT_TRUE (config.getFullPathName().isNotEmpty()) << "the tests run with a private config folder";
    ASSERT_NE (config, juce::File ("~/.config")) << "a folder the default would not find";
    EXPECT_EQ (CAppWindow::GetSettingsFile(), config.getChildFile ("Pellix I-O/Pellix I-O.xml"));

    // Only an absolute path counts.
    struct CASE { const char* value; juce::File expected; };
    // A trailing slash makes no difference, as juce::File drops it. "~/conf" counts as relative
    // although juce::File would expand the tilde, so the text itself decides and not the File made
    // from it.
    const CASE cases[] = {
        { "/srv/conf", juce::File ("/srv/conf") },
        { "/srv/conf/", juce::File ("/srv/conf") },
        { "", juce::File ("~/.config") },
        { "conf", juce::File ("~/.config") },
        { "./conf", juce::File ("~/.config") },
        { "~/conf", juce::File ("~/.config") },
    };
    for (auto const& tc : cases)
        EXPECT_EQ (CAppWindow::ConfigFolderFor (tc.value), tc.expected) << tc.value;
}

TEST_F (WindowTest, NoBoxCentredWithWarning)
{
    // In place before the window opens, so the warning box finds something to answer it.
    testutil::CAlertAnswerer answerer;
    auto* c = Open();
    ASSERT_NE (c, nullptr);
    // Without a box the content is still as large as for one panel.
    EXPECT_EQ (c->getWidth(), 140);
    EXPECT_EQ (c->getHeight(), 250);
    EXPECT_FALSE (m_pWindow->isAlwaysOnTop());
    EXPECT_EQ (m_pWindow->getTitleBarHeight(), 22);
    EXPECT_EQ (m_pWindow->getName(), " Pellix I-O");
    // Halving an odd width or height rounds, hence the tolerance of one pixel.
    EXPECT_LE (std::abs (m_pWindow->getBounds().getCentreX() - Screen().getCentreX()), 1);
    EXPECT_LE (std::abs (m_pWindow->getBounds().getCentreY() - Screen().getCentreY()), 1);

    EXPECT_EQ (c->getTimerInterval (CAppComponent::TIMERNODEVICES), 500);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount > 0; }, 10000));
    EXPECT_EQ (answerer.m_Seen.strTitle, "Pellix I-O");
    EXPECT_EQ (answerer.m_Seen.strMessage, "No devices were found. Please connect a device.");
    EXPECT_EQ (answerer.m_Seen.buttons, juce::StringArray ("OK"));
    EXPECT_EQ (answerer.m_Seen.icon, juce::MessageBoxIconType::WarningIcon);

    // Longer than two scan intervals of 500 ms, so a warning repeated by a scan would be counted.
    testutil::Pump (1200);
    EXPECT_EQ (answerer.m_Seen.nCount, 1) << "periodic scans do not warn again";
}

TEST_F (WindowTest, ClosingStoresOnTopAndFourNumbers)
{
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" } };
    Open();
    // Two panels of 140 each.
    EXPECT_EQ (m_pWindow->getWidth(), 280);
    m_pWindow.reset();

    EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), "0");
    juce::StringArray fields;
    fields.addTokens (testutil::CSettingsFile::Stored ("WindowState"), " ", "");
    ASSERT_EQ (fields.size(), 4) << testutil::CSettingsFile::Stored ("WindowState");
    // The minus sign is allowed because a window can lie left of or above the origin. An "fs" or
    // "frame" word would fail here.
    for (auto const& f : fields)
        EXPECT_TRUE (f.containsOnly ("-0123456789")) << f;
    EXPECT_EQ (fields[2], "280");
}

TEST_F (WindowTest, StoredPositionWithTodaysSize)
{
    ASSERT_TRUE (testutil::CSettingsFile::Store ("WindowState", "100 200 500 400"));
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" }, { "s3", "C" } };
    auto* c = Open();
    EXPECT_EQ (m_pWindow->getX(), 100);
    EXPECT_EQ (m_pWindow->getY(), 200);
    // The stored 500 by 400 is ignored: three boxes give 3 * 140 = 420, and the content height is
    // 250. Only the position comes from the file.
    EXPECT_EQ (m_pWindow->getWidth(), 420);
    EXPECT_EQ (c->getWidth(), 420);
    EXPECT_EQ (c->getHeight(), 250);

    // Reopens where it was closed.
    m_pWindow->setTopLeftPosition (300, 150);
    m_pWindow.reset();
    Open();
    EXPECT_EQ (m_pWindow->getPosition(), juce::Point<int> (300, 150));
}

TEST_F (WindowTest, UnusableStateCentres)
{
    // Refused for different reasons: "1 2 3" becomes "1 140 250", one number short; six numbers
    // stay six; the large ones have the right count but lie beyond the coordinate limits.
    for (auto const* state : { "abc", "1 2 3", "", "1 2 3 4 5 6", "2147483600 2147483600 100 100", "fs 2147483600 -2147483600 1 1" })
    {
        ASSERT_TRUE (testutil::CSettingsFile::Store ("WindowState", state));
        m_Family.m_Boxes = { { "s1", "A" } };
        Open();
        EXPECT_LE (std::abs (m_pWindow->getBounds().getCentreX() - Screen().getCentreX()), 1) << state;
        EXPECT_LE (std::abs (m_pWindow->getBounds().getCentreY() - Screen().getCentreY()), 1) << state;
        // Closing stores a usable state, so this must come before the next round's Store(), which
        // would otherwise be overwritten.
        m_pWindow.reset();
    }
}

TEST_F (WindowTest, OnTopSurvivesARestart)
{
    ASSERT_TRUE (testutil::CSettingsFile::Store ("AlwaysOnTop", "1"));
    m_Family.m_Boxes = { { "s1", "A" } };
    Open();
    EXPECT_TRUE (m_pWindow->isAlwaysOnTop());
    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), "1");

    Open();
    m_pWindow->SetAlwaysOnTop (false);
    EXPECT_FALSE (m_pWindow->isAlwaysOnTop());
    // The value has changed in memory already, before closing writes it to the file.
    EXPECT_EQ (m_pWindow->getValue ("alwaysontop"), "0") << "keys ignore case";
    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), "0");
}

TEST_F (WindowTest, LayoutFollowsTheBoxesButKeepsWidthWhenTheLastGoes)
{
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" }, { "s3", "C" } };
    auto* c = Open();
    EXPECT_EQ (m_pWindow->getWidth(), 420);
    EXPECT_EQ (c->GetPreferredWidth(), 420);
    EXPECT_EQ (c->GetPreferredHeight(), 250);
    auto* strip = c->GetDeviceCtrls();
    ASSERT_NE (strip, nullptr);
    // The strip takes 220 of the content's 250 pixels in height.
    EXPECT_EQ (strip->getBounds(), juce::Rectangle<int> (0, 0, 420, 220));

    // A box gone keeps its panel in its place until it is dismissed.
    m_Family.m_Boxes = { { "s2", "B" }, { "s3", "C" } };
    // The change is noticed by the periodic scan, so the message loop has to run until the device
    // count follows.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return c->GetNumDevices() == 2; }, 10000));
    EXPECT_EQ (m_pWindow->getWidth(), 420);
    ASSERT_EQ (c->GetDeviceCtrls()->getNumChildComponents(), 3);
    EXPECT_TRUE (c->GetDevicePanel (0)->IsGone());
    // The third panel has not moved up: 290 is 10 pixels into the slot that starts at 2 * 140 =
    // 280.
    EXPECT_EQ (c->GetDevicePanel (2)->getX(), 290);
    c->GetDevicePanel (0)->Dismiss();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return c->GetDeviceCtrls()->getNumChildComponents() == 2; }, 10000));
    EXPECT_EQ (m_pWindow->getWidth(), 280);

    // Created only now, to show that losing the last box during a run brings no warning, unlike a
    // start without boxes.
    testutil::CAlertAnswerer answerer;
    m_Family.m_Boxes = {};
    ASSERT_TRUE (testutil::PumpUntil ([&] { return c->GetNumDevices() == 0; }, 10000));
    // More than one scan interval, so a late warning or a change of width would have happened by
    // now.
    testutil::Pump (800);
    EXPECT_EQ (m_pWindow->getWidth(), 280);
    for (int i = 0; i < 2; ++i)
        c->GetDevicePanel (i)->Dismiss();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return c->GetDeviceCtrls()->getNumChildComponents() == 0; }, 10000));
    // The width of the last panel: an empty strip does not shrink the window.
    EXPECT_EQ (m_pWindow->getWidth(), 140);
    EXPECT_EQ (answerer.m_Seen.nCount, 0);
}

TEST (SettingsXmlDepth, CountsElementsOnly)
{
    struct CASE { const char* text; int nDepth; };
    // The result is the deepest nesting, not the number of elements. Brackets inside quotes must
    // not count: if the "/>" in x="/>" closed the first element, the third text would give 2
    // instead of 3. Comments and CDATA are skipped, and an element that is never closed still
    // counts.
    const CASE cases[] = {
        { "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>", 2 },
        { "<a><b><c/></b><b/></a>", 3 },
        { "<a x=\"/>\"><b y='>'><c/></b></a>", 3 },
        { "<a><!-- <b><c><d> --><![CDATA[<b><c><d>]]></a>", 1 },
        { "<a><b></b><b></b><b></b></a>", 2 },
        { "<a>", 1 },
        // Self-closing elements close themselves: twenty settings lie side by side.
        { "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"/>\"/><VALUE name=\"c\"/></PROPERTIES>", 2 },
        // A declaration is never ours, and its entities expand recursively.
        { "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", CAppWindow::MAXSETTINGSDEPTH + 1 },
    };
    for (auto const& tc : cases)
        EXPECT_EQ (CAppWindow::XmlDepth (tc.text, std::strlen (tc.text), CAppWindow::MAXSETTINGSDEPTH), tc.nDepth) << tc.text;
}

// A FIFO, a file nested deeper than the framework's parser can recurse, and one
// larger than any settings file: the window opens with the defaults and leaves
// what is not a regular file alone; a regular file is replaced on closing.
TEST_F (WindowTest, UnusableSettingsFileStartsWithDefaults)
{
    const juce::File file = CAppWindow::GetSettingsFile();
    // PROPERTIES is left open so that each case can add its own ending. AlwaysOnTop is 1, unlike
    // the default, which reveals whether the file was used.
    const juce::String strHeader ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "<VALUE name=\"AlwaysOnTop\" val=\"1\"/>\n");
    juce::String strDeep (strHeader);
    {
        juce::MemoryOutputStream deep;
        // These elements are never closed, so the depth has to be found by a scan that does not
        // recurse, before any parser sees the text.
        for (int i = 0; i < 300000; ++i)
            deep << "<a>";
        strDeep << deep.toString();
    }
    // The x's alone make 1048576 bytes, so the header takes the file over 1 MiB. It is well formed
    // and only two levels deep, which leaves the size as the reason to refuse it.
    const juce::String strLarge = strHeader + "<!-- " + juce::String::repeatedString ("x", 1 << 20) + " -->\n</PROPERTIES>\n";

    enum KIND { FIFO, TEXT };
    struct CASE { const char* what; KIND eKind; juce::String strText; CAppWindow::SETTINGSFILE eState; };
    const CASE cases[] = {
        { "FIFO", FIFO, {}, CAppWindow::SETTINGS_FOREIGN },
        { "nested 300000 deep", TEXT, strDeep, CAppWindow::SETTINGS_REPLACEABLE },
        { "over 1 MiB", TEXT, strLarge, CAppWindow::SETTINGS_REPLACEABLE },
        { "usable", TEXT, strHeader + "</PROPERTIES>\n", CAppWindow::SETTINGS_USABLE },
    };
    for (auto const& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        // The previous round left a file or a FIFO under this name, and mkfifo() fails if the name
        // exists.
        file.deleteFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        if (tc.eKind == FIFO)
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (file.replaceWithText (tc.strText));

        // A start that waits for a writer is let go after the deadline, and fails.
        std::atomic<bool> bOpened { false }, bBlocked { false };
        // Opening a FIFO for reading blocks until a writer comes, which would hang the whole test
        // run. This thread ends such a wait from outside.
        std::thread release ([&]
        {
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (testutil::DEADLINEMS);
            while (! bOpened)
            {
                // A non-blocking open for writing fails while nobody has the FIFO open for
                // reading. Success past the deadline therefore proves that the start is stuck, and
                // the open itself releases it.
                if (tc.eKind == FIFO && std::chrono::steady_clock::now() > tEnd)
                    if (const int nWriter = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); nWriter >= 0)
                    {
                        bBlocked = true;
                        ::close (nWriter);
                    }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
        m_Family.m_Boxes = { { "s1", "A" } };
        Open();
        // Must be set before join(), as the thread loops until it sees it.
        bOpened = true;
        release.join();
        EXPECT_FALSE (bBlocked) << "the start waited for a writer";
        EXPECT_EQ (m_pWindow->GetSettingsState(), tc.eState);
        EXPECT_EQ (m_pWindow->GetAlwaysOnTop(), tc.eState == CAppWindow::SETTINGS_USABLE) << "defaults unless usable";
        m_pWindow.reset();

        struct stat info {};
        // lstat() does not follow links, so this examines the entry itself.
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
        if (tc.eKind == FIFO)
        {
            EXPECT_TRUE (S_ISFIFO (info.st_mode)) << "left alone";
            continue;
        }
        ASSERT_TRUE (S_ISREG (info.st_mode));
        // Far below both refused texts: the nested one has 300000 * 3 bytes, the other over 1 MiB.
        EXPECT_LT (info.st_size, 4096) << "replaced by the window's own settings";
        // A replaced file holds the default "0"; the usable one keeps its "1" through the rewrite.
        EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), tc.eState == CAppWindow::SETTINGS_USABLE ? "1" : "0");
        EXPECT_NE (testutil::CSettingsFile::Stored ("WindowState"), "<missing>");
    }
    file.deleteFile();
}

namespace
{
// What the program writes to standard error (where juce::Logger::outputDebugString
// goes) while it lives.
class CStderrCapture
{
public:
    // Works on descriptor 2 itself, so output is caught whichever library writes it. The temporary
    // file object only picks a name; O_CREAT makes the file.
    CStderrCapture()
    {
        // Text buffered earlier belongs to the real standard error and would otherwise end up in
        // the capture.
        std::fflush (stderr);
        m_nSaved = ::dup (2);
        const int nFile = ::open (m_File.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2 (nFile, 2);
        ::close (nFile);
    }
    ~CStderrCapture() { Stop(); }
    // Can be called more than once: the first call restores standard error, and later ones, such
    // as the destructor's, just read the file again.
    juce::String Stop()
    {
        if (m_nSaved >= 0)
        {
            // Must come before the descriptor is switched back, or buffered text would miss the
            // file.
            std::cerr.flush();
            ::dup2 (m_nSaved, 2);
            ::close (m_nSaved);
            // Marks the descriptor as restored, so that it is not closed a second time.
            m_nSaved = -1;
        }
        return m_File.getFile().loadFileAsString();
    }

private:
    // Deletes the file when destroyed; the text returned by Stop() is a copy and outlives it.
    juce::TemporaryFile m_File;
    int m_nSaved = -1;
};

// The search goes on one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int Occurrences (juce::String const& strText, juce::String const& strPart)
{
    int n = 0;
    for (int i = strText.indexOf (strPart); i >= 0; i = strText.indexOf (i + 1, strPart))
        ++n;
    return n;
}

// Lists hidden entries as well, so a leftover temporary file with a leading dot is noticed. The
// second search may return names the first one has, hence the check for duplicates.
juce::StringArray FolderEntries (juce::File const& folder)
{
    juce::StringArray aNames;
    for (auto const& entry : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        aNames.add (entry.getFileName());
    for (auto const& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        aNames.addIfNotAlreadyThere (entry.getFileName());
    // Folder listings come in no fixed order, and the callers compare whole arrays.
    aNames.sort (false);
    return aNames;
}

// Names and values are inserted unescaped, so they must not contain quotes, ampersands or angle
// brackets.
juce::String SettingsXml (std::vector<std::pair<juce::String, juce::String>> const& aValues)
{
    juce::String strText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n");
    for (auto const& value : aValues)
        strText << "  <VALUE name=\"" << value.first << "\" val=\"" << value.second << "\"/>\n";
    return strText + "</PROPERTIES>\n";
}
}

// A settings file of twenty entries is far from too deep: every value is read and kept.
TEST_F (WindowTest, TwentySettingsAreReadAndKept)
{
    std::vector<std::pair<juce::String, juce::String>> aValues { { "AlwaysOnTop", "1" }, { "HighContrast", "1" } };
    // Two known settings and 18 unknown ones make twenty. The last is Other17 with 17 * 7 = 119.
    for (int i = 0; i < 18; ++i)
        aValues.emplace_back ("Other" + juce::String (i), juce::String (i * 7));
    const juce::File file = CAppWindow::GetSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (SettingsXml (aValues)));

    m_Family.m_Boxes = { { "s1", "A" } };
    Open();
    EXPECT_EQ (m_pWindow->GetSettingsState(), CAppWindow::SETTINGS_USABLE);
    EXPECT_TRUE (m_pWindow->GetAlwaysOnTop());
    EXPECT_TRUE (m_pWindow->GetHighContrast());
    EXPECT_EQ (m_pWindow->getValue ("Other17"), "119");
    m_pWindow.reset();
    // Read back after closing: settings the window does not know must survive its rewrite too.
    for (auto const& value : aValues)
        EXPECT_EQ (testutil::CSettingsFile::Stored (value.first), value.second) << value.first;
}

// The file is opened once, through the checked folder: whatever is renamed over it
// afterwards (a FIFO would hold an open() for ever) is never opened.
TEST_F (WindowTest, SettingsFileIsOpenedOnceAtStart)
{
    const juce::File file = CAppWindow::GetSettingsFile();
    // Done before the watch is added, so the test's own opening of the file is not counted.
    ASSERT_TRUE (testutil::CSettingsFile::Store ("AlwaysOnTop", "1"));
    // Non-blocking, so the reading loop below ends when the queue is empty instead of waiting for
    // more.
    const int nWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (nWatch, 0);
    // With the closes in between: the kernel merges identical events in a row.
    ASSERT_GE (::inotify_add_watch (nWatch, file.getParentDirectory().getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE), 0);

    m_Family.m_Boxes = { { "s1", "A" } };
    Open();
    EXPECT_TRUE (m_pWindow->GetAlwaysOnTop());
    // The kernel queues the event during open(): all of them are there by now.
    int nOpens = 0;
    // Aligned because the bytes are read as inotify_event structures.
    alignas (inotify_event) char aEvents[4096];
    // Events vary in length: a fixed header, then len bytes of padded name. The step to the next
    // one must add both.
    for (ssize_t n; (n = ::read (nWatch, aEvents, sizeof aEvents)) > 0;)
        for (char* p = aEvents; p < aEvents + n; p += sizeof (inotify_event) + reinterpret_cast<inotify_event*> (p)->len)
        {
            auto const* pEvent = reinterpret_cast<inotify_event*> (p);
            // An event about the folder itself carries no name and has len 0. Other files in the
            // folder are told apart by name.
            if ((pEvent->mask & IN_OPEN) != 0 && pEvent->len > 0 && file.getFileName() == pEvent->name)
                ++nOpens;
        }
    ::close (nWatch);
    EXPECT_EQ (nOpens, 1);
}

// A folder another user could write (so rename anything over the file) is neither read
// nor written; told once. A folder the window makes is the user's alone.
TEST_F (WindowTest, AFolderOthersCanWriteIsNeitherReadNorWritten)
{
    const juce::File file = CAppWindow::GetSettingsFile();
    const juce::File folder = file.getParentDirectory();
    // HighContrast starts at "0" and is switched on below, so any write to the file would show.
    const juce::String strText = SettingsXml ({ { "AlwaysOnTop", "1" }, { "HighContrast", "0" } });
    const juce::String strTold ("can be written by another user");

    struct CASE { const char* pWhat; mode_t nMode; bool bOtherOwner; bool bRefused; };
    // 0703 lets others write without reading, and 01777 is refused despite the sticky bit. The
    // last case has harmless mode bits, so only the owner can be the reason.
    const CASE aCases[] = {
        { "0700", 0700, false, false },
        { "0755", 0755, false, false },
        { "group may write", 0770, false, true },
        { "others may write", 0703, false, true },
        { "anyone may write, sticky", 01777, false, true },
        { "another user's", 0700, true, true },
    };
    for (auto const& tc : aCases)
    {
        SCOPED_TRACE (tc.pWhat);
        folder.deleteRecursively();
        folder.getParentDirectory().createDirectory();
        ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_TRUE (file.replaceWithText (strText));
        // Set with chmod() because the umask would take bits away from the mode given to mkdir().
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), tc.nMode), 0);
        if (tc.bOtherOwner && ::chown (folder.getFullPathName().toRawUTF8(), ::geteuid() + 1000, ::getegid()) != 0)
        {
            // Only root can give a folder away: the other cases still run.
            if (errno != EPERM)
                ADD_FAILURE() << "chown: " << std::strerror (errno);
            std::printf ("[  SKIPPED ] %s: needs root\n", tc.pWhat);
            continue;
        }

        const juce::String strBefore = file.loadFileAsString();
        // Starts before the window opens, since the refusal can be reported during the start.
        CStderrCapture capture;
        m_Family.m_Boxes = { { "s1", "A" } };
        Open();
        EXPECT_EQ (m_pWindow->GetSettingsState(), tc.bRefused ? CAppWindow::SETTINGS_SHAREDFOLDER : CAppWindow::SETTINGS_USABLE);
        EXPECT_EQ (m_pWindow->GetAlwaysOnTop(), ! tc.bRefused);
        m_pWindow->SetHighContrast (true);
        // An explicit save and then the closing both have a changed value to store, yet the
        // message may appear only once.
        m_pWindow->SaveSettings();
        m_pWindow.reset();
        // The window is gone by now, so messages from closing are included in the count.
        EXPECT_EQ (Occurrences (capture.Stop(), strTold), tc.bRefused ? 1 : 0);

        // The settings file must be the sole entry: no temporary file may be left behind, whether
        // writing was refused or not.
        EXPECT_EQ (FolderEntries (folder), juce::StringArray (file.getFileName()));
        if (tc.bRefused)
            EXPECT_EQ (file.loadFileAsString(), strBefore) << "written";
        else
            EXPECT_EQ (testutil::CSettingsFile::Stored ("HighContrast"), "1");
    }

    // A folder opened to others while the window runs: nothing written from then on, told once.
    folder.deleteRecursively();
    ASSERT_TRUE (testutil::CSettingsFile::Store ("AlwaysOnTop", "1"));
    {
        CStderrCapture capture;
        Open();
        EXPECT_TRUE (m_pWindow->GetAlwaysOnTop());
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
        const juce::String strBefore = file.loadFileAsString();
        // Ends on false, unlike the stored "1", so the saves and the closing have a change that
        // would show in the file.
        for (bool bOn : { true, false })
        {
            m_pWindow->SetAlwaysOnTop (bOn);
            m_pWindow->SaveSettings();
        }
        m_pWindow.reset();
        EXPECT_EQ (Occurrences (capture.Stop(), strTold), 1);
        EXPECT_EQ (file.loadFileAsString(), strBefore) << "written";
        EXPECT_EQ (FolderEntries (folder), juce::StringArray (file.getFileName()));
    }

    // A folder that is not there is made for this user only, even with an open umask.
    folder.deleteRecursively();
    // With no umask the folder gets exactly the mode asked for, so 0700 can only come from the
    // window. The umask applies to the whole process and is put back afterwards.
    const mode_t nUmask = ::umask (0);
    Open();
    m_pWindow.reset();
    ::umask (nUmask);
    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask removes the file type but keeps the set-id and sticky bits, so these must be clear
    // as well.
    EXPECT_EQ (info.st_mode & 07777, mode_t (0700));
    // The folder was deleted along with the old settings, so the default is what gets stored.
    EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), "0");
    folder.deleteRecursively();
}
