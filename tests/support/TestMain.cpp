// SPDX-License-Identifier: GPL-3.0-or-later
// One JUCE initialisation for the whole test binary.
#include <JuceHeader.h>
#include "link/pipe/PipeConnection.h"
#include "TestUtil.h"
#include "Isolation.h"
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// A bare Xvfb has no window manager: the X server answers some requests with
// errors that Xlib's default handler turns into an exit.
int tolerantXErrorHandler (Display*, XErrorEvent*) { return 0; }

// The framework hands file choosers to zenity or kdialog when it finds them, and
// decides that once per process: decide it here with nothing to find, so that the
// tests always drive the framework's own chooser, whatever the machine has.
bool UseTheFrameworksOwnFileChooser()
{
    const char* path = std::getenv ("PATH");
    const std::string strPath (path != nullptr ? path : "");
    ::setenv ("PATH", "/nonexistent", 1);
    const bool bNative = juce::FileChooser::isPlatformDialogAvailable();
    if (path != nullptr)
        ::setenv ("PATH", strPath.c_str(), 1);
    else
        ::unsetenv ("PATH");
    return ! bNative;
}
}

int main (int argc, char** argv)
{
    if (! testutil::EnterIsolation (argc, argv))
        return 1;
    // Settings go below the HOME the test runner chose, never to the user's own folder;
    // not to ~/.config either, so that a program ignoring the variable is caught.
    if (const char* home = std::getenv ("HOME"))
        ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/xdg-config").c_str(), 1);

    // The link's pipe files go to a folder of this run's own: other test runs,
    // the demo or a running program keep theirs in /tmp.
    CPipeConnection::SetPipeFolderForTesting (testutil::PipeFolder());
    ::setenv ("XDG_RUNTIME_DIR", testutil::RuntimeFolder().c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (tolerantXErrorHandler);
    juce::ScopedJuceInitialiser_GUI juceInit;
    if (! UseTheFrameworksOwnFileChooser())
    {
        std::fprintf (stderr, "the framework's own file chooser cannot be chosen\n");
        testutil::LeaveIsolation();
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    testutil::RemovePipeFolder();
    testutil::RemoveRuntimeFolder();
    testutil::LeaveIsolation();
    return result;
}
