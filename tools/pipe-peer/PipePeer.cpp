// SPDX-License-Identifier: GPL-3.0-or-later
// pellix-pipe-peer: plays the measurement application's part of the gain-report
// link. It creates /tmp/PellixIOPipe_in and _out, prints every text it receives
// on its own line (a line end inside a text as \n), and removes the files when
// it ends.
// It reads the pipe itself rather than through the link's connection class: that
// one hands at most a few dozen messages to a message loop and drops the rest,
// which is right for the program (it ignores what it receives) but not for a
// stand-in that must show every report of a burst, such as a full set of many boxes.
#include "JuceHeader.h"
#include "link/PellixIOIPC.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
volatile std::sig_atomic_t gStop = 0;

void OnSignal (int)
{
    gStop = 1;
}

using CClock = std::chrono::steady_clock;

std::uint32_t LittleEndian32 (std::uint8_t const* p)
{
    return std::uint32_t (p[0]) | std::uint32_t (p[1]) << 8 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[3]) << 24;
}

// The pipe files as the creating side of the link makes them: FIFOs of mode 0600 (a safe
// one left there is taken over), the reading end of _in held open for reading and writing
// so that a writer closing it is no end, and both files removed again at the end if they
// are still the ones made.
class CPeerPipe
{
public:
    ~CPeerPipe() { Close(); }

    bool Create()
    {
        m_strIn = CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_in").toStdString();
        m_strOut = CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_out").toStdString();
        bool bMadeIn = false, bMadeOut = false;
        if (! Make (m_strIn, bMadeIn) || ! Make (m_strOut, bMadeOut))
        {
            if (bMadeIn)
                ::unlink (m_strIn.c_str());
            return false;
        }
        struct stat before {}, opened {};
        m_nFile = ::lstat (m_strIn.c_str(), &before) == 0 && CPipeConnection::IsSafePipeFile (m_strIn)
                      ? ::open (m_strIn.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                      : -1;
        if (m_nFile < 0 || ::fstat (m_nFile, &opened) != 0 || opened.st_dev != before.st_dev
            || opened.st_ino != before.st_ino || ::lstat (m_strOut.c_str(), &m_Out) != 0)
        {
            Close();
            return false;
        }
        m_In = opened;
        return true;
    }

    void Close()
    {
        if (m_nFile < 0)
            return;
        ::close (m_nFile);
        m_nFile = -1;
        for (auto const& [strPath, made] : { std::make_pair (m_strIn, m_In), std::make_pair (m_strOut, m_Out) })
        {
            struct stat st {};
            if (::lstat (strPath.c_str(), &st) == 0 && S_ISFIFO (st.st_mode) && st.st_dev == made.st_dev
                && st.st_ino == made.st_ino)
                ::unlink (strPath.c_str());
        }
    }

    int File() const { return m_nFile; }

private:
    static bool Make (std::string const& strPath, bool& bMade)
    {
        if (::mkfifo (strPath.c_str(), 0600) == 0)
            return bMade = true;
        return errno == EEXIST && CPipeConnection::IsSafePipeFile (strPath);
    }

    std::string m_strIn, m_strOut;
    struct stat m_In {}, m_Out {};
    int m_nFile = -1;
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

    // Without SA_RESTART: a signal ends the wait below at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    // A closed standard output must end the loop below, which removes the
    // files, rather than the process. This program starts no other.
    std::signal (SIGPIPE, SIG_IGN);

    CPeerPipe pipe;
    if (! pipe.Create())
    {
        std::cerr << "pellix-pipe-peer: cannot create the pipe files "
                  << CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_in") << " and "
                  << CPipeConnection::GetPipeFilePath (CPellixIOIPC::NAME, "_out") << std::endl;
        return 1;
    }

    const auto tStart = CClock::now();
    const auto tEnd = tStart + std::chrono::microseconds (std::int64_t (seconds * 1e6));
    // What has come and is not yet a whole message, and since when: once a message has
    // begun, all of it must follow within the link's message time.
    std::vector<std::uint8_t> aPending;
    CClock::time_point tBegun;
    int received = 0;
    bool outputClosed = false;
    int exitCode = 0;
    while (gStop == 0 && ! outputClosed && (count <= 0 || received < count))
    {
        const auto tNow = CClock::now();
        if (seconds > 0.0 && tNow >= tEnd)
            break;
        int waitMs = -1;
        auto until = [&waitMs, tNow] (CClock::time_point t)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (t - tNow).count() + 1;
            waitMs = waitMs < 0 ? int (ms) : std::min (waitMs, int (ms));
        };
        if (seconds > 0.0)
            until (tEnd);
        const auto tMessageEnd = tBegun + std::chrono::milliseconds (CPipeConnection::GetMessageTimeMs());
        bool broken = ! aPending.empty() && tNow >= tMessageEnd;
        if (! aPending.empty())
            until (tMessageEnd);

        if (! broken)
        {
            pollfd fd { pipe.File(), POLLIN, 0 };
            if (::poll (&fd, 1, waitMs) <= 0)
                continue;
            std::uint8_t aBuffer[65536];
            const ssize_t nRead = ::read (pipe.File(), aBuffer, sizeof (aBuffer));
            if (nRead <= 0)
                continue;
            if (aPending.empty())
                tBegun = CClock::now();
            aPending.insert (aPending.end(), aBuffer, aBuffer + nRead);

            // Every whole message, in order.
            std::size_t nAt = 0;
            while (aPending.size() - nAt >= 8 && (count <= 0 || received < count) && ! outputClosed)
            {
                const std::uint32_t magic = LittleEndian32 (aPending.data() + nAt);
                const std::uint32_t length = LittleEndian32 (aPending.data() + nAt + 4);
                if (magic != CPellixIOIPC::HEADERNUMBER || length == 0 || length >= CPipeConnection::MAXMESSAGEBYTES)
                {
                    broken = true;
                    break;
                }
                if (aPending.size() - nAt - 8 < length)
                    break;
                const juce::MemoryBlock message (aPending.data() + nAt + 8, length);
                nAt += 8 + length;
                // One line per text, whatever it holds.
                std::cout << CPellixIOIPC::PayloadToText (message).replace ("\n", "\\n") << std::endl;
                ++received;
                // Whoever read our output has gone (as with "| head -1"): nothing more to do.
                outputClosed = ! std::cout;
            }
            aPending.erase (aPending.begin(), aPending.begin() + std::ptrdiff_t (nAt));
            if (nAt > 0 && ! aPending.empty())
                tBegun = CClock::now();
        }

        if (broken)
        {
            // The stream is out of step: a new pair of files is a new connection, which the
            // link makes afresh and starts at a frame boundary.
            std::cerr << "pellix-pipe-peer: a message broke the framing; pipe created again" << std::endl;
            aPending.clear();
            pipe.Close();
            if (! pipe.Create())
            {
                exitCode = 1;
                break;
            }
        }
    }
    pipe.Close();
    return exitCode;
}
