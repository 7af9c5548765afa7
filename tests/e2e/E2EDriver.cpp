// SPDX-License-Identifier: GPL-3.0-or-later
#include "E2EDriver.h"
#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Runs the programs under test as child processes and drives them from outside, through files,
// signals and X11 tools. CChild does the forking and reaping, and Run, built on it, gives back a
// tool's output as text. CProgramRun owns a temporary folder with simulated boxes and a private
// home, starts the window program and the pipe peer there, and finds, clicks and types through
// xdotool. Nearly all waiting goes through WaitFor, which polls a condition up to a deadline.
// Boxes are best added before Start, and teardown stops the programs before it deletes their
// folder. CManagedDisplay supplies an X server with a window manager by changing DISPLAY for the
// whole test process.
extern char** environ;

namespace e2e
{
namespace
{
std::string const BUILDDIR = PELLIXE2EBUILDDIR;

std::string MakeTempDir()
{
    std::string strTemplate = "/tmp/pellix-e2e.XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer. A failure
    // gives an empty path, which the destructor of CProgramRun checks for before it deletes.
    char* pDir = ::mkdtemp (strTemplate.data());
    return pDir != nullptr ? pDir : "";
}

// The result is ignored, so a folder that is already there is fine; Screenshot relies on that.
void MakeDir (std::string const& strPath)
{
    ::mkdir (strPath.c_str(), 0700);
}
}

CChild::~CChild()
{
    Stop();
}

// The child gets this process's environment with the entries of env laid over it, so an empty map
// means plain inheritance. Output is appended to what the files already hold: a caller that reuses
// a name must remove the old file first, as StartCtl does.
bool CChild::Start (std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
                    std::string const& strOutput, std::string const& strErrors)
{
    std::map<std::string, std::string> aEnv;
    for (char** p = environ; *p != nullptr; ++p)
    {
        std::string strEntry = *p;
        // Split at the first equals sign, since a value may contain more of them: "A=b=c" gives
        // the name "A" and the value "b=c".
        const auto nEquals = strEntry.find ('=');
        if (nEquals != std::string::npos)
            aEnv[strEntry.substr (0, nEquals)] = strEntry.substr (nEquals + 1);
    }
    for (auto const& entry : env)
        aEnv[entry.first] = entry.second;

    // Everything the child needs is prepared before fork.
    std::vector<std::string> aEnvText;
    for (auto const& entry : aEnv)
        aEnvText.push_back (entry.first + "=" + entry.second);
    // These arrays point into aEnvText and aArgs, so both must be complete and stay unchanged
    // until execve. The null at the end of each is how execve finds the end. args[0] has to be a
    // path, because execve does not search PATH.
    std::vector<char*> apEnv, apArgs;
    for (auto& strEntry : aEnvText)
        apEnv.push_back (strEntry.data());
    apEnv.push_back (nullptr);
    std::vector<std::string> aArgs = args;
    for (auto& strArg : aArgs)
        apArgs.push_back (strArg.data());
    apArgs.push_back (nullptr);

    const int nOut = ::open (strOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (nOut < 0)
        return false;
    // Without an error file, stderr is a duplicate of the output descriptor, so both streams share
    // one file position. The duplicate is numbered 3 or higher to keep clear of the standard
    // streams. Close-on-exec applies to these descriptors but not to the copies dup2 makes at 1
    // and 2.
    const int nErr = strErrors.empty() ? ::fcntl (nOut, F_DUPFD_CLOEXEC, 3) : ::open (strErrors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_nPid = ::fork();
    if (m_nPid == 0)
    {
        ::dup2 (nOut, 1);
        ::dup2 (nErr, 2);
        // An empty stdin keeps a child from waiting for input on the terminal of whoever runs the
        // tests.
        const int nNull = ::open ("/dev/null", O_RDONLY);
        if (nNull >= 0)
            ::dup2 (nNull, 0);
        ::execve (apArgs[0], apArgs.data(), apEnv.data());
        ::_exit (127);
    }
    ::close (nOut);
    if (nErr >= 0)
        ::close (nErr);
    m_bReaped = false;
    // True says that the fork worked, not that the program was found: a failed execve shows up
    // later as exit status 127.
    return m_nPid > 0;
}

// A poll without waiting. If the child has just ended, this reaps it, and the status stays in
// m_nStatus for a later WaitExit.
bool CChild::Running()
{
    int nStatus = 0;
    return m_nPid > 0 && ! WaitExit (0, nStatus);
}

// Returns true once the child has ended, with the raw wait status for WIFEXITED and its relatives;
// false means time ran out or there is no child. It can be called again after the end and then
// returns the stored status at once.
bool CChild::WaitExit (int nMs, int& nStatus)
{
    if (m_nPid <= 0)
        return false;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
    while (! m_bReaped)
    {
        // With WNOHANG, waitpid returns 0 while the child still runs. The deadline is tested after
        // this call, so even nMs = 0 looks once.
        const pid_t nDone = ::waitpid (m_nPid, &m_nStatus, WNOHANG);
        if (nDone == m_nPid || nDone < 0)
        {
            m_bReaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    nStatus = m_nStatus;
    return true;
}

void CChild::Signal (int nSignal)
{
    // After reaping, the system may give the same pid to another process, which this signal would
    // then hit.
    if (m_nPid > 0 && ! m_bReaped)
        ::kill (m_nPid, nSignal);
}

// Asks with SIGTERM, then forces with SIGKILL after five seconds. For a child already reaped both
// waits are skipped. Setting the pid to -1 makes a second call, such as the destructor's, return
// at once.
void CChild::Stop()
{
    if (m_nPid <= 0)
        return;
    int nStatus = 0;
    Signal (SIGTERM);
    if (! WaitExit (5000, nStatus))
    {
        Signal (SIGKILL);
        WaitExit (5000, nStatus);
    }
    m_nPid = -1;
}

// Returns the tool's stdout; stderr is discarded and the exit status is not looked at, so callers
// judge by the text. A tool that does not start gives an empty string. One that runs too long adds
// a test failure, and what it wrote until then is returned.
std::string Run (std::vector<std::string> const& args, int nMs)
{
    char acName[] = "/tmp/pellix-e2e-run.XXXXXX";
    const int nFile = ::mkstemp (acName);
    if (nFile < 0)
        return {};
    ::close (nFile);
    std::string strOutput;
    {
        // The inner scope ends the child before the file is read and removed; a tool that timed
        // out is stopped here by the destructor.
        CChild child;
        if (child.Start (args, {}, acName, "/dev/null"))
        {
            int nStatus = 0;
            if (! child.WaitExit (nMs, nStatus))
                ADD_FAILURE() << args[0] << " did not end within " << nMs << " ms";
        }
    }
    strOutput = ReadFile (acName);
    std::remove (acName);
    return strOutput;
}

// The condition is tested at least once, and once more after the deadline, so a change during the
// last sleep still counts. It may run many times, so its side effects must bear repeating. A slow
// condition can stretch the wait beyond nMs.
bool WaitFor (std::function<bool()> const& pred, int nMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
    while (! pred())
    {
        if (std::chrono::steady_clock::now() >= tEnd)
            return pred();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

// Returns the value once it has stayed the same for nSteadyMs, or the latest one when nMs runs
// out; the caller cannot tell which. With nSteadyMs = 200, a last change seen at 100 ms ends the
// wait at about 300 ms.
int WaitSteady (std::function<int()> const& value, int nSteadyMs, int nMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
    int nLast = value();
    auto tSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < tEnd)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const int nNow = value();
        if (nNow != nLast)
        {
            nLast = nNow;
            tSince = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - tSince >= std::chrono::milliseconds (nSteadyMs))
            break;
    }
    return nLast;
}

// A missing file reads as an empty string, the same as an empty one. Conditions that poll for
// output need this, because the file may not exist yet.
std::string ReadFile (std::string const& strPath)
{
    std::ifstream file (strPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile (std::string const& strPath, std::string const& strText)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // AddBox depends on that when it renames the file right after.
    std::ofstream (strPath, std::ios::binary) << strText;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two entries, and an empty text
// gives none. Blank lines in between are kept, so comparisons of whole outputs notice them.
std::vector<std::string> Lines (std::string const& strText)
{
    std::vector<std::string> aLines;
    std::stringstream text (strText);
    std::string strLine;
    while (std::getline (text, strLine))
        aLines.push_back (strLine);
    return aLines;
}

// Lines without an equals sign are skipped, and a name that occurs twice keeps its last value.
std::map<std::string, std::string> Keys (std::string const& strText)
{
    std::map<std::string, std::string> aKeys;
    for (auto const& strLine : Lines (strText))
    {
        const auto nEquals = strLine.find ('=');
        if (nEquals != std::string::npos)
            aKeys[strLine.substr (0, nEquals)] = strLine.substr (nEquals + 1);
    }
    return aKeys;
}

// The boxes and the peer are there before the window program starts, so its first look finds them.
// Each failure is reported here; the caller just has to stop on false.
bool StartBoxesPeerAndWindow (CProgramRun& run, std::vector<std::pair<std::string, std::string>> const& aBoxes)
{
    for (auto const& box : aBoxes)
        run.AddBox (box.first, box.second);
    if (! run.StartPeer())
    {
        ADD_FAILURE() << "the pipe peer did not start";
        return false;
    }
    if (! run.Start())
    {
        ADD_FAILURE() << "the window did not show:\n" << run.Output();
        return false;
    }
    return true;
}

void WriteFirmwareImage (std::string const& strPath, std::string const& strBody)
{
    WriteFile (strPath, testfw::ImageOf (strBody));
}

// Builds a length byte that counts the whole record, the byte 3, then the name as UTF-16 with the
// low byte first. "Box A" has 5 units, so the record is 12 bytes long and starts with 12, 3, 'B',
// 0.
std::string NameRecord (std::string const& strName)
{
    // UTF-8 decoded here on its own, so that the record checks the program's conversion.
    std::u16string strUnits;
    for (std::size_t i = 0; i < strName.size();)
    {
        const auto c = (unsigned char) strName[i];
        const int nMore = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. For C3 A9, C3 leaves 3, and (3 << 6) | 0x29 gives 0xE9. The input
        // is expected to be valid UTF-8.
        char32_t nCode = nMore == 0 ? c : (c & (0x3F >> nMore));
        for (int k = 1; k <= nMore && i + k < strName.size(); ++k)
            nCode = (nCode << 6) | ((unsigned char) strName[i + k] & 0x3F);
        i += std::size_t (1 + nMore);
        // Code points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
        if (nCode >= 0x10000)
        {
            strUnits += char16_t (0xD800 + ((nCode - 0x10000) >> 10));
            strUnits += char16_t (0xDC00 + ((nCode - 0x10000) & 0x3FF));
        }
        else
            strUnits += char16_t (nCode);
    }
    // The length has to fit one byte, which holds for names of up to 126 units: 2 + 2 * 126 is
    // 254.
    std::string strRecord = { char (2 + 2 * strUnits.size()), '\x03' };
    for (char16_t u : strUnits)
        strRecord += { char (u & 0xFF), char (u >> 8) };
    return strRecord;
}

// Takes screen coordinates, not window ones. The result is headerless RGB with three bytes a
// pixel, row by row, so pixel (px, py) of the area starts at 3 * (py * w + px). Check the size
// before indexing, since a failed import yields no bytes.
std::vector<unsigned char> Grab (int x, int y, int w, int h)
{
    const std::string strRaw = Run ({ "/usr/bin/import", "-window", "root", "-crop",
                                      std::to_string (w) + "x" + std::to_string (h) + "+" + std::to_string (x) + "+" + std::to_string (y),
                                      "-depth", "8", "rgb:-" });
    return std::vector<unsigned char> (strRaw.begin(), strRaw.end());
}

// The two subfolders are built from m_strDir, so it must stay declared before them in the class:
// members are initialised in declaration order.
CProgramRun::CProgramRun()
    : m_strDir (MakeTempDir()),
      m_strBoxes (m_strDir + "/boxes"),
      m_strHome (m_strDir + "/home")
{
    MakeDir (m_strBoxes);
    MakeDir (m_strHome);
    // Below the real hidapi the box server serves one folder at a time: this run's from now on.
    if (RealHid())
        if (char const* pFolderFile = std::getenv ("HIDFUSE_FOLDER_FILE"))
        {
            // The rename swaps the file in one step, so a reader finds either the previous folder
            // or this one, never a half-written path.
            const std::string strTemp = std::string (pFolderFile) + ".new";
            WriteFile (strTemp, m_strBoxes + "\n");
            std::rename (strTemp.c_str(), pFolderFile);
        }
}

bool RealHid()
{
    char const* pBackend = std::getenv ("PELLIX_TEST_HID");
    return pBackend != nullptr && std::string (pBackend) == "hidraw";
}

// The simulation is preloaded into the child in place of hidapi and pointed at this run's boxes.
// With the real hidapi nothing is added, as the box server gets its folder through the file the
// constructor writes.
std::map<std::string, std::string> CProgramRun::HidEnv() const
{
    if (RealHid())
        return {};
    return { { "LD_PRELOAD", BUILDDIR + "/lib/libhidsim.so" }, { "HIDSIM_DIR", m_strBoxes } };
}

CProgramRun::~CProgramRun()
{
    // The picture has to be taken while the window is still up, and the outputs printed while
    // their files exist. Runs that use just pellixctl have no window program and take no picture.
    if (m_Program.Pid() > 0)
        Screenshot (::testing::UnitTest::GetInstance()->current_test_info() != nullptr
                        ? ::testing::UnitTest::GetInstance()->current_test_info()->name() : "e2e");
    if (::testing::Test::HasFailure())
        std::printf ("--- program output\n%s--- peer output\n%s", Output().c_str(), ReadFile (m_strDir + "/peer.out").c_str());
    m_Program.Stop();
    m_Peer.Stop();
    // Closing the descriptor releases the lock. This comes after both programs have stopped, so
    // that the next run does not meet pipes still in use.
    if (m_nPipeLock >= 0)
        ::close (m_nPipeLock);
    // The prefix check keeps rm away from an empty or foreign path, as when no temporary folder
    // could be made.
    if (m_strDir.rfind ("/tmp/pellix-e2e.", 0) == 0)
        Run ({ "/bin/rm", "-rf", m_strDir });
}

std::string CProgramRun::BoxPath (std::string const& strID, char const* pExtension) const
{
    return m_strBoxes + "/" + strID + pExtension;
}

void CProgramRun::AddBox (std::string const& strID, std::string const& strLines)
{
    // Written aside and renamed, so that the program never lists half a box.
    const std::string strTemp = m_strBoxes + "/." + strID + ".new";
    WriteFile (strTemp, strLines);
    std::rename (strTemp.c_str(), BoxPath (strID, ".box").c_str());
    // A box below the real hidapi is there once its node is.
    if (RealHid() && ! WaitFor ([&] { return ::access (BoxPath (strID, ".node").c_str(), F_OK) == 0; }, 10000))
        ADD_FAILURE() << "no hidraw node for box " << strID;
}

void CProgramRun::RemoveBox (std::string const& strID)
{
    std::remove (BoxPath (strID, ".box").c_str());
    if (RealHid() && ! WaitFor ([&] { return ::access (BoxPath (strID, ".node").c_str(), F_OK) != 0; }, 10000))
        ADD_FAILURE() << "the hidraw node of box " << strID << " stayed";
}

// Must agree with the XDG_CONFIG_HOME that Start and StartCtl set.
std::string CProgramRun::SettingsFile() const
{
    return m_strHome + "/xdg-config/Pellix I-O/Pellix I-O.xml";
}

char const* const PIPELOCKPATH = "/tmp/pellix-e2e.lock";

// The lock lasts until the destructor closes the descriptor, and close-on-exec keeps the started
// programs from holding it on. flock treats separate opens as rivals even within one process, so
// two runs alive in one test must not both get here: the second would wait for the first.
void CProgramRun::HoldPipeLock()
{
    if (m_nPipeLock >= 0)
        return;
    // Read-only is enough for flock; a file another user made is then still usable.
    m_nPipeLock = ::open (PIPELOCKPATH, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m_nPipeLock < 0)
        return;
    // Another run's test or soak ends within minutes; a lock never freed is a failure of its own.
    if (! WaitFor ([this] { return ::flock (m_nPipeLock, LOCK_EX | LOCK_NB) == 0; }, 600000))
        ADD_FAILURE() << "another run held " << PIPELOCKPATH << " for ten minutes";
}

bool CProgramRun::Start()
{
    HoldPipeLock();
    if (std::getenv ("DISPLAY") == nullptr)
    {
        ADD_FAILURE() << "no display: run these tests under xvfb-run (scripts/test.sh does)";
        return false;
    }
    // The home and the settings folder lie in the run's own directory, so tests start from fresh
    // settings and leave the user's alone.
    std::map<std::string, std::string> env = HidEnv();
    env["HOME"] = m_strHome;
    env["XDG_CONFIG_HOME"] = m_strHome + "/xdg-config";
    if (! m_Program.Start ({ BUILDDIR + "/bin/pellix-io" }, env, m_strDir + "/pellix-io.out"))
        return false;
    const bool bShown = WaitFor ([this]
    {
        // Each round searches afresh, so an id found earlier whose window has gone is not kept.
        // The first id listed wins, and it counts once its geometry has a width.
        m_strWindow.clear();
        // The main window is the process's visible window with the program's drawn title.
        for (auto const& strID : Lines (Run ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                                               std::to_string (m_Program.Pid()), "--name", "Pellix I-O" })))
            if (m_strWindow.empty())
                m_strWindow = strID;
        return ! m_strWindow.empty() && Window().w > 0;
    }, 20000);
    if (! bShown)
        ADD_FAILURE() << "the program showed no window; its output:\n" << Output();
    return bShown;
}

// True needs a normal exit with status 0 within 15 seconds. A program killed by the signal instead
// of handling it gives false.
bool CProgramRun::Quit (int nSignal)
{
    m_Program.Signal (nSignal);
    int nStatus = -1;
    return m_Program.WaitExit (15000, nStatus) && WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0;
}

GEOMETRY CProgramRun::Geometry (std::string const& strWindow) const
{
    GEOMETRY g;
    if (strWindow.empty())
        return g;
    const auto keys = Keys (Run ({ "/usr/bin/xdotool", "getwindowgeometry", "--shell", strWindow }));
    // The --shell form prints lines such as WIDTH=640, which Keys splits. A missing key reads as
    // 0, so a window that has vanished shows up as width 0.
    auto value = [&keys] (char const* pKey) { auto it = keys.find (pKey); return it != keys.end() ? std::atoi (it->second.c_str()) : 0; };
    g.x = value ("X");
    g.y = value ("Y");
    g.w = value ("WIDTH");
    g.h = value ("HEIGHT");
    return g;
}

std::string CProgramRun::WindowName (std::string const& strWindow)
{
    const auto aLines = Lines (Run ({ "/usr/bin/xdotool", "getwindowname", strWindow }));
    return aLines.empty() ? std::string() : aLines.front();
}

// Finds a visible window of the program other than the main one, whose title could match the same
// pattern. The pattern is read both by xdotool and by std::regex, so it must mean the same to
// both. With several matches the last one listed is returned, and an empty string means none came
// in time.
std::string CProgramRun::WaitForWindow (std::string const& strPattern, int nMs) const
{
    std::string strFound;
    WaitFor ([&]
    {
        // xdotool's search also lists windows whose title does not match: check each.
        const std::regex pattern (strPattern);
        for (auto const& strID : Lines (Run ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                                               std::to_string (m_Program.Pid()), "--name", strPattern })))
            if (strID != m_strWindow
                && std::regex_search (WindowName (strID), pattern))
                strFound = strID;
        return ! strFound.empty();
    }, nMs);
    return strFound;
}

// Gone means no longer visible, so a hidden window counts, and so do the windows of a program that
// has ended.
bool CProgramRun::WaitWindowGone (std::string const& strWindow, int nMs) const
{
    return WaitFor ([&]
    {
        for (auto const& strID : VisibleWindows())
            if (strID == strWindow)
                return false;
        return true;
    }, nMs);
}

bool CProgramRun::AnswerMessageBox (int nMs)
{
    const std::string strBox = WaitForWindow ("^Pellix I-O$", nMs);
    if (strBox.empty())
        return false;
    // The box takes the keyboard focus; Return is its button's key.
    return WaitFor ([&]
    {
        // A key sent before the box has the focus is lost, so Return is repeated about every
        // second until the box closes. Finding and closing the box each get nMs, so the call may
        // take twice that.
        Run ({ "/usr/bin/xdotool", "key", "Return" });
        return WaitWindowGone (strBox, 1000);
    }, nMs);
}

bool CProgramRun::AnswerPhantomQuestion (bool bYes, int nMs)
{
    const std::string strBox = WaitForWindow ("^Pellix I-O$", nMs);
    if (strBox.empty())
        return false;
    // The focus starts on the No button: space alone answers no, and Tab moves to Yes first.
    // Unlike Return in AnswerMessageBox, these keys are sent once, because another Tab would move
    // the focus on again.
    if (bYes)
        Run ({ "/usr/bin/xdotool", "key", "Tab" });
    Run ({ "/usr/bin/xdotool", "key", "space" });
    return WaitWindowGone (strBox, nMs);
}

std::vector<std::string> CProgramRun::VisibleWindows() const
{
    return Lines (Run ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string (m_Program.Pid()), "--name", "." }));
}

void CProgramRun::Focus()
{
    // A click on the panel's name takes the focus without touching a control.
    Click (PANELLAYOUT::ControlX (0, 0) + 60, PANELLAYOUT::CONTENTTOP + 8);
}

void CProgramRun::Move (int x, int y)
{
    Run ({ "/usr/bin/xdotool", "windowmove", "--sync", m_strWindow, std::to_string (x), std::to_string (y) });
}

// The position is relative to the main window. Its geometry is read anew each time because the
// window may have moved or changed its size.
void CProgramRun::Click (int x, int y)
{
    const GEOMETRY g = Window();
    Run ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (g.x + x), std::to_string (g.y + y), "click", "1" });
}

void CProgramRun::ClickIn (std::string const& strWindow, int x, int y)
{
    const GEOMETRY g = Geometry (strWindow);
    Run ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (g.x + x), std::to_string (g.y + y), "click", "1" });
}

// The keys go to whatever has the focus, so a test must set that first, by Focus or a click.
void CProgramRun::Type (std::string const& strText)
{
    Run ({ "/usr/bin/xdotool", "type", "--delay", "30", strText });
}

// The window's position is read once, so it must not move during the drag. From x0 = 10 to x1 = 60
// the pointer stops at 20, 30, 40, 50 and 60; the fifth step lands exactly on the target despite
// the integer division.
void CProgramRun::Drag (int x0, int y0, int x1, int y1)
{
    const GEOMETRY g = Window();
    Run ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (g.x + x0), std::to_string (g.y + y0), "mousedown", "1" });
    // In steps, as a hand moves, so that the slider sees a drag.
    for (int i = 1; i <= 5; ++i)
        Run ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (g.x + x0 + (x1 - x0) * i / 5),
               std::to_string (g.y + y0 + (y1 - y0) * i / 5) });
    Run ({ "/usr/bin/xdotool", "mouseup", "1" });
}

void CProgramRun::Key (std::string const& strKeys)
{
    Run ({ "/usr/bin/xdotool", "key", strKeys });
}

bool CProgramRun::StartPeer()
{
    HoldPipeLock();
    // The pipe files have fixed names: another link's test on this machine may hold them for a while.
    return WaitFor ([this]
    {
        if (! m_Peer.Start ({ BUILDDIR + "/bin/pellix-pipe-peer", "--seconds", "170" }, {}, m_strDir + "/peer.out"))
            return false;
        int nStatus = 0;
        // A peer still running after half a second counts as started. One that ended sooner is
        // started again, for up to a minute. The limit of 170 seconds it is given ends it even if
        // the test process dies.
        return ! m_Peer.WaitExit (500, nStatus);
    }, 60000);
}

// The file is appended to, so the lines of failed attempts in StartPeer come before those of the
// peer that stayed.
std::vector<std::string> CProgramRun::PeerLines() const
{
    return Lines (ReadFile (m_strDir + "/peer.out"));
}

bool CProgramRun::DismissPanel (int nPanel, int nWidth, int nMs)
{
    // Before the scan has seen the box go, the click lands on the corner of its name.
    return WaitFor ([&]
    {
        Click (PANELLAYOUT::ControlX (nPanel, 0) + 120 - 7, PANELLAYOUT::CONTENTTOP + 7);
        // The new window width is the sign that the panel has gone. Without it within 600 ms the
        // click is repeated.
        return WaitFor ([&] { return Window().w == nWidth; }, 600);
    }, nMs);
}

void CProgramRun::Screenshot (std::string const& strName) const
{
    MakeDir (BUILDDIR + "/screenshots");
    Run ({ "/usr/bin/import", "-window", "root", BUILDDIR + "/screenshots/e2e-" + strName + ".png" });
}
namespace
{
// An X server and a window manager starting on a loaded machine.
}

CManagedDisplay::CManagedDisplay()
{
    char szDir[] = "/tmp/pellix-wm-XXXXXX";
    if (::mkdtemp (szDir) != nullptr)
        m_strDir = szDir;
    if (const char* pOld = std::getenv ("DISPLAY"))
        m_strOldDisplay = pOld;
}

// DISPLAY is put back here, so a CProgramRun using this display must be destroyed first: its
// screenshot still needs the server. Declaring the display before the run gives that order. A
// DISPLAY that was empty before is removed, like one that was not set.
CManagedDisplay::~CManagedDisplay()
{
    m_WindowManager.Stop();
    if (m_strOldDisplay.empty())
        ::unsetenv ("DISPLAY");
    else
        ::setenv ("DISPLAY", m_strOldDisplay.c_str(), 1);
    m_Server.Stop();
    if (! m_strDir.empty())
        Run ({ "/bin/rm", "-rf", m_strDir });
}

bool ToolsPresent (std::initializer_list<char const*> apTools)
{
    for (char const* pTool : apTools)
        if (::access (pTool, X_OK) != 0)
        {
            ADD_FAILURE() << pTool << " is missing (scripts/deps.sh installs it)";
            return false;
        }
    return true;
}

// Leaves the child running and hands back the first line it printed. An empty strDir, from a
// failed mkdtemp, is refused before anything starts.
bool StartAndReadLine (CChild& child, std::vector<std::string> const& args, std::string const& strDir,
                       std::string const& strName, std::string& strLine)
{
    const std::string strOut = strDir + "/" + strName + ".out";
    if (strDir.empty() || ! child.Start (args, {}, strOut, strDir + "/" + strName + ".err"))
        return false;
    if (WaitFor ([&]
        {
            const std::string strText = ReadFile (strOut);
            // The newline shows that the line is complete; without this check a display number 12
            // could be read as 1.
            if (strText.empty() || strText.back() != '\n')
                return false;
            strLine = strText.substr (0, strText.find ('\n'));
            return true;
        }, STARTUP))
        return true;
    ADD_FAILURE() << args[0] << " said nothing: " << ReadFile (strDir + "/" + strName + ".err");
    return false;
}

bool CManagedDisplay::Start()
{
    std::string strNumber;
    // With -displayfd 1, Xvfb picks a free display number itself and prints it on stdout, so test
    // processes running side by side do not collide.
    if (! ToolsPresent ({ "/usr/bin/Xvfb", "/usr/bin/jwm", "/usr/bin/xprop" })
        || ! StartAndReadLine (m_Server, { "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24" },
                               m_strDir, "xvfb", strNumber))
        return false;
    // The number 99 becomes ":99". It is set in this process's environment, which CChild::Start
    // copies, so jwm, xdotool and programs started from here on use the new display.
    const std::string strDisplay = ":" + strNumber;
    ::setenv ("DISPLAY", strDisplay.c_str(), 1);

    if (! m_WindowManager.Start ({ "/usr/bin/jwm" }, {}, m_strDir + "/jwm.out"))
        return false;
    // A manager that runs says so on the root window.
    if (! WaitFor ([] { return Run ({ "/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).find ("window id") != std::string::npos; },
                   STARTUP))
    {
        ADD_FAILURE() << "jwm did not start on " << strDisplay << ": " << ReadFile (m_strDir + "/jwm.out");
        return false;
    }
    return true;
}

// The request is repeated every second or so, as a window manager may not act on one sent too
// early. Success means that xdotool names exactly this window as active, so strWindow must be an
// id in the form xdotool prints.
bool Activate (std::string const& strWindow, int nMs)
{
    return WaitFor ([&]
    {
        Run ({ "/usr/bin/xdotool", "windowactivate", strWindow });
        return WaitFor ([&] { return Lines (Run ({ "/usr/bin/xdotool", "getactivewindow" })) == std::vector<std::string> { strWindow }; }, 1000);
    }, nMs);
}
}
