// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "platform/QuitSignals.h"

int main (int argc, char* argv[])
{
    // Before any thread exists, so that every thread inherits the mask.
    CQuitSignals::Block();
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new CApp(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
