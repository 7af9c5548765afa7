// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/PellixCtl.h"
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>

namespace
{
// Ctrl+C goes to the running command when it asks for it (watch, a firmware
// update); otherwise the program ends as it would without this handler.
void OnInterrupt (int nSignal)
{
    if (CPellixCtl::Interrupt())
        return;
    std::signal (nSignal, SIG_DFL);
    std::raise (nSignal);
}

// Hangup, terminate and a closed pipe wait for a firmware update to finish; otherwise
// they do what they always do.
void OnEndRequest (int nSignal)
{
    if (CPellixCtl::HoldSignal())
        return;
    std::signal (nSignal, SIG_DFL);
    std::raise (nSignal);
}
}

int main (int argc, char* argv[])
{
    // hidapi turns the boxes' UTF-8 strings into wide strings in the process's locale:
    // in the C locale a name with any non-ASCII letter would come back empty.
    char const* pLocale = std::setlocale (LC_CTYPE, "");
    if (pLocale == nullptr || std::strcmp (pLocale, "C") == 0 || std::strcmp (pLocale, "POSIX") == 0)
        std::setlocale (LC_CTYPE, "C.UTF-8");

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    action.sa_handler = OnEndRequest;
    action.sa_flags = SA_RESTART;
    for (int nSignal : { SIGHUP, SIGTERM, SIGPIPE })
        sigaction (nSignal, &action, nullptr);

    // The framework writes the device layer's debug lines to std::cerr, between our own
    // messages, which scripts read: a person gets one line per problem, no more.
    // Our messages go to the file descriptor itself (CConsoleOutput).
    std::cerr.setstate (std::ios_base::badbit);

    int nExit = 0;
    {
        CConsoleOutput output;
        CPellixCtl ctl (output);
        nExit = ctl.Run (argc, argv);
    }
    return nExit;
}
