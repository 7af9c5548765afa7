// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/AboutComponent.h"
#include "ui/dialogs/ModalDialog.h"
#include "ui/look/IOPng64.h"
#include "ui/look/LookAndFeelIO.h"
#include "const.h"

namespace
{
// The parent's child list holds the only lasting pointer to the label; the destructor's
// deleteAllChildren() frees it.
juce::Label* AddLabel (juce::Component& parent, juce::String const& strText, juce::Font const& font,
                       juce::Rectangle<int> const& bounds)
{
    auto* pLabel = new juce::Label ("Lbl", strText);
    pLabel->setFont (font);
    pLabel->setJustificationType (juce::Justification::centred);
    pLabel->setBounds (bounds);
    parent.addAndMakeVisible (pLabel);
    return pLabel;
}
}

AboutComponent::AboutComponent()
    : juce::Component ("About " + APPNAME)
{
    m_bInit = false;
    m_pImage = nullptr;
    Init();
}

AboutComponent::~AboutComponent()
{
    // JUCE parents do not own their children, so the labels and the button made with new have to
    // be deleted here.
    deleteAllChildren();
    delete m_pImage;
    m_pImage = nullptr;
}

void AboutComponent::Init()
{
    // The constructor has already run Init, so a later call must do nothing: it would add a second
    // set of controls and lose the first image.
    if (m_bInit)
        return;
    m_bInit = true;

    // The size comes first because the layout reads it back: with 400 by 250 the button lands at x
    // 170, y 220.
    setSize (400, 250);
    int const w = getWidth();
    int const h = getHeight();

    juce::Image image (juce::ImageFileFormat::loadFrom (IOPng64::pio64_png, (size_t) IOPng64::pio64_pngSize));
    // If decoding fails, m_pImage stays null and paint leaves the icon out.
    if (image.isValid())
        m_pImage = new juce::Image (image);

    AddLabel (*this, APPNAME, CLookAndFeel::getDefaultFont (21.0f, juce::Font::bold), { 0, 70, w, 30 });
    AddLabel (*this, "Version: " + APPVERSION, CLookAndFeel::getDefaultFont (15.0f, juce::Font::plain), { 0, 104, w, 20 });
    AddLabel (*this, "Made by the Pellix I-O developers", CLookAndFeel::getDefaultFont (15.0f, juce::Font::plain),
              { 0, 136, w, 20 });
    AddLabel (*this, "Free software under the GNU General Public License, version 3 or later.",
              CLookAndFeel::getDefaultFont (13.0f, juce::Font::plain), { 0, 160, w, 20 });

    auto* pOk = new juce::TextButton ("OK");
    pOk->setBounds (w / 2 - 30, h - 30, 60, 19);
    addAndMakeVisible (pOk);
    pOk->addListener (this);
}

void AboutComponent::paint (juce::Graphics& g)
{
    juce::Component::paint (g);
    if (m_pImage != nullptr)
        g.drawImageAt (*m_pImage, getWidth() / 2 - m_pImage->getWidth() / 2, 10);
}

void AboutComponent::buttonClicked (juce::Button* pButton)
{
    // The match is on the name given to the button in Init, so the two strings must change
    // together.
    if (pButton != nullptr && pButton->getName() == "OK")
        Exit();
}

void AboutComponent::Exit()
{
    // This only ends the modal state, with result 1; outside a DialogWindow it does nothing.
    CModalDialog::CloseEnclosing (*this);
}
