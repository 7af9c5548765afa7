// SPDX-License-Identifier: GPL-3.0-or-later
// pellix-pipe-peer: plays the measurement application's part of the gain-report
// link. It creates /tmp/PellixIOPipe_in and _out, prints every text it receives
// on its own line (a line end inside a text as \n), and removes the files when
// it ends.
#include "JuceHeader.h"
#include "link/PellixIOIPC.h"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace
{
volatile std::sig_atomic_t gStop = 0;

void OnSignal (int)
{
    gStop = 1;
}

class CPeerConnection : public CPipeConnection
{
public:
    CPeerConnection() : CPipeConnection (CPellixIOIPC::HEADERNUMBER) {}

    ~CPeerConnection() override
    {
        cancelCallbacks();
        disconnect (4000, Notify::no);
    }

    void connectionMade() override {}

    // A message that broke the framing ends the reading; start afresh.
    void connectionLost() override { m_bLost = true; }

    void messageReceived (const juce::MemoryBlock& message) override
    {
        // One line per text, whatever it holds.
        std::cout << CPellixIOIPC::PayloadToText (message).replace ("\n", "\\n") << std::endl;
        ++m_nReceived;
        // Whoever read our output has gone (as with "| head -1"): nothing more to do.
        if (! std::cout)
            m_bOutputClosed = true;
    }

    int m_nReceived = 0;
    bool m_bLost = false;
    bool m_bOutputClosed = false;
};

int Usage()
{
    std::cerr << "usage: pellix-pipe-peer [--count N] [--seconds S] [--folder DIR]\n"
                 "Creates /tmp/PellixIOPipe_in and /tmp/PellixIOPipe_out, prints each received\n"
                 "text on its own line (a line end inside a text as \\n) and removes the files\n"
                 "after N texts, S seconds, on SIGINT/SIGTERM, or when its output is closed.\n"
                 "--folder puts the files in DIR instead of /tmp (for tests).\n";
    return 2;
}
}

int main (int argc, char** argv)
{
    int count = 0;
    double seconds = 0.0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--folder" && i + 1 < argc && juce::String (argv[i + 1]).startsWithChar ('/'))
        {
            CPipeConnection::SetPipeFolderForTesting (argv[++i]);
        }
        else if ((arg == "--count" || arg == "--seconds") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (! value.containsOnly ("0123456789.") || value.isEmpty())
                return Usage();
            if (arg == "--count")
                count = value.getIntValue();
            else
                seconds = value.getDoubleValue();
        }
        else
        {
            return Usage();
        }
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    // A closed standard output must end the loop below, which removes the
    // files, rather than the process. This program starts no other.
    std::signal (SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juceInit;
    auto* messageManager = juce::MessageManager::getInstance();

    int exitCode = 0;
    {
        CPeerConnection peer;
        if (! peer.createPipe (CPellixIOIPC::NAME, -1))
        {
            std::cerr << "pellix-pipe-peer: cannot create the pipe files "
                      << CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_in") << " and "
                      << CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_out") << std::endl;
            exitCode = 1;
        }
        else
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            while (gStop == 0 && ! peer.m_bOutputClosed && (count <= 0 || peer.m_nReceived < count)
                   && (seconds <= 0.0 || juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0))
            {
                messageManager->runDispatchLoopUntil (20);
                if (peer.m_bLost)
                {
                    peer.m_bLost = false;
                    std::cerr << "pellix-pipe-peer: a message broke the framing; pipe created again" << std::endl;
                    if (! peer.createPipe (CPellixIOIPC::NAME, -1))
                    {
                        exitCode = 1;
                        break;
                    }
                }
            }
        }
    }
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
