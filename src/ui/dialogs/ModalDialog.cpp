// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/ModalDialog.h"
#include "ui/look/DialogKeys.h"

void CModalDialog::Run (juce::Component* pOwner, juce::String const& strTitle, juce::Component* pContent)
{
    const CFocusReturn focus;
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

namespace
{
// Waits (a few seconds at most) for the control's window to hold the system's focus,
// then hands the focus to the control; ends itself.
class CFocusWait : private juce::Timer
{
public:
    explicit CFocusWait (juce::Component* pControl) : m_pControl (pControl) { startTimer (STEPMS); }

private:
    static constexpr int STEPMS = 50;
    static constexpr int STEPS = 60;

    void timerCallback() override
    {
        auto* pControl = m_pControl.getComponent();
        if (pControl == nullptr || ! pControl->isShowing() || ++m_nSteps > STEPS
            || pControl->isCurrentlyBlockedByAnotherModalComponent())
        {
            delete this;
            return;
        }
        // Someone else took the focus meanwhile (a click, Tab): theirs stands.
        auto* pFocused = juce::Component::getCurrentlyFocusedComponent();
        if (pFocused != nullptr && pFocused != pControl->getTopLevelComponent())
        {
            delete this;
            return;
        }
        auto* pPeer = pControl->getPeer();
        if (pPeer == nullptr || ! pPeer->isFocused())
            return;
        pControl->grabKeyboardFocus();
        if (pControl->hasKeyboardFocus (false))
            delete this;
    }

    juce::Component::SafePointer<juce::Component> m_pControl;
    int m_nSteps = 0;
};
}

CFocusReturn::CFocusReturn()
    : m_pFocused (juce::Component::getCurrentlyFocusedComponent())
{
}

CFocusReturn::~CFocusReturn()
{
    GiveBack (m_pFocused.getComponent());
}

void CFocusReturn::GiveBack (juce::Component* pControl)
{
    if (pControl == nullptr || ! pControl->isShowing() || ! pControl->isEnabled())
        return;
    // A window has no control to go back to: its own focus comes with its activation.
    if (pControl == pControl->getTopLevelComponent())
        return;
    pControl->grabKeyboardFocus();
    if (! pControl->hasKeyboardFocus (false))
        new CFocusWait (pControl);
}
