// SPDX-License-Identifier: GPL-3.0-or-later
#include "Isolation.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace testutil
{
namespace
{
// Gives a test process its own /tmp, HOME and X display, as far as PELLIX_TEST_OWN asks for them.
// EnterIsolation sets them up in that order, since each later one may put files in the earlier,
// and stops at the first failure. The two globals remember what LeaveIsolation has to undo: the
// server process and the home folder. The private /tmp needs no undoing, as it belongs to the
// mount namespace of the process.
std::string gOwnHome;
// Stays at or below zero while no server runs, including after a failed fork.
pid_t gServer = -1;

bool Asked (char const* pWhat)
{
    const char* pOwn = std::getenv ("PELLIX_TEST_OWN");
    if (pOwn == nullptr)
        return false;
    // Commas around both list and word make only whole entries match: "tmp,home" becomes
    // ",tmp,home,", which contains ",home," but not ",hom,".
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
    // Set only once the folder exists, so the cleanup never deletes a HOME that was not made here.
    gOwnHome = strTemplate;
    ::setenv ("HOME", gOwnHome.c_str(), 1);
    return true;
}

// The top folder below /tmp that holds strPath ("/tmp/clean" for /tmp/clean/build/bin), or empty.
std::string TopBelowTmp (std::string const& strPath)
{
    if (strPath.rfind ("/tmp/", 0) != 0)
        return {};
    // The search starts just past "/tmp/". With no further slash, substr takes the whole path, so
    // "/tmp/clean" yields itself.
    const auto nEnd = strPath.find ('/', 5);
    return strPath.substr (0, nEnd);
}

bool OwnTmp()
{
    // A build, source folder or HOME below /tmp is bound back into the new one, as
    // scripts/private-tmp.sh does.
    std::vector<std::string> aKeep;
    char szExe[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the spare byte supply it.
    const ssize_t n = ::readlink ("/proc/self/exe", szExe, sizeof (szExe) - 1);
    char szCwd[4096] = {};
    const char* pHome = std::getenv ("HOME");
    for (std::string const& strPath : { std::string (n > 0 ? szExe : ""), std::string (::getcwd (szCwd, sizeof (szCwd)) != nullptr ? szCwd : ""),
                                        std::string (pHome != nullptr ? pHome : "") })
    {
        const std::string strTop = TopBelowTmp (strPath);
        // Each folder is kept once, because a second mkdir of the same name would fail below.
        if (! strTop.empty() && std::find (aKeep.begin(), aKeep.end(), strTop) == aKeep.end())
            aKeep.push_back (strTop);
    }
    // The order matters: unshare first, so that only this process's copy of the mounts turns
    // private. Without MS_PRIVATE, the tmpfs could propagate back to the system's own /tmp.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        std::fprintf (stderr, "no /tmp of its own (needs root): %s\n", std::strerror (errno));
        return false;
    }
    // Held from inside the new namespace: a bind takes no source from another one.
    std::vector<int> aFds;
    for (auto const& strKeep : aKeep)
    {
        // Opened before the tmpfs covers /tmp, after which the old folder has no path any more.
        // O_DIRECTORY refuses a plain file lying directly in /tmp.
        const int nFd = ::open (strKeep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (nFd < 0)
        {
            std::fprintf (stderr, "cannot keep %s in a /tmp of its own: %s\n", strKeep.c_str(), std::strerror (errno));
            return false;
        }
        aFds.push_back (nFd);
    }
    if (::mount ("pellix-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    {
        std::fprintf (stderr, "no /tmp of its own: %s\n", std::strerror (errno));
        return false;
    }
    for (size_t i = 0; i < aKeep.size(); ++i)
    {
        // The /proc link leads to the old folder through its descriptor, even though the new /tmp
        // hides it.
        const std::string strFd = "/proc/self/fd/" + std::to_string (aFds[i]);
        if (::mkdir (aKeep[i].c_str(), 0700) != 0 || ::mount (strFd.c_str(), aKeep[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        {
            std::fprintf (stderr, "cannot bind %s back: %s\n", aKeep[i].c_str(), std::strerror (errno));
            return false;
        }
        ::close (aFds[i]);
    }
    // The working directory still refers to the covered tree; entering it again by path leads
    // through the new mounts.
    if (! aKeep.empty() && ::chdir (szCwd) != 0)
        return false;
    return true;
}

bool OwnDisplay()
{
    int aPipe[2];
    if (::pipe2 (aPipe, O_CLOEXEC) != 0)
        return false;
    // The server writes its display number to this descriptor, which therefore has to survive the
    // exec; the child clears its close-on-exec flag.
    const std::string strFd = std::to_string (aPipe[1]);
    const pid_t nParent = ::getpid();
    gServer = ::fork();
    if (gServer == 0)
    {
        // A test that crashes or is killed by its time limit takes its server along.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no death signal would
        // come. A changed parent pid reveals that.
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
    // The newline marks the number as complete, so a "1" that is the start of "12" is not taken
    // for the display.
    while (strNumber.empty() || strNumber.back() != '\n')
    {
        // Recomputed for each byte, so the 30 seconds bound the whole wait.
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds> (tEnd - std::chrono::steady_clock::now()).count();
        pollfd p { aPipe[0], POLLIN, 0 };
        char c = 0;
        // The parent has closed its write end, so a server that exits early, or a failed fork,
        // ends the loop at once with end of file.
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
    // Listing runs no tests and so needs no isolation. Comparing 18 characters also accepts the
    // flag with a value attached.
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
    // The check matters because kill with -1 would signal every process it may reach.
    if (gServer > 0)
    {
        ::kill (gServer, SIGTERM);
        int nStatus = 0;
        ::waitpid (gServer, &nStatus, 0);
        // Makes a second call skip the server.
        gServer = -1;
    }
    // FTW_DEPTH visits contents before their folder, since remove fails on one that is not empty.
    // FTW_PHYS does not follow symbolic links, so their targets outside the folder are left alone.
    if (! gOwnHome.empty())
        ::nftw (gOwnHome.c_str(), [] (char const* pPath, struct stat const*, int, FTW*) { return ::remove (pPath); }, 16,
                FTW_DEPTH | FTW_PHYS);
}
}
