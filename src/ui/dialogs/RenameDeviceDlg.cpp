// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/RenameDeviceDlg.h"
#include "device/IODevice.h"
#include "ui/look/DialogKeys.h"
#include "ui/look/LookAndFeelIO.h"

juce::String const CRenameDevice::BTNOK ("OK");
juce::String const CRenameDevice::BTNCANCEL ("Cancel");
juce::String const CRenameDevice::EDITNAME ("EditName");
juce::String const CRenameDevice::LBLREASON ("LblReason");

namespace
{
// The name travels in the gain reports between double quotes, unescaped: a
// quote in it would let the rest pose as channel and gain, and control or
// invisible characters have no place in a name shown on a panel. The box's own
// rule, shared with the command line; strWhy names the character.
bool IsUsableName (juce::String const& strName, juce::String& strWhy)
{
    return IIODevice::CheckName (strName, strWhy);
}
}

CRenameDevice::CRenameDevice (juce::Component* centreAround)
    : juce::DialogWindow (" Rename Device",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true),
      m_pCentreComponent (centreAround)
{
    setUsingNativeTitleBar (false);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    addKeyListener (CDialogKeys::Get());
    m_strNewName = juce::String();
    m_bDone = false;
    m_bResult = false;
}

CRenameDevice::~CRenameDevice()
{
    if (auto* pContent = getContentComponent())
        pContent->deleteAllChildren();
    m_pEditName = nullptr;
    m_pReason = nullptr;
    clearContentComponent();
}

void CRenameDevice::Init()
{
    auto* pContent = new juce::Component();
    pContent->setSize (300, 88);

    auto* pLabel = new juce::Label ("Lbl", "Name:");
    pLabel->setBounds (10, 10, 80, 20);
    pLabel->setJustificationType (juce::Justification::centredLeft);
    pContent->addAndMakeVisible (pLabel);

    m_pEditName = new juce::TextEditor (EDITNAME, 0);
    // The label beside it is not attached to it: a screen reader needs the name here.
    m_pEditName->setTitle ("Name");
    m_pEditName->setBounds (60, 10, 220, 20);
    m_pEditName->addListener (this);
    m_pEditName->setPopupMenuEnabled (false);
    m_pEditName->setMultiLine (false);
    m_pEditName->setWantsKeyboardFocus (true);
    m_pEditName->setInputRestrictions (12, juce::String());
    m_pEditName->setText (juce::String(), false);
    pContent->addAndMakeVisible (m_pEditName);

    // Why OK did not take the name, under the field the user is looking at.
    m_pReason = new juce::Label (LBLREASON, {});
    m_pReason->setBounds (60, 32, 230, 18);
    m_pReason->setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::plain));
    m_pReason->setBorderSize ({ 0, 2, 0, 0 });
    m_pReason->setJustificationType (juce::Justification::centredLeft);
    m_pReason->setMinimumHorizontalScale (0.8f);
    pContent->addAndMakeVisible (m_pReason);

    auto* pOk = new juce::TextButton (BTNOK);
    pOk->setBounds (95, 59, 50, 19);
    pOk->addListener (this);
    pOk->addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    pContent->addAndMakeVisible (pOk);

    auto* pCancel = new juce::TextButton (BTNCANCEL);
    pCancel->setBounds (155, 59, 50, 19);
    pCancel->addListener (this);
    pContent->addAndMakeVisible (pCancel);

    setContentOwned (pContent, true);
}

bool CRenameDevice::DoModal()
{
    Init();
    centreAroundComponent (m_pCentreComponent, getWidth(), getHeight());
    setVisible (true);
    enterModalState (true);
    toFront (true);
    visibilityChanged();

    while (! m_bDone)
    {
        if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (20))
            break; // the application is quitting
    }

    exitModalState (1);
    return m_bResult;
}

void CRenameDevice::visibilityChanged()
{
    juce::DialogWindow::visibilityChanged();
    if (m_pEditName != nullptr && isVisible() && m_pEditName->isShowing())
        m_pEditName->grabKeyboardFocus();
}

// The window system activates the window some time after it is shown, and the
// framework then focuses the window itself: pass the focus on to the field.
void CRenameDevice::focusGained (juce::Component::FocusChangeType cause)
{
    juce::DialogWindow::focusGained (cause);
    if (m_pEditName != nullptr && m_pEditName->isShowing())
        m_pEditName->grabKeyboardFocus();
}

void CRenameDevice::closeButtonPressed()
{
    setVisible (false);
    m_bDone = true;
    m_bResult = false;
}

// The framework's dialog would only hide itself on Escape, which leaves the private
// loop running behind an invisible window: route it to the close button instead.
bool CRenameDevice::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

void CRenameDevice::buttonClicked (juce::Button* pButton)
{
    if (pButton == nullptr)
        return;
    if (pButton->getName().equalsIgnoreCase (BTNOK))
    {
        OnOk();
    }
    else if (pButton->getName().equalsIgnoreCase (BTNCANCEL))
    {
        setVisible (false);
        m_bResult = false;
        m_bDone = true;
    }
}

void CRenameDevice::textEditorFocusLost (juce::TextEditor&) {}
// A reason given for the old text would be wrong for the new one.
void CRenameDevice::textEditorTextChanged (juce::TextEditor&)
{
    ShowReason ({});
}

// The field takes Escape for itself: without this, Escape would do nothing while it has the focus.
void CRenameDevice::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    closeButtonPressed();
}

juce::String CRenameDevice::GetReason() const
{
    return m_pReason != nullptr ? m_pReason->getText() : juce::String();
}

void CRenameDevice::ShowReason (juce::String const& strWhy)
{
    if (m_pReason == nullptr || m_pReason->getText() == strWhy)
        return;
    m_pReason->setText (strWhy, juce::dontSendNotification);
    if (strWhy.isNotEmpty())
        juce::AccessibilityHandler::postAnnouncement (strWhy, juce::AccessibilityHandler::AnnouncementPriority::high);
}

void CRenameDevice::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (editor.getName() == EDITNAME)
        OnOk();
}

void CRenameDevice::OnOk()
{
    m_strNewName = juce::String();
    if (m_pEditName != nullptr)
        m_strNewName = m_pEditName->getText().trim();

    juce::String strWhy;
    if (IsUsableName (m_strNewName, strWhy))
    {
        setVisible (false);
        m_bResult = true;
        m_bDone = true;
    }
    else
    {
        m_strNewName = juce::String();
        ShowReason (strWhy.substring (0, 1).toUpperCase() + strWhy.substring (1) + ".");
        if (m_pEditName != nullptr)
            m_pEditName->grabKeyboardFocus();
        juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound();
    }
}
