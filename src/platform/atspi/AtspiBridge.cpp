// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/AtspiBridge.h"
#include "platform/atspi/AtspiModule.h"
#include "platform/atspi/SessionBus.h"
#include "platform/atspi/StatusWatch.h"
#include "JuceHeader.h"
#include <dlfcn.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Loads the screen-reader module and starts it once the session bus reports that assistive
// technology is on. CImpl creates a watch whose callback runs on the watch's thread and leaves
// notes and an address under the mutex. It then triggers an asynchronous update, and
// handleAsyncUpdate takes both over on the message thread, logs the notes and calls Start with the
// address. Module pointer and running flag are touched on the message thread only, so they need no
// lock.
void Log (juce::String const& str)
{
    juce::Logger::outputDebugString ("Screen readers: " + str);
}

// The folder of the running executable as the kernel knows it: neither the
// current folder, nor argv[0], nor any search path takes part.
std::string ExecutableFolder()
{
    char acPath[4096];
    // readlink writes no nul and returns the count, so the string below is built from n. With
    // /opt/app/bin/prog the result is /opt/app/bin; an empty result makes Start load nothing.
    const ssize_t n = ::readlink ("/proc/self/exe", acPath, sizeof (acPath) - 1);
    if (n <= 0)
        return {};
    const std::string strExe (acPath, std::size_t (n));
    const std::size_t nSlash = strExe.rfind ('/');
    return nSlash == std::string::npos || strExe[0] != '/' ? std::string() : strExe.substr (0, nSlash);
}
} // namespace

//------------------------------------------------------------------------------ CAtspiBridge

struct CAtspiBridge::CImpl : private juce::AsyncUpdater
{
    IAtspiModule* m_pModule = nullptr;
    bool m_bRunning = false;
    // The session bus is watched on a thread of its own, which tells the message
    // thread through these.
    std::mutex m_Mutex;
    std::vector<std::string> m_aNotes;
    std::string m_strA11yAddress;
    // Declared after the mutex and the fields its callback writes, so those exist before its
    // thread can call.
    std::unique_ptr<CA11yStatusWatch> m_pWatch;

    CImpl()
    {
        if (juce::String (getenv ("NO_AT_BRIDGE")) == "1")
            return;
        const std::string strAddress = CSessionBus::SessionAddress();
        if (strAddress.empty())
        {
            Log ("no session bus, not started");
            return;
        }
        m_pWatch = std::make_unique<CA11yStatusWatch> (strAddress, [this] (CA11yStatusWatch::EEvent eEvent, std::string const& str)
        {
            {
                std::lock_guard<std::mutex> lock (m_Mutex);
                if (eEvent == CA11yStatusWatch::EEvent::ENABLED)
                    m_strA11yAddress = str;
                else
                    m_aNotes.push_back (str);
            }
            // Triggers that come before the message thread runs merge into one update, which is
            // why notes are collected in a list.
            triggerAsyncUpdate();
        });
    }

    ~CImpl() override
    {
        // The watch goes first because its callback can trigger another update; cancelling before
        // that would leave the new one pending.
        m_pWatch.reset();
        cancelPendingUpdate();
        if (m_bRunning)
            m_pModule->Stop();
        m_bRunning = false;
    }

    void handleAsyncUpdate() override
    {
        std::vector<std::string> aNotes;
        std::string strA11yAddress;
        {
            // Swapping keeps the lock short: logging and loading the module happen with the
            // watch's thread free to go on.
            std::lock_guard<std::mutex> lock (m_Mutex);
            aNotes.swap (m_aNotes);
            strA11yAddress.swap (m_strA11yAddress);
        }
        for (auto const& str : aNotes)
            Log (str);
        if (strA11yAddress.empty() || m_bRunning)
            return;
        // The watch has said its last: its thread is ending, not waiting.
        m_pWatch.reset();
        Start (strA11yAddress);
    }

    void Start (std::string const& strA11yAddress)
    {
        if (m_pModule == nullptr)
        {
            const std::string strFolder = ExecutableFolder();
            const std::string strPath = strFolder + "/" PELLIX_ATSPI_MODULE_DIR "/" + ATSPI_MODULE_FILE;
            // Loaded for good: GLib keeps the types it registered until the end.
            void* pLib = strFolder.empty() ? nullptr : ::dlopen (strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            // The module gets this program's interface version and may answer null, which ends in
            // the same branch as a failed load.
            auto fnEntry = pLib != nullptr ? reinterpret_cast<ATSPIMODULEENTRY> (::dlsym (pLib, ATSPI_MODULE_ENTRY)) : nullptr;
            m_pModule = fnEntry != nullptr ? fnEntry (IAtspiModule::VERSION) : nullptr;
            if (m_pModule == nullptr)
            {
                const char* szError = ::dlerror();
                Log ("module " + juce::String (strPath) + " not loaded ("
                     + (szError != nullptr ? juce::String (szError) : juce::String ("not of this build")) + "), not started");
                return;
            }
        }
        if (! m_pModule->Start (strA11yAddress.c_str()))
        {
            Log ("accessibility bus not reached, not started");
            return;
        }
        m_bRunning = true;
        Log ("started");
    }
};

CAtspiBridge::CAtspiBridge()
    : m_pImpl (std::make_unique<CImpl>())
{
}

CAtspiBridge::~CAtspiBridge() = default;

// Stays false until an update on the message thread has started the module, so it is false right
// after construction.
bool CAtspiBridge::IsRunning() const
{
    return m_pImpl->m_bRunning;
}
