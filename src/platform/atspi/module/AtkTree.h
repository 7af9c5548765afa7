// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <atk/atk.h>
#include <string>
#include <unordered_map>
#include <vector>

// The accessible objects handed to the ATK bridge: the application, one object
// per framework accessibility handler a client has reached, and the notice that
// carries announcements. Message thread only.
class CAtkTree : private juce::AsyncUpdater
{
public:
    enum class EKind { APP, HANDLER, NOTICE };

    static CAtkTree& Get();
    static void Destroy();

    AtkObject* App() const { return m_pApp; }
    AtkObject* Notice() const { return m_pNotice; }
    // The object of a handler, made on first use.
    AtkObject* For (juce::AccessibilityHandler const& handler);
    AtkObject* Find (juce::AccessibilityHandler const* pHandler) const;
    static juce::AccessibilityHandler* HandlerOf (AtkObject* pObj);
    static EKind KindOf (AtkObject* pObj);

    // The windows on the desktop, in the order the application lists them.
    static std::vector<juce::AccessibilityHandler*> Windows();
    std::vector<AtkObject*> ChildrenOf (AtkObject* pObj);
    juce::String NoticeText() const { return m_strNotice; }

    // Takes (or stops taking) the framework's accessibility events and announcements.
    static void Listen (bool bOn);

    // From the framework's event sink.
    void OnEvent (juce::AccessibilityHandler const& handler, int nEvent);
    void OnAnnouncement (juce::String const& strText);

private:
    CAtkTree();
    ~CAtkTree() override;
    void handleAsyncUpdate() override;
    void Forget (juce::AccessibilityHandler const* pHandler);
    void FocusMoved (juce::AccessibilityHandler const& handler);
    void Activate (AtkObject* pWindow);
    void WindowOpened (juce::AccessibilityHandler const& handler);
    void WindowClosed (juce::AccessibilityHandler const& handler);
    void WindowGone (juce::AccessibilityHandler const* pHandler, AtkObject* pObj);
    void ValueChanged (juce::AccessibilityHandler const& handler);

    AtkObject* m_pApp;
    AtkObject* m_pNotice;
    AtkObject* m_pFocus;
    AtkObject* m_pActive;
    juce::String m_strNotice;
    std::unordered_map<juce::AccessibilityHandler const*, AtkObject*> m_aObjects;
    std::vector<std::pair<juce::AccessibilityHandler const*, AtkObject*>> m_aGone;
};
