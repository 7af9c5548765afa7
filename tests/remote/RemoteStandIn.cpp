// SPDX-License-Identifier: GPL-3.0-or-later
// The remote-control server over the stand-in window, for clients that are other
// programs. Prints "listening <port>" once it is; runs until it is killed.
//   pellix-remote-stand-in [port]
#include "FakeRemoteTarget.h"
#include "remote/RemoteServer.h"
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    CFakeRemoteTarget target;
    CFakeRemoteTarget::SBox box;
    box.strName = "Stage left";
    box.labels = { "Kick", "Snare" };
    box.steps = { 12, 20 };
    box.phantom = { false, false };
    target.m_aBoxes["PX1001"] = box;
    CRemoteServer server (target);
    SRemoteSettings settings;
    settings.bEnabled = true;
    settings.nPort = argc > 1 ? std::atoi (argv[1]) : 0;
    if (! server.ApplySettings (settings))
    {
        std::fprintf (stderr, "%s\n", server.GetLastError().toRawUTF8());
        return 1;
    }
    std::printf ("listening %d\n", server.GetBoundPort());
    std::fflush (stdout);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
