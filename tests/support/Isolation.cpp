// SPDX-License-Identifier: GPL-3.0-or-later
#include "Isolation.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testutil
{
namespace
{
std::string gOwnHome;
pid_t gServer = -1;

bool Asked (char const* pWhat)
{
    const char* pOwn = std::getenv ("PELLIX_TEST_OWN");
    if (pOwn == nullptr)
        return false;
    const std::string strOwn = std::string (",") + pOwn + ",";
    return strOwn.find (std::string (",") + pWhat + ",") != std::string::npos;
}

bool OwnHome()
{
    const char* pHome = std::getenv ("HOME");
    std::string strTemplate = std::string (pHome != nullptr ? pHome : "/tmp") + "/run.XXXXXX";
    if (::mkdtemp (strTemplate.data()) == nullptr)
    {
        std::fprintf (stderr, "no HOME of its own below %s: %s\n", pHome, std::strerror (errno));
        return false;
    }
    gOwnHome = strTemplate;
    ::setenv ("HOME", gOwnHome.c_str(), 1);
    return true;
}

bool OwnTmp()
{
    char szExe[4096] = {};
    const ssize_t n = ::readlink ("/proc/self/exe", szExe, sizeof (szExe) - 1);
    // A build below /tmp would be hidden by the new one.
    if (n > 0 && std::strncmp (szExe, "/tmp/", 5) == 0)
    {
        std::fprintf (stderr, "a /tmp of its own would hide this build (%s)\n", szExe);
        return false;
    }
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("pellix-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    {
        std::fprintf (stderr, "no /tmp of its own (needs root): %s\n", std::strerror (errno));
        return false;
    }
    return true;
}

bool OwnDisplay()
{
    int aPipe[2];
    if (::pipe2 (aPipe, O_CLOEXEC) != 0)
        return false;
    const std::string strFd = std::to_string (aPipe[1]);
    const pid_t nParent = ::getpid();
    gServer = ::fork();
    if (gServer == 0)
    {
        // A test that crashes or is killed by its time limit takes its server along.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != nParent)
            ::_exit (1);
        ::fcntl (aPipe[1], F_SETFD, 0);
        const int nNull = ::open ("/dev/null", O_RDWR);
        ::dup2 (nNull, 0);
        ::dup2 (nNull, 1);
        ::dup2 (nNull, 2);
        // The same screen as the scripts' displays.
        ::execl ("/usr/bin/Xvfb", "Xvfb", "-displayfd", strFd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ::close (aPipe[1]);
    std::string strNumber;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (strNumber.empty() || strNumber.back() != '\n')
    {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds> (tEnd - std::chrono::steady_clock::now()).count();
        pollfd p { aPipe[0], POLLIN, 0 };
        char c = 0;
        if (nLeft <= 0 || ::poll (&p, 1, (int) nLeft) <= 0 || ::read (aPipe[0], &c, 1) != 1)
            break;
        strNumber += c;
    }
    ::close (aPipe[0]);
    if (strNumber.empty() || strNumber.back() != '\n')
    {
        std::fprintf (stderr, "no X server of its own (/usr/bin/Xvfb gave no display number)\n");
        return false;
    }
    ::setenv ("DISPLAY", (":" + strNumber.substr (0, strNumber.size() - 1)).c_str(), 1);
    ::unsetenv ("XAUTHORITY");
    ::unsetenv ("WAYLAND_DISPLAY");
    return true;
}
}

bool EnterIsolation (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    // The folder first: the display's sockets and everything the tests make go inside it.
    if (Asked ("tmp") && ! OwnTmp())
        return false;
    if (Asked ("home") && ! OwnHome())
        return false;
    return ! Asked ("display") || OwnDisplay();
}

void LeaveIsolation()
{
    if (gServer > 0)
    {
        ::kill (gServer, SIGTERM);
        int nStatus = 0;
        ::waitpid (gServer, &nStatus, 0);
        gServer = -1;
    }
    if (! gOwnHome.empty())
        ::nftw (gOwnHome.c_str(), [] (char const* pPath, struct stat const*, int, FTW*) { return ::remove (pPath); }, 16,
                FTW_DEPTH | FTW_PHYS);
}
}
