// SPDX-License-Identifier: GPL-3.0-or-later
// The main window installs the look and feel with the stored palette and switches it.
#include "app/AppWindow.h"
#include "LookAndFeelFixture.h"
#include "SettingsFile.h"
#include "TestUtil.h"

using lnftest::Argb;
using lnftest::PixelNear;

namespace
{
class WindowPaletteTest : public ::testing::Test
{
protected:
    void TearDown() override { m_pWindow.reset(); }

    void Open()
    {
        m_pWindow = std::make_unique<CAppWindow>();
        m_pWindow->setVisible (true);
    }

    static CLookAndFeel* Installed()
    {
        return dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    // Every palette colour as the installed look and feel and the content see it.
    void ExpectPalette (bool bHigh)
    {
        auto* pLnf = Installed();
        ASSERT_NE (pLnf, nullptr);
        auto* pContent = m_pWindow->getContentComponent();
        ASSERT_NE (pContent, nullptr);
        for (auto const& entry : CLookAndFeel::GetPalette (bHigh))
        {
            EXPECT_EQ (pLnf->findColour (entry.nId), entry.colour) << std::hex << entry.nId;
            if (entry.nId < 0x10000)
                continue;   // the program's own ids are read from the look and feel only
            EXPECT_EQ (pContent->findColour (entry.nId), entry.colour) << std::hex << entry.nId;
        }

        // Painted: window colour below the title bar, title bar gradient on top.
        const auto shot = lnftest::Snapshot (*m_pWindow);
        const auto border = m_pWindow->getContentComponentBorder();
        EXPECT_TRUE (PixelNear (shot, 2, border.getTop() + 240, juce::Colour (bHigh ? 0xffbbc8da : 0xff35414d)))
            << "content background";
        EXPECT_TRUE (PixelNear (shot, 2, 0, juce::Colour (bHigh ? 0xffdadde9 : 0xff505050), 4)) << "title bar top";
    }

    testutil::CSettingsFile m_Settings;   // no settings before, none left after
    std::unique_ptr<CAppWindow> m_pWindow;
};
}

TEST_F (WindowPaletteTest, MissingSettingsFileGivesTheNormalPalette)
{
    testutil::CAlertAnswerer answerer;
    Open();
    EXPECT_FALSE (m_pWindow->GetHighContrast());
    ExpectPalette (false);
    EXPECT_EQ (&m_pWindow->getLookAndFeel(), Installed());
}

TEST_F (WindowPaletteTest, StoredHighContrastIsInForceFromTheStart)
{
    ASSERT_TRUE (testutil::CSettingsFile::Store ("HighContrast", "1"));
    testutil::CAlertAnswerer answerer;
    Open();
    EXPECT_TRUE (m_pWindow->GetHighContrast());
    ExpectPalette (true);

    // Every component created later, dialogs included, draws with it.
    juce::Label later;
    EXPECT_EQ (later.findColour (juce::Label::textColourId), juce::Colour (0xff1e1e1e));
    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("HighContrast"), "1");
}

TEST_F (WindowPaletteTest, SwitchingOnAndOffAgain)
{
    testutil::CAlertAnswerer answerer;
    Open();
    m_pWindow->SetHighContrast (true);
    EXPECT_TRUE (m_pWindow->GetHighContrast());
    EXPECT_EQ (m_pWindow->getValue ("highcontrast"), "1");
    ExpectPalette (true);

    m_pWindow->SetHighContrast (false);
    EXPECT_FALSE (m_pWindow->GetHighContrast());
    ExpectPalette (false);

    m_pWindow.reset();
    EXPECT_EQ (testutil::CSettingsFile::Stored ("HighContrast"), "0");
}

TEST_F (WindowPaletteTest, ClosingPutsTheFrameworkLookAndFeelBack)
{
    testutil::CAlertAnswerer answerer;
    Open();
    ASSERT_NE (Installed(), nullptr);
    m_pWindow.reset();
    EXPECT_EQ (Installed(), nullptr);

    // A second window installs a fresh one.
    Open();
    EXPECT_NE (Installed(), nullptr);
}

TEST_F (WindowPaletteTest, ActiveTitleIsBrighterThanInactive)
{
    testutil::CAlertAnswerer answerer;
    Open();
    m_pWindow->toFront (true);
    if (! testutil::PumpUntil ([this] { return m_pWindow->isActiveWindow(); }, 3000))
        GTEST_SKIP() << "this display does not activate windows";

    const juce::Rectangle<int> title (10, 2, m_pWindow->getWidth() - 40, 18);
    const auto active = lnftest::Lightest (lnftest::Snapshot (*m_pWindow), title);
    // The window colour 35414d, each channel 70 % of the way to white.
    EXPECT_TRUE (lnftest::Near (active, juce::Colour (0xffc2c6ca), 3)) << Argb (active);

    // Another window takes the focus: the same title drawn inactive is dimmer.
    {
        juce::DocumentWindow other ("Other", juce::Colours::grey, 0);
        other.setBounds (m_pWindow->getBounds().translated (60, 60));
        other.setVisible (true);
        other.toFront (true);
        ASSERT_TRUE (testutil::PumpUntil ([this] { return ! m_pWindow->isActiveWindow(); }));
        const auto inactive = lnftest::Lightest (lnftest::Snapshot (*m_pWindow), title);
        EXPECT_TRUE (lnftest::Near (inactive, juce::Colour (0xff868d94), 3)) << Argb (inactive) << ": 40 % of the way";
        EXPECT_GT (lnftest::Luma (active), lnftest::Luma (inactive) + 20) << Argb (active) << " vs " << Argb (inactive);
    }

    m_pWindow->toFront (true);
    ASSERT_TRUE (testutil::PumpUntil ([this] { return m_pWindow->isActiveWindow(); }));
    m_pWindow->SetHighContrast (true);
    const auto dark = lnftest::Darkest (lnftest::Snapshot (*m_pWindow), title);
    // The palette's text colour: bbc8da 70 % of the way to black stays under 7:1 on the
    // darker end of the title bar's gradient.
    EXPECT_TRUE (lnftest::Near (dark, juce::Colour (0xff1e1e1e), 3)) << Argb (dark);
}
