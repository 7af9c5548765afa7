// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/AtspiModule.h"
#include "platform/atspi/module/AtkTree.h"
#include "platform/atspi/module/GLibPump.h"
#include <atk-bridge.h>
#include <cstdlib>
#include <map>

namespace
{
//------------------------------------------------------------------------------ AtkUtil

struct CHook
{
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
    gchar** aParts = g_strsplit (szEvent, ":", 3);
    guint nId = 0;
    if (aParts != nullptr && g_strv_length (aParts) == 3)
    {
        const GType type = g_type_from_name (aParts[1]);
        if (type != 0)
        {
            gpointer pRef = G_TYPE_IS_INTERFACE (type) ? g_type_default_interface_ref (type) : g_type_class_ref (type);
            const guint nSignal = g_signal_lookup (aParts[2], type);
            if (nSignal != 0)
            {
                static guint s_nNext = 0;
                nId = ++s_nNext;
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
    static const std::string str = juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("v", false, false).toStdString();
    return str.c_str();
}

void InstallUtil()
{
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

//------------------------------------------------------------------------------ CAtspiModule

class CAtspiModule : public IAtspiModule
{
public:
    bool Start (char const* szBusAddress) override
    {
        if (m_bRunning)
            return true;
        // The bridge asks the session bus for the accessibility bus again, with
        // libdbus and no time limit, unless the address is given: it is the one the
        // program has just reached.
        if (const char* sz = std::getenv ("AT_SPI_BUS_ADDRESS"); (sz == nullptr || *sz == 0) && szBusAddress != nullptr)
            ::setenv ("AT_SPI_BUS_ADDRESS", szBusAddress, 1);
        InstallUtil();
        CAtkTree::Get();
        // The bridge queues its first calls on the default context: the pump
        // sends them.
        m_pPump = std::make_unique<CGLibPump>();
        if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
        {
            m_pPump.reset();
            CAtkTree::Destroy();
            return false;
        }
        m_bRunning = true;
        CAtkTree::Listen (true);
        m_pPump->Pump();
        return true;
    }

    void Stop() override
    {
        if (! m_bRunning)
            return;
        m_bRunning = false;
        CAtkTree::Listen (false);
        atk_bridge_adaptor_cleanup();
        // Whatever the bridge left queued goes before the objects it names.
        m_pPump->Pump();
        m_pPump.reset();
        CAtkTree::Destroy();
    }

private:
    bool m_bRunning = false;
    std::unique_ptr<CGLibPump> m_pPump;
};
} // namespace

// The module stays loaded until the program ends (GLib cannot forget the types
// it registered): one object for the whole run.
extern "C" __attribute__ ((visibility ("default"))) IAtspiModule* PellixAtspiModule (int nVersion)
{
    if (nVersion != IAtspiModule::VERSION)
        return nullptr;
    static auto* s_pModule = new CAtspiModule();
    return s_pModule;
}
