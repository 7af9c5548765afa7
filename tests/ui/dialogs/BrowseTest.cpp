// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware page's Browse: the framework's file chooser fills the path field.
// Without a desktop file-dialog helper the framework shows its own chooser window,
// which the test drives.
#include "DialogDriver.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/OptionsDevice.h"
#include "TestUtil.h"
#include "simlayer/SimBoxes.h"
#include <gtest/gtest.h>

namespace
{
// Searches depth first and tests the root itself before its children, so the nearest match down
// the first branch wins. A null root or no match gives null, and the pointer returned stays owned
// by the component tree.
template <class T>
T* FindFirst (juce::Component* pRoot)
{
    if (pRoot == nullptr)
        return nullptr;
    if (auto* p = dynamic_cast<T*> (pRoot))
        return p;
    for (auto* pChild : pRoot->getChildren())
        if (auto* p = FindFirst<T> (pChild))
            return p;
    return nullptr;
}
}

TEST (BrowseTest, ChoosingFillsThePathAndCancellingKeepsIt)
{
    testutil::CTempDir tmp;
    juce::File const image = tmp.m_Dir.getChildFile ("image.bin");
    image.replaceWithData (dlgtest::MakeImage (16).getData(), 16);

    CSimBoxes boxes;
    boxes.Add ("Desk", "1");
    juce::OwnedArray<IIODevice> devices;
    CPellixIO::EnumerateDevices (devices);
    COptions options (devices, 0);
    COptionsDevice* pPage = options.GetDevicePage();
    pPage->GetPathField()->setText ("typed.bin", false);

    struct CASE
    {
        bool bChoose;
        juce::String strExpected;
    };
    // Cancel runs first on purpose: the field still holds "typed.bin" then, whereas after a choice
    // it would hold the image's full path.
    for (auto const& c : { CASE { false, "typed.bin" }, CASE { true, image.getFullPathName() } })
    {
        SCOPED_TRACE (c.bChoose ? "choose" : "cancel");
        juce::String strTitle;
        dlgtest::CModalDriver driver;
        // Registered before Browse() because the checks right after that call expect the chooser
        // to have been answered and closed already.
        driver.On<juce::FileChooserDialogBox> ([&] (juce::FileChooserDialogBox& box) {
            strTitle = box.getName();
            if (! c.bChoose)
            {
                dlgtest::Click (&box, "Cancel");
                return;
            }
            auto* pBrowser = FindFirst<juce::FileBrowserComponent> (&box);
            // A failed ASSERT inside the lambda leaves only the lambda; the test body carries on
            // to its own checks.
            ASSERT_NE (pBrowser, nullptr);
            // The browser resolves a bare file name against its root, so the root has to be the
            // temporary folder for "Open" to yield the image.
            pBrowser->setRoot (tmp.m_Dir);
            pBrowser->setFileName (image.getFileName());
            dlgtest::Click (&box, "Open");
        });
        pPage->Browse();
        EXPECT_TRUE (driver.Done());
        EXPECT_FALSE (driver.TimedOut());
        EXPECT_EQ (strTitle, "hi there");
        EXPECT_EQ (pPage->GetPathField()->getText(), c.strExpected);
    }
}
