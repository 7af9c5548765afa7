// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/RenameDeviceDlg.h"
#include "device/IODevice.h"
#include "ui/look/DialogKeys.h"

juce::String const CRenameDevice::BTNOK ("OK");
juce::String const CRenameDevice::BTNCANCEL ("Cancel");
juce::String const CRenameDevice::EDITNAME ("EditName");

namespace
{
// The name travels in the gain reports between double quotes, unescaped: a
// quote in it would let the rest pose as channel and gain, and control
// characters have no place in a name shown on a panel.
bool IsUsableName (juce::String const& strName)
{
    // The box's own rule, shared with the command line.
    juce::String strWhy;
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
    clearContentComponent();
}

void CRenameDevice::Init()
{
    auto* pContent = new juce::Component();
    pContent->setSize (300, 70);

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

    auto* pOk = new juce::TextButton (BTNOK);
    pOk->setBounds (95, 41, 50, 19);
    pOk->addListener (this);
    pOk->addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    pContent->addAndMakeVisible (pOk);

    auto* pCancel = new juce::TextButton (BTNCANCEL);
    pCancel->setBounds (155, 41, 50, 19);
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
void CRenameDevice::textEditorTextChanged (juce::TextEditor&) {}
void CRenameDevice::textEditorEscapeKeyPressed (juce::TextEditor&) {}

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

    if (IsUsableName (m_strNewName))
    {
        setVisible (false);
        m_bResult = true;
        m_bDone = true;
    }
    else
    {
        m_strNewName = juce::String();
        if (m_pEditName != nullptr)
            m_pEditName->grabKeyboardFocus();
        juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound();
    }
}
