// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Display.h"
#include <chrono>
#include <cstdlib>
#include <thread>

#if defined (__linux__) || defined (__FreeBSD__)
 #include <dlfcn.h>
#endif

bool CDisplay::CanOpen (std::string& strDisplay, bool& bSet)
{
    char const* pDisplay = std::getenv ("DISPLAY");
    bSet = pDisplay != nullptr;
    strDisplay = pDisplay != nullptr ? pDisplay : "";

   #if defined (__linux__) || defined (__FreeBSD__)
    if (strDisplay.empty())
        return false;
    // The same library the framework loads at run time; not linked, so that the
    // program keeps the framework's own way of finding it.
    void* pX11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (pX11 == nullptr)
        return false;
    using OPENDISPLAY = void* (*) (char const*);
    using CLOSEDISPLAY = int (*) (void*);
    auto pOpen = reinterpret_cast<OPENDISPLAY> (::dlsym (pX11, "XOpenDisplay"));
    auto pClose = reinterpret_cast<CLOSEDISPLAY> (::dlsym (pX11, "XCloseDisplay"));
    bool bOpened = false;
    // A server that has only just started may turn the first connections away.
    for (int nTry = 0; nTry < 4 && ! bOpened && pOpen != nullptr && pClose != nullptr; ++nTry)
    {
        if (nTry > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (250 * nTry));
        if (void* pConnection = pOpen (strDisplay.c_str()))
        {
            bOpened = true;
            pClose (pConnection);
        }
    }
    ::dlclose (pX11);
    return bOpened;
   #else
    return true;
   #endif
}

std::string CDisplay::NoDisplayMessage (std::string const& strDisplay, bool bSet)
{
    return bSet ? "pellix-io: cannot open the display \"" + strDisplay + "\""
                : std::string ("pellix-io: cannot open the display (DISPLAY is not set)");
}
