// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <glib.h>
#include <map>
#include <vector>

// Runs GLib's default main context inside the framework's message loop: its
// descriptors wake the loop, and a timer runs only while GLib has a timeout
// pending, so an idle context costs nothing. Message thread only.
class CGLibPump : private juce::Timer, private juce::AsyncUpdater
{
public:
    CGLibPump();
    ~CGLibPump() override;

    // Dispatches whatever is ready now and waits for the next (also after
    // code outside the pump added a source).
    void Pump();

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void Watch (std::vector<GPollFD> const& aFds, int nTimeoutMs);

    GMainContext* m_pContext;
    bool m_bOwner;
    bool m_bPumping;
    std::vector<GPollFD> m_aFds;
    std::map<int, short> m_aWatched;  // descriptor, events registered with the loop
};
