// SPDX-License-Identifier: GPL-3.0-or-later
// The options dialog and the About box as components, with no window around them.
#include "ui/dialogs/AboutComponent.h"
#include "DialogDriver.h"
#include "ui/look/IOPng64.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "simlayer/SimBoxes.h"
#include <gtest/gtest.h>

using dlgtest::FindChild;

namespace
{
// A missing label gives a marker text instead of an empty string, because an empty version is a
// valid result for a page without a box.
juce::String PageVersion (COptionsDevice* pPage)
{
    auto* pLabel = FindChild<juce::Label> (pPage, "Lbl");
    return pLabel != nullptr ? pLabel->getText() : juce::String ("<no label>");
}
}

TEST (OptionsTest, ChooserListsTheBoxesAndEachChangeOfBoxRebuildsThePage)
{
    CSimBoxes boxes;
    boxes.Add ("A", "1");
    auto b = boxes.Add ("B", "2");
    boxes.Add ("C", "3");
    // The high byte is the major number and the low byte the two-digit minor one: 0x0205 has to
    // show as 2.05. Box A keeps its initial release, which shows as 1.02, so the two pages can be
    // told apart.
    b->m_State.nRelease = 0x0205;
    juce::OwnedArray<IIODevice> devices;
    CPellixIO::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 3);

    COptions options (devices, 0);
    EXPECT_EQ (options.getBounds(), juce::Rectangle<int> (0, 0, 300, 190));
    auto* pChooser = options.GetDeviceChooser();
    ASSERT_NE (pChooser, nullptr);
    ASSERT_EQ (pChooser->getNumItems(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Item ids are the list index plus one, since a combo box uses id 0 for "nothing
        // selected". Device 0 is therefore id 1, and selecting id 2 below means devices[1].
        EXPECT_EQ (pChooser->getItemId (i), i + 1);
        EXPECT_EQ (pChooser->getItemText (i), juce::String::charToString ('A' + i));
    }
    EXPECT_EQ (pChooser->getSelectedId(), 1);

    COptionsDevice* pPageA = options.GetDevicePage();
    ASSERT_NE (pPageA, nullptr);
    EXPECT_EQ (pPageA->GetDevice(), devices[0]);
    EXPECT_EQ (pPageA->getBounds(), juce::Rectangle<int> (0, 63, 300, 88));
    EXPECT_EQ (PageVersion (pPageA), "Current Version: 1.02");

    // The synchronous notification runs the listener before this call returns, so the new page can
    // be fetched on the next line without a message loop. pPageA is not used after this point, as
    // the page is rebuilt.
    pChooser->setSelectedId (2, juce::sendNotificationSync);
    COptionsDevice* pPageB = options.GetDevicePage();
    ASSERT_NE (pPageB, nullptr);
    EXPECT_EQ (pPageB->GetDevice(), devices[1]);
    EXPECT_EQ (PageVersion (pPageB), "Current Version: 2.05");
    EXPECT_EQ (options.getIndexOfChildComponent (pPageB) >= 0, true);
    // Counts the pages among the children, because a rebuild that left the old page in place would
    // still pass the checks on pPageB.
    int nPages = 0;
    for (auto* pChild : options.getChildren())
        nPages += dynamic_cast<COptionsDevice*> (pChild) != nullptr ? 1 : 0;
    EXPECT_EQ (nPages, 1);

    // The same box again: the page stays.
    options.comboBoxChanged (pChooser);
    // The same pointer shows that no rebuild took place. The handler was called directly because
    // selecting an id that is already selected sends no change.
    EXPECT_EQ (options.GetDevicePage(), pPageB);
    EXPECT_EQ (pChooser->getSelectedId(), 2);
}

TEST (OptionsTest, LayoutAndEnabledStatesWithAndWithoutABox)
{
    CSimBoxes boxes;
    boxes.Add ("Desk", "1");
    juce::OwnedArray<IIODevice> devices;
    CPellixIO::EnumerateDevices (devices);
    // An empty list is passed with the same index 0, so the dialog has to cope with an index that
    // has no device behind it.
    juce::OwnedArray<IIODevice> none;

    struct CASE
    {
        juce::OwnedArray<IIODevice>* pDevices;
        bool bEnabled;
        juce::String strVersion;
    };
    for (auto const& c : { CASE { &devices, true, "Current Version: 1.02" }, CASE { &none, false, "" } })
    {
        SCOPED_TRACE (c.bEnabled ? "with a box" : "without a box");
        COptions options (*c.pDevices, 0);
        EXPECT_EQ (FindChild<juce::GroupComponent> (&options, "Grp")->getBounds(), juce::Rectangle<int> (10, 10, 280, 53));
        EXPECT_EQ (options.GetDeviceChooser()->getBounds(), juce::Rectangle<int> (20, 30, 185, 20));
        EXPECT_EQ (FindChild<juce::Button> (&options, "Rename")->getBounds(), juce::Rectangle<int> (210, 30, 70, 19));
        EXPECT_EQ (FindChild<juce::Button> (&options, "OK")->getBounds(), juce::Rectangle<int> (125, 161, 50, 19));

        // The page exists even without a box; only its controls are disabled.
        auto* pPage = options.GetDevicePage();
        ASSERT_NE (pPage, nullptr);
        // Bounds are relative to the page, not the dialog: with the page at y = 63, this group's
        // top edge at 10 lies at 73 in the dialog.
        EXPECT_EQ (FindChild<juce::GroupComponent> (pPage, "FW")->getBounds(), juce::Rectangle<int> (10, 10, 280, 80));
        auto* pPath = FindChild<juce::TextEditor> (pPage, "TxtFirmware");
        auto* pBrowse = FindChild<juce::Button> (pPage, "Browse");
        auto* pUpdate = FindChild<juce::Button> (pPage, "Update");
        ASSERT_TRUE (pPath != nullptr && pBrowse != nullptr && pUpdate != nullptr);
        EXPECT_EQ (pPath->getBounds(), juce::Rectangle<int> (20, 30, 185, 20));
        EXPECT_EQ (pBrowse->getBounds(), juce::Rectangle<int> (210, 30, 70, 19));
        EXPECT_EQ (pUpdate->getBounds(), juce::Rectangle<int> (210, 60, 70, 19));
        EXPECT_EQ (FindChild<juce::Label> (pPage, "Lbl")->getBounds(), juce::Rectangle<int> (20, 60, 200, 20));
        EXPECT_EQ (pPath->isEnabled(), c.bEnabled);
        EXPECT_EQ (pBrowse->isEnabled(), c.bEnabled);
        EXPECT_EQ (pUpdate->isEnabled(), c.bEnabled);
        // Without a box neither a version nor a Rename that would do nothing.
        EXPECT_EQ (FindChild<juce::Button> (&options, "Rename")->isEnabled(), c.bEnabled);
        EXPECT_EQ (PageVersion (pPage), c.strVersion);
        if (! c.bEnabled)
        {
            EXPECT_EQ (options.GetDeviceChooser()->getNumItems(), 0);
            options.Rename();   // no box: nothing to rename, and no window opens
            EXPECT_EQ (dlgtest::TopModal(), nullptr);
        }
    }
}

TEST (OptionsTest, UpdateWithAnEmptyOrBlankPathBeepsSaysWhyAndTouchesNothing)
{
    CSimBoxes boxes;
    auto box = boxes.Add ("Desk", "1");
    juce::OwnedArray<IIODevice> devices;
    CPellixIO::EnumerateDevices (devices);
    COptions options (devices, 0);
    auto* pPage = options.GetDevicePage();
    // Drops whatever enumerating and building the page may have recorded, so the empty journal
    // checked at the end speaks for Update() alone.
    box->ClearJournal();

    dlgtest::CBeepCounter beeps;
    // The hint starts out empty, which ties the text found after the loop to Update().
    EXPECT_EQ (pPage->GetPathField()->getTextToShowWhenEmpty(), "");
    // The second text has a length but holds only spaces and a tab, so a plain test for an empty
    // string would let it through.
    for (auto const* pText : { "", "   \t " })
    {
        pPage->GetPathField()->setText (pText, false);
        pPage->Update();
    }
    // One beep for each of the two texts.
    EXPECT_EQ (beeps.Count(), 2);
    // Said in the field the focus goes to.
    EXPECT_EQ (pPage->GetPathField()->getTextToShowWhenEmpty(), "Choose a firmware file first (Browse)");
    EXPECT_TRUE (box->Journal().empty());
    EXPECT_EQ (dlgtest::TopModal(), nullptr);
}

TEST (AboutTest, LayoutTextsAndCentredIcon)
{
    AboutComponent about;
    EXPECT_EQ (about.getName(), "About Pellix I-O");
    EXPECT_EQ (about.getBounds(), juce::Rectangle<int> (0, 0, 400, 250));

    juce::StringArray texts;
    // Labels are collected in child order, so the indexes below depend on the order in which the
    // component adds them.
    for (auto* pChild : about.getChildren())
        if (auto* pLabel = dynamic_cast<juce::Label*> (pChild))
            texts.add (pLabel->getText());
    ASSERT_GE (texts.size(), 3);
    EXPECT_EQ (texts[0], "Pellix I-O");
    EXPECT_EQ (texts[1], "Version: 1.0.0.2");
    EXPECT_TRUE (texts[2].isNotEmpty());
    auto* pName = FindChild<juce::Label> (&about, "Lbl");
    EXPECT_EQ (pName->getBounds(), juce::Rectangle<int> (0, 70, 400, 30));
    EXPECT_TRUE (pName->getFont().isBold());
    EXPECT_EQ (FindChild<juce::Button> (&about, "OK")->getBounds(), juce::Rectangle<int> (170, 220, 60, 19));

    // The icon lands at (168, 10): compare the painted component with the icon drawn there by hand.
    ASSERT_NE (about.GetImage(), nullptr);
    juce::Image const icon = juce::ImageFileFormat::loadFrom (IOPng64::pio64_png, (size_t) IOPng64::pio64_pngSize);
    // The width gives the icon's place: (400 - 64) / 2 = 168 centres it across the component.
    ASSERT_EQ (icon.getWidth(), 64);
    juce::Image painted (juce::Image::ARGB, 400, 250, true);
    {
        // The inner scope ends the Graphics object before the image's pixels are read.
        juce::Graphics g (painted);
        // Calling paint() directly leaves out the child components, so neither the labels nor the
        // button appear in the comparison. Anything else that paint() drew, such as a background,
        // would count as a difference.
        about.paint (g);
    }
    juce::Image expected (juce::Image::ARGB, 400, 250, true);
    {
        juce::Graphics g (expected);
        g.drawImageAt (icon, 168, 10);
    }
    // nOpaque counts every pixel of the expected image that is not fully transparent. Without it,
    // two blank images would match and the test would pass with no icon at all; a 64-pixel-wide
    // icon leaves ample room above the limit of 1000.
    int nDiffering = 0, nOpaque = 0;
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 400; ++x)
        {
            nDiffering += painted.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            nOpaque += expected.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_EQ (nDiffering, 0);
    EXPECT_GT (nOpaque, 1000);
}
