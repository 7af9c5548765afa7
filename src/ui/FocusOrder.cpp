// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FocusOrder.h"
#include "ui/DeviceComponent.h"
#include "ui/look/DialogKeys.h"
#include <algorithm>
#include <limits>
#include <tuple>

namespace
{
// Walks the tree depth first and adds panels in child order, hidden ones too, leaving visibility
// to GetStops. A panel found ends the descent there, so one nested inside another would not be
// listed.
void FindPanels (juce::Component* pParent, std::vector<CDeviceComponent*>& panels)
{
    for (auto* pChild : pParent->getChildren())
    {
        if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild))
            panels.push_back (pPanel);
        else
            FindPanels (pChild, panels);
    }
}

// isVisible() tells the component's own flag, not its parents', which is why GetStops tests the
// panel and the channel control separately.
bool IsStop (juce::Component* pComponent)
{
    return pComponent != nullptr && pComponent->isVisible() && pComponent->isEnabled();
}

// The search begins at the component itself and ends at the nearest keyboard focus container, or
// at the topmost parent if there is none. Null comes back only for null.
juce::Component* FindKeyboardRoot (juce::Component* pComponent)
{
    for (auto* p = pComponent; p != nullptr; p = p->getParentComponent())
        if (p->isKeyboardFocusContainer() || p->getParentComponent() == nullptr)
            return p;
    return nullptr;
}

class CWindowKeys : public juce::KeyListener
{
public:
    bool keyPressed (juce::KeyPress const& key, juce::Component* pOrigin) override
    {
        if (key.getKeyCode() != juce::KeyPress::tabKey || pOrigin == nullptr)
            return false;
        const auto mods = key.getModifiers();
        if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
            return false;
        // Comes before the tests below, so a Tab that is then left to the traverser, or that finds
        // no stop, counts as well.
        CDialogKeys::Get()->LetKeyboardLead();

        // A focused child walks by itself, through the content's traverser.
        auto* pFocused = juce::Component::getCurrentlyFocusedComponent();
        if (pFocused != nullptr && pFocused != pOrigin && pOrigin->isParentOf (pFocused))
            return false;

        // What remains is focus that is nowhere, on the origin itself or outside it: Tab enters at
        // the first stop, Shift+Tab at the last. With no stop the key is passed on unused.
        const auto stops = CFocusOrder::GetStops (pOrigin);
        if (stops.empty())
            return false;
        (mods.isShiftDown() ? stops.back() : stops.front())->grabKeyboardFocus();
        return true;
    }
};
}

// The order is panel by panel from left to right, and in a panel input by input, the slider before
// the 48V toggle. The list is built anew on each call, so it follows panels that come, go or
// become disabled.
std::vector<juce::Component*> CFocusOrder::GetStops (juce::Component* pRoot)
{
    std::vector<juce::Component*> stops;
    if (pRoot == nullptr)
        return stops;

    std::vector<CDeviceComponent*> panels;
    FindPanels (pRoot, panels);
    // Panels may have different parents, so their left edges are compared in the root's
    // coordinates. Equal edges keep the child order.
    std::stable_sort (panels.begin(), panels.end(), [pRoot] (CDeviceComponent* a, CDeviceComponent* b)
    {
        return pRoot->getLocalPoint (a, juce::Point<int>()).x < pRoot->getLocalPoint (b, juce::Point<int>()).x;
    });

    for (auto* pPanel : panels)
    {
        if (! pPanel->isVisible())
            continue;
        for (int nChannel = 0; nChannel < 2; ++nChannel)
        {
            auto* pCtrl = pPanel->GetChannelCtrl (nChannel);
            if (pCtrl == nullptr || ! pCtrl->isVisible())
                continue;
            if (IsStop (pCtrl->GetSlider()))
                stops.push_back (pCtrl->GetSlider());
            if (IsStop (pCtrl->GetPhantomToggle()))
                stops.push_back (pCtrl->GetPhantomToggle());
        }
    }
    return stops;
}

juce::Component* CFocusOrder::Step (juce::Component* pCurrent, int nDirection)
{
    const auto stops = GetStops (FindKeyboardRoot (pCurrent));
    // The stop holding the current component: a value box editor counts as its slider.
    for (size_t i = 0; i < stops.size(); ++i)
    {
        if (stops[i] == pCurrent || stops[i]->isParentOf (pCurrent))
        {
            // Signed, so that a step back from stop 0 gives -1 and not a huge index. The walk does
            // not wrap: with four stops, 3 + 1 = 4 also ends in null.
            const long nNext = (long) i + nDirection;
            if (nNext < 0 || nNext >= (long) stops.size())
                return nullptr;
            return stops[(size_t) nNext];
        }
    }
    return nullptr;
}

// None: the framework asks for it when a click lands on something that takes no focus
// (a box's name, the space between panels), and a control given the keys then would be
// one the user never touched. The click leaves the keys with the window instead.
juce::Component* CFocusOrder::getDefaultComponent (juce::Component*)
{
    return nullptr;
}

juce::Component* CFocusOrder::getNextComponent (juce::Component* pCurrent)
{
    return Step (pCurrent, 1);
}

juce::Component* CFocusOrder::getPreviousComponent (juce::Component* pCurrent)
{
    return Step (pCurrent, -1);
}

std::vector<juce::Component*> CFocusOrder::getAllComponents (juce::Component* pParent)
{
    return GetStops (pParent);
}

// One stateless listener serves all callers and lives until the program ends; the caller must not
// delete it.
juce::KeyListener* CFocusOrder::GetWindowKeys()
{
    static CWindowKeys keys;
    return &keys;
}

//==============================================================================
namespace
{
// Appends each visible component before its own content. A focus container is listed itself, but
// its content is left out, as it forms a reading order of its own.
void FindReadable (juce::Component* pParent, std::vector<juce::Component*>& aFound)
{
    if (pParent == nullptr)
        return;
    std::vector<juce::Component*> aLocal;
    for (auto* pChild : pParent->getChildren())
        if (pChild->isVisible())
            aLocal.push_back (pChild);
    const auto key = [] (juce::Component const* p)
    {
        const int nOrder = p->getExplicitFocusOrder();
        // An explicit order of 0 means none and sorts last: a child with order 2 at y 300 comes
        // before one without at y 10. Ties go to always-on-top children, then top to bottom, then
        // left to right.
        return std::make_tuple (nOrder > 0 ? nOrder : std::numeric_limits<int>::max(), p->isAlwaysOnTop() ? 0 : 1,
                                p->getY(), p->getX());
    };
    std::stable_sort (aLocal.begin(), aLocal.end(), [&] (auto const* a, auto const* b) { return key (a) < key (b); });
    for (auto* pChild : aLocal)
    {
        aFound.push_back (pChild);
        if (! pChild->isFocusContainer())
            FindReadable (pChild, aFound);
    }
}

// Starts at the parent, so a component that is itself a focus container is looked up among its
// siblings, not in its own content.
juce::Component* ReadingRoot (juce::Component* pCurrent)
{
    auto* pRoot = pCurrent != nullptr ? pCurrent->getParentComponent() : nullptr;
    while (pRoot != nullptr && ! pRoot->isFocusContainer() && pRoot->getParentComponent() != nullptr)
        pRoot = pRoot->getParentComponent();
    return pRoot;
}
}

// Visibility is the sole filter, so labels and disabled controls are read too, unlike the stops of
// CFocusOrder.
std::vector<juce::Component*> CReadingOrder::getAllComponents (juce::Component* pParent)
{
    std::vector<juce::Component*> aFound;
    FindReadable (pParent, aFound);
    return aFound;
}

juce::Component* CReadingOrder::getDefaultComponent (juce::Component* pParent)
{
    const auto aAll = getAllComponents (pParent);
    return aAll.empty() ? nullptr : aAll.front();
}

juce::Component* CReadingOrder::getNextComponent (juce::Component* pCurrent)
{
    return Step (pCurrent, 1);
}

juce::Component* CReadingOrder::getPreviousComponent (juce::Component* pCurrent)
{
    return Step (pCurrent, -1);
}

juce::Component* CReadingOrder::Step (juce::Component* pCurrent, int nDirection)
{
    const auto aAll = getAllComponents (ReadingRoot (pCurrent));
    // A component that is hidden, or has no parent and so no reading root, is not in the list and
    // has no neighbour.
    const auto it = std::find (aAll.begin(), aAll.end(), pCurrent);
    if (it == aAll.end())
        return nullptr;
    const auto nIndex = (std::ptrdiff_t) (it - aAll.begin()) + nDirection;
    return nIndex >= 0 && nIndex < (std::ptrdiff_t) aAll.size() ? aAll[(size_t) nIndex] : nullptr;
}
