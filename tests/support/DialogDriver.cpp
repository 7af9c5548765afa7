// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogDriver.h"
#include "FirmwareImage.h"
#include "ui/look/LookAndFeelIO.h"
#include <gtest/gtest.h>

namespace dlgtest
{
// Plays the user for dialog code that blocks in its own modal loops. CModalDriver queues steps
// through Then and AnswerMessage, and its timer, which those loops keep serving, offers the
// current step whatever TopModal returns. The same tick records new message boxes and enforces one
// deadline for the whole run. CBeepCounter swaps the default look and feel for its own lifetime,
// and MakeImage builds test firmware.
juce::Component* TopModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent (0);
}

bool IsMessageBox (juce::Component* c)
{
    // The cast yields null for a null c as well, so callers may pass TopModal() unchecked.
    auto* pAlert = dynamic_cast<juce::AlertWindow*> (c);
    return pAlert != nullptr && pAlert->getNumButtons() > 0;
}

CModalDriver::CModalDriver()
{
    SetTimeout (20000);
    startTimer (30);
}

void CModalDriver::SetTimeout (int nMs)
{
    m_nDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) nMs;
}
CModalDriver::~CModalDriver() { stopTimer(); }

CModalDriver& CModalDriver::Then (STEP step)
{
    m_aSteps.push_back (std::move (step));
    return *this;
}

CModalDriver& CModalDriver::AnswerMessage (juce::String strButton)
{
    // The button name is captured by value because the step runs long after this call has
    // returned.
    return Then ([strButton] (juce::Component* pTop) {
        if (! IsMessageBox (pTop))
            return false;
        static_cast<juce::AlertWindow*> (pTop)->triggerButtonClick (strButton);
        return true;
    });
}

void CModalDriver::timerCallback()
{
    auto* pTop = TopModal();
    // The recorded entries are safe pointers that turn null when a box is deleted, so a later box
    // at the same address still counts as new.
    if (IsMessageBox (pTop) && ! m_apRecorded.contains (pTop))
    {
        auto* pAlert = static_cast<juce::AlertWindow*> (pTop);
        m_apRecorded.add (pTop);
        MESSAGESEEN seen;
        seen.strTitle = pAlert->getName();
        // The description reads "name. message", so the part up to the first ". " after the title
        // is cut off.
        seen.strMessage = pAlert->getDescription().fromFirstOccurrenceOf (pAlert->getName() + ". ", false, false);
        seen.icon = pAlert->getAlertType();
        m_aSeen.push_back (seen);
    }

    if (! Done() && juce::Time::getMillisecondCounter() > m_nDeadline)
    {
        // Later ticks come through here again, each closing one more modal layer, but the failure
        // is reported once.
        if (! m_bTimedOut)
            ADD_FAILURE() << "modal driver timed out at step " << m_nNext;
        m_bTimedOut = true;
        if (auto* pWindow = dynamic_cast<juce::DocumentWindow*> (pTop))
            pWindow->closeButtonPressed();
        else if (pTop != nullptr)
            pTop->exitModalState (0);
        return;
    }
    if (Done() || juce::Time::getMillisecondCounter() < m_nResumeAt)
        return;
    if (m_aSteps[m_nNext] (pTop))
    {
        ++m_nNext;
        // The pause starts after the step has returned, so time spent inside it does not count.
        m_nResumeAt = juce::Time::getMillisecondCounter() + (juce::uint32) m_nPauseMs;
    }
}

void Click (juce::Component* pRoot, juce::String const& strButtonName)
{
    auto* pButton = FindChild<juce::Button> (pRoot, strButtonName);
    jassert (pButton != nullptr);
    if (pButton != nullptr)
        pButton->triggerClick();
}

struct CBeepCounter::CImpl : public CLookAndFeel
{
    void playAlertSound() override { ++nBeeps; }
    int nBeeps = 0;
    juce::LookAndFeel* pPrevious = nullptr;
};

CBeepCounter::CBeepCounter()
    : m_pImpl (std::make_unique<CImpl>())
{
    m_pImpl->SetPalette (false);
    // Must be read before the replacement below, or the destructor would have nothing to put back.
    m_pImpl->pPrevious = &juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (m_pImpl.get());
}

CBeepCounter::~CBeepCounter()
{
    // Runs before m_pImpl is destroyed, so the default never points at a dead object.
    juce::LookAndFeel::setDefaultLookAndFeel (m_pImpl->pPrevious);
}

int CBeepCounter::Count() const { return m_pImpl->nBeeps; }

juce::MemoryBlock MakeImage (int nBytes)
{
    // The i >> 8 term keeps 256-byte pages apart: offset 8 gives 0x38, offset 264 gives 0x39.
    const std::string strImage = testfw::Image (std::size_t (nBytes), [] (std::size_t i) {
        return i < 2 ? (i == 0 ? 0xA5 : 0x5A) : (i * 7 + (i >> 8)) & 0xFF;
    });
    return juce::MemoryBlock (strImage.data(), strImage.size());
}
}
