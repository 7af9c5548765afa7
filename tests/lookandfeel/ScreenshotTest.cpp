// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures for a person to look at: the main window, its title bar and the gain
// slider, in both palettes, written to build/screenshots/.
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "ui/dialogs/Options.h"
#include "LookAndFeelFixture.h"
#include "device/PellixIO.h"
#include "TestUtil.h"
#include "device/hid/HidLayer.h"
#include "hidsim/SimHidLayer.h"

namespace
{
// Simulated boxes on the bus while the main window is shot.
struct BOXSHOT
{
    const char* name;
    const char* serial;
    std::uint8_t gain[2];
    bool phantom[2];
};
const BOXSHOT gBoxes[] = {
    { "Stage Left", "1001", { 20, 35 }, { true, false } },
    { "Desk", "1002", { 0, 50 }, { false, true } },
};

class ScreenshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_File = CAppWindow::GetSettingsFile();
        m_File.deleteFile();
        ASSERT_TRUE (m_Dir.createDirectory());

        CPellixIO::Release();
        CHid::SetLayerForTesting (&m_Layer);
        for (auto const& box : gBoxes)
        {
            SIMBOXSTATE state;
            state.strProduct = std::string (box.name);
            state.strSerial = std::string (box.serial);
            for (int i = 0; i < 2; ++i)
            {
                state.anGain[i] = box.gain[i];
                state.abPhantom[i] = box.phantom[i];
            }
            m_Bus.AddBox (state);
        }
    }

    void TearDown() override
    {
        m_pWindow.reset();
        CPellixIO::Release();
        CHid::SetLayerForTesting (nullptr);
        m_File.deleteFile();
    }

    void Write (juce::Image const& image, juce::String const& strName)
    {
        ASSERT_TRUE (image.isValid()) << strName;
        const auto file = m_Dir.getChildFile (strName + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << strName;
    }

    // The program's own gain slider, where a panel shows one.
    static juce::Slider* FindSlider (juce::Component& root)
    {
        if (auto* pSlider = dynamic_cast<juce::Slider*> (&root))
            return pSlider;
        for (auto* pChild : root.getChildren())
            if (auto* pFound = FindSlider (*pChild))
                return pFound;
        return nullptr;
    }

    juce::File m_File;
    juce::File m_Dir { PELLIX_SCREENSHOT_DIR };
    CSimBus m_Bus;
    CSimHidLayer m_Layer { m_Bus };
    std::unique_ptr<CAppWindow> m_pWindow;
};
}

TEST_F (ScreenshotTest, MainWindowTitleBarAndGainSliderInBothPalettes)
{
    testutil::CAlertAnswerer answerer;
    m_pWindow = std::make_unique<CAppWindow>();
    m_pWindow->setVisible (true);
    auto* pContent = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    ASSERT_NE (pContent, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == (int) std::size (gBoxes); }, 3000));
    testutil::Pump (200);

    for (bool bHigh : { false, true })
    {
        m_pWindow->SetHighContrast (bHigh);
        testutil::Pump (50);
        const juce::String strPalette (bHigh ? "-highcontrast" : "-normal");

        const auto window = lnftest::Snapshot (*m_pWindow);
        EXPECT_EQ (window.getWidth(), m_pWindow->getWidth());
        Write (window, "main-window" + strPalette);
        // Twice the size, for a closer look.
        Write (m_pWindow->createComponentSnapshot ({ 0, 0, m_pWindow->getWidth(), m_pWindow->getTitleBarHeight() }, true, 2.0f),
               "title-bar" + strPalette);

        // The first panel's gain slider, cut from the window so that its scale stands on
        // the real background.
        auto* pSlider = FindSlider (*m_pWindow);
        ASSERT_NE (pSlider, nullptr);
        Write (m_pWindow->createComponentSnapshot (m_pWindow->getLocalArea (pSlider, pSlider->getLocalBounds()), true, 2.0f),
               "gain-slider" + strPalette);
    }

    for (auto const* name : { "main-window", "title-bar", "gain-slider" })
        for (auto const* palette : { "-normal", "-highcontrast" })
            EXPECT_TRUE (m_Dir.getChildFile (juce::String (name) + palette + ".png").existsAsFile()) << name << palette;
}

// What the window tells about its state: linked gains, a box that refused a change, the
// link to the measurement application, the unit on the value boxes and the scale's ends;
// and the options dialog with no box.
TEST_F (ScreenshotTest, StateShownOnTheWindowInBothPalettes)
{
    testutil::CAlertAnswerer answerer;
    m_pWindow = std::make_unique<CAppWindow>();
    m_pWindow->setVisible (true);
    auto* pContent = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    ASSERT_NE (pContent, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == (int) std::size (gBoxes); }, 3000));
    testutil::Pump (200);
    auto* pPanel = pContent->GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    const auto panelArea = m_pWindow->getLocalArea (pPanel, pPanel->getLocalBounds());

    for (bool bHigh : { false, true })
    {
        SCOPED_TRACE (bHigh ? "high contrast" : "normal");
        m_pWindow->SetHighContrast (bHigh);
        testutil::Pump (50);
        const juce::String strPalette (bHigh ? "-highcontrast" : "-normal");
        const auto plain = m_pWindow->createComponentSnapshot (panelArea, true);

        // Linked: a mark between the channel names.
        CChannelCtrl::SetLinkedCtrls (true);
        pPanel->repaint();
        const auto linked = m_pWindow->createComponentSnapshot (panelArea, true);
        EXPECT_FALSE (lnftest::SameImage (plain, linked)) << "no link mark";

        // The box refuses a gain: the name takes the warning colour.
        m_Bus.Boxes()[0]->m_State.aRefusedReports.insert (2);
        pPanel->ChannelCtrlGainChange (pPanel->GetChannelCtrl (0), 21.0f);
        EXPECT_TRUE (pPanel->GetTransferFailed());
        const auto refused = m_pWindow->createComponentSnapshot (panelArea, true);
        EXPECT_FALSE (lnftest::SameImage (linked, refused)) << "the name did not change";

        pContent->IOIPCConnectionMade();
        EXPECT_TRUE (pContent->GetLinkShown());
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (pContent->GetLinkIndicator())->getTooltip(), CAppComponent::LINKUP);
        Write (lnftest::Snapshot (*m_pWindow), "state-linked-refused-connected" + strPalette);

        pContent->IOIPCConnectionLost();
        m_Bus.Boxes()[0]->m_State.aRefusedReports.clear();
        pPanel->ChannelCtrlGainChange (pPanel->GetChannelCtrl (0), 20.0f);
        CChannelCtrl::SetLinkedCtrls (false);
        pPanel->repaint();
        EXPECT_FALSE (pContent->GetLinkShown());
        EXPECT_TRUE (lnftest::SameImage (plain, m_pWindow->createComponentSnapshot (panelArea, true))) << "state left behind";
        Write (lnftest::Snapshot (*m_pWindow), "state-plain-disconnected" + strPalette);

        // The options dialog with no box: no version, nothing to rename or update.
        juce::OwnedArray<IIODevice> none;
        COptions options (none, 0);
        juce::Image image (juce::Image::ARGB, options.getWidth(), options.getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
            options.paintEntireComponent (g, true);
        }
        Write (image, "options-without-a-box" + strPalette);
    }
}
