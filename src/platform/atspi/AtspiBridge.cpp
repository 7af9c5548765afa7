// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/AtspiBridge.h"
#include "platform/atspi/AtkTree.h"
#include "platform/atspi/GLibPump.h"
#include <atk-bridge.h>
#include <dbus/dbus.h>
#include <map>

namespace
{
// Starts the ATK bridge when the desktop has assistive technology switched on, and otherwise waits
// on the session bus for that to change. The CImpl constructor asks for the status over a private
// D-Bus connection, then either calls Start at once or leaves the connection's descriptor with the
// JUCE event loop, so that OnStatusMessage can call Start later. Close always comes before Start,
// so the waiting connection and the running bridge never overlap. Start needs the AtkUtil
// functions and the object tree in place before the bridge initialises, and the destructor takes
// these down in reverse.
constexpr char const* A11Y_BUS = "org.a11y.Bus";
constexpr char const* A11Y_PATH = "/org/a11y/bus";
constexpr char const* A11Y_STATUS = "org.a11y.Status";

void Log (juce::String const& str)
{
    juce::Logger::outputDebugString ("Screen readers: " + str);
}

//------------------------------------------------------------------------------ AtkUtil

struct CHook
{
    // GLib needs both numbers to remove an emission hook: the hook's id is only looked up within
    // its signal.
    guint nSignal;
    gulong nHook;
};

std::map<guint, CHook>& Hooks()
{
    static std::map<guint, CHook> hooks;
    return hooks;
}

// "Toolkit:Type:signal" as the bridge asks for it: an emission hook on that
// signal of that type.
guint AddGlobalListener (GSignalEmissionHook fn, const gchar* szEvent)
{
    // Splits into at most three parts, of which the first is ignored: "Atk:AtkObject:state-change"
    // hooks state-change on AtkObject. "window:activate" has only two parts and returns 0, as do
    // an unknown type or signal.
    gchar** aParts = g_strsplit (szEvent, ":", 3);
    guint nId = 0;
    if (aParts != nullptr && g_strv_length (aParts) == 3)
    {
        const GType type = g_type_from_name (aParts[1]);
        if (type != 0)
        {
            // Signals are registered when a class or interface is first initialised, so the type
            // is referenced before the lookup, which could otherwise find nothing.
            gpointer pRef = G_TYPE_IS_INTERFACE (type) ? g_type_default_interface_ref (type) : g_type_class_ref (type);
            const guint nSignal = g_signal_lookup (aParts[2], type);
            if (nSignal != 0)
            {
                // Ids start at 1, which leaves 0 free to mean that nothing was hooked.
                static guint s_nNext = 0;
                nId = ++s_nNext;
                // The hook owns its copy of the event name, and g_free releases it when the hook
                // is removed.
                Hooks()[nId] = { nSignal, g_signal_add_emission_hook (nSignal, 0, fn, g_strdup (szEvent), g_free) };
            }
            if (G_TYPE_IS_INTERFACE (type))
                g_type_default_interface_unref (pRef);
            else
                g_type_class_unref (pRef);
        }
    }
    g_strfreev (aParts);
    return nId;
}

void RemoveGlobalListener (guint nId)
{
    // An id that was never given out, 0 included, or was already removed is ignored.
    auto it = Hooks().find (nId);
    if (it == Hooks().end())
        return;
    g_signal_remove_emission_hook (it->second.nSignal, it->second.nHook);
    Hooks().erase (it);
}

AtkObject* GetRoot()
{
    return CAtkTree::Get().App();
}

const gchar* ToolkitName()
{
    return "JUCE";
}

const gchar* ToolkitVersion()
{
    // Static because the caller gets a bare pointer into the string, which must outlive this call.
    // Only the text after the first lower-case "v" is kept.
    static const std::string str = juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("v", false, false).toStdString();
    return str.c_str();
}

void InstallUtil()
{
    // The class reference is kept, so the structure holding these function pointers stays alive.
    // Start calls this before the bridge is initialised, since the bridge reaches the root and
    // adds its listeners through them.
    auto* pClass = ATK_UTIL_CLASS (g_type_class_ref (ATK_TYPE_UTIL));
    pClass->add_global_event_listener = AddGlobalListener;
    pClass->remove_global_event_listener = RemoveGlobalListener;
    pClass->get_root = GetRoot;
    pClass->get_toolkit_name = ToolkitName;
    pClass->get_toolkit_version = ToolkitVersion;
    // Make the interface types known before the bridge asks for their signals by name.
    for (GType type : { ATK_TYPE_WINDOW, ATK_TYPE_COMPONENT, ATK_TYPE_TEXT, ATK_TYPE_VALUE, ATK_TYPE_ACTION })
        g_type_default_interface_unref (g_type_default_interface_ref (type));
}

//------------------------------------------------------------------------------ session bus

bool SessionBusKnown()
{
    // libdbus would otherwise start a bus of its own (autolaunch).
    if (const char* sz = getenv ("DBUS_SESSION_BUS_ADDRESS"); sz != nullptr && *sz != 0)
        return true;
    // The usual socket of a per-user bus, tried when the address variable is unset or empty.
    const char* szRuntime = getenv ("XDG_RUNTIME_DIR");
    return szRuntime != nullptr && juce::File (juce::String (szRuntime) + "/bus").exists();
}

// org.a11y.Status's IsEnabled or ScreenReaderEnabled; an error leaves strError set.
bool StatusEnabled (DBusConnection* pConn, juce::String& strError)
{
    bool bEnabled = false;
    // Either property being true is enough. Each call blocks for up to 2000 ms, so the two
    // together can hold the message thread for about four seconds.
    for (char const* szProperty : { "IsEnabled", "ScreenReaderEnabled" })
    {
        DBusMessage* pCall = dbus_message_new_method_call (A11Y_BUS, A11Y_PATH, DBUS_INTERFACE_PROPERTIES, "Get");
        dbus_message_append_args (pCall, DBUS_TYPE_STRING, &A11Y_STATUS, DBUS_TYPE_STRING, &szProperty, DBUS_TYPE_INVALID);
        DBusError err;
        dbus_error_init (&err);
        DBusMessage* pReply = dbus_connection_send_with_reply_and_block (pConn, pCall, 2000, &err);
        dbus_message_unref (pCall);
        // One failed call ends the query with false, even if the first property was true; callers
        // tell this from "switched off" by strError.
        if (pReply == nullptr)
        {
            strError = juce::String (err.name) + ": " + err.message;
            dbus_error_free (&err);
            return false;
        }
        DBusMessageIter it, var;
        dbus_bool_t b = FALSE;
        // Properties.Get wraps its value in a variant. A reply of another shape leaves b FALSE and
        // counts as switched off.
        if (dbus_message_iter_init (pReply, &it) && dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse (&it, &var);
            if (dbus_message_iter_get_arg_type (&var) == DBUS_TYPE_BOOLEAN)
                dbus_message_iter_get_basic (&var, &b);
        }
        dbus_message_unref (pReply);
        bEnabled = bEnabled || b;
    }
    return bEnabled;
}
} // namespace

//------------------------------------------------------------------------------ CAtspiBridge

struct CAtspiBridge::CImpl
{
    DBusConnection* m_pConn = nullptr;
    // -1 means no callback is registered, and Close relies on that to know whether to unregister
    // one.
    int m_nFd = -1;
    bool m_bRunning = false;
    std::unique_ptr<CGLibPump> m_pPump;

    CImpl()
    {
        if (juce::String (getenv ("NO_AT_BRIDGE")) == "1")
            return;
        if (! SessionBusKnown())
        {
            Log ("no session bus, not started");
            return;
        }
        DBusError err;
        dbus_error_init (&err);
        // A private connection, because libdbus does not allow a shared one to be closed, and
        // Close does so.
        m_pConn = dbus_bus_get_private (DBUS_BUS_SESSION, &err);
        if (m_pConn == nullptr)
        {
            Log ("session bus not reached (" + juce::String (err.message) + "), not started");
            dbus_error_free (&err);
            return;
        }
        // Bus connections end the process by default when the bus goes away; losing it must only
        // end the waiting.
        dbus_connection_set_exit_on_disconnect (m_pConn, FALSE);
        juce::String strError;
        const bool bEnabled = StatusEnabled (m_pConn, strError);
        if (strError.isNotEmpty())
        {
            Log ("accessibility bus not reached (" + strError + "), not started");
            Close();
            return;
        }
        if (bEnabled)
        {
            Close();
            Start();
            return;
        }
        // Waits, without waking, for a screen reader to switch it on.
        const juce::String strRule = juce::String ("type='signal',sender='") + A11Y_BUS + "',path='" + A11Y_PATH
                                     + "',interface='" DBUS_INTERFACE_PROPERTIES "',member='PropertiesChanged'";
        // With no error argument libdbus does not wait for the bus to confirm the rule.
        dbus_bus_add_match (m_pConn, strRule.toRawUTF8(), nullptr);
        if (! dbus_connection_get_unix_fd (m_pConn, &m_nFd))
        {
            Close();
            return;
        }
        juce::LinuxEventLoop::registerFdCallback (m_nFd, [this] (int) { OnStatusMessage(); });
    }

    ~CImpl()
    {
        // Ends the waiting if the bridge was never started; after Start there is nothing left to
        // close.
        Close();
        if (! m_bRunning)
            return;
        // Events stop first, so that none reaches the bridge while it is being cleaned up.
        CAtkTree::Listen (false);
        atk_bridge_adaptor_cleanup();
        // Whatever the bridge left queued goes before the objects it names.
        m_pPump->Pump();
        m_pPump.reset();
        CAtkTree::Destroy();
    }

    void Close()
    {
        // The callback goes before the connection, which owns the descriptor. Resetting both
        // members makes a second call harmless.
        if (m_nFd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (m_nFd);
        m_nFd = -1;
        if (m_pConn != nullptr)
        {
            dbus_connection_close (m_pConn);
            dbus_connection_unref (m_pConn);
        }
        m_pConn = nullptr;
    }

    void OnStatusMessage()
    {
        if (m_pConn == nullptr)
            return;
        bool bSwitchedOn = false;
        // Reads what has arrived without blocking; FALSE means the connection is lost, and the
        // waiting ends for good.
        if (! dbus_connection_read_write (m_pConn, 0))
        {
            Close();
            return;
        }
        // Empties the whole queue before asking, so three signals arriving together cost one
        // status query.
        while (DBusMessage* pMsg = dbus_connection_pop_message (m_pConn))
        {
            if (dbus_message_is_signal (pMsg, DBUS_INTERFACE_PROPERTIES, "PropertiesChanged"))
                bSwitchedOn = true;
            dbus_message_unref (pMsg);
        }
        if (! bSwitchedOn)
            return;
        juce::String strError;
        // The signal also comes for other properties or a switch to off, so the current state is
        // asked for again. If it is still off, the connection stays open for the next signal.
        if (StatusEnabled (m_pConn, strError))
        {
            Close();
            Start();
        }
    }

    void Start()
    {
        InstallUtil();
        CAtkTree::Get();
        // The bridge queues its first calls on the default context: the pump
        // sends them.
        m_pPump = std::make_unique<CGLibPump>();
        // On failure the pump and the tree are undone and m_bRunning stays false, so the
        // destructor does not clean up a bridge that never started.
        if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
        {
            Log ("accessibility bus not reached, not started");
            m_pPump.reset();
            CAtkTree::Destroy();
            return;
        }
        m_bRunning = true;
        // Only now is there a bridge to receive the framework's events.
        CAtkTree::Listen (true);
        m_pPump->Pump();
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
