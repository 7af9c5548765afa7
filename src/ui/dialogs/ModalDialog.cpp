// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/ModalDialog.h"
#include "ui/look/DialogKeys.h"

void CModalDialog::Run (juce::Component* pOwner, juce::String const& strTitle, juce::Component* pContent)
{
    const CFocusReturn focus (pOwner);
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
// Keeps the focus on the control until its window has the system's focus: that may
// come only later (much later on a loaded machine), and the framework then hands the
// focus to the window itself. Ends once the control has held the focus in a focused
// window for a moment, when someone moves the focus to another control, or after 10 s.
class CFocusGuard : private juce::Timer
{
public:
    explicit CFocusGuard (juce::Component* pControl) : m_pControl (pControl) { startTimer (STEPMS); }

private:
    static constexpr int STEPMS = 50;
    static constexpr int STEPS = 200;
    static constexpr int SETTLEDSTEPS = 10;

    void timerCallback() override
    {
        auto* pControl = m_pControl.getComponent();
        auto* pFocused = juce::Component::getCurrentlyFocusedComponent();
        const bool bElsewhere = pFocused != nullptr && pFocused != pControl
                                && (pControl == nullptr || pFocused != pControl->getTopLevelComponent());
        if (pControl == nullptr || ! pControl->isShowing() || bElsewhere || ++m_nSteps > STEPS
            || pControl->isCurrentlyBlockedByAnotherModalComponent())
        {
            delete this;
            return;
        }
        auto* pPeer = pControl->getPeer();
        const bool bPeerFocused = pPeer != nullptr && pPeer->isFocused();
        if (pFocused == pControl && bPeerFocused)
        {
            if (++m_nSettled >= SETTLEDSTEPS)
                delete this;
            return;
        }
        m_nSettled = 0;
        if (pFocused != pControl && bPeerFocused)
            pControl->grabKeyboardFocus();
    }

    juce::Component::SafePointer<juce::Component> m_pControl;
    int m_nSteps = 0;
    int m_nSettled = 0;
};
}

CFocusReturn::CFocusReturn (juce::Component* pOwner)
    : m_pFocused (juce::Component::getCurrentlyFocusedComponent())
{
    auto* pFrom = m_pFocused != nullptr ? m_pFocused.getComponent() : pOwner;
    m_pWindow = pFrom != nullptr ? pFrom->getTopLevelComponent() : nullptr;
}

CFocusReturn::~CFocusReturn()
{
    // Keys go back to the window the box came from: with no window manager the
    // system's focus would fall to whatever lies under the pointer.
    if (auto* pWindow = m_pWindow.getComponent())
        if (pWindow->isShowing() && ! pWindow->isCurrentlyBlockedByAnotherModalComponent()
            && pWindow->getPeer() != nullptr && ! pWindow->getPeer()->isFocused())
            pWindow->toFront (true);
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
    new CFocusGuard (pControl);
}
