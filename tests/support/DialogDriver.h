// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the nested modal windows of a dialog flow from a timer: the code under
// test blocks in its own modal loops, so the test acts from inside them.
#pragma once
#include <JuceHeader.h>
#include <functional>
#include <vector>

namespace dlgtest
{
// A message box that reached the top of the modal stack.
struct MESSAGESEEN
{
    juce::String strTitle;
    juce::String strMessage;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
};

// The topmost modal component, or null.
juce::Component* TopModal();
// True if c is a message box (an alert window with at least one button).
bool IsMessageBox (juce::Component* c);
// The first descendant of root with that component name and type.
template <class T>
T* FindChild (juce::Component* root, juce::String const& strName)
{
    if (root == nullptr)
        return nullptr;
    for (auto* pChild : root->getChildren())
    {
        if (auto* p = dynamic_cast<T*> (pChild); p != nullptr && pChild->getName() == strName)
            return p;
        if (auto* p = FindChild<T> (pChild, strName))
            return p;
    }
    return nullptr;
}

// Runs its steps in order, one per timer tick, each on the topmost modal component
// (null when none). A step returns false to be offered the next tick again, true when
// done; after a finished step the driver waits a moment so that asynchronous clicks land.
// Every message box that reaches the top is recorded in m_aSeen, whatever the step.
class CModalDriver : private juce::Timer
{
public:
    using STEP = std::function<bool (juce::Component* pTop)>;

    CModalDriver();
    ~CModalDriver() override;

    CModalDriver& Then (STEP step);
    // Waits for a message box and clicks its button.
    CModalDriver& AnswerMessage (juce::String strButton = "OK");
    // Waits for a top component of type T (optionally with that name) and runs fn on it.
    template <class T>
    CModalDriver& On (std::function<void (T&)> fn, juce::String strName = {})
    {
        return Then ([fn, strName] (juce::Component* pTop) {
            auto* p = dynamic_cast<T*> (pTop);
            if (p == nullptr || (strName.isNotEmpty() && pTop->getName() != strName))
                return false;
            fn (*p);
            return true;
        });
    }

    bool Done() const { return m_nNext >= m_aSteps.size(); }
    // Steps still waiting after this long: the driver closes whatever is modal so the test ends.
    bool TimedOut() const { return m_bTimedOut; }
    void SetTimeout (int nMs);
    size_t StepsDone() const { return m_nNext; }

    std::vector<MESSAGESEEN> m_aSeen;
    int m_nPauseMs = 150;

private:
    void timerCallback() override;

    std::vector<STEP> m_aSteps;
    size_t m_nNext = 0;
    juce::uint32 m_nResumeAt = 0;
    juce::uint32 m_nDeadline = 0;
    bool m_bTimedOut = false;
    juce::Array<juce::Component::SafePointer<juce::Component>> m_apRecorded;
};

// Clicks a button the way a user does: asynchronously, through the message loop.
void Click (juce::Component* pRoot, juce::String const& strButtonName);

// A look and feel that counts the system beeps while it is the default one.
class CBeepCounter
{
public:
    CBeepCounter();
    ~CBeepCounter();
    int Count() const;

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

// A firmware image for the box: valid header, then n - 8 patterned bytes.
juce::MemoryBlock MakeImage (int nBytes);
}
