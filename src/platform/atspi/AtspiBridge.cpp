// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/AtspiBridge.h"
#include "platform/atspi/AtspiModule.h"
#include "platform/atspi/SessionBus.h"
#include "JuceHeader.h"
#include <dlfcn.h>
#include <unistd.h>

namespace
{
constexpr char const* A11Y_BUS = "org.a11y.Bus";
constexpr char const* A11Y_PATH = "/org/a11y/bus";
constexpr char const* A11Y_STATUS = "org.a11y.Status";
constexpr char const* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr int TIMEOUTMS = 2000;

void Log (juce::String const& str)
{
    juce::Logger::outputDebugString ("Screen readers: " + str);
}

// The folder of the running executable as the kernel knows it: neither the
// current folder, nor argv[0], nor any search path takes part.
std::string ExecutableFolder()
{
    char acPath[4096];
    const ssize_t n = ::readlink ("/proc/self/exe", acPath, sizeof (acPath) - 1);
    if (n <= 0)
        return {};
    const std::string strExe (acPath, std::size_t (n));
    const std::size_t nSlash = strExe.rfind ('/');
    return nSlash == std::string::npos || strExe[0] != '/' ? std::string() : strExe.substr (0, nSlash);
}

// org.a11y.Status's IsEnabled or ScreenReaderEnabled; an error leaves strError set.
bool StatusEnabled (CSessionBus& bus, std::string& strError)
{
    bool bEnabled = false;
    for (char const* szProperty : { "IsEnabled", "ScreenReaderEnabled" })
    {
        DBUSMESSAGE reply;
        if (! bus.Call (A11Y_BUS, A11Y_PATH, PROPERTIES, "Get", { A11Y_STATUS, szProperty }, TIMEOUTMS, reply, strError))
            return false;
        bEnabled = bEnabled || reply.VariantBool().value_or (false);
    }
    return bEnabled;
}
} // namespace

//------------------------------------------------------------------------------ CAtspiBridge

struct CAtspiBridge::CImpl
{
    std::unique_ptr<CSessionBus> m_pBus;
    int m_nFd = -1;
    IAtspiModule* m_pModule = nullptr;
    bool m_bRunning = false;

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
        m_pBus = std::make_unique<CSessionBus>();
        std::string strError;
        if (! m_pBus->Connect (strAddress, TIMEOUTMS, strError))
        {
            Log ("session bus not reached (" + juce::String (strError) + "), not started");
            m_pBus.reset();
            return;
        }
        // Listening before asking: a switch between the two is not missed.
        const std::string strRule = std::string ("type='signal',sender='") + A11Y_BUS + "',path='" + A11Y_PATH
                                    + "',interface='" + PROPERTIES + "',member='PropertiesChanged'";
        DBUSMESSAGE reply;
        if (! m_pBus->Call ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                            { strRule }, TIMEOUTMS, reply, strError))
        {
            Log ("session bus not reached (" + juce::String (strError) + "), not started");
            Close();
            return;
        }
        const bool bEnabled = StatusEnabled (*m_pBus, strError);
        if (! strError.empty())
        {
            Log ("accessibility bus not reached (" + juce::String (strError) + "), not started");
            Close();
            return;
        }
        if (bEnabled)
        {
            Close();
            Start();
            return;
        }
        // Waits, without waking, for a screen reader to switch it on; a switch
        // that came while the status was asked for is already in.
        m_nFd = m_pBus->Fd();
        juce::LinuxEventLoop::registerFdCallback (m_nFd, [this] (int) { OnStatusMessage(); });
        OnSwitches();
    }

    ~CImpl()
    {
        Close();
        if (m_bRunning)
            m_pModule->Stop();
        m_bRunning = false;
    }

    void Close()
    {
        if (m_nFd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (m_nFd);
        m_nFd = -1;
        m_pBus.reset();
    }

    void OnStatusMessage()
    {
        if (m_pBus == nullptr)
            return;
        if (! m_pBus->Receive())
        {
            Close();
            return;
        }
        OnSwitches();
    }

    // Asks again after every change the bus reported, also those that came
    // while it asked.
    void OnSwitches()
    {
        for (;;)
        {
            bool bSwitched = false;
            for (auto const& msg : m_pBus->TakeSignals())
                bSwitched = bSwitched || (msg.strInterface == PROPERTIES && msg.strMember == "PropertiesChanged");
            if (! bSwitched)
                return;
            std::string strError;
            if (StatusEnabled (*m_pBus, strError))
            {
                Close();
                Start();
                return;
            }
            if (m_pBus->Fd() < 0)
            {
                Close();
                return;
            }
        }
    }

    void Start()
    {
        if (m_pModule == nullptr)
        {
            const std::string strFolder = ExecutableFolder();
            const std::string strPath = strFolder + "/" PELLIX_ATSPI_MODULE_DIR "/" + ATSPI_MODULE_FILE;
            // Loaded for good: GLib keeps the types it registered until the end.
            void* pLib = strFolder.empty() ? nullptr : ::dlopen (strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
        if (! m_pModule->Start())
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

bool CAtspiBridge::IsRunning() const
{
    return m_pImpl->m_bRunning;
}
