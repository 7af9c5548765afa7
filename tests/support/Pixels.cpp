// SPDX-License-Identifier: GPL-3.0-or-later
// Apart from the framework: Xlib's macros clash with its names.
#include <X11/Xlib.h>

namespace testutil
{
void HandOverDisplayFocus (void* pNativeWindow)
{
    if (auto* pDisplay = XOpenDisplay (nullptr))
    {
        XSetInputFocus (pDisplay, PointerRoot, RevertToNone, CurrentTime);
        XSync (pDisplay, False);
        XSetInputFocus (pDisplay, (Window) pNativeWindow, RevertToParent, CurrentTime);
        XSync (pDisplay, False);
        XCloseDisplay (pDisplay);
    }
}
}
