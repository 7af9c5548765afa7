// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/module/AtkTree.h"
#include <map>

namespace juce
{
// Set in our copy of the framework (see cmake/patches).
extern void (*linuxAccessibilityEventSink) (const AccessibilityHandler&, int);
extern void (*linuxAccessibilityAnnouncementSink) (const String&);
}

namespace
{
using EKind = CAtkTree::EKind;

struct CNode
{
    EKind eKind = EKind::HANDLER;
    juce::AccessibilityHandler* pHandler = nullptr;
    // What the vfuncs return stays alive until the next call.
    std::string strName, strDesc, strKey;
    std::vector<juce::AccessibilityHandler const*> aChildren;
    bool bChildrenRead = false;
    bool bChecked = false;
};

struct PellixAtk
{
    AtkObject parent;
    CNode* pNode;
};

struct PellixAtkClass
{
    AtkObjectClass parent;
};

// Interfaces beyond AtkComponent, one object type per combination.
enum : unsigned
{
    IF_ACTION = 1,
    IF_VALUE = 2,
    IF_TEXT = 4,
    IF_EDIT = 8,
    IF_WINDOW = 16
};

gpointer s_pParentClass = nullptr;

CNode* NodeOf (gpointer p)
{
    return reinterpret_cast<PellixAtk*> (p)->pNode;
}

juce::AccessibilityHandler* Handler (gpointer p)
{
    auto* pNode = NodeOf (p);
    return pNode != nullptr ? pNode->pHandler : nullptr;
}

bool IsTopLevel (juce::AccessibilityHandler const& h)
{
    return h.getComponent().isOnDesktop();
}

// Component::isShowing and ComponentPeer::isFocused ask the X server and wait for
// its answer, reading whatever events came before it into Xlib's queue, where the
// event loop does not see them: a key pressed while a screen reader reads the
// window would wait for the next event. Both are answered from what the program
// knows (a minimised window counts as showing).
bool IsShowing (juce::Component const& comp)
{
    for (auto* p = &comp; p != nullptr; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
        else if (p->getParentComponent() == nullptr)
            return p->isOnDesktop();
    return false;
}

AtkRole RoleOf (juce::AccessibilityHandler const& h)
{
    using R = juce::AccessibilityRole;
    auto const state = h.getCurrentState();
    switch (h.getRole())
    {
        case R::button:         return ATK_ROLE_PUSH_BUTTON;
        case R::toggleButton:   return ATK_ROLE_TOGGLE_BUTTON;
        case R::radioButton:    return ATK_ROLE_RADIO_BUTTON;
        case R::comboBox:       return ATK_ROLE_COMBO_BOX;
        case R::image:          return ATK_ROLE_IMAGE;
        case R::slider:         return ATK_ROLE_SLIDER;
        case R::label:          return ATK_ROLE_LABEL;
        case R::staticText:     return ATK_ROLE_STATIC;
        case R::editableText:   return ATK_ROLE_ENTRY;
        case R::menuItem:       return state.isCheckable() ? ATK_ROLE_CHECK_MENU_ITEM : ATK_ROLE_MENU_ITEM;
        case R::menuBar:        return ATK_ROLE_MENU_BAR;
        case R::popupMenu:      return ATK_ROLE_MENU;
        case R::table:          return ATK_ROLE_TABLE;
        case R::tableHeader:    return ATK_ROLE_TABLE_ROW;
        case R::column:         return ATK_ROLE_TABLE_COLUMN_HEADER;
        case R::row:            return ATK_ROLE_TABLE_ROW;
        case R::cell:           return ATK_ROLE_TABLE_CELL;
        case R::hyperlink:      return ATK_ROLE_LINK;
        case R::list:           return ATK_ROLE_LIST;
        case R::listItem:       return ATK_ROLE_LIST_ITEM;
        case R::tree:           return ATK_ROLE_TREE;
        case R::treeItem:       return ATK_ROLE_TREE_ITEM;
        case R::progressBar:    return ATK_ROLE_PROGRESS_BAR;
        case R::group:          return ATK_ROLE_PANEL;
        case R::dialogWindow:
            // A message box says so, so that its text is read out when it opens.
            return dynamic_cast<juce::AlertWindow const*> (&h.getComponent()) != nullptr ? ATK_ROLE_ALERT
                                                                                         : ATK_ROLE_DIALOG;
        case R::window:         return ATK_ROLE_FRAME;
        case R::scrollBar:      return ATK_ROLE_SCROLL_BAR;
        case R::tooltip:        return ATK_ROLE_TOOL_TIP;
        case R::splashScreen:   return ATK_ROLE_WINDOW;
        case R::ignored:
        case R::unspecified:
        default:                return IsTopLevel (h) ? ATK_ROLE_WINDOW : ATK_ROLE_PANEL;
    }
}

struct CAction
{
    juce::AccessibilityActionType eType;
    char const* szName;
};

std::vector<CAction> ActionsOf (juce::AccessibilityHandler const& h)
{
    using A = juce::AccessibilityActionType;
    auto const& actions = h.getActions();
    std::vector<CAction> a;
    const bool bPress = actions.contains (A::press);
    if (bPress)
        a.push_back ({ A::press, "click" });
    if (actions.contains (A::toggle))
        a.push_back ({ A::toggle, bPress ? "toggle" : "click" });
    if (actions.contains (A::showMenu))
        a.push_back ({ A::showMenu, "showmenu" });
    return a;
}

unsigned InterfacesOf (juce::AccessibilityHandler const& h)
{
    unsigned n = 0;
    if (! ActionsOf (h).empty())
        n |= IF_ACTION;
    if (h.getValueInterface() != nullptr)
        n |= IF_VALUE;
    if (auto* pText = h.getTextInterface())
        n |= IF_TEXT | (pText->isReadOnly() ? 0u : IF_EDIT);
    if (IsTopLevel (h))
        n |= IF_WINDOW;
    return n;
}

// "Ctrl+Shift+O" as ATK writes a shortcut: "<Control><Shift>o".
std::string KeyBinding (juce::String strShortcut)
{
    // The framework writes "alt + S".
    strShortcut = strShortcut.removeCharacters (" ");
    if (strShortcut.isEmpty())
        return {};
    static const std::pair<char const*, char const*> MODIFIERS[] = {
        { "ctrl+", "<Control>" }, { "shift+", "<Shift>" }, { "alt+", "<Alt>" }, { "cmd+", "<Control>" }
    };
    juce::String strOut;
    bool bFound = true;
    while (bFound)
    {
        bFound = false;
        for (auto const& m : MODIFIERS)
            if (strShortcut.startsWithIgnoreCase (m.first))
            {
                strOut << m.second;
                strShortcut = strShortcut.substring ((int) strlen (m.first));
                bFound = true;
            }
    }
    strOut << (strShortcut.length() == 1 ? strShortcut.toLowerCase() : strShortcut);
    return (";;" + strOut).toStdString();
}

//------------------------------------------------------------------------------ AtkObject

const gchar* GetName (AtkObject* pObj)
{
    auto* pNode = NodeOf (pObj);
    juce::String str;
    if (pNode->eKind == EKind::APP)
    {
        if (auto* pApp = juce::JUCEApplicationBase::getInstance())
            str = pApp->getApplicationName();
    }
    else if (pNode->eKind == EKind::NOTICE)
        str = CAtkTree::Get().NoticeText();
    else if (auto* h = pNode->pHandler)
    {
        str = h->getTitle();
        if (str.isEmpty() && IsTopLevel (*h))
            str = h->getComponent().getName();
        // A control that only shows a tooltip (the link indicator) is named by it.
        if (str.isEmpty())
            if (auto* pTip = dynamic_cast<juce::TooltipClient*> (&h->getComponent()))
                str = pTip->getTooltip();
        if (str.isEmpty() && (h->getRole() == juce::AccessibilityRole::staticText
                              || h->getRole() == juce::AccessibilityRole::label))
        {
            if (auto* pText = h->getTextInterface())
                str = pText->getText ({ 0, pText->getTotalNumCharacters() });
            else if (auto* pValue = h->getValueInterface())
                str = pValue->getCurrentValueAsString();
        }
    }
    pNode->strName = str.trim().toStdString();
    return pNode->strName.c_str();
}

const gchar* GetDescription (AtkObject* pObj)
{
    auto* pNode = NodeOf (pObj);
    pNode->strDesc.clear();
    if (auto* h = pNode->pHandler)
        pNode->strDesc = h->getDescription().toStdString();
    return pNode->strDesc.c_str();
}

AtkRole GetRole (AtkObject* pObj)
{
    auto* pNode = NodeOf (pObj);
    switch (pNode->eKind)
    {
        case EKind::APP:    return ATK_ROLE_APPLICATION;
        case EKind::NOTICE: return ATK_ROLE_NOTIFICATION;
        case EKind::HANDLER: break;
    }
    return pNode->pHandler != nullptr ? RoleOf (*pNode->pHandler) : ATK_ROLE_INVALID;
}

gint GetNChildren (AtkObject* pObj)
{
    return (gint) CAtkTree::Get().ChildrenOf (pObj).size();
}

AtkObject* RefChild (AtkObject* pObj, gint i)
{
    auto const a = CAtkTree::Get().ChildrenOf (pObj);
    if (i < 0 || (size_t) i >= a.size())
        return nullptr;
    return ATK_OBJECT (g_object_ref (a[(size_t) i]));
}

AtkObject* GetParent (AtkObject* pObj)
{
    auto& tree = CAtkTree::Get();
    auto* pNode = NodeOf (pObj);
    if (pNode->eKind == EKind::APP)
        return nullptr;
    if (auto* h = pNode->pHandler)
        if (auto* pParent = h->getParent())
            return tree.For (*pParent);
    return tree.App();
}

gint GetIndexInParent (AtkObject* pObj)
{
    auto* pParent = GetParent (pObj);
    if (pParent == nullptr)
        return -1;
    auto const a = CAtkTree::Get().ChildrenOf (pParent);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] == pObj)
            return (gint) i;
    return -1;
}

AtkStateSet* RefStateSet (AtkObject* pObj)
{
    auto* pSet = atk_state_set_new();
    auto* pNode = NodeOf (pObj);
    if (pNode->eKind == EKind::NOTICE)
    {
        if (CAtkTree::Get().NoticeText().isNotEmpty())
        {
            atk_state_set_add_state (pSet, ATK_STATE_VISIBLE);
            atk_state_set_add_state (pSet, ATK_STATE_SHOWING);
        }
        return pSet;
    }
    if (pNode->eKind == EKind::APP)
        return pSet;
    auto* h = pNode->pHandler;
    if (h == nullptr)
    {
        atk_state_set_add_state (pSet, ATK_STATE_DEFUNCT);
        return pSet;
    }
    auto& comp = h->getComponent();
    auto const state = h->getCurrentState();
    if (comp.isEnabled())
    {
        atk_state_set_add_state (pSet, ATK_STATE_ENABLED);
        atk_state_set_add_state (pSet, ATK_STATE_SENSITIVE);
    }
    if (comp.isVisible())
        atk_state_set_add_state (pSet, ATK_STATE_VISIBLE);
    if (IsShowing (comp))
        atk_state_set_add_state (pSet, ATK_STATE_SHOWING);
    if (state.isFocusable())
        atk_state_set_add_state (pSet, ATK_STATE_FOCUSABLE);
    if (h->hasFocus (false))
        atk_state_set_add_state (pSet, ATK_STATE_FOCUSED);
    if (state.isCheckable())
        atk_state_set_add_state (pSet, ATK_STATE_CHECKABLE);
    if (state.isChecked())
        atk_state_set_add_state (pSet, ATK_STATE_CHECKED);
    if (state.isSelectable())
        atk_state_set_add_state (pSet, ATK_STATE_SELECTABLE);
    if (state.isSelected())
        atk_state_set_add_state (pSet, ATK_STATE_SELECTED);
    if (state.isExpandable())
        atk_state_set_add_state (pSet, ATK_STATE_EXPANDABLE);
    if (state.isExpanded())
        atk_state_set_add_state (pSet, ATK_STATE_EXPANDED);
    if (state.isMultiSelectable())
        atk_state_set_add_state (pSet, ATK_STATE_MULTISELECTABLE);
    if (comp.isCurrentlyModal (false))
        atk_state_set_add_state (pSet, ATK_STATE_MODAL);
    if (auto* pText = h->getTextInterface())
    {
        atk_state_set_add_state (pSet, ATK_STATE_SINGLE_LINE);
        if (! pText->isReadOnly())
            atk_state_set_add_state (pSet, ATK_STATE_EDITABLE);
    }
    if (IsTopLevel (*h))
    {
        if (comp.hasKeyboardFocus (true))
            atk_state_set_add_state (pSet, ATK_STATE_ACTIVE);
        atk_state_set_add_state (pSet, ATK_STATE_RESIZABLE);
    }
    return pSet;
}

AtkAttributeSet* AddAttribute (AtkAttributeSet* pSet, char const* szName, juce::String const& strValue)
{
    auto* pAttr = static_cast<AtkAttribute*> (g_malloc (sizeof (AtkAttribute)));
    pAttr->name = g_strdup (szName);
    pAttr->value = g_strdup (strValue.toRawUTF8());
    return g_slist_prepend (pSet, pAttr);
}

AtkAttributeSet* GetAttributes (AtkObject* pObj)
{
    AtkAttributeSet* pSet = AddAttribute (nullptr, "toolkit", "JUCE");
    if (auto* h = Handler (pObj))
        if (auto* pValue = h->getValueInterface())
            // Screen readers read this, not the bare number.
            pSet = AddAttribute (pSet, "valuetext", pValue->getCurrentValueAsString());
    return pSet;
}

//------------------------------------------------------------------------------ AtkComponent

void GetExtents (AtkComponent* pComp, gint* x, gint* y, gint* w, gint* hgt, AtkCoordType eCoords)
{
    *x = *y = *w = *hgt = -1;
    auto* h = Handler (pComp);
    if (h == nullptr)
        return;
    auto& comp = h->getComponent();
    auto r = comp.getScreenBounds();
    if (eCoords == ATK_XY_WINDOW)
        r = r - comp.getTopLevelComponent()->getScreenPosition();
    else if (eCoords == ATK_XY_PARENT)
        if (auto* pParent = comp.getParentComponent())
            r = r - pParent->getScreenPosition();
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *hgt = r.getHeight();
}

gboolean GrabFocus (AtkComponent* pComp)
{
    auto* h = Handler (pComp);
    if (h == nullptr)
        return FALSE;
    h->grabFocus();
    return TRUE;
}

AtkLayer GetLayer (AtkComponent* pComp)
{
    auto* h = Handler (pComp);
    return h != nullptr && IsTopLevel (*h) ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void ComponentInit (gpointer pIface, gpointer)
{
    auto* p = static_cast<AtkComponentIface*> (pIface);
    p->get_extents = GetExtents;
    p->grab_focus = GrabFocus;
    p->get_layer = GetLayer;
}

//------------------------------------------------------------------------------ AtkAction

gint ActionCount (AtkAction* pAction)
{
    auto* h = Handler (pAction);
    return h != nullptr ? (gint) ActionsOf (*h).size() : 0;
}

const gchar* ActionName (AtkAction* pAction, gint i)
{
    auto* h = Handler (pAction);
    if (h == nullptr)
        return nullptr;
    auto const a = ActionsOf (*h);
    return i >= 0 && (size_t) i < a.size() ? a[(size_t) i].szName : nullptr;
}

gboolean DoAction (AtkAction* pAction, gint i)
{
    auto* h = Handler (pAction);
    if (h == nullptr)
        return FALSE;
    auto const a = ActionsOf (*h);
    if (i < 0 || (size_t) i >= a.size())
        return FALSE;
    // Later, from the message loop: the action may open a modal dialog, whose
    // loop must not run inside the bus call that asked for it.
    const auto eType = a[(size_t) i].eType;
    juce::Component::SafePointer<juce::Component> pComp (&h->getComponent());
    juce::MessageManager::callAsync ([pComp, eType]
    {
        if (pComp != nullptr)
            if (auto* pHandler = pComp->getAccessibilityHandler())
                pHandler->getActions().invoke (eType);
    });
    return TRUE;
}

const gchar* ActionKeyBinding (AtkAction* pAction, gint i)
{
    auto* h = Handler (pAction);
    if (h == nullptr || i != 0 || h->getRole() != juce::AccessibilityRole::menuItem)
        return nullptr;
    auto* pNode = NodeOf (pAction);
    pNode->strKey = KeyBinding (h->getHelp());
    return pNode->strKey.empty() ? nullptr : pNode->strKey.c_str();
}

void ActionInit (gpointer pIface, gpointer)
{
    auto* p = static_cast<AtkActionIface*> (pIface);
    p->get_n_actions = ActionCount;
    p->get_name = ActionName;
    p->do_action = DoAction;
    p->get_keybinding = ActionKeyBinding;
}

//------------------------------------------------------------------------------ AtkValue

juce::AccessibilityValueInterface* ValueOf (gpointer p)
{
    auto* h = Handler (p);
    return h != nullptr ? h->getValueInterface() : nullptr;
}

void ValueAndText (AtkValue* pObj, gdouble* pValue, gchar** ppText)
{
    auto* v = ValueOf (pObj);
    if (pValue != nullptr)
        *pValue = v != nullptr ? v->getCurrentValue() : 0.0;
    if (ppText != nullptr)
        *ppText = v != nullptr ? g_strdup (v->getCurrentValueAsString().toRawUTF8()) : nullptr;
}

AtkRange* ValueRange (AtkValue* pObj)
{
    auto* v = ValueOf (pObj);
    if (v == nullptr)
        return nullptr;
    auto const r = v->getRange();
    return r.isValid() ? atk_range_new (r.getMinimumValue(), r.getMaximumValue(), nullptr) : nullptr;
}

gdouble ValueIncrement (AtkValue* pObj)
{
    auto* v = ValueOf (pObj);
    return v != nullptr && v->getRange().isValid() ? v->getRange().getInterval() : 0.0;
}

void SetValue (AtkValue* pObj, gdouble fValue)
{
    auto* v = ValueOf (pObj);
    if (v != nullptr && ! v->isReadOnly())
        v->setValue (fValue);
}

void GValueDouble (GValue* pOut, double f)
{
    memset (pOut, 0, sizeof (GValue));
    g_value_init (pOut, G_TYPE_DOUBLE);
    g_value_set_double (pOut, f);
}

void CurrentValue (AtkValue* pObj, GValue* pOut)
{
    double f = 0.0;
    ValueAndText (pObj, &f, nullptr);
    GValueDouble (pOut, f);
}

void MinimumValue (AtkValue* pObj, GValue* pOut)
{
    auto* v = ValueOf (pObj);
    GValueDouble (pOut, v != nullptr && v->getRange().isValid() ? v->getRange().getMinimumValue() : 0.0);
}

void MaximumValue (AtkValue* pObj, GValue* pOut)
{
    auto* v = ValueOf (pObj);
    GValueDouble (pOut, v != nullptr && v->getRange().isValid() ? v->getRange().getMaximumValue() : 0.0);
}

void MinimumIncrement (AtkValue* pObj, GValue* pOut)
{
    GValueDouble (pOut, ValueIncrement (pObj));
}

gboolean SetCurrentValue (AtkValue* pObj, GValue const* pValue)
{
    if (! G_VALUE_HOLDS_DOUBLE (pValue))
        return FALSE;
    SetValue (pObj, g_value_get_double (pValue));
    return TRUE;
}

void ValueInit (gpointer pIface, gpointer)
{
    auto* p = static_cast<AtkValueIface*> (pIface);
    p->get_value_and_text = ValueAndText;
    p->get_range = ValueRange;
    p->get_increment = ValueIncrement;
    p->set_value = SetValue;
    p->get_current_value = CurrentValue;
    p->get_minimum_value = MinimumValue;
    p->get_maximum_value = MaximumValue;
    p->get_minimum_increment = MinimumIncrement;
    p->set_current_value = SetCurrentValue;
}

//------------------------------------------------------------------------------ AtkText

juce::AccessibilityTextInterface* TextOf (gpointer p)
{
    auto* h = Handler (p);
    return h != nullptr ? h->getTextInterface() : nullptr;
}

juce::String TextAll (juce::AccessibilityTextInterface* t)
{
    return t->getText ({ 0, t->getTotalNumCharacters() });
}

gchar* GetText (AtkText* pObj, gint nStart, gint nEnd)
{
    auto* t = TextOf (pObj);
    if (t == nullptr)
        return g_strdup ("");
    const int nTotal = t->getTotalNumCharacters();
    if (nEnd < 0 || nEnd > nTotal)
        nEnd = nTotal;
    nStart = juce::jlimit (0, nEnd, (int) nStart);
    return g_strdup (t->getText ({ nStart, nEnd }).toRawUTF8());
}

gint CharacterCount (AtkText* pObj)
{
    auto* t = TextOf (pObj);
    return t != nullptr ? t->getTotalNumCharacters() : 0;
}

gint CaretOffset (AtkText* pObj)
{
    auto* t = TextOf (pObj);
    return t != nullptr ? t->getTextInsertionOffset() : 0;
}

gboolean SetCaretOffset (AtkText* pObj, gint n)
{
    auto* t = TextOf (pObj);
    if (t == nullptr)
        return FALSE;
    t->setSelection ({ n, n });
    return TRUE;
}

gunichar CharacterAtOffset (AtkText* pObj, gint n)
{
    auto* t = TextOf (pObj);
    if (t == nullptr || n < 0 || n >= t->getTotalNumCharacters())
        return 0;
    return (gunichar) t->getText ({ n, n + 1 })[0];
}

// The fields are single lines: a line, a sentence or a paragraph is the whole text.
gchar* StringAtOffset (AtkText* pObj, gint n, AtkTextGranularity eGranularity, gint* pStart, gint* pEnd)
{
    auto* t = TextOf (pObj);
    *pStart = *pEnd = 0;
    if (t == nullptr)
        return g_strdup ("");
    const juce::String str = TextAll (t);
    const int nTotal = str.length();
    n = juce::jlimit (0, nTotal, (int) n);
    int nFrom = 0, nTo = nTotal;
    if (eGranularity == ATK_TEXT_GRANULARITY_CHAR)
    {
        nFrom = n;
        nTo = juce::jmin (nTotal, n + 1);
    }
    else if (eGranularity == ATK_TEXT_GRANULARITY_WORD)
    {
        nFrom = n;
        while (nFrom > 0 && ! juce::CharacterFunctions::isWhitespace (str[nFrom - 1]))
            --nFrom;
        nTo = n;
        while (nTo < nTotal && ! juce::CharacterFunctions::isWhitespace (str[nTo]))
            ++nTo;
    }
    *pStart = nFrom;
    *pEnd = nTo;
    return g_strdup (str.substring (nFrom, nTo).toRawUTF8());
}

gint SelectionCount (AtkText* pObj)
{
    auto* t = TextOf (pObj);
    return t != nullptr && ! t->getSelection().isEmpty() ? 1 : 0;
}

gchar* GetSelection (AtkText* pObj, gint i, gint* pStart, gint* pEnd)
{
    auto* t = TextOf (pObj);
    *pStart = *pEnd = 0;
    if (t == nullptr || i != 0)
        return nullptr;
    auto const r = t->getSelection();
    *pStart = r.getStart();
    *pEnd = r.getEnd();
    return g_strdup (t->getText (r).toRawUTF8());
}

gboolean SetSelection (AtkText* pObj, gint i, gint nStart, gint nEnd)
{
    auto* t = TextOf (pObj);
    if (t == nullptr || i != 0)
        return FALSE;
    t->setSelection ({ nStart, nEnd });
    return TRUE;
}

void CharacterExtents (AtkText* pObj, gint n, gint* x, gint* y, gint* w, gint* hgt, AtkCoordType)
{
    auto* t = TextOf (pObj);
    *x = *y = *w = *hgt = -1;
    if (t == nullptr)
        return;
    auto const r = t->getTextBounds ({ n, n + 1 }).getBounds();
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *hgt = r.getHeight();
}

void TextInit (gpointer pIface, gpointer)
{
    auto* p = static_cast<AtkTextIface*> (pIface);
    p->get_text = GetText;
    p->get_character_count = CharacterCount;
    p->get_caret_offset = CaretOffset;
    p->set_caret_offset = SetCaretOffset;
    p->get_character_at_offset = CharacterAtOffset;
    p->get_string_at_offset = StringAtOffset;
    p->get_n_selections = SelectionCount;
    p->get_selection = GetSelection;
    p->set_selection = SetSelection;
    p->get_character_extents = CharacterExtents;
}

//------------------------------------------------------------------------------ AtkEditableText

void SetTextContents (AtkEditableText* pObj, const gchar* sz)
{
    if (auto* t = TextOf (pObj))
        if (! t->isReadOnly())
            t->setText (juce::String::fromUTF8 (sz));
}

void InsertText (AtkEditableText* pObj, const gchar* sz, gint nLength, gint* pPosition)
{
    auto* t = TextOf (pObj);
    if (t == nullptr || t->isReadOnly())
        return;
    const juce::String strOld = TextAll (t);
    const int nAt = juce::jlimit (0, strOld.length(), *pPosition);
    const auto strNew = juce::String::fromUTF8 (sz, nLength);
    t->setText (strOld.substring (0, nAt) + strNew + strOld.substring (nAt));
    *pPosition = nAt + strNew.length();
}

void DeleteText (AtkEditableText* pObj, gint nStart, gint nEnd)
{
    auto* t = TextOf (pObj);
    if (t == nullptr || t->isReadOnly())
        return;
    const juce::String strOld = TextAll (t);
    if (nEnd < 0 || nEnd > strOld.length())
        nEnd = strOld.length();
    nStart = juce::jlimit (0, (int) nEnd, (int) nStart);
    t->setText (strOld.substring (0, nStart) + strOld.substring (nEnd));
}

void EditableInit (gpointer pIface, gpointer)
{
    auto* p = static_cast<AtkEditableTextIface*> (pIface);
    p->set_text_contents = SetTextContents;
    p->insert_text = InsertText;
    p->delete_text = DeleteText;
}

//------------------------------------------------------------------------------ types

void InstanceInit (GTypeInstance* pInstance, gpointer)
{
    reinterpret_cast<PellixAtk*> (pInstance)->pNode = new CNode();
}

void Finalize (GObject* pObj)
{
    delete NodeOf (pObj);
    reinterpret_cast<PellixAtk*> (pObj)->pNode = nullptr;
    G_OBJECT_CLASS (s_pParentClass)->finalize (pObj);
}

void ClassInit (gpointer pClass, gpointer)
{
    s_pParentClass = g_type_class_peek_parent (pClass);
    G_OBJECT_CLASS (pClass)->finalize = Finalize;
    auto* p = ATK_OBJECT_CLASS (pClass);
    p->get_name = GetName;
    p->get_description = GetDescription;
    p->get_role = GetRole;
    p->get_n_children = GetNChildren;
    p->ref_child = RefChild;
    p->get_parent = GetParent;
    p->get_index_in_parent = GetIndexInParent;
    p->ref_state_set = RefStateSet;
    p->get_attributes = GetAttributes;
}

GType BaseType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info {};
        info.class_size = sizeof (PellixAtkClass);
        info.class_init = ClassInit;
        info.instance_size = sizeof (PellixAtk);
        info.instance_init = InstanceInit;
        type = g_type_register_static (ATK_TYPE_OBJECT, "PellixAtk", &info, GTypeFlags (0));
        const GInterfaceInfo component { ComponentInit, nullptr, nullptr };
        g_type_add_interface_static (type, ATK_TYPE_COMPONENT, &component);
    }
    return type;
}

GType TypeFor (unsigned nInterfaces)
{
    static std::map<unsigned, GType> types;
    auto it = types.find (nInterfaces);
    if (it != types.end())
        return it->second;
    GTypeInfo info {};
    info.class_size = sizeof (PellixAtkClass);
    info.instance_size = sizeof (PellixAtk);
    const auto strName = "PellixAtk" + std::to_string (nInterfaces);
    const GType type = g_type_register_static (BaseType(), strName.c_str(), &info, GTypeFlags (0));
    auto add = [type] (GType iface, GInterfaceInitFunc fn)
    {
        const GInterfaceInfo i { fn, nullptr, nullptr };
        g_type_add_interface_static (type, iface, &i);
    };
    if (nInterfaces & IF_ACTION)
        add (ATK_TYPE_ACTION, ActionInit);
    if (nInterfaces & IF_VALUE)
        add (ATK_TYPE_VALUE, ValueInit);
    if (nInterfaces & IF_TEXT)
        add (ATK_TYPE_TEXT, TextInit);
    if (nInterfaces & IF_EDIT)
        add (ATK_TYPE_EDITABLE_TEXT, EditableInit);
    if (nInterfaces & IF_WINDOW)
        add (ATK_TYPE_WINDOW, nullptr);
    types.emplace (nInterfaces, type);
    return type;
}

AtkObject* NewObject (GType type, EKind eKind, juce::AccessibilityHandler* pHandler)
{
    auto* pObj = ATK_OBJECT (g_object_new (type, nullptr));
    NodeOf (pObj)->eKind = eKind;
    NodeOf (pObj)->pHandler = pHandler;
    atk_object_initialize (pObj, nullptr);
    return pObj;
}

CAtkTree* s_pTree = nullptr;

bool OnMessageThread()
{
    auto* pMM = juce::MessageManager::getInstanceWithoutCreating();
    return pMM != nullptr && pMM->isThisTheMessageThread();
}

void EventSink (juce::AccessibilityHandler const& handler, int nEvent)
{
    // The framework sends these on the message thread, where the tree lives.
    if (OnMessageThread())
        CAtkTree::Get().OnEvent (handler, nEvent);
}

void AnnouncementSink (juce::String const& strText)
{
    if (OnMessageThread())
        CAtkTree::Get().OnAnnouncement (strText);
    else
        juce::MessageManager::callAsync ([strText]
        {
            if (juce::linuxAccessibilityAnnouncementSink != nullptr)
                CAtkTree::Get().OnAnnouncement (strText);
        });
}
} // namespace

void CAtkTree::Listen (bool bOn)
{
    juce::linuxAccessibilityEventSink = bOn ? EventSink : nullptr;
    juce::linuxAccessibilityAnnouncementSink = bOn ? AnnouncementSink : nullptr;
}

//------------------------------------------------------------------------------ CAtkTree

CAtkTree& CAtkTree::Get()
{
    if (s_pTree == nullptr)
        s_pTree = new CAtkTree();
    return *s_pTree;
}

void CAtkTree::Destroy()
{
    delete s_pTree;
    s_pTree = nullptr;
}

CAtkTree::CAtkTree()
    : m_pApp (NewObject (TypeFor (0), EKind::APP, nullptr)),
      m_pNotice (NewObject (TypeFor (0), EKind::NOTICE, nullptr)),
      m_pFocus (nullptr),
      m_pActive (nullptr)
{
}

CAtkTree::~CAtkTree()
{
    cancelPendingUpdate();
    for (auto& o : m_aObjects)
    {
        NodeOf (o.second)->pHandler = nullptr;
        g_object_unref (o.second);
    }
    m_aObjects.clear();
    for (auto const& g : m_aGone)
        g_object_unref (g.second);
    g_object_unref (m_pNotice);
    g_object_unref (m_pApp);
}

juce::AccessibilityHandler* CAtkTree::HandlerOf (AtkObject* pObj)
{
    return Handler (pObj);
}

CAtkTree::EKind CAtkTree::KindOf (AtkObject* pObj)
{
    return NodeOf (pObj)->eKind;
}

AtkObject* CAtkTree::Find (juce::AccessibilityHandler const* pHandler) const
{
    auto it = m_aObjects.find (pHandler);
    return it != m_aObjects.end() ? it->second : nullptr;
}

AtkObject* CAtkTree::For (juce::AccessibilityHandler const& handler)
{
    if (auto* pObj = Find (&handler))
        return pObj;
    auto& h = const_cast<juce::AccessibilityHandler&> (handler);
    auto* pObj = NewObject (TypeFor (InterfacesOf (h)), EKind::HANDLER, &h);
    NodeOf (pObj)->bChecked = h.getCurrentState().isChecked();
    m_aObjects.emplace (&handler, pObj);
    return pObj;
}

std::vector<juce::AccessibilityHandler*> CAtkTree::Windows()
{
    std::vector<juce::AccessibilityHandler*> a;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto& comp = juce::ComponentPeer::getPeer (i)->getComponent();
        if (! comp.isVisible())
            continue;
        if (auto* h = comp.getAccessibilityHandler())
            a.push_back (h);
    }
    return a;
}

std::vector<AtkObject*> CAtkTree::ChildrenOf (AtkObject* pObj)
{
    std::vector<AtkObject*> a;
    auto* pNode = NodeOf (pObj);
    std::vector<juce::AccessibilityHandler const*> aHandlers;
    if (pNode->eKind == EKind::APP)
    {
        for (auto* h : Windows())
            aHandlers.push_back (h);
    }
    else if (pNode->pHandler != nullptr)
    {
        for (auto* h : pNode->pHandler->getChildren())
            aHandlers.push_back (h);
    }
    pNode->aChildren = aHandlers;
    pNode->bChildrenRead = true;
    for (auto* h : aHandlers)
        a.push_back (For (*h));
    if (pNode->eKind == EKind::APP)
        a.push_back (m_pNotice);
    return a;
}

void CAtkTree::Forget (juce::AccessibilityHandler const* pHandler)
{
    auto it = m_aObjects.find (pHandler);
    if (it == m_aObjects.end())
        return;
    auto* pObj = it->second;
    m_aObjects.erase (it);
    // A window being destroyed has already lost its own type, and the framework
    // tells of its closing to a new handler: its old one goes first.
    WindowGone (pHandler, pObj);
    NodeOf (pObj)->pHandler = nullptr;
    if (m_pFocus == pObj)
        m_pFocus = nullptr;
    if (m_pActive == pObj)
        m_pActive = nullptr;
    atk_object_notify_state_change (pObj, ATK_STATE_DEFUNCT, TRUE);
    // Kept until its parent has said it is gone.
    m_aGone.emplace_back (pHandler, pObj);
}

void CAtkTree::OnEvent (juce::AccessibilityHandler const& handler, int nEvent)
{
    enum
    {
        VALUE = 0, TITLE = 1, STRUCTURE = 2, TEXT_SELECTION = 3, TEXT = 4, ROW_SELECTION = 5,
        CREATED = 100, DESTROYED = 101, MOVED = 102, FOCUS = 103, OPENED = 104, CLOSED = 105
    };
    switch (nEvent)
    {
        case VALUE:
        case TEXT:
            ValueChanged (handler);
            break;
        case TITLE:
            if (auto* pObj = Find (&handler))
                g_object_notify (G_OBJECT (pObj), "accessible-name");
            break;
        case STRUCTURE:
        case CREATED:
            triggerAsyncUpdate();
            break;
        case DESTROYED:
            Forget (&handler);
            triggerAsyncUpdate();
            break;
        case FOCUS:
            FocusMoved (handler);
            break;
        case OPENED:
            WindowOpened (handler);
            break;
        case CLOSED:
            WindowClosed (handler);
            break;
        default:
            break;
    }
}

void CAtkTree::ValueChanged (juce::AccessibilityHandler const& handler)
{
    auto* pObj = Find (&handler);
    if (pObj == nullptr)
        return;
    if (handler.getValueInterface() != nullptr)
        g_object_notify (G_OBJECT (pObj), "accessible-value");
    const bool bChecked = handler.getCurrentState().isChecked();
    if (std::exchange (NodeOf (pObj)->bChecked, bChecked) != bChecked)
        atk_object_notify_state_change (pObj, ATK_STATE_CHECKED, bChecked);
}

void CAtkTree::FocusMoved (juce::AccessibilityHandler const& handler)
{
    if (! handler.hasFocus (false))
    {
        if (m_pFocus != nullptr && m_pFocus == Find (&handler))
        {
            atk_object_notify_state_change (m_pFocus, ATK_STATE_FOCUSED, FALSE);
            m_pFocus = nullptr;
        }
        return;
    }
    auto* pObj = For (handler);
    if (pObj == m_pFocus)
        return;
    auto const* pTop = &handler;
    while (pTop->getParent() != nullptr)
        pTop = pTop->getParent();
    Activate (For (*pTop));
    if (m_pFocus != nullptr)
        atk_object_notify_state_change (m_pFocus, ATK_STATE_FOCUSED, FALSE);
    m_pFocus = pObj;
    atk_object_notify_state_change (pObj, ATK_STATE_FOCUSED, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify (pObj);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void CAtkTree::Activate (AtkObject* pWindow)
{
    if (pWindow == m_pActive)
        return;
    if (m_pActive != nullptr && ATK_IS_WINDOW (m_pActive))
    {
        atk_object_notify_state_change (m_pActive, ATK_STATE_ACTIVE, FALSE);
        g_signal_emit_by_name (m_pActive, "deactivate");
    }
    m_pActive = pWindow;
    if (ATK_IS_WINDOW (pWindow))
    {
        atk_object_notify_state_change (pWindow, ATK_STATE_ACTIVE, TRUE);
        g_signal_emit_by_name (pWindow, "activate");
    }
}

void CAtkTree::WindowOpened (juce::AccessibilityHandler const& handler)
{
    // Listed among the application's children once it shows (the re-read adds it).
    auto* pObj = For (handler);
    if (ATK_IS_WINDOW (pObj))
        g_signal_emit_by_name (pObj, "create");
    triggerAsyncUpdate();
}

void CAtkTree::WindowClosed (juce::AccessibilityHandler const& handler)
{
    if (auto* pObj = Find (&handler))
        WindowGone (&handler, pObj);
}

void CAtkTree::WindowGone (juce::AccessibilityHandler const* pHandler, AtkObject* pObj)
{
    auto* pApp = NodeOf (m_pApp);
    auto it = std::find (pApp->aChildren.begin(), pApp->aChildren.end(), pHandler);
    if (pObj == m_pActive)
        Activate (nullptr);
    if (it == pApp->aChildren.end())
        return;
    if (ATK_IS_WINDOW (pObj))
        g_signal_emit_by_name (pObj, "destroy");
    const auto nIndex = (guint) (it - pApp->aChildren.begin());
    pApp->aChildren.erase (it);
    g_signal_emit_by_name (m_pApp, "children-changed::remove", nIndex, pObj);
}

void CAtkTree::OnAnnouncement (juce::String const& strText)
{
    m_strNotice = strText;
    g_object_notify (G_OBJECT (m_pNotice), "accessible-name");
    atk_object_notify_state_change (m_pNotice, ATK_STATE_SHOWING, TRUE);
    triggerAsyncUpdate();
}

// The framework tells of handlers made and destroyed, not of children added to
// or removed from a parent: compare each parent a client has read with what it
// has now.
void CAtkTree::handleAsyncUpdate()
{
    std::vector<AtkObject*> aRead { m_pApp };
    for (auto const& o : m_aObjects)
        if (NodeOf (o.second)->bChildrenRead)
            aRead.push_back (o.second);
    for (auto* pObj : aRead)
        g_object_ref (pObj);
    for (auto* pObj : aRead)
    {
        auto* pNode = NodeOf (pObj);
        if (pNode->eKind == EKind::HANDLER && pNode->pHandler == nullptr)
            continue;
        const auto aOld = pNode->aChildren;
        std::vector<juce::AccessibilityHandler const*> aNew;
        if (pNode->eKind == EKind::APP)
            for (auto* h : Windows())
                aNew.push_back (h);
        else
            for (auto* h : pNode->pHandler->getChildren())
                aNew.push_back (h);
        if (aNew == aOld)
            continue;
        pNode->aChildren = aNew;
        for (size_t i = aOld.size(); i-- > 0;)
            if (std::find (aNew.begin(), aNew.end(), aOld[i]) == aNew.end())
            {
                AtkObject* pGone = Find (aOld[i]);
                for (auto const& g : m_aGone)
                    if (g.first == aOld[i])
                        pGone = g.second;
                g_signal_emit_by_name (pObj, "children-changed::remove", (guint) i, pGone);
            }
        for (size_t i = 0; i < aNew.size(); ++i)
            if (std::find (aOld.begin(), aOld.end(), aNew[i]) == aOld.end())
                g_signal_emit_by_name (pObj, "children-changed::add", (guint) i, For (*aNew[i]));
    }
    for (auto* pObj : aRead)
        g_object_unref (pObj);
    for (auto const& g : std::exchange (m_aGone, {}))
        g_object_unref (g.second);
}
