// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures for a person to look at: the main window, its title bar and the gain
// slider, in both palettes, written to build/screenshots/.
#include "ui/AppComponent.h"
#include "app/AppWindow.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/RenameDeviceDlg.h"
#include "ui/ChannelWidgets.h"
#include "DialogDriver.h"
#include "PosixPeer.h"
#include <sys/stat.h>
#include "LookAndFeelFixture.h"
#include "device/PellixIO.h"
#include "TestUtil.h"
#include "simlayer/SimBoxes.h"
#include "inputs/InputStore.h"
#include <map>
#include <tuple>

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
            m_Boxes.m_Bus.AddBox (state);
        }
    }

    void TearDown() override
    {
        m_pWindow.reset();
        m_File.deleteFile();
    }

    void Write (juce::Image const& image, juce::String const& strName)
    {
        ASSERT_TRUE (image.isValid()) << strName;
        m_Taken[strName] = image.createCopy();
        const auto file = m_Dir.getChildFile (strName + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << strName;
    }

    // Pixels of two pictures of one size that differ by more than a rounding.
    static int Differing (juce::Image const& a, juce::Image const& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += lnftest::Near (a.getPixelAt (x, y), b.getPixelAt (x, y), 2) ? 0 : 1;
        return n;
    }

    // Pixels of the window's picture within area that differ clearly from the 2x2 block
    // of the twice-as-large close-up at the same place.
    static int DifferingFromCloseUp (juce::Image const& window, juce::Rectangle<int> area, juce::Image const& closeUp)
    {
        int n = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                int aSum[3] = {};
                for (int i = 0; i < 4; ++i)
                {
                    const auto c = closeUp.getPixelAt (2 * x + (i & 1), 2 * y + (i >> 1));
                    aSum[0] += c.getRed();
                    aSum[1] += c.getGreen();
                    aSum[2] += c.getBlue();
                }
                const auto block = juce::Colour ((juce::uint8) (aSum[0] / 4), (juce::uint8) (aSum[1] / 4), (juce::uint8) (aSum[2] / 4));
                n += lnftest::Near (window.getPixelAt (area.getX() + x, area.getY() + y), block, 48) ? 0 : 1;
            }
        return n;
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
    std::map<juce::String, juce::Image> m_Taken;
    CSimBoxes m_Boxes;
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
        const juce::Rectangle<int> titleArea (0, 0, m_pWindow->getWidth(), m_pWindow->getTitleBarHeight());
        ASSERT_GT (titleArea.getHeight(), 10);
        const auto titleBar = m_pWindow->createComponentSnapshot (titleArea, true, 2.0f);
        Write (titleBar, "title-bar" + strPalette);

        // The first panel's gain slider, cut from the window so that its scale stands on
        // the real background.
        auto* pSlider = FindSlider (*m_pWindow);
        ASSERT_NE (pSlider, nullptr);
        const auto sliderArea = m_pWindow->getLocalArea (pSlider, pSlider->getLocalBounds());
        ASSERT_TRUE (window.getBounds().contains (sliderArea));
        const auto slider = m_pWindow->createComponentSnapshot (sliderArea, true, 2.0f);
        Write (slider, "gain-slider" + strPalette);

        // The close-ups show the window's own title bar and slider in this palette (a few
        // pixels of text and edges fall differently at twice the size).
        for (auto const& [strName, area, closeUp] : { std::make_tuple ("title bar", titleArea, titleBar),
                                                      std::make_tuple ("gain slider", sliderArea, slider) })
        {
            ASSERT_EQ (closeUp.getBounds(), juce::Rectangle<int> (area.getWidth() * 2, area.getHeight() * 2)) << strName;
            EXPECT_LT (DifferingFromCloseUp (window, area, closeUp), area.getWidth() * area.getHeight() / 20)
                << strName << strPalette << " is not what the window shows";
        }
    }

    // Each file holds the picture that was taken, and the palettes tell apart in every one.
    for (auto const* name : { "main-window", "title-bar", "gain-slider" })
    {
        juce::Image aPictures[2];
        for (int i = 0; i < 2; ++i)
        {
            const juce::String strFile = juce::String (name) + (i == 0 ? "-normal" : "-highcontrast");
            aPictures[i] = juce::ImageFileFormat::loadFrom (m_Dir.getChildFile (strFile + ".png"));
            ASSERT_TRUE (aPictures[i].isValid()) << strFile;
            ASSERT_EQ (m_Taken.count (strFile), 1u) << strFile;
            ASSERT_EQ (aPictures[i].getBounds(), m_Taken[strFile].getBounds()) << strFile;
            EXPECT_EQ (Differing (aPictures[i], m_Taken[strFile]), 0) << strFile << " is not the picture taken";
        }
        ASSERT_EQ (aPictures[0].getBounds(), aPictures[1].getBounds()) << name;
        EXPECT_GT (Differing (aPictures[0], aPictures[1]), aPictures[0].getWidth() * aPictures[0].getHeight() / 4)
            << name << ": both palettes look alike";
    }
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
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! pPanel->IsWaitingForTheBox(); }));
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
        m_Boxes.m_Bus.Boxes()[0]->m_State.aRefusedReports.insert (2);
        pPanel->ChannelCtrlGainChange (pPanel->GetChannelCtrl (0), 21.0f);
        // The refusal comes from the box's worker.
        EXPECT_TRUE (testutil::PumpUntil ([&] { return ! pPanel->IsWaitingForTheBox(); }));
        EXPECT_TRUE (pPanel->GetTransferFailed());
        const auto refused = m_pWindow->createComponentSnapshot (panelArea, true);
        EXPECT_FALSE (lnftest::SameImage (linked, refused)) << "the name did not change";

        pContent->IOIPCConnectionMade();
        EXPECT_TRUE (pContent->GetLinkShown());
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (pContent->GetLinkIndicator())->getTooltip(), CAppComponent::LINKUP);
        Write (lnftest::Snapshot (*m_pWindow), "state-linked-refused-connected" + strPalette);

        pContent->IOIPCConnectionLost();
        m_Boxes.m_Bus.Boxes()[0]->m_State.aRefusedReports.clear();
        pPanel->ChannelCtrlGainChange (pPanel->GetChannelCtrl (0), 20.0f);
        EXPECT_TRUE (testutil::PumpUntil ([&] { return ! pPanel->IsWaitingForTheBox(); }));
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

// Where the window says why, and the gain the box has: a refused name under its
// field, the range in a value box after a typo, the table's gain in the slider's
// tooltip, a control the box does not report, the link's refused files, the slider
// and its 48V tick. In both palettes.
TEST_F (ScreenshotTest, ReasonsAndGainsInBothPalettes)
{
    testutil::CAlertAnswerer answerer;
    pipetest::RemovePipeFiles();
    m_pWindow = std::make_unique<CAppWindow>();
    m_pWindow->setVisible (true);
    auto* pContent = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    ASSERT_NE (pContent, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == (int) std::size (gBoxes); }, 3000));
    auto* pPanel = pContent->GetDevicePanel (0);
    ASSERT_NE (pPanel, nullptr);
    auto* pSlider = dynamic_cast<CAccessibleGainSlider*> (pPanel->GetChannelCtrl (0)->GetSlider());
    ASSERT_NE (pSlider, nullptr);
    // The slider makes its value box anew when the palette changes: look it up after each.
    const auto valueBox = [pSlider]
    {
        juce::Label* pFound = nullptr;
        for (auto* pChild : pSlider->getChildren())
            if (auto* pLabel = dynamic_cast<juce::Label*> (pChild))
                pFound = pLabel;
        return pFound;
    };
    const auto panelArea = m_pWindow->getLocalArea (pPanel, pPanel->getLocalBounds());

    // A tooltip as the window shows it, on the window's background.
    const auto tipShot = [&] (juce::String const& strTip) {
        juce::TooltipWindow tip (nullptr, 0);
        tip.displayTip (m_pWindow->localPointToGlobal (juce::Point<int> (40, 80)), strTip);
        return tip.createComponentSnapshot (tip.getLocalBounds());
    };

    // The measurement application's files there, but writable by other users.
    pipetest::CPosixPeer peer;
    ASSERT_TRUE (peer.CreateFiles());
    ASSERT_EQ (::chmod (pipetest::INPATH, 0622), 0);

    for (bool bHigh : { false, true })
    {
        SCOPED_TRACE (bHigh ? "high contrast" : "normal");
        m_pWindow->SetHighContrast (bHigh);
        testutil::Pump (50);
        const juce::String strPalette (bHigh ? "-highcontrast" : "-normal");
        juce::Label* pValueBox = valueBox();
        ASSERT_NE (pValueBox, nullptr);

        // The gain slider and the ticked 48V of the first box, twice the size.
        Write (m_pWindow->createComponentSnapshot (panelArea, true, 2.0f), "panel-slider-and-48v" + strPalette);

        // A typo in the value box: the text stays for a moment, the range in a tip under it.
        pValueBox->setText ("abc", juce::sendNotificationSync);
        EXPECT_EQ (pValueBox->getText(), "abc");
        EXPECT_EQ (pSlider->GetShownTip(), "0 to 50 dB");
        {
            auto shot = m_pWindow->createComponentSnapshot (panelArea.withHeight (120), true);
            juce::Graphics g (shot);
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* pTip = juce::Desktop::getInstance().getComponent (i))
                    if (pTip->isVisible() && pTip != m_pWindow.get())
                        g.drawImageAt (pTip->createComponentSnapshot (pTip->getLocalBounds()),
                                       pTip->getScreenX() - m_pWindow->getScreenX() - panelArea.getX(),
                                       pTip->getScreenY() - m_pWindow->getScreenY() - panelArea.getY());
            Write (shot.rescaled (shot.getWidth() * 2, shot.getHeight() * 2), "value-box-range" + strPalette);
        }
        EXPECT_TRUE (testutil::PumpUntil ([&] { return pValueBox->getText() == "20 dB"; }));
        EXPECT_EQ (pSlider->GetShownTip(), "");

        // The gain the box has for the step, and a control it does not report.
        EXPECT_EQ (pSlider->getTooltip(), "19.98 dB");
        Write (tipShot (pSlider->getTooltip()), "tooltip-gain" + strPalette);
        Write (tipShot (CAccessibleGainSlider::GAINNOTREPORTED), "tooltip-not-reported" + strPalette);
        Write (tipShot (CDeviceComponent::TRANSFERBUSY), "tooltip-firmware-update-running" + strPalette);

        auto* pIndicator = dynamic_cast<juce::TooltipClient*> (pContent->GetLinkIndicator());
        ASSERT_NE (pIndicator, nullptr);
        EXPECT_EQ (pIndicator->getTooltip(), CAppComponent::LINKUNSAFE);
        Write (tipShot (pIndicator->getTooltip()), "tooltip-link-unsafe" + strPalette);

        // A name with a double quote: said under the field.
        dlgtest::CModalDriver driver;
        driver.On<CRenameDevice> ([&] (CRenameDevice& dlg) {
                  dlg.GetNameField()->insertTextAtCaret ("Say \"hi\"");
                  dlgtest::Click (&dlg, CRenameDevice::BTNOK);
              })
            .On<CRenameDevice> ([&] (CRenameDevice& dlg) {
                EXPECT_EQ (dlg.GetReason(), "The name contains a double quote.");
                Write (dlg.createComponentSnapshot (dlg.getLocalBounds()), "rename-refused" + strPalette);
                dlgtest::Click (&dlg, CRenameDevice::BTNCANCEL);
            });
        CRenameDevice dlg (m_pWindow.get());
        EXPECT_FALSE (dlg.DoModal());
        EXPECT_TRUE (driver.Done());
    }
    pipetest::RemovePipeFiles();
}

// Message boxes: the warning and the information icon whole, of a fixed size, left of
// the text, in both palettes (the framework drew them huge, cut by the box's corner).
TEST_F (ScreenshotTest, MessageBoxIconsWholeInBothPalettes)
{
    m_pWindow = std::make_unique<CAppWindow>();
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    ASSERT_NE (dynamic_cast<CLookAndFeel*> (&lookAndFeel), nullptr);

    for (bool bHigh : { false, true })
        for (auto type : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon })
        {
            const bool bWarning = type == juce::MessageBoxIconType::WarningIcon;
            const juce::String strName = juce::String ("message-box-") + (bWarning ? "warning" : "info")
                                         + (bHigh ? "-highcontrast" : "-normal");
            SCOPED_TRACE (strName);
            m_pWindow->SetHighContrast (bHigh);
            std::unique_ptr<juce::AlertWindow> pAlert (lookAndFeel.createAlertWindow (
                "Pellix I-O", "No devices were found. Please connect a device.", "OK", {}, {}, type, 1, nullptr));
            ASSERT_NE (pAlert, nullptr);
            const auto image = pAlert->createComponentSnapshot (pAlert->getLocalBounds());
            Write (image, strName);

            // The icon: whatever is not the background in the column left of the text,
            // the box's one-pixel outline aside.
            const juce::Colour background = pAlert->findColour (juce::AlertWindow::backgroundColourId);
            juce::Rectangle<int> icon;
            bool bAny = false;
            for (int y = 1; y < image.getHeight() - 1; ++y)
                for (int x = 1; x < 80; ++x)
                    if (! lnftest::Near (image.getPixelAt (x, y), background, 8))
                    {
                        const juce::Rectangle<int> pixel (x, y, 1, 1);
                        icon = bAny ? icon.getUnion (pixel) : pixel;
                        bAny = true;
                    }
            ASSERT_TRUE (bAny) << "no icon";
            EXPECT_GE (icon.getX(), 4) << "cut at the left";
            EXPECT_GE (icon.getY(), 4) << "cut at the top";
            EXPECT_LE (icon.getWidth(), 56);
            EXPECT_LE (icon.getHeight(), 56);
            EXPECT_GE (icon.getWidth(), 32) << "too small to see";
        }
}

// The question before a firmware image that also replaces the box's name: the whole
// text and both answers on the box, in both palettes.
TEST_F (ScreenshotTest, FirmwareNameWarningInBothPalettes)
{
    m_pWindow = std::make_unique<CAppWindow>();
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const juce::String strQuestion = COptionsDevice::NameReplacedQuestion ("Stage Left");
    ASSERT_TRUE (strQuestion.contains ("\"Stage Left\"")) << strQuestion;
    for (bool bHigh : { false, true })
    {
        SCOPED_TRACE (bHigh ? "high contrast" : "normal");
        m_pWindow->SetHighContrast (bHigh);
        std::unique_ptr<juce::AlertWindow> pAlert (lookAndFeel.createAlertWindow (
            "Pellix I-O", strQuestion, "Yes", "No", {}, juce::MessageBoxIconType::WarningIcon, 2, nullptr));
        ASSERT_NE (pAlert, nullptr);
        juce::StringArray aButtons;
        for (auto* pChild : pAlert->getChildren())
            if (auto* pButton = dynamic_cast<juce::TextButton*> (pChild))
            {
                aButtons.add (pButton->getButtonText());
                EXPECT_TRUE (pAlert->getLocalBounds().contains (pButton->getBounds())) << pButton->getButtonText();
            }
        EXPECT_EQ (aButtons, juce::StringArray ({ "Yes", "No" }));
        Write (pAlert->createComponentSnapshot (pAlert->getLocalBounds()),
               juce::String ("firmware-replaces-name") + (bHigh ? "-highcontrast" : "-normal"));
    }
}

// Labels on the inputs: whole where they fit, cut with an ellipsis where not, at the size
// of the other names; with 2 boxes (the window) and 16 (the strip of panels).
TEST_F (ScreenshotTest, LabelsWithTwoAndSixteenBoxesInBothPalettes)
{
    const juce::File inputs = CInputStore::DefaultFolder().getChildFile (CInputStore::FILENAME);
    inputs.deleteFile();
    const juce::String strLong ("Kick In, the one by the drum mic");
    {
        CInputStore store (CInputStore::DefaultFolder(), CInputStore::WAITING::BRIEFLY);
        juce::String strWhy;
        ASSERT_TRUE (store.SetLabel ("1001", 1, "Kick In", strWhy)) << strWhy;
        ASSERT_TRUE (store.SetLabel ("1001", 2, strLong, strWhy)) << strWhy;
        ASSERT_TRUE (store.SetLabel ("1002", 2, juce::String (juce::CharPointer_UTF8 ("Vox \xc3\x89l\xc3\xa9na")), strWhy)) << strWhy;
        for (int i = 3; i <= 16; ++i)
        {
            const juce::String strSerial ("1" + juce::String (i).paddedLeft ('0', 3));
            ASSERT_TRUE (store.SetLabel (strSerial, 1, i % 3 == 0 ? strLong : "Tom " + juce::String (i), strWhy)) << strWhy;
        }
    }
    testutil::CAlertAnswerer answerer;
    m_pWindow = std::make_unique<CAppWindow>();
    m_pWindow->setVisible (true);
    auto* pContent = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    ASSERT_NE (pContent, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == 2; }, 3000));

    // What a picture of one input's name shows.
    const auto NameShot = [&] (int nPanel, int nChannel)
    {
        auto* pName = pContent->GetDevicePanel (nPanel)->GetChannelCtrl (nChannel)->GetNameLabel();
        return pName->createComponentSnapshot (pName->getLocalBounds(), true);
    };
    const auto Shoot = [&] (juce::String const& strName, int nBoxes)
    {
        for (bool bHigh : { false, true })
        {
            m_pWindow->SetHighContrast (bHigh);
            testutil::Pump (50);
            const juce::String strFile (strName + (bHigh ? "-highcontrast" : "-normal"));
            auto* pStrip = pContent->GetDeviceCtrls();
            if (nBoxes == 2)
                Write (lnftest::Snapshot (*m_pWindow), strFile);
            else
            {
                // Every panel, wider than the window: the strip on the palette's background.
                juce::Image strip (juce::Image::ARGB, pStrip->getWidth(), pStrip->getHeight(), true);
                juce::Graphics g (strip);
                g.fillAll (pContent->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
                g.drawImageAt (pStrip->createComponentSnapshot (pStrip->getLocalBounds(), true), 0, 0);
                Write (strip, strFile);
                Write (lnftest::Snapshot (*m_pWindow), "labels-16-boxes-window" + juce::String (bHigh ? "-highcontrast" : "-normal"));
            }
            // A label is drawn, and not as "Ch 2" is.
            EXPECT_FALSE (lnftest::SameImage (NameShot (0, 1), NameShot (1, 0))) << strFile;
        }
        juce::Image aPictures[2];
        for (int i = 0; i < 2; ++i)
            aPictures[i] = m_Taken[strName + (i == 0 ? "-normal" : "-highcontrast")];
        ASSERT_EQ (aPictures[0].getBounds(), aPictures[1].getBounds());
        EXPECT_GT (Differing (aPictures[0], aPictures[1]), aPictures[0].getWidth() * aPictures[0].getHeight() / 4)
            << strName << ": both palettes look alike";
    };
    Shoot ("labels-2-boxes", 2);
    EXPECT_EQ (pContent->GetDevicePanel (0)->GetChannelCtrl (0)->GetNameLabel()->getText(), "Kick In");
    EXPECT_TRUE (pContent->GetDevicePanel (0)->GetChannelCtrl (1)->GetNameLabel()->getText().endsWith (inputname::ELLIPSIS));

    for (int i = 3; i <= 16; ++i)
    {
        SIMBOXSTATE state;
        state.strProduct = "Box " + std::to_string (i);
        state.strSerial = "1" + juce::String (i).paddedLeft ('0', 3).toStdString();
        state.anGain[0] = std::uint8_t (i * 3);
        m_Boxes.m_Bus.AddBox (state);
    }
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == 16; }, 10000));
    Shoot ("labels-16-boxes", 16);
    m_pWindow.reset();
    inputs.deleteFile();
}

// Reports paused over a name two boxes share, the new name pending until the power cycle,
// and the panel of a box that is gone, in both palettes.
TEST_F (ScreenshotTest, PausedReportsPendingNameAndDisconnectedPanelInBothPalettes)
{
    m_pWindow = std::make_unique<CAppWindow>();
    m_pWindow->setVisible (true);
    auto* pContent = dynamic_cast<CAppComponent*> (m_pWindow->getContentComponent());
    ASSERT_NE (pContent, nullptr);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return pContent->GetNumDevices() == (int) std::size (gBoxes); }, 3000));
    pContent->stopTimer (CAppComponent::TIMERSCAN);

    // "Stage Left" renamed "Desk" in the options dialog.
    dlgtest::CModalDriver driver;
    driver.Then ([&] (juce::Component* pTop) {
            auto* pDlg = dynamic_cast<juce::DialogWindow*> (pTop);
            auto* pOptions = pDlg != nullptr ? dynamic_cast<COptions*> (pDlg->getContentComponent()) : nullptr;
            if (pOptions != nullptr)
                dlgtest::Click (pOptions, COptions::BTNRENAME);
            return pOptions != nullptr;
        })
        .On<CRenameDevice> ([&] (CRenameDevice& dlg) {
            dlg.GetNameField()->setText ("Desk", false);
            dlgtest::Click (&dlg, CRenameDevice::BTNOK);
        })
        .AnswerMessage ("Yes")
        .AnswerMessage()
        .AnswerMessage();
    pContent->PopOptionsDlg();
    ASSERT_TRUE (driver.Done());
    testutil::CAlertAnswerer answerer;
    pContent->stopTimer (CAppComponent::TIMERSCAN);
    pContent->stopTimer (CAppComponent::TIMERUNIQUENAMES);
    const juce::String strPaused ("Reports paused: two boxes are named \"Desk\"");
    EXPECT_EQ (pContent->GetReportPause(), strPaused);
    EXPECT_EQ (dynamic_cast<juce::TooltipClient*> (pContent->GetLinkIndicator())->getTooltip(), strPaused);
    EXPECT_EQ (pContent->GetLinkIndicator()->getTitle(), strPaused);
    EXPECT_EQ (pContent->GetDevicePanel (0)->GetNameLabel()->getText(), "Desk (after power cycle)");
    juce::Image aPaused[2];
    for (bool bHigh : { false, true })
    {
        m_pWindow->SetHighContrast (bHigh);
        testutil::Pump (50);
        aPaused[bHigh ? 1 : 0] = lnftest::Snapshot (*m_pWindow);
        Write (aPaused[bHigh ? 1 : 0], juce::String ("paused-pending") + (bHigh ? "-highcontrast" : "-normal"));
    }

    // The second box unplugged: its panel stays, greyed, with the time.
    m_Boxes.m_Bus.RemoveBox (m_Boxes.m_Bus.Boxes()[1]);
    pContent->ScanForDevices (false);
    ASSERT_EQ (pContent->GetNumDevices(), 1);
    ASSERT_NE (pContent->GetDevicePanel (1), nullptr) << "the panel of the box that went";
    ASSERT_TRUE (pContent->GetDevicePanel (1)->IsGone());
    EXPECT_TRUE (pContent->GetDevicePanel (1)->GetStatus().startsWith ("Disconnected "));
    EXPECT_EQ (pContent->GetReportPause(), "") << "one box of the name is left";
    // The panels were made anew from the bus, which still lists the old name.
    EXPECT_EQ (pContent->GetDevicePanel (0)->GetNameLabel()->getText(), "Desk (after power cycle)");
    juce::Image aGone[2];
    for (bool bHigh : { false, true })
    {
        m_pWindow->SetHighContrast (bHigh);
        testutil::Pump (50);
        aGone[bHigh ? 1 : 0] = lnftest::Snapshot (*m_pWindow);
        Write (aGone[bHigh ? 1 : 0], juce::String ("disconnected-panel") + (bHigh ? "-highcontrast" : "-normal"));
    }
    for (auto const* pPair : { aPaused, aGone })
    {
        ASSERT_EQ (pPair[0].getBounds(), pPair[1].getBounds());
        EXPECT_GT (Differing (pPair[0], pPair[1]), pPair[0].getWidth() * pPair[0].getHeight() / 4) << "both palettes look alike";
    }
    EXPECT_FALSE (lnftest::SameImage (aPaused[0], aGone[0]));
}
