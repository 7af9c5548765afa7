// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/ModalDialog.h"
#include "ui/look/DialogKeys.h"

void CModalDialog::Run (juce::Component* pOwner, juce::String const& strTitle, juce::Component* pContent)
{
    juce::Component* pTop = pOwner != nullptr ? pOwner->getTopLevelComponent() : nullptr;
    // The owner may go while the dialog runs (the program quitting).
    juce::Component::SafePointer<juce::Component> const top (pTop);
    const bool bOnTop = pTop != nullptr && pTop->isAlwaysOnTop();
    if (bOnTop)
        pTop->setAlwaysOnTop (false);

    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned (pContent);
    options.dialogTitle = strTitle;
    options.dialogBackgroundColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // Escape closes it; Space and Return work its buttons from the keyboard.
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;
    // As LaunchOptions::runModal, with the dialog keys added.
    auto* pDialog = options.create();
    pDialog->addKeyListener (CDialogKeys::Get());
    pDialog->enterModalState (true, nullptr, true);
    pDialog->runModalLoop();

    if (bOnTop && top != nullptr)
        top->setAlwaysOnTop (true);
    // Keys go back to the window the dialog came from (with no window manager the
    // X focus would fall to whatever lies under the pointer).
    if (top != nullptr && top->isShowing())
        top->toFront (true);
}

void CModalDialog::CloseEnclosing (juce::Component& content, int nResult)
{
    if (auto* pDlg = content.findParentComponentOfClass<juce::DialogWindow>())
    {
        pDlg->setVisible (false);
        pDlg->exitModalState (nResult);
    }
}
