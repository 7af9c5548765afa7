// SPDX-License-Identifier: GPL-3.0-or-later
// The accessible tree the screen-reader bridge hands out, read and operated through
// ATK as the bridge does, without a bus: roles, names, values, states, actions,
// text, and the signals the bridge turns into events.
#include "platform/atspi/module/AtkTree.h"
#include "ui/ChannelCtrl.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <functional>

namespace
{
// Counts a signal's emissions on one object, with the last detail flag.
enum class EArgs { NONE, POINTER, FLAG };

// Holds its own reference to the object, so the object outlives the tree's interest in it and can
// still be compared or asked for its states after its control is gone. The handler is given this
// struct's address, so it must stay where it was made: a copy would disconnect and unreference a
// second time.
struct CSignal
{
    CSignal (AtkObject* pObj, char const* szSignal, EArgs eArgs)
        : m_pObj (G_OBJECT (g_object_ref (pObj)))
    {
        // GObject passes the user data after the signal's own arguments. The callback must
        // therefore have the same argument list as the signal, or p would be read from the wrong
        // argument.
        GCallback fn = eArgs == EArgs::FLAG ? G_CALLBACK (OnFlag) : eArgs == EArgs::POINTER ? G_CALLBACK (OnAny)
                                                                                            : G_CALLBACK (OnNone);
        m_nId = g_signal_connect (m_pObj, szSignal, fn, this);
    }
    ~CSignal()
    {
        // Disconnect first: the unref may drop the last reference, and a handler id means
        // something only on a live object.
        g_signal_handler_disconnect (m_pObj, m_nId);
        g_object_unref (m_pObj);
    }
    // The gchar* is the name of the state, already fixed by the detail in the signal's name, so
    // only the flag is kept.
    static void OnFlag (AtkObject*, gchar*, gboolean b, CSignal* p) { ++p->m_nCount; p->m_bLast = b; }
    static void OnAny (AtkObject*, gpointer, CSignal* p) { ++p->m_nCount; }
    static void OnNone (AtkObject*, CSignal* p) { ++p->m_nCount; }

    GObject* m_pObj;
    gulong m_nId = 0;
    int m_nCount = 0;
    bool m_bLast = false;
};

// Records which children a children-changed signal names, in order of arrival. No reference is
// taken on them: the pointers serve for comparison, or for use while something else keeps the
// child alive.
struct CChildSignal
{
    CChildSignal (AtkObject* pObj, char const* szSignal)
        : m_pObj (G_OBJECT (g_object_ref (pObj)))
    {
        m_nId = g_signal_connect (m_pObj, szSignal, G_CALLBACK (On), this);
    }
    ~CChildSignal()
    {
        g_signal_handler_disconnect (m_pObj, m_nId);
        g_object_unref (m_pObj);
    }
    static void On (AtkObject*, guint, gpointer pChild, CChildSignal* p) { p->m_aChildren.push_back (pChild); }

    GObject* m_pObj;
    gulong m_nId = 0;
    std::vector<gpointer> m_aChildren;
};

// Returns borrowed pointers, good only as long as the tree keeps its children. A test that needs
// an object beyond its control's life holds it through a CSignal.
std::vector<AtkObject*> Children (AtkObject* pObj)
{
    std::vector<AtkObject*> a;
    for (int i = 0; i < atk_object_get_n_accessible_children (pObj); ++i)
    {
        auto* pChild = atk_object_ref_accessible_child (pObj, i);
        a.push_back (pChild);
        g_object_unref (pChild);   // the tree keeps its own reference
    }
    return a;
}

// Depth first, each child before its own descendants; pObj itself is not tested. With several
// matches the first in that order wins, so the content must not hold two controls of a role looked
// up this way.
AtkObject* FindRole (AtkObject* pObj, AtkRole eRole)
{
    for (auto* pChild : Children (pObj))
    {
        if (atk_object_get_role (pChild) == eRole)
            return pChild;
        if (auto* pFound = FindRole (pChild, eRole))
            return pFound;
    }
    return nullptr;
}

// The set belongs to the caller and is asked for anew on each call, so the answer is the state at
// this moment.
bool HasState (AtkObject* pObj, AtkStateType eState)
{
    auto* pSet = atk_object_ref_state_set (pObj);
    const bool b = atk_state_set_contains_state (pSet, eState);
    g_object_unref (pSet);
    return b;
}

// An empty string means there is no such attribute, or that its value is empty. The value is
// copied into str before the set, which the caller owns, is freed.
std::string Attribute (AtkObject* pObj, char const* szName)
{
    std::string str;
    auto* pSet = atk_object_get_attributes (pObj);
    for (auto* p = pSet; p != nullptr; p = p->next)
        if (strcmp (static_cast<AtkAttribute*> (p->data)->name, szName) == 0)
            str = static_cast<AtkAttribute*> (p->data)->value;
    atk_attribute_set_free (pSet);
    return str;
}

// The same walk as FindRole, but by identity, for a control whose role occurs more than once.
// pHandler must not be null: HandlerOf can return nullptr, and such a child would then match.
AtkObject* FindHandler (AtkObject* pObj, juce::AccessibilityHandler const* pHandler)
{
    for (auto* pChild : Children (pObj))
    {
        if (CAtkTree::HandlerOf (pChild) == pHandler)
            return pChild;
        if (auto* pFound = FindHandler (pChild, pHandler))
            return pFound;
    }
    return nullptr;
}

// Keeps the gains the control reports to its listener, in order, so a test can tell that nothing
// was sent as well as what was.
class CGainRecorder : public IChannelCtrlListener
{
public:
    void ChannelCtrlGainChange (CChannelCtrl*, float fGain) override { m_aGains.push_back (fGain); }
    void ChannelCtrlPhantomChange (CChannelCtrl*, bool) override {}
    std::vector<float> m_aGains;
};

class CContent : public juce::Component
{
public:
    CContent()
    {
        setFocusContainerType (FocusContainerType::keyboardFocusContainer);
        m_Slider.setTitle ("Box A, input 1 gain");
        // The limits and the step are read back through ATK as range 0 to 50 and increment 1, and
        // the suffix turns the value 20 into the text "20 dB".
        m_Slider.setRange (0.0, 50.0, 1.0);
        m_Slider.setTextValueSuffix (" dB");
        m_Slider.setValue (20.0, juce::dontSendNotification);
        m_pToggle = std::make_unique<juce::ToggleButton> ("48V");
        m_Edit.setTitle ("Name");
        m_Edit.setText ("Box A");
        addAndMakeVisible (m_Slider);
        addAndMakeVisible (*m_pToggle);
        addAndMakeVisible (m_Edit);
        m_Slider.setBounds (10, 10, 40, 150);
        m_pToggle->setBounds (60, 10, 60, 24);
        m_Edit.setBounds (60, 40, 100, 24);
        setSize (200, 200);
    }
    juce::Slider m_Slider { juce::Slider::LinearVertical, juce::Slider::TextBoxAbove };
    // Held by pointer, unlike its siblings, so that a test can destroy this one control while the
    // window stays open.
    std::unique_ptr<juce::ToggleButton> m_pToggle;
    juce::TextEditor m_Edit;
};

class AtkTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Listening is on before the window is made and goes off after it is destroyed, so its
        // opening and closing both fall within that time.
        CAtkTree::Listen (true);
        m_pWindow = std::make_unique<juce::DocumentWindow> ("Pellix I-O", juce::Colours::grey, 0, true);
        // The window does not own the content, which is a member declared before it and so
        // outlives it. The flag makes the window take its size from the content.
        m_pWindow->setContentNonOwned (&m_Content, true);
        m_pWindow->setVisible (true);
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_pWindow->isShowing(); }));
        m_pFrame = FindWindow();
        ASSERT_NE (m_pFrame, nullptr);
    }
    void TearDown() override
    {
        // The window goes while the tree still exists; Destroy comes last, and m_pFrame must not
        // be used after it.
        m_pWindow.reset();
        CAtkTree::Listen (false);
        CAtkTree::Destroy();
    }
    // Finds the frame by its component and not by its title, so another window of the same name
    // cannot be taken for it. The null check comes first because a child may have no handler.
    AtkObject* FindWindow()
    {
        for (auto* pChild : Children (CAtkTree::Get().App()))
            if (CAtkTree::HandlerOf (pChild) != nullptr && &CAtkTree::HandlerOf (pChild)->getComponent() == m_pWindow.get())
                return pChild;
        return nullptr;
    }

    CContent m_Content;
    std::unique_ptr<juce::DocumentWindow> m_pWindow;
    AtkObject* m_pFrame = nullptr;
};
}

TEST_F (AtkTreeTest, ControlsReadAndOperateThroughTheirInterfaces)
{
    auto* pApp = CAtkTree::Get().App();
    EXPECT_EQ (atk_object_get_role (pApp), ATK_ROLE_APPLICATION);
    EXPECT_EQ (atk_object_get_parent (m_pFrame), pApp);
    EXPECT_EQ (atk_object_get_role (m_pFrame), ATK_ROLE_FRAME);
    EXPECT_STREQ (atk_object_get_name (m_pFrame), "Pellix I-O");
    EXPECT_TRUE (ATK_IS_WINDOW (m_pFrame));

    auto* pSlider = FindRole (m_pFrame, ATK_ROLE_SLIDER);
    ASSERT_NE (pSlider, nullptr);
    EXPECT_STREQ (atk_object_get_name (pSlider), "Box A, input 1 gain");
    ASSERT_TRUE (ATK_IS_VALUE (pSlider));
    gdouble fValue = 0;
    gchar* szText = nullptr;
    // ATK hands back allocated text, which the caller frees.
    atk_value_get_value_and_text (ATK_VALUE (pSlider), &fValue, &szText);
    EXPECT_EQ (fValue, 20.0);
    EXPECT_STREQ (szText, "20 dB");
    g_free (szText);
    EXPECT_EQ (Attribute (pSlider, "valuetext"), "20 dB");
    auto* pRange = atk_value_get_range (ATK_VALUE (pSlider));
    ASSERT_NE (pRange, nullptr);
    EXPECT_EQ (atk_range_get_lower_limit (pRange), 0.0);
    EXPECT_EQ (atk_range_get_upper_limit (pRange), 50.0);
    atk_range_free (pRange);
    EXPECT_EQ (atk_value_get_increment (ATK_VALUE (pSlider)), 1.0);
    // 33 lies within the range and on a whole step, so the slider takes it unrounded. The value is
    // checked without pumping messages: the call must have set it by the time it returns.
    atk_value_set_value (ATK_VALUE (pSlider), 33.0);
    EXPECT_EQ (m_Content.m_Slider.getValue(), 33.0);
    for (auto eState : { ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING })
        EXPECT_TRUE (HasState (pSlider, eState)) << atk_state_type_get_name (eState);
    gint x, y, w, h;
    // Both sides are in screen coordinates; extents relative to the window would differ by the
    // window's position.
    atk_component_get_extents (ATK_COMPONENT (pSlider), &x, &y, &w, &h, ATK_XY_SCREEN);
    const auto bounds = m_Content.m_Slider.getScreenBounds();
    EXPECT_EQ (juce::Rectangle<int> (x, y, w, h), bounds);

    auto* pToggle = FindRole (m_pFrame, ATK_ROLE_TOGGLE_BUTTON);
    ASSERT_NE (pToggle, nullptr);
    EXPECT_STREQ (atk_object_get_name (pToggle), "48V");
    ASSERT_TRUE (ATK_IS_ACTION (pToggle));
    ASSERT_GE (atk_action_get_n_actions (ATK_ACTION (pToggle)), 1);
    EXPECT_STREQ (atk_action_get_name (ATK_ACTION (pToggle), 0), "click");
    EXPECT_FALSE (HasState (pToggle, ATK_STATE_CHECKED));
    // The action reports success at once, but the toggle state is waited for, since JUCE may
    // deliver a triggered click through the message loop.
    EXPECT_TRUE (atk_action_do_action (ATK_ACTION (pToggle), 0));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return m_Content.m_pToggle->getToggleState(); }));
    EXPECT_TRUE (HasState (pToggle, ATK_STATE_CHECKED));

    auto* pEntry = FindRole (m_pFrame, ATK_ROLE_ENTRY);
    ASSERT_NE (pEntry, nullptr);
    ASSERT_TRUE (ATK_IS_TEXT (pEntry) && ATK_IS_EDITABLE_TEXT (pEntry));
    EXPECT_TRUE (HasState (pEntry, ATK_STATE_EDITABLE));
    // An end offset of -1 stands for the end of the text.
    gchar* szAll = atk_text_get_text (ATK_TEXT (pEntry), 0, -1);
    EXPECT_STREQ (szAll, "Box A");
    g_free (szAll);
    atk_editable_text_set_text_contents (ATK_EDITABLE_TEXT (pEntry), "Box Q");
    EXPECT_EQ (m_Content.m_Edit.getText(), "Box Q");
    gint nPos = 3;
    // The length counts bytes and the position counts characters; here the two agree because the
    // text is ASCII. Inserting "12" at 3 splits "Box Q" into "Box" and " Q", which gives "Box12
    // Q".
    atk_editable_text_insert_text (ATK_EDITABLE_TEXT (pEntry), "12", 2, &nPos);
    EXPECT_EQ (m_Content.m_Edit.getText(), "Box12 Q");
    // The end offset is exclusive: 3 to 5 removes the characters at 3 and 4, the "12" just
    // inserted.
    atk_editable_text_delete_text (ATK_EDITABLE_TEXT (pEntry), 3, 5);
    EXPECT_EQ (m_Content.m_Edit.getText(), "Box Q");
}

TEST_F (AtkTreeTest, ChangesReachTheBridgeAsSignals)
{
    auto* pSlider = FindRole (m_pFrame, ATK_ROLE_SLIDER);
    auto* pToggle = FindRole (m_pFrame, ATK_ROLE_TOGGLE_BUTTON);
    ASSERT_TRUE (pSlider != nullptr && pToggle != nullptr);

    CSignal value (pSlider, "property-change::accessible-value", EArgs::POINTER);
    m_Content.m_Slider.setValue (21.0, juce::sendNotificationSync);
    // Any number of emissions will do here; what matters is that the bridge is told at all.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return value.m_nCount > 0; }));

    CSignal checked (pToggle, "state-change::checked", EArgs::FLAG);
    m_Content.m_pToggle->setToggleState (true, juce::sendNotificationSync);
    // Exactly one emission, with the flag set: a second would make a screen reader speak the
    // change twice.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return checked.m_nCount == 1 && checked.m_bLast; }));

    // As a screen reader moves the focus.
    CSignal focused (pSlider, "state-change::focused", EArgs::FLAG);
    EXPECT_TRUE (atk_component_grab_focus (ATK_COMPONENT (pSlider)));
    // Focus may go off and on again on its way, so only the last flag counts.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return focused.m_nCount > 0 && focused.m_bLast; }));
    EXPECT_TRUE (HasState (pSlider, ATK_STATE_FOCUSED));

    // An announcement shows on the notice, which a screen reader reads out.
    auto* pNotice = CAtkTree::Get().Notice();
    EXPECT_EQ (atk_object_get_role (pNotice), ATK_ROLE_NOTIFICATION);
    CSignal showing (pNotice, "state-change::showing", EArgs::FLAG);
    juce::AccessibilityHandler::postAnnouncement ("Box C plugged in", juce::AccessibilityHandler::AnnouncementPriority::medium);
    // No messages are pumped before this check: the notice must show within the postAnnouncement
    // call itself.
    EXPECT_EQ (showing.m_nCount, 1);
    EXPECT_STREQ (atk_object_get_name (pNotice), "Box C plugged in");

    // A control that goes is defunct, and its parent says it lost a child.
    auto* pParent = atk_object_get_parent (pToggle);
    ASSERT_NE (pParent, nullptr);
    // The result is dropped. The call has the tree hand out the parent's children once, as a
    // bridge would have done, before one of them goes.
    Children (pParent);
    CChildSignal removed (pParent, "children-changed::remove");
    CSignal defunct (pToggle, "state-change::defunct", EArgs::FLAG);
    m_Content.m_pToggle.reset();
    // The defunct state must be reported during the destruction itself, while the parent's removal
    // signal may follow later and is waited for. The reference in defunct keeps pToggle valid for
    // the state check and the comparison below.
    EXPECT_EQ (defunct.m_nCount, 1);
    EXPECT_TRUE (HasState (pToggle, ATK_STATE_DEFUNCT));
    EXPECT_TRUE (testutil::PumpUntil ([&] { return removed.m_aChildren.size() == 1; }));
    EXPECT_EQ (removed.m_aChildren.front(), pToggle);
}

TEST_F (AtkTreeTest, WindowsOpenAndCloseAsTheApplicationsChildren)
{
    auto* pApp = CAtkTree::Get().App();
    CChildSignal added (pApp, "children-changed::add");
    CChildSignal removed (pApp, "children-changed::remove");
    auto pDialog = std::make_unique<juce::DocumentWindow> ("Options", juce::Colours::grey, 0, true);
    pDialog->setSize (200, 100);
    pDialog->setVisible (true);
    // An assertion, because front() below needs the one child to be there.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return added.m_aChildren.size() == 1; }));
    auto* pObj = static_cast<AtkObject*> (added.m_aChildren.front());
    EXPECT_STREQ (atk_object_get_name (pObj), "Options");
    EXPECT_EQ (CAtkTree::HandlerOf (pObj), pDialog->getAccessibilityHandler());
    CSignal destroyed (pObj, "destroy", EArgs::NONE);
    pDialog.reset();
    // Closing is checked without pumping: both signals must have come by the time the window is
    // destroyed. The reference in destroyed keeps pObj from being freed, so its address cannot be
    // reused before the comparison.
    EXPECT_EQ (destroyed.m_nCount, 1);
    ASSERT_EQ (removed.m_aChildren.size(), 1u);
    EXPECT_EQ (removed.m_aChildren.front(), pObj);
}

// The gain of an input whose box did not tell it is shown as nothing and is read-only:
// a screen reader setting it must neither move it nor send the box a gain nobody chose.
TEST_F (AtkTreeTest, AGainNobodyKnowsCannotBeSetThroughTheBridge)
{
    // Declared before the control, which holds its address, so it is destroyed after it.
    CGainRecorder recorder;
    CChannelCtrl ctrl ("In 1", 0, 0.0f, 50.0f, &recorder);
    ctrl.setBounds (120, 70, 60, 120);
    m_Content.addAndMakeVisible (ctrl);
    ctrl.SetGain (20.0f);
    // The screen reader met the control while its gain was known (a dead control is not
    // in the tree) and keeps it as the box falls silent.
    AtkObject* pGain = FindHandler (m_pFrame, ctrl.GetSlider()->getAccessibilityHandler());
    ASSERT_NE (pGain, nullptr);
    ASSERT_TRUE (ATK_IS_VALUE (pGain));
    ctrl.SetGainUnknown();
    EXPECT_FALSE (HasState (pGain, ATK_STATE_ENABLED));

    GValue value = G_VALUE_INIT;
    g_value_init (&value, G_TYPE_DOUBLE);
    g_value_set_double (&value, 34.0);
    // The lambdas capture pGain and value by reference, so value stays initialised until the loop
    // is done. The two gains differ from each other and from 20, so a failure shows which call got
    // through.
    struct CASE { const char* what; std::function<void()> set; };
    const CASE cases[] = {
        { "set_value", [&] { atk_value_set_value (ATK_VALUE (pGain), 33.0); } },
        // The older call, which screen readers still make: deprecated, and reached on purpose.
        { "set_current_value", [&] {
              G_GNUC_BEGIN_IGNORE_DEPRECATIONS
              atk_value_set_current_value (ATK_VALUE (pGain), &value);
              G_GNUC_END_IGNORE_DEPRECATIONS
          } },
    };
    for (auto const& tc : cases)
    {
        tc.set();
        // The slider still holds the last known gain, 20, although that gain no longer counts as
        // known.
        EXPECT_EQ (ctrl.GetSlider()->getValue(), 20.0) << tc.what;
        // A move on its way to the box shows as a change pending: none may be.
        EXPECT_FALSE (ctrl.IsChangePending()) << tc.what;
    }
    // An empty recorder alone would not prove much, since a gain can reach the listener later, as
    // the wait below allows for. The pending check in the loop covers that case.
    EXPECT_TRUE (recorder.m_aGains.empty());

    // Known again, the same call moves it and the box hears of it.
    ctrl.SetGain (20.0f);
    EXPECT_TRUE (HasState (pGain, ATK_STATE_ENABLED));
    atk_value_set_value (ATK_VALUE (pGain), 33.0);
    EXPECT_EQ (ctrl.GetSlider()->getValue(), 33.0);
    EXPECT_TRUE (testutil::PumpUntil ([&] { return ! recorder.m_aGains.empty(); }));
    // One entry only: SetGain (20.0f) tells the control what the box has and must not come back as
    // a change, nor may a refused call turn up late.
    EXPECT_EQ (recorder.m_aGains, std::vector<float> { 33.0f });
    g_value_unset (&value);
    m_Content.removeChildComponent (&ctrl);
}
