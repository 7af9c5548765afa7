// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's liblo tools against the server: oscsend's messages are read, and what
// the server sends is read by oscdump. Both are other programs, made by others.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the server in a child process and talks to it through oscsend and oscdump, each a child
// process too. CChild starts a program and gathers its output, and OscSend sends one message and
// waits for the sender to exit. The test learns the server's port from its first output line,
// subscribes oscdump's port, then sets gains and looks for the feedback in what oscdump prints.
// Everything that is waited for has a deadline.
extern char** environ;

namespace
{
constexpr int DEADLINEMS = 10000;

// A program of ours to run, with its standard output on a pipe.
class CChild
{
public:
    explicit CChild (const std::vector<std::string>& args)
    {
        int fds[2];
        // Both ends close on exec, so no child inherits a stray pipe end. The copy that dup2 makes
        // on descriptor 1 does not carry that flag and stays open in the program.
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        // The pointers lead into args, which outlives the spawn call; the list has to end in a
        // null pointer.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        // posix_spawnp looks the name up in PATH. After a failure the pid it stored is
        // unspecified, hence the reset that Started relies on.
        if (posix_spawnp (&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);
        // The parent has closed its own write end by now, otherwise a read would not report the
        // end of output once the child is gone.
        m_nOut = fds[0];
        ::fcntl (m_nOut, F_SETFL, O_NONBLOCK);
    }
    ~CChild()
    {
        // After Wait the pid has been reaped and may belong to another process, so it must not be
        // signalled. A child still running is ended and reaped, leaving no zombie.
        if (m_nPid > 0 && ! m_bExited)
        {
            ::kill (m_nPid, SIGTERM);
            ::waitpid (m_nPid, nullptr, 0);
        }
        if (m_nOut >= 0)
            ::close (m_nOut);
    }
    bool Started() const { return m_nPid > 0; }
    int Wait()
    {
        int nStatus = 0;
        ::waitpid (m_nPid, &nStatus, 0);
        m_bExited = true;
        // The exit code, or -1 when a signal ended the program.
        return WIFEXITED (nStatus) ? WEXITSTATUS (nStatus) : -1;
    }
    // Reads output until it holds strWanted, or nMs pass.
    bool WaitForOutput (const std::string& strWanted, int nMs = DEADLINEMS)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
        // Searches all output since the start, so text split over two reads is found, and text
        // that came before this call counts at once.
        while (m_strOut.find (strWanted) == std::string::npos)
        {
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (nLeft <= 0)
                return false;
            pollfd p { m_nOut, POLLIN, 0 };
            // Covers a timeout and an interrupted poll alike; the deadline check above decides
            // whether to go on.
            if (::poll (&p, 1, int (nLeft)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read (m_nOut, buf, sizeof (buf));
            // End of output: the child has closed its side, so waiting longer is pointless.
            if (n == 0)
                return m_strOut.find (strWanted) != std::string::npos;
            if (n > 0)
                m_strOut.append (buf, std::size_t (n));
        }
        return true;
    }
    const std::string& Output() const { return m_strOut; }

private:
    pid_t m_nPid = -1;
    int m_nOut = -1;
    bool m_bExited = false;
    std::string m_strOut;
};

// Binds to port 0, which lets the kernel choose, reads the choice back and closes the socket so
// that the program given the port can bind it.
int FreeUdpPort()
{
    const int s = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t n = sizeof (addr);
    ::bind (s, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
    ::getsockname (s, reinterpret_cast<sockaddr*> (&addr), &n);
    ::close (s);
    return ntohs (addr.sin_port);
}

// message holds the address, the type letters and then the values. Gives oscsend's exit code, or
// -1 if it did not start.
int OscSend (int nPort, const std::vector<std::string>& message)
{
    std::vector<std::string> args { "oscsend", "127.0.0.1", std::to_string (nPort) };
    args.insert (args.end(), message.begin(), message.end());
    CChild send (args);
    return send.Started() ? send.Wait() : -1;
}

TEST (LibloInteropTest, OscsendSetsAndOscdumpHearsTheFeedback)
{
    CChild server ({ PELLIX_REMOTE_STAND_IN });
    // Waits for the line's end, so that sscanf does not read a port number that is only half
    // there.
    ASSERT_TRUE (server.WaitForOutput ("\n")) << server.Output();
    int nPort = 0;
    ASSERT_EQ (std::sscanf (server.Output().c_str(), "listening %d", &nPort), 1) << server.Output();

    const int nDumpPort = FreeUdpPort();
    // -L makes oscdump write line by line; into a pipe its output would otherwise sit in a buffer.
    CChild dump ({ "oscdump", "-L", std::to_string (nDumpPort) });
    ASSERT_TRUE (dump.Started());
    // oscdump may not listen yet when the first subscription goes out: subscribe
    // again until its confirmation shows.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (DEADLINEMS);
    bool bSubscribed = false;
    while (! bSubscribed && std::chrono::steady_clock::now() < end)
    {
        ASSERT_EQ (OscSend (nPort, { "/pellix/subscribe", "i", std::to_string (nDumpPort) }), 0);
        // A short wait of 200 ms for each try, so a subscription sent too early is soon repeated.
        bSubscribed = dump.WaitForOutput ("/pellix/subscribed i 10", 200);
    }
    ASSERT_TRUE (bSubscribed) << dump.Output();

    ASSERT_EQ (OscSend (nPort, { "/pellix/box/PX1001/1/step", "i", "30" }), 0);
    // The newline belongs to the match: without it 30 would also match the start of a longer
    // number. The dB text is left open at its end, since a float may print with further digits.
    EXPECT_TRUE (dump.WaitForOutput ("/pellix/box/PX1001/1/step i 30\n")) << dump.Output();
    EXPECT_TRUE (dump.WaitForOutput ("/pellix/box/PX1001/1/db f 29.95")) << dump.Output();
    // 12.5 dB: nearest to step 14 (12.91 dB), not 13 (11.845 dB).
    ASSERT_EQ (OscSend (nPort, { "/pellix/box/PX1001/2/db", "f", "12.5" }), 0);
    EXPECT_TRUE (dump.WaitForOutput ("/pellix/box/PX1001/2/step i 14\n")) << dump.Output();
}
}
