// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestUtil.h"
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace testutil
{
// The state is looked at before the clock, so one that already holds returns true without running
// the loop, even with a timeout of 0.
bool PumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        // One last look: a state that arrived during the final 5 ms slice still counts, though the
        // deadline has passed.
        if (juce::Time::getMillisecondCounter() >= end)
            return pred();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

bool PumpWhile (const std::function<bool()>& pred, int quietMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) quietMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Sampled before each slice of about 5 ms; the first look that fails ends the wait early.
        if (! pred())
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    // Covers what the last slice delivered, and is the only look when quietMs is 0.
    return pred();
}

bool WaitUntil (const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return pred();
        // Sleeping delivers no messages: called on the message thread, a state that needs a
        // callback there cannot arrive during this wait.
        juce::Thread::sleep (2);
    }
    return true;
}

void Pump (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

namespace
{
// mkdtemp replaces the six X in place and creates the folder with mode 0700, so the string
// returned is the finished path. With TMPDIR unset, "pellix-run" starts as
// "/tmp/pellix-run.XXXXXX".
std::string MakePrivateFolder (char const* pPrefix)
{
    // An empty TMPDIR counts as unset; otherwise the path would start at the root folder.
    const char* tmp = std::getenv ("TMPDIR");
    std::string strTemplate = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + pPrefix + ".XXXXXX";
    if (::mkdtemp (strTemplate.data()) == nullptr)
        std::abort(); // no test of the link or the box locks could mean anything
    return strTemplate;
}

// Unlinks what tests left (links are removed, never followed), then the folder.
void RemoveFolder (const std::string& strFolder)
{
    if (DIR* pDir = ::opendir (strFolder.c_str()))
    {
        while (const dirent* pEntry = ::readdir (pDir))
        {
            const std::string strName (pEntry->d_name);
            if (strName != "." && strName != "..")
                ::unlink ((strFolder + "/" + strName).c_str());
        }
        ::closedir (pDir);
    }
    ::rmdir (strFolder.c_str());
}
}

const std::string& PipeFolder()
{
    // Made once, by the first call; later calls give the same name, even after the folder was
    // removed.
    static const std::string gFolder = MakePrivateFolder ("pellix-pipes");
    return gFolder;
}

void RemovePipeFolder()
{
    // If nothing asked for the folder before, this call makes it and then removes it.
    RemoveFolder (PipeFolder());
}

const std::string& RuntimeFolder()
{
    static const std::string gFolder = MakePrivateFolder ("pellix-run");
    return gFolder;
}

void RemoveRuntimeFolder()
{
    RemoveFolder (RuntimeFolder());
}

// Made and named in one step: test binaries run side by side would otherwise pick
// the same free name and share (and delete) each other's folder.
CTempDir::CTempDir()
{
    std::string strTemplate = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("pellix-test.XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (&strTemplate[0]) != nullptr)
        m_Dir = juce::File (strTemplate);
    jassert (m_Dir.isDirectory());
}

CTempDir::~CTempDir() { m_Dir.deleteRecursively(); }

juce::AlertWindow* FindModalAlert()
{
    for (int i = 0; i < juce::ModalComponentManager::getInstance()->getNumModalComponents(); ++i)
        if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (i)))
            return a;
    return nullptr;
}
}

namespace testutil
{
CAlertAnswerer::CAlertAnswerer (juce::String strButton)
    : m_strButton (std::move (strButton))
{
    // The timer fires from whichever message loop is running, a box's nested one included.
    startTimer (20);
}

CAlertAnswerer::~CAlertAnswerer() { stopTimer(); }

void CAlertAnswerer::timerCallback()
{
    auto* pAlert = FindModalAlert();
    // A box already answered is skipped, so it is counted and clicked once. The safe pointer turns
    // null when the box is deleted, so a new box at the same address still counts as new.
    if (pAlert == nullptr || pAlert == m_pLast.getComponent())
        return;
    m_pLast = pAlert;

    ++m_Seen.nCount;
    m_Seen.strTitle = pAlert->getName();
    // Keeps what follows the title: name "Quit" and description "Quit. Sure?" give "Sure?".
    m_Seen.strMessage = pAlert->getDescription().fromFirstOccurrenceOf (pAlert->getName() + ". ", false, false);
    m_Seen.icon = pAlert->getAlertType();
    m_Seen.buttons.clear();
    for (auto* pChild : pAlert->getChildren())
        if (auto* pButton = dynamic_cast<juce::TextButton*> (pChild))
            m_Seen.buttons.add (pButton->getButtonText());

    // The click is asynchronous: the same box stays modal for a moment.
    pAlert->triggerButtonClick (m_strButton.isEmpty() ? m_Seen.buttons[0] : m_strButton);
}
}
