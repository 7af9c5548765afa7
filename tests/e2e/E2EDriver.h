// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the shipped program from outside, as a person would: processes, simulated
// boxes in a folder, the mouse and keys through xdotool, screenshots.
#pragma once
#include <csignal>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Waits.h"

namespace e2e
{
using testwait::RUNTAG;
using testwait::SOON;
using testwait::STARTUP;

// A process started by the test; ended (SIGTERM, then SIGKILL) when the object goes.
class CChild
{
public:
    CChild() = default;
    CChild (CChild const&) = delete;
    CChild& operator= (CChild const&) = delete;
    ~CChild();

    // Standard output goes to strOutput (a file), standard error too unless strErrors names another.
    bool Start (std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
                std::string const& strOutput, std::string const& strErrors = {});
    bool Running();
    // Waits at most nMs for the process to end; true with its exit status if it did.
    bool WaitExit (int nMs, int& nStatus);
    void Signal (int nSignal);
    void Stop();
    pid_t Pid() const { return m_nPid; }

private:
    pid_t m_nPid = -1;
    bool m_bReaped = false;
    int m_nStatus = 0;
};

// Runs a short command to its end (killed after nMs) and returns its standard output.
// The deadline is generous: a screenshot takes seconds on a loaded machine.
std::string Run (std::vector<std::string> const& args, int nMs = 60000);

// Polls pred every 50 ms for at most nMs; returns pred().
bool WaitFor (std::function<bool()> const& pred, int nMs);
// Polls value until it kept the same result for nSteadyMs (at most nMs in all); returns the last result.
int WaitSteady (std::function<int()> const& value, int nSteadyMs, int nMs);

std::string ReadFile (std::string const& strPath);
void WriteFile (std::string const& strPath, std::string const& strText);
std::vector<std::string> Lines (std::string const& strText);
// key=value lines to a map.
std::map<std::string, std::string> Keys (std::string const& strText);

struct GEOMETRY
{
    int x = 0, y = 0, w = 0, h = 0;
};

// RGB bytes of a screen rectangle.
std::vector<unsigned char> Grab (int x, int y, int w, int h);

// The boxes' backend the processes under test talk to: libhidsim preloaded in place of hidapi
// (the default), or, with PELLIX_TEST_HID=hidraw (scripts/with-real-hidapi.sh sets it), the real
// hidapi over hidraw nodes that build/bin/hidfuse serves for the same box files.
bool RealHid();

// The program with its own boxes folder, home folder and output.
class CProgramRun
{
public:
    CProgramRun();
    ~CProgramRun();

    std::string const m_strDir;         // everything of this run; removed at the end
    std::string const m_strBoxes;
    std::string const m_strHome;

    std::string BoxPath (std::string const& strID, char const* pExtension) const;
    void AddBox (std::string const& strID, std::string const& strLines);
    void RemoveBox (std::string const& strID);
    std::string Log (std::string const& strID) const { return ReadFile (BoxPath (strID, ".log")); }
    std::map<std::string, std::string> State (std::string const& strID) const { return Keys (ReadFile (BoxPath (strID, ".state"))); }
    std::string SettingsFile() const;
    // What a process of ours needs in its environment to meet this run's boxes.
    std::map<std::string, std::string> HidEnv() const;

    // Starts the program and waits until its main window is visible.
    bool Start();
    // Ends it with that signal and waits; true if it ended by itself with status 0.
    bool Quit (int nSignal = SIGTERM);
    void Signal (int nSignal) { m_Program.Signal (nSignal); }
    bool WaitExit (int nMs, int& nStatus) { return m_Program.WaitExit (nMs, nStatus); }
    std::string Output() const { return ReadFile (m_strDir + "/pellix-io.out"); }
    pid_t Pid() const { return m_Program.Pid(); }

    // The main window (visible, titled like the program, of this process).
    GEOMETRY Window() const { return Geometry (m_strWindow); }
    // The X window id of the main window found by Start.
    std::string WindowId() const { return m_strWindow; }
    GEOMETRY Geometry (std::string const& strWindow) const;
    // Another visible window of the program whose title matches strPattern (a regular expression).
    std::string WaitForWindow (std::string const& strPattern, int nMs) const;
    static std::string WindowName (std::string const& strWindow);
    bool WaitWindowGone (std::string const& strWindow, int nMs) const;
    // Answers the message box that comes up with its default button; false if none came or it stayed.
    bool AnswerMessageBox (int nMs);
    // The question before 48V goes on, answered from the keyboard: Space on the default
    // (No), or Tab to Yes and Space.
    bool AnswerPhantomQuestion (bool bYes, int nMs);
    std::vector<std::string> VisibleWindows() const;
    void Focus();
    void Move (int x, int y);

    // Mouse and keys, in coordinates relative to the main window.
    void Click (int x, int y);
    void ClickIn (std::string const& strWindow, int x, int y);
    void Type (std::string const& strText);
    void Drag (int x0, int y0, int x1, int y1);
    void Key (std::string const& strKeys);

    // The pipe peer; its lines so far (a restarted peer's after the earlier ones).
    bool StartPeer();
    void StopPeer() { m_Peer.Stop(); }
    std::vector<std::string> PeerLines() const;

    void Screenshot (std::string const& strName) const;

    // The panel of a box that is gone stays until dismissed: clicks the small cross at panel
    // nPanel's top right corner until the window is nWidth wide (false if it never was).
    bool DismissPanel (int nPanel, int nWidth, int nMs);

private:
    // The shipped program talks through fixed pipe files in /tmp. scripts/test.sh gives
    // these tests a /tmp of their own where it can; where it cannot (and when they run
    // from ctest directly), runs in other clones (and the soak) take turns, each holding
    // this lock while its program or peer lives.
    void HoldPipeLock();

    CChild m_Program;
    CChild m_Peer;
    std::string m_strWindow;
    int m_nPipeLock = -1;
};

// The lock file runs of the shipped program take turns on.
extern char const* const PIPELOCKPATH;

// Xvfb on a display number it picks itself, jwm on it; DISPLAY points there while
// the object lives (the program, xdotool and xprop all take it from there), so that
// other tests keep their bare display.
class CManagedDisplay
{
public:
    CManagedDisplay();
    ~CManagedDisplay();
    CManagedDisplay (CManagedDisplay const&) = delete;
    CManagedDisplay& operator= (CManagedDisplay const&) = delete;

    bool Start();

private:
    std::string m_strDir;
    std::string m_strOldDisplay;
    CChild m_Server;
    CChild m_WindowManager;
};

// Each of these programs is there; a failure names the first that is not.
bool ToolsPresent (std::initializer_list<char const*> apTools);
// Starts a program that prints one line when it is ready (a display number, a bus address)
// into strDir/strName.out, and waits for that line.
bool StartAndReadLine (CChild& child, std::vector<std::string> const& args, std::string const& strDir,
                       std::string const& strName, std::string& strLine);

// Keys go where a window manager puts the focus: makes it that window.
bool Activate (std::string const& strWindow, int nMs);

// The start most tests share: these boxes (id, .box lines) plugged, the pipe peer listening,
// then the window shown. False, with the failure reported, when one of them did not come.
bool StartBoxesPeerAndWindow (CProgramRun& run, std::vector<std::pair<std::string, std::string>> const& aBoxes);

// Places in the options dialog's window: a 1-pixel border and a 26-pixel title bar around its content.
struct OPTIONSLAYOUT
{
    static constexpr int LEFT = 1, TOP = 27;
    static constexpr int COMBOX = LEFT + 100, COMBOY = TOP + 40;
    static constexpr int RENAMEX = LEFT + 245, RENAMEY = TOP + 39;
    static constexpr int FIRMWAREPATHX = LEFT + 120, FIRMWAREPATHY = TOP + 103;
    static constexpr int UPDATEX = LEFT + 245, UPDATEY = TOP + 132;
};

// A firmware image the program takes for the simulated boxes: the header it checks, then
// strBody. Written to strPath.
void WriteFirmwareImage (std::string const& strPath, std::string const& strBody);

// Where a rename leaves the box's name in its memory (taken over at the next power cycle),
// and the record itself: a USB string descriptor (length 2 + 2n, type 3) with the name's
// n UTF-16 code units, little-endian. strName is UTF-8.
constexpr std::size_t NAMERECORDADDRESS = 0x1FE0;
std::string NameRecord (std::string const& strName);

// Where a box's controls are, relative to the main window, from the program's fixed layout.
struct PANELLAYOUT
{
    static constexpr int CONTENTTOP = 22 + 24;     // drawn title bar, menu bar
    static int ControlX (int nBox, int nChannel) { return 10 + 140 * nBox + 60 * nChannel; }
    static int ControlY() { return CONTENTTOP + 20; }
    // The slider's track runs between these (the value box sits above it, the toggle overlaps its foot).
    static int SliderX (int nBox, int nChannel) { return ControlX (nBox, nChannel) + 30; }
    static int SliderTop() { return ControlY() + 46; }
    static int SliderBottom() { return ControlY() + 168; }
    // The tick box of the "48V" toggle.
    static int ToggleX (int nBox, int nChannel) { return ControlX (nBox, nChannel) + 12 + 6; }
    static int ToggleY() { return ControlY() + 175 + 12; }
};
}
