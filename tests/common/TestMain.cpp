// SPDX-License-Identifier: GPL-3.0-or-later
// One JUCE initialisation for the whole test binary.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <string>

namespace
{
// A bare Xvfb has no window manager: the X server answers some requests with
// errors that Xlib's default handler turns into an exit.
int tolerantXErrorHandler (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    // Settings go below the HOME the test runner chose, never to the user's own folder.
    if (const char* home = std::getenv ("HOME"))
        ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (tolerantXErrorHandler);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
