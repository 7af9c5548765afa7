// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ChannelWidgets.h"
#include "ui/ChannelCtrl.h"
#include "ui/DeviceComponent.h"
#include "ui/look/DialogKeys.h"
#include "ui/road/ChangeRoad.h"

namespace
{
// "Box A, input 1 gain" for a control inside a channel control inside a panel; with
// the input's label "Box A, input 1, Kick In, gain".
juce::String ChannelTitle (juce::Component const& control, juce::String const& strWhat)
{
    // Box and input are looked up from the parents at each call, so a renamed box or new label
    // shows without an update here. Channels count from 0 and are spoken from 1. A control outside
    // any panel and channel control gives "Unnamed box, input 1 gain".
    auto* pCtrl = control.findParentComponentOfClass<CChannelCtrl>();
    auto* pPanel = control.findParentComponentOfClass<CDeviceComponent>();
    juce::String strBox = pPanel != nullptr ? IIODevice::VisibleName (pPanel->GetName()) : juce::String();
    if (strBox.isEmpty())
        strBox = "Unnamed box";
    const int nChannel = pCtrl != nullptr ? pCtrl->GetChannel() : 0;
    const juce::String strLabel = pCtrl != nullptr ? pCtrl->GetLabel() : juce::String();
    return strBox + ", input " + juce::String (nChannel + 1) + (strLabel.isEmpty() ? " " : ", " + strLabel + ", ") + strWhat;
}

// F2 on either control of an input opens its name for typing.
bool EditLabelKey (juce::Component& control, juce::KeyPress const& key)
{
    // The comparison includes modifiers, so F2 with Shift or Ctrl is left to others.
    if (key != juce::KeyPress (juce::KeyPress::F2Key))
        return false;
    if (auto* pCtrl = control.findParentComponentOfClass<CChannelCtrl>())
        pCtrl->EditLabel (&control);
    // Taken even when the label cannot be edited, so that the key does not travel on to the
    // parents.
    return true;
}

class CAccessibleGainSliderHandler : public juce::AccessibilityHandler
{
public:
    // The handler belongs to the slider's component, so the reference it and its value object keep
    // stays valid for their lifetime.
    explicit CAccessibleGainSliderHandler (CAccessibleGainSlider& slider)
        : juce::AccessibilityHandler (slider, juce::AccessibilityRole::slider, {},
                                      Interfaces { std::make_unique<CValue> (slider) }),
          m_Slider (slider)
    {
    }

    juce::String getTitle() const override { return m_Slider.GetAccessibleTitle(); }

    juce::String getDescription() const override
    {
        // Both ends count as steps: a range from 0 to 3 is read out as 4 steps.
        const int nMin = (int) m_Slider.getMinimum();
        const int nMax = (int) m_Slider.getMaximum();
        return juce::String (nMax - nMin + 1) + " steps from " + m_Slider.GetStepText (nMin)
               + " to " + m_Slider.GetStepText (nMax);
    }

private:
    // The value is the step; its text is the gain the box has for it.
    class CValue : public juce::AccessibilityValueInterface
    {
    public:
        explicit CValue (CAccessibleGainSlider& slider) : m_Slider (slider) {}

        // Follows the enabled state, which the channel control takes away while the gain is
        // unknown.
        bool isReadOnly() const override { return ! m_Slider.isEnabled(); }
        double getCurrentValue() const override { return m_Slider.getValue(); }
        juce::String getCurrentValueAsString() const override
        {
            // The slider's position means nothing while the box has not told its gain.
            if (m_Slider.IsValueUnknown())
                return CAccessibleGainSlider::GAINNOTREPORTED;
            return m_Slider.GetStepText (juce::roundToInt (m_Slider.getValue()));
        }
        // Through the slider's own notification: a change like any other.
        void setValue (double dValue) override { m_Slider.setValue (dValue, juce::sendNotificationSync); }
        void setValueAsString (juce::String const& strValue) override
        {
            setValue (m_Slider.getValueFromText (strValue));
        }
        AccessibleValueRange getRange() const override
        {
            // The interval of 1.0 is the one the channel control gives the slider, so assistive
            // technology moves by whole steps.
            return { { m_Slider.getMinimum(), m_Slider.getMaximum() }, 1.0 };
        }

    private:
        CAccessibleGainSlider& m_Slider;
    };

    CAccessibleGainSlider& m_Slider;
};

class CPhantomToggleHandler : public juce::AccessibilityHandler
{
public:
    // Both actions do the same, since screen readers differ in which one they call. The click is
    // posted and reaches the button's listeners like one by mouse.
    explicit CPhantomToggleHandler (CPhantomToggle& toggle)
        : juce::AccessibilityHandler (toggle, juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&toggle] { toggle.triggerClick(); })
                                          .addAction (juce::AccessibilityActionType::toggle, [&toggle] { toggle.triggerClick(); }),
                                      Interfaces { std::make_unique<CValue> (toggle) }),
          m_Toggle (toggle)
    {
    }

    juce::String getTitle() const override { return m_Toggle.GetAccessibleTitle(); }

    juce::AccessibleState getCurrentState() const override
    {
        // Checkable is stated even when the toggle is off. Without it, "off" could not be told
        // from a button that has no state.
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return m_Toggle.getToggleState() ? state.withChecked() : state;
    }

private:
    class CValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit CValue (CPhantomToggle& toggle) : m_Toggle (toggle) {}
        // The text is only for reading out. Changes go through the press and toggle actions.
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return m_Toggle.getToggleState() ? "on" : "off"; }
        void setValueAsString (juce::String const&) override {}

    private:
        CPhantomToggle& m_Toggle;
    };

    CPhantomToggle& m_Toggle;
};

bool IsTypedNumber (juce::KeyPress const& key)
{
    const auto mods = key.getModifiers();
    // Digits with these modifiers are shortcuts, not typing. Shift is let through, because some
    // keyboard layouts need it for digits.
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const juce::juce_wchar c = key.getTextCharacter();
    // Both point and comma are taken as the decimal sign, whatever the language of the system.
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-';
}
}

//==============================================================================
void CKeysLeaveOnClickElsewhere::Start()
{
    // Drops an earlier registration first: the control may have moved to another window, and the
    // listener must not be added twice.
    Stop();
    auto* pWindow = m_Control.getTopLevelComponent();
    // A control that is its own top-level component has no surroundings to click on.
    if (pWindow == nullptr || pWindow == &m_Control)
        return;
    m_pWindow = pWindow;
    // With true, clicks on components nested in the window are heard as well, not just those on
    // the window itself.
    pWindow->addMouseListener (this, true);
}

void CKeysLeaveOnClickElsewhere::Stop()
{
    // The window may have been deleted in the meantime; then there is nothing left to remove.
    if (auto* pWindow = m_pWindow.getComponent())
        pWindow->removeMouseListener (this);
    m_pWindow = nullptr;
}

void CKeysLeaveOnClickElsewhere::mouseDown (juce::MouseEvent const& e)
{
    auto* pWindow = m_pWindow.getComponent();
    auto* pOn = e.eventComponent;
    // A click on a control has given it the keys already (its own, or another's).
    if (pWindow == nullptr || pOn == nullptr || ! m_Control.hasKeyboardFocus (false) || pOn == &m_Control
        || m_Control.isParentOf (pOn))
        return;
    auto* pResizable = dynamic_cast<juce::ResizableWindow*> (pWindow);
    // Only clicks within the content count. The title bar and its buttons lie outside it, so
    // moving the window does not take the keys from the control. A window of another kind counts
    // as content in full.
    auto* pContent = pResizable != nullptr ? pResizable->getContentComponent() : pWindow;
    if (pContent == nullptr || (pOn != pContent && ! pContent->isParentOf (pOn)))
        return;
    pWindow->grabKeyboardFocus();
}

//==============================================================================
juce::String const CAccessibleGainSlider::GAINNOTREPORTED ("The box does not report this gain");
juce::String const CPhantomToggle::PHANTOMNOTREPORTED ("The box does not report its 48V state");

CAccessibleGainSlider::CAccessibleGainSlider (juce::String const& strName)
    : CGainSlider (strName)
{
    // A stop for Tab, and a click or drag gives it the keys: they act on what was touched
    // last. The ring shows once the keyboard is used (CDialogKeys::KeyboardLeads).
    setWantsKeyboardFocus (true);
}

CAccessibleGainSlider::~CAccessibleGainSlider()
{
}

bool CAccessibleGainSlider::keyPressed (juce::KeyPress const& key)
{
    // Comes before the check for a disabled slider, so an input whose gain is unknown can still be
    // named.
    if (EditLabelKey (*this, key))
        return true;
    const bool bUsed = KeyPressed (key);
    // Only a key that was used brings up the focus ring. A shortcut that passes through does not.
    if (bUsed)
        CDialogKeys::Get()->LetKeyboardLead();
    return bUsed;
}

void CAccessibleGainSlider::mouseDown (juce::MouseEvent const& e)
{
    // Drawn again without the ring, also when it already had the focus.
    CGainSlider::mouseDown (e);
    repaint();
}

bool CAccessibleGainSlider::KeyPressed (juce::KeyPress const& key)
{
    // Not used, so the key goes on to the parents.
    if (! isEnabled())
        return false;

    // Under the show lock the keys that would change the gain are swallowed: nothing
    // above the slider should take them either. The window's shortcuts carry modifiers.
    if (CChangeRoad::AreControlsLocked() && ! key.getModifiers().isCommandDown() && ! key.getModifiers().isAltDown())
    {
        const int nLockedCode = key.getKeyCode();
        // Keys outside this list, such as Tab, still pass, so one can move between controls while
        // they are locked.
        return IsTypedNumber (key) || nLockedCode == juce::KeyPress::upKey || nLockedCode == juce::KeyPress::rightKey
            || nLockedCode == juce::KeyPress::downKey || nLockedCode == juce::KeyPress::leftKey
            || nLockedCode == juce::KeyPress::pageUpKey || nLockedCode == juce::KeyPress::pageDownKey
            || nLockedCode == juce::KeyPress::homeKey || nLockedCode == juce::KeyPress::endKey;
    }

    if (IsTypedNumber (key))
    {
        // Set before the box opens, so that editorHidden knows this edit began with a key and
        // gives the focus back to the slider.
        m_bKeyEdit = true;
        showTextBox();
        if (auto* pBox = GetValueBox())
            if (auto* pEditor = pBox->getCurrentTextEditor())
            {
                // The key arrived at the slider before the editor existed. Without this the first
                // character typed would be lost.
                pEditor->insertTextAtCaret (juce::String::charToString (key.getTextCharacter()));
                return true;
            }
        // No editor came up. The flag is cleared, or a later edit begun with the mouse would be
        // taken for one begun by key.
        m_bKeyEdit = false;
        return false;
    }

    // From here on even Shift disqualifies a key, which leaves combinations with arrows and paging
    // to the window.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const double dValue = getValue();
    double dNew = dValue;
    const int nCode = key.getKeyCode();

    if (nCode == juce::KeyPress::upKey || nCode == juce::KeyPress::rightKey)
        dNew = dValue + 1.0;
    else if (nCode == juce::KeyPress::downKey || nCode == juce::KeyPress::leftKey)
        dNew = dValue - 1.0;
    else if (nCode == juce::KeyPress::pageUpKey)
        dNew = dValue + PAGESTEPS;
    else if (nCode == juce::KeyPress::pageDownKey)
        dNew = dValue - PAGESTEPS;
    else if (nCode == juce::KeyPress::homeKey)
        dNew = getMinimum();
    else if (nCode == juce::KeyPress::endKey)
        dNew = getMaximum();
    else
        return false;

    // The same notification a drag gives: the channel control paces the box writes.
    setValue (juce::jlimit (getMinimum(), getMaximum(), dNew), juce::sendNotificationSync);
    // Used even at the end of the range. Up at the maximum is clamped back to the same value,
    // which notifies nobody, but the key must not go on and scroll the panels.
    return true;
}

void CAccessibleGainSlider::focusGained (FocusChangeType cause)
{
    CGainSlider::focusGained (cause);
    // Listens only while the slider has the focus; focusLost ends it.
    m_ClickElsewhere.Start();
    // The keys bring their control into view; a click must not move the panels under the pointer.
    if (cause != focusChangedByMouseClick)
        ScrollPanelIntoView (this);
    repaint();
}

void CAccessibleGainSlider::focusLost (FocusChangeType cause)
{
    CGainSlider::focusLost (cause);
    m_ClickElsewhere.Stop();
    repaint();
}

void CAccessibleGainSlider::lookAndFeelChanged()
{
    // The base class makes a new value box here, so what is set below has to be set again each
    // time. It must run first, or the settings would go to the old box.
    CGainSlider::lookAndFeelChanged();
    // The value box is part of the slider for assistive technology: the slider
    // itself already reads out the value.
    if (auto* pBox = GetValueBox())
    {
        pBox->setAccessible (false);
        pBox->addListener (this);
        // The framework gives the box a copy of the slider's tip as it is now; without
        // one of its own the box shows the slider's, the gain as it is then.
        pBox->setTooltip ({});
    }
}

juce::Label* CAccessibleGainSlider::GetValueBox() const
{
    // The slider offers no access to its value box, so it is found as the first label among the
    // children. Null when the slider has none.
    for (auto* pChild : getChildren())
        if (auto* pBox = dynamic_cast<juce::Label*> (pChild))
            return pBox;
    return nullptr;
}

void CAccessibleGainSlider::editorHidden (juce::Label*, juce::TextEditor&)
{
    // An edit begun with the mouse leaves the focus where it goes by itself.
    if (! m_bKeyEdit)
        return;
    m_bKeyEdit = false;
    // The editor is still there and focused; take the focus once it is gone
    // (Enter, Escape), unless it went on elsewhere (Tab).
    juce::Component::SafePointer<CAccessibleGainSlider> pSelf (this);
    juce::MessageManager::callAsync ([pSelf]
    {
        // Nobody, or just the window, having the focus means that the closing editor dropped it.
        // Any other component was chosen by the user and keeps it. By now the slider may also be
        // deleted or hidden, hence the checks before.
        auto* pFocused = juce::Component::getCurrentlyFocusedComponent();
        if (pSelf != nullptr && pSelf->isShowing()
            && (pFocused == nullptr || pFocused == pSelf->getTopLevelComponent()))
            pSelf->grabKeyboardFocus();
    });
}

std::unique_ptr<juce::AccessibilityHandler> CAccessibleGainSlider::createAccessibilityHandler()
{
    return std::make_unique<CAccessibleGainSliderHandler> (*this);
}

juce::String CAccessibleGainSlider::getTooltip()
{
    // The slider still has a position while its gain is unknown, and showing that would pass for a
    // reading.
    if (IsValueUnknown())
        return GAINNOTREPORTED;
    return GetStepText (juce::roundToInt (getValue()));
}

juce::String CAccessibleGainSlider::GetAccessibleTitle() const
{
    return ChannelTitle (*this, "gain");
}

juce::String CAccessibleGainSlider::GetStepText (int nStep) const
{
    if (auto* pPanel = findParentComponentOfClass<CDeviceComponent>())
        if (auto* pDevice = pPanel->GetDevice())
        {
            // The step is the index into the device's gains. With gains of 0, 1.5 and 3, step 1
            // gives "1.50 dB". Step 7 lies outside the list and gives plain "7", as does a slider
            // without a panel or device.
            const auto gains = pDevice->GetActualGains();
            if (juce::isPositiveAndBelow (nStep, gains.size()))
                return juce::String (gains[nStep], 2) + " dB";
        }
    return juce::String (nStep);
}

//==============================================================================
CPhantomToggle::CPhantomToggle (juce::String const& strName)
    : juce::ToggleButton (strName)
{
    setWantsKeyboardFocus (true);
}

CPhantomToggle::~CPhantomToggle()
{
}

bool CPhantomToggle::keyPressed (juce::KeyPress const& key)
{
    if (EditLabelKey (*this, key))
        return true;
    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        CDialogKeys::Get()->LetKeyboardLead();
        // Under the show lock, or while the state is unknown, Space does nothing, yet it is taken
        // all the same.
        if (isEnabled() && ! CChangeRoad::AreControlsLocked())
            triggerClick();
        return true;
    }
    // Swallowed: the framework's buttons click on Return, and nothing above
    // this toggle should act on a Return aimed at it either.
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return true;
    return false;
}

void CPhantomToggle::mouseDown (juce::MouseEvent const& e)
{
    // The answer is kept for the release, because the lock may change in between. A press that
    // reached the button must get its release, or the button would stay down; a refused press must
    // not be followed by a lone release.
    m_bRefusedPress = CChangeRoad::AreControlsLocked();
    if (e.mods.isPopupMenu())
    {
        // The button never saw this press, so mouseUp must hold back its release too.
        m_bRefusedPress = true;
        ShowContextMenu();
        return;
    }
    if (! m_bRefusedPress)
        juce::ToggleButton::mouseDown (e);
}

void CPhantomToggle::mouseUp (juce::MouseEvent const& e)
{
    if (m_bRefusedPress)
        m_bRefusedPress = false;
    else
        juce::ToggleButton::mouseUp (e);
}

void CPhantomToggle::ShowContextMenu()
{
    auto* pCtrl = findParentComponentOfClass<CChannelCtrl>();
    auto* pPanel = findParentComponentOfClass<CDeviceComponent>();
    // Without a road there is no lock to show or change, so no menu opens.
    if (pCtrl == nullptr || pPanel == nullptr || pPanel->GetRoad() == nullptr)
        return;
    const int nChannel = pCtrl->GetChannel();
    // The road counts inputs from 1, the panel's SetPhantomLockedOff below from 0: channel 0 is
    // asked for as input 1 but set as 0.
    const bool bLocked = pPanel->GetRoad()->IsPhantomLockedOff (pPanel->GetLaneSerial(), nChannel + 1);
    juce::PopupMenu menu;
    menu.addItem (1, LOCKEDOFFITEM, true, bLocked);
    // The panel is held rather than this toggle, which a resize replaces. The panel itself may go
    // while the menu is open, so it is checked as well.
    juce::Component::SafePointer<CDeviceComponent> pSafe (pPanel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [pSafe, nChannel, bLocked] (int nResult)
    {
        // A menu closed without a choice gives 0. Otherwise the opposite of what the tick showed
        // at opening is set, even if the lock has changed since.
        if (nResult == 1 && pSafe != nullptr)
            pSafe->SetPhantomLockedOff (nChannel, ! bLocked);
    });
}

void CPhantomToggle::focusGained (FocusChangeType cause)
{
    juce::ToggleButton::focusGained (cause);
    m_ClickElsewhere.Start();
    // As with the slider, a click must not shift the panels under the pointer.
    if (cause != focusChangedByMouseClick)
        ScrollPanelIntoView (this);
}

void CPhantomToggle::focusLost (FocusChangeType cause)
{
    juce::ToggleButton::focusLost (cause);
    m_ClickElsewhere.Stop();
}

std::unique_ptr<juce::AccessibilityHandler> CPhantomToggle::createAccessibilityHandler()
{
    return std::make_unique<CPhantomToggleHandler> (*this);
}

juce::String const CPhantomToggle::LOCKEDOFFITEM ("48V Locked Off");

juce::String CPhantomToggle::GetAccessibleTitle() const
{
    return ChannelTitle (*this, "48V");
}

//==============================================================================
void ScrollPanelIntoView (juce::Component* pComponent)
{
    // Takes the whole panel, not just the control, so that the box's other inputs come into view
    // with it. Outside a panel or a viewport this does nothing.
    auto* pPanel = pComponent != nullptr ? pComponent->findParentComponentOfClass<CDeviceComponent>() : nullptr;
    auto* pViewport = pPanel != nullptr ? pPanel->findParentComponentOfClass<juce::Viewport>() : nullptr;
    if (pViewport == nullptr || pViewport->getViewedComponent() == nullptr)
        return;

    // Converted to the viewed component's coordinates, the ones the view position is given in.
    const auto area = pViewport->getViewedComponent()->getLocalArea (pPanel, pPanel->getLocalBounds());
    auto pos = pViewport->getViewPosition();
    const int nViewWidth = pViewport->getViewWidth();

    // Scrolls no further than needed, and only sideways. With a view 400 wide at 0, a panel from
    // 300 to 600 moves it to 200.
    if (area.getRight() > pos.x + nViewWidth)
        pos.x = area.getRight() - nViewWidth;
    // Checked second, so the left edge wins when the panel is wider than the view. A panel from
    // 300 to 800 in that view first gives 400, then 300.
    if (area.getX() < pos.x)
        pos.x = area.getX();
    pViewport->setViewPosition (pos);
}
