// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "platform/Display.h"
#include "platform/QuitSignals.h"
#include <cstdio>

int main (int argc, char* argv[])
{
    // Without a display the framework asserts and crashes: say it in one line instead.
    std::string strDisplay;
    bool bSet = false;
    if (! CDisplay::CanOpen (strDisplay, bSet))
    {
        std::fprintf (stderr, "%s\n", CDisplay::NoDisplayMessage (strDisplay, bSet).c_str());
        return 1;
    }

    // Before any thread exists, so that every thread inherits the mask.
    CQuitSignals::Block();
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new CApp(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
