// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/remote/RemoteDlg.h"
#include "ui/dialogs/ModalDialog.h"
#include "ui/look/LookAndFeelIO.h"

// Fills a small form from a settings struct, reads it back when OK is pressed and hands the result
// to a callback. The callback's answer steers what follows: an empty string closes the enclosing
// modal dialog, while any text is shown in the form, which stays open. The constants serve as
// component names as well as captions, so buttonClicked compares against the same strings the
// buttons were built from. Cancel closes the dialog without calling the callback.
juce::String const CRemoteDlg::BTNOK ("OK");
juce::String const CRemoteDlg::BTNCANCEL ("Cancel");
juce::String const CRemoteDlg::CHKENABLED ("Remote control over OSC");
juce::String const CRemoteDlg::EDITPORT ("UDP port");
juce::String const CRemoteDlg::CHKOTHERS ("Allow other computers");
juce::String const CRemoteDlg::CHK48V ("Allow 48V");
juce::String const CRemoteDlg::LBLREASON ("LblReason");

CRemoteDlg::CRemoteDlg (const SRemoteSettings& settings, Apply fnApply)
    : m_Settings (settings), m_fnApply (std::move (fnApply))
{
    setSize (320, 176);
    const auto toggle = [this] (juce::String const& strName, bool bOn, int y)
    {
        auto* pToggle = new juce::ToggleButton (strName);
        pToggle->setComponentID (strName);
        pToggle->setToggleState (bOn, juce::dontSendNotification);
        pToggle->setBounds (10, y, 300, 22);
        addAndMakeVisible (pToggle);
        return pToggle;
    };
    m_pEnabled = toggle (CHKENABLED, settings.bEnabled, 8);

    auto* pLabel = new juce::Label ("Lbl", "UDP port:");
    pLabel->setBounds (10, 36, 80, 20);
    addAndMakeVisible (pLabel);
    m_pPort = new juce::TextEditor (EDITPORT);
    m_pPort->setTitle (EDITPORT);
    // Five digits are what 65535 needs, but 99999 fits too, so OnOk still has to check the range.
    m_pPort->setInputRestrictions (5, "0123456789");
    m_pPort->setText (juce::String (settings.nPort), false);
    m_pPort->setBounds (90, 36, 70, 20);
    addAndMakeVisible (m_pPort);

    // Off: only this computer's programs are heard; on: every new address is asked about.
    m_pOthers = toggle (CHKOTHERS, settings.bAllowOtherComputers, 62);
    m_pOthers->setTooltip ("Off: only programs on this computer. On: each new computer must be approved here.");
    m_p48V = toggle (CHK48V, settings.bAllow48V, 86);

    m_pReason = new juce::Label (LBLREASON, {});
    m_pReason->setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::plain));
    m_pReason->setBounds (10, 112, 300, 30);
    m_pReason->setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (m_pReason);

    auto* pOk = new juce::TextButton (BTNOK);
    pOk->setBounds (100, 148, 50, 19);
    pOk->addListener (this);
    addAndMakeVisible (pOk);
    auto* pCancel = new juce::TextButton (BTNCANCEL);
    pCancel->setBounds (170, 148, 50, 19);
    pCancel->addListener (this);
    addAndMakeVisible (pCancel);
}

CRemoteDlg::~CRemoteDlg()
{
    // The children were made with new and addAndMakeVisible takes no ownership, so they are
    // deleted here. The m_p pointers only refer to them.
    deleteAllChildren();
}

void CRemoteDlg::buttonClicked (juce::Button* pButton)
{
    if (pButton == nullptr)
        return;
    if (pButton->getName() == BTNOK)
        OnOk();
    else if (pButton->getName() == BTNCANCEL)
        CModalDialog::CloseEnclosing (*this, 0);
}

juce::String CRemoteDlg::GetReason() const
{
    return m_pReason != nullptr ? m_pReason->getText() : juce::String();
}

void CRemoteDlg::ShowReason (juce::String const& strWhy)
{
    m_pReason->setText (strWhy, juce::dontSendNotification);
    // The label does not take the keyboard focus, so a screen reader gets the text as an
    // announcement.
    if (strWhy.isNotEmpty())
        juce::AccessibilityHandler::postAnnouncement (strWhy, juce::AccessibilityHandler::AnnouncementPriority::high);
}

void CRemoteDlg::OnOk()
{
    // Starts from a copy of the settings the dialog was opened with, so whatever the form does not
    // edit reaches the callback unchanged.
    SRemoteSettings settings = m_Settings;
    settings.bEnabled = m_pEnabled->getToggleState();
    settings.bAllowOtherComputers = m_pOthers->getToggleState();
    settings.bAllow48V = m_p48V->getToggleState();
    // An empty box reads as 0 and falls to the lower bound; 70000 falls to the upper one. Either
    // way the callback is not called.
    const int nPort = m_pPort->getText().getIntValue();
    if (nPort < 1 || nPort > 65535)
        return ShowReason ("The port must be between 1 and 65535.");
    settings.nPort = nPort;
    // With no callback the reason stays empty, which counts as success and closes the dialog.
    const juce::String strWhy = m_fnApply != nullptr ? m_fnApply (settings) : juce::String();
    if (strWhy.isNotEmpty())
        return ShowReason (strWhy);
    CModalDialog::CloseEnclosing (*this);
}
