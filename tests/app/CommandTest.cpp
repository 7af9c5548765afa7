// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppCmdMgr.h"
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "ui/ChannelCtrl.h"
#include "SettingsFile.h"
#include "TestUtil.h"
#include "simlayer/SimBoxes.h"
#include <gtest/gtest.h>

namespace
{
// The parts of a JUCE menu item these tests compare, copied so that they outlive the menu, which
// is a temporary in most calls.
struct MENUITEM
{
    juce::String strText;
    bool bSeparator;
    bool bTicked;
    int nCommand;
};

// Flattens one menu level in display order. nCommand is the item's ID only if a command manager
// handles the item; otherwise, as for a separator, it is 0.
std::vector<MENUITEM> Items (juce::PopupMenu const& menu)
{
    std::vector<MENUITEM> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto const& item = it.getItem();
        items.push_back ({ item.text, item.isSeparator, item.isTicked, item.commandManager != nullptr ? item.itemID : 0 });
    }
    return items;
}

// The command manager, the settings file and the link switch are shared by the whole process, so
// they are reset on both sides of a test: it neither inherits nor leaves anything.
class CommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAppCmdMgr::ResetForTesting();
        CAppWindow::GetSettingsFile().deleteFile();
        CChannelCtrl::SetLinkedCtrls (false);
    }
    void TearDown() override
    {
        // The window goes first: it uses the manager, and settings it stores while closing would
        // otherwise bring the deleted file back.
        m_pWindow.reset();
        CAppCmdMgr::ResetForTesting();
        CAppWindow::GetSettingsFile().deleteFile();
        CChannelCtrl::SetLinkedCtrls (false);
    }



    // Boxes and stored settings have to be in place before this call if the window is to start
    // with them.
    CAppComponent& Open()
    {
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
        auto* pMain = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        // Without a fixed first target JUCE looks for one from the component with the keyboard
        // focus, which a test cannot rely on.
        Manager()->setFirstCommandTarget (pMain);
        return *pMain;
    }

    // Asked for on each call and not kept, because the manager does not survive a shutdown.
    static juce::ApplicationCommandManager* Manager() { return CAppCmdMgr::Instance()->GetApplicationCommandManager(); }

    // A shortcut as the window receives it.
    void Key (char c)
    {
        // Goes straight to the key mappings, so neither a real key event nor the focus is needed.
        Manager()->getKeyMappings()->keyPressed (juce::KeyPress (c, juce::ModifierKeys::altModifier, 0), m_pWindow.get());
    }

    // Builds the menu anew on each call, so the tick shows the present state. A missing item is
    // recorded as a failure, since the false returned for it would satisfy an EXPECT_FALSE.
    bool Ticked (int nMenu, int nCommand)
    {
        auto& main = *dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
        for (auto const& item : Items (main.getMenuForIndex (nMenu, {})))
            if (item.nCommand == nCommand)
                return item.bTicked;
        ADD_FAILURE() << "no item " << nCommand;
        return false;
    }

    // Being a member, the simulated HID layer is in place before SetUp runs and is taken away only
    // after TearDown has closed the window.
    CSimBoxes m_Boxes;
    std::unique_ptr<CAppWindow> m_pWindow;
};
}

TEST_F (CommandTest, CommandTable)
{
    m_Boxes.Add ("Box A", "A1");
    auto& main = Open();

    juce::Array<juce::CommandID> ids;
    main.getAllCommands (ids);
    // The comparison covers the order as well as the IDs, so a new command has to be added here
    // too.
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008 }));

    struct ROW { int id; const char* name; const char* description; const char* category; char key; };
    const ROW rows[] = {
        { 0x2000, "About", "Help", "Help", 0 },
        { 0x2001, "Always on Top", "Options", "Options", 't' },
        { 0x2002, "High Contrast", "Options", "Options", 'c' },
        { 0x2003, "Scan for Devices", "Options", "Options", 's' },
        { 0x2004, "Options...", "Options", "Options", 'o' },
        { 0x2005, "Link Gains", "Options", "Options", 'l' },
    };
    for (auto const& row : rows)
    {
        juce::ApplicationCommandInfo info (row.id);
        main.getCommandInfo (row.id, info);
        EXPECT_EQ (info.shortName, row.name);
        EXPECT_EQ (info.description, row.description) << row.name;
        EXPECT_EQ (info.categoryName, row.category) << row.name;
        // The tick depends on the current options and is masked out; any other flag, such as
        // isDisabled, fails the row.
        EXPECT_EQ (info.flags & ~juce::ApplicationCommandInfo::isTicked, 0) << row.name;
        if (row.key == 0)
        {
            EXPECT_TRUE (info.defaultKeypresses.isEmpty()) << row.name;
            continue;
        }
        EXPECT_EQ (info.defaultKeypresses, juce::Array<juce::KeyPress> ({ juce::KeyPress (row.key, juce::ModifierKeys::altModifier, 0) })) << row.name;
        // The manager maps the same key to the command.
        EXPECT_EQ (Manager()->getKeyMappings()->findCommandForKeyPress (juce::KeyPress (row.key, juce::ModifierKeys::altModifier, 0)), row.id);
    }

    // The Edit menu's commands: Ctrl keys, Undo and Redo greyed while there is nothing to do.
    struct EDITROW { int id; const char* name; bool bActive; juce::Array<juce::KeyPress> keys; };
    const int CTRL = juce::ModifierKeys::ctrlModifier;
    const EDITROW editRows[] = {
        { 0x2006, "Undo", false, { juce::KeyPress ('z', CTRL, 0) } },
        { 0x2007, "Redo", false, { juce::KeyPress ('z', CTRL | juce::ModifierKeys::shiftModifier, 0), juce::KeyPress ('y', CTRL, 0) } },
        { 0x2008, "Lock Controls", true, { juce::KeyPress ('l', CTRL, 0) } },
    };
    for (auto const& row : editRows)
    {
        juce::ApplicationCommandInfo info (row.id);
        main.getCommandInfo (row.id, info);
        EXPECT_EQ (info.shortName, row.name);
        EXPECT_EQ (info.categoryName, "Edit") << row.name;
        // For Undo with nothing to undo, isDisabled is set, so the left side is false and matches
        // bActive.
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, row.bActive) << row.name;
        // The order counts: Redo must list Ctrl+Shift+Z before Ctrl+Y.
        EXPECT_EQ (info.defaultKeypresses, row.keys) << row.name;
        for (auto const& key : row.keys)
            EXPECT_EQ (Manager()->getKeyMappings()->findCommandForKeyPress (key), row.id) << row.name;
    }

    // One past the last command: its info must stay unfilled and perform must return false, which
    // tells JUCE that this target did not handle it.
    juce::ApplicationCommandInfo unknown (0x2009);
    main.getCommandInfo (0x2009, unknown);
    EXPECT_TRUE (unknown.shortName.isEmpty());
    juce::ApplicationCommandTarget::InvocationInfo invocation (0x2009);
    EXPECT_FALSE (main.perform (invocation));
}

TEST_F (CommandTest, Menus)
{
    auto& main = Open();
    EXPECT_EQ (main.getMenuBarNames(), juce::StringArray ({ "Options", "Edit", "Help" }));

    auto options = Items (main.getMenuForIndex (0, "Options"));
    std::vector<std::pair<std::string, int>> expected {
        { "Scan for Devices", 0x2003 }, { "Options...", 0x2004 }, { "", 0 },
        { "Always on Top", 0x2001 }, { "High Contrast", 0x2002 }, { "Link Gains", 0x2005 },
    };
    // An assertion, since the loop indexes both lists by the expected size.
    ASSERT_EQ (options.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (options[i].strText.toStdString(), expected[i].first);
        EXPECT_EQ (options[i].nCommand, expected[i].second);
        // Command 0 marks the separator in the expected list, so an ordinary item without a
        // command would fail here.
        EXPECT_EQ (options[i].bSeparator, expected[i].second == 0);
    }

    auto edit = Items (main.getMenuForIndex (1, "Edit"));
    std::vector<std::pair<std::string, int>> editExpected { { "Undo", 0x2006 }, { "Redo", 0x2007 }, { "", 0 }, { "Lock Controls", 0x2008 } };
    ASSERT_EQ (edit.size(), editExpected.size());
    for (size_t i = 0; i < editExpected.size(); ++i)
    {
        EXPECT_EQ (edit[i].strText.toStdString(), editExpected[i].first);
        EXPECT_EQ (edit[i].nCommand, editExpected[i].second);
    }

    auto help = Items (main.getMenuForIndex (2, "Help"));
    ASSERT_EQ (help.size(), 1u);
    EXPECT_EQ (help[0].strText, "About");
    EXPECT_EQ (help[0].nCommand, 0x2000);

    // Index 3 is one past the last menu and -1 lies before the first; both must give an empty
    // menu.
    EXPECT_TRUE (Items (main.getMenuForIndex (3, "")).empty());
    EXPECT_TRUE (Items (main.getMenuForIndex (-1, "")).empty());

    // The menu bar sits under the title bar; the content keeps its size.
    EXPECT_NE (m_pWindow->getMenuBarComponent(), nullptr);
    EXPECT_EQ (main.getHeight(), 250);
    // The menu bar's height is asked for because it depends on the look and feel: a bar of 24
    // would make the window 22 + 24 + 250 = 296 high.
    EXPECT_EQ (m_pWindow->getHeight(), 22 + m_pWindow->getMenuBarComponent()->getHeight() + 250);
}

TEST_F (CommandTest, AlwaysOnTopTickFollowsTheStoredOption)
{
    // Stored before the window exists, so the tick and the window's state must come from the file.
    ASSERT_TRUE (testutil::CSettingsFile::Store ("AlwaysOnTop", "1"));
    m_Boxes.Add ("Box A", "A1");
    Open();
    EXPECT_TRUE (Ticked (0, CMDALWAYSONTOP));
    EXPECT_TRUE (m_pWindow->isAlwaysOnTop());

    Key ('t');
    EXPECT_FALSE (Ticked (0, CMDALWAYSONTOP));
    EXPECT_FALSE (m_pWindow->isAlwaysOnTop());
    // The window's own value changes at once; the file is checked only after the window has been
    // closed.
    EXPECT_EQ (m_pWindow->getValue ("AlwaysOnTop"), "0");
    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("AlwaysOnTop"), "0");
}

TEST_F (CommandTest, HighContrastAndLinkKeys)
{
    m_Boxes.Add ("Box A", "A1");
    Open();
    EXPECT_FALSE (Ticked (0, CMDHIGHCONTRAST));
    Key ('c');
    EXPECT_TRUE (Ticked (0, CMDHIGHCONTRAST));
    EXPECT_TRUE (m_pWindow->GetHighContrast());
    EXPECT_EQ (m_pWindow->getValue ("HighContrast"), "1");

    EXPECT_FALSE (Ticked (0, CMDLINKGAINS));
    Key ('l');
    EXPECT_TRUE (CChannelCtrl::GetLinkedCtrls());
    EXPECT_TRUE (Ticked (0, CMDLINKGAINS));
    // The second press must undo the first, which shows that the command toggles and does not just
    // switch on.
    Key ('l');
    EXPECT_FALSE (CChannelCtrl::GetLinkedCtrls());
    EXPECT_FALSE (Ticked (0, CMDLINKGAINS));
    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("HighContrast"), "1");
}

TEST_F (CommandTest, LinkGainsIsOffAgainAfterARestart)
{
    m_Boxes.Add ("Box A", "A1");
    Open();
    Key ('l');
    ASSERT_TRUE (CChannelCtrl::GetLinkedCtrls());
    // The settings file is left alone here, so a link state saved on closing would be found by the
    // second window.
    m_pWindow.reset();

    // A new process starts with the switch off; nothing it reads may turn it on.
    CAppCmdMgr::ResetForTesting();
    // The switch is static and outlives the window, so it is put back by hand to the value a new
    // process starts with.
    CChannelCtrl::SetLinkedCtrls (false);
    Open();
    EXPECT_FALSE (CChannelCtrl::GetLinkedCtrls());
    EXPECT_FALSE (Ticked (0, CMDLINKGAINS));
}

TEST_F (CommandTest, ScanKeyScansExplicitly)
{
    // Set up before the window opens, because the first warning comes without any key press.
    testutil::CAlertAnswerer answerer;
    Open();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 1; }, 3000));
    // Leaves time for further scans: with the bus unchanged they must not repeat the warning.
    testutil::Pump (700);
    EXPECT_EQ (answerer.m_Seen.nCount, 1);

    // Nothing changed, yet the explicit scan warns again.
    Key ('s');
    ASSERT_TRUE (testutil::PumpUntil ([&] { return answerer.m_Seen.nCount == 2; }, 3000));
    EXPECT_EQ (answerer.m_Seen.strMessage, "No devices were found. Please connect a device.");
}

// The window's part without a window: it hands down the process-wide manager.
class CManagerHost : public IAppHost
{
public:
    bool GetAlwaysOnTop() const override { return false; }
    void SetAlwaysOnTop (bool) override {}
    bool GetHighContrast() const override { return false; }
    void SetHighContrast (bool) override {}
    void SetContentWidth (int) override {}
    juce::ApplicationCommandManager* GetCommandManager() override { return CAppCmdMgr::Instance()->GetApplicationCommandManager(); }
};

// Runs without the fixture, so it resets the singleton itself at both ends.
TEST (AppCmdMgrTest, SingletonAndShutdown)
{
    CAppCmdMgr::ResetForTesting();
    auto* p = CAppCmdMgr::Instance();
    EXPECT_EQ (CAppCmdMgr::Instance(), p);
    EXPECT_NE (p->GetApplicationCommandManager(), nullptr);

    CManagerHost host;
    CAppComponent main;
    // The component gets the manager through its host, so its menus follow what the singleton
    // currently returns. The host is declared first and therefore outlives it.
    main.SetHost (&host);
    p->GetApplicationCommandManager()->registerAllCommandsForTarget (&main);
    // Shows that the menu has items while there is a manager; without this the check for an empty
    // menu below would prove nothing.
    EXPECT_FALSE (Items (main.getMenuForIndex (0, {})).empty());
    // Only the manager goes: the singleton stays usable and answers with nullptr from here on.
    p->Shutdown();
    EXPECT_EQ (p->GetApplicationCommandManager(), nullptr);

    // Without a manager the menus are empty.
    EXPECT_TRUE (Items (main.getMenuForIndex (0, {})).empty());
    CAppCmdMgr::ResetForTesting();
}
