// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped program under a window manager: an X server of its own with jwm on it,
// so that the other tests keep their bare display.
#include "E2EDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

using namespace e2e;

namespace
{
constexpr int SOON = 10000;
// An X server and a window manager starting on a loaded machine.
constexpr int STARTUP = 30000;

// Xvfb on a display number it picks itself, jwm on it; DISPLAY points there while
// the object lives (the program, xdotool and xprop all take it from there).
class CManagedDisplay
{
public:
    CManagedDisplay()
    {
        char szDir[] = "/tmp/pellix-wm-XXXXXX";
        if (::mkdtemp (szDir) != nullptr)
            m_strDir = szDir;
        if (const char* pOld = std::getenv ("DISPLAY"))
            m_strOldDisplay = pOld;
    }

    ~CManagedDisplay()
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

    bool Start()
    {
        for (char const* pTool : { "/usr/bin/Xvfb", "/usr/bin/jwm", "/usr/bin/xprop" })
            if (::access (pTool, X_OK) != 0)
            {
                ADD_FAILURE() << pTool << " is missing (scripts/deps.sh installs it)";
                return false;
            }
        const std::string strNumber = m_strDir + "/display";
        if (m_strDir.empty()
            || ! m_Server.Start ({ "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24" },
                                 {}, strNumber, m_strDir + "/xvfb.err"))
            return false;
        std::string strDisplay;
        if (! WaitFor ([&]
            {
                const std::string strText = ReadFile (strNumber);
                if (strText.empty() || strText.back() != '\n')
                    return false;
                strDisplay = ":" + strText.substr (0, strText.size() - 1);
                return true;
            }, STARTUP))
        {
            ADD_FAILURE() << "Xvfb gave no display number: " << ReadFile (m_strDir + "/xvfb.err");
            return false;
        }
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

private:
    std::string m_strDir;
    std::string m_strOldDisplay;
    CChild m_Server;
    CChild m_WindowManager;
};

bool IsAbove (std::string const& strWindow)
{
    return Run ({ "/usr/bin/xprop", "-id", strWindow, "_NET_WM_STATE" }).find ("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// The program's visible windows with the main window's title (the title has a leading space).
std::vector<std::string> MainWindows (CProgramRun const& run)
{
    std::vector<std::string> aFound;
    for (auto const& strID : run.VisibleWindows())
        if (CProgramRun::WindowName (strID) == " Pellix I-O")
            aFound.push_back (strID);
    return aFound;
}

// Keys go where the manager puts the focus: make it the main window.
bool Activate (std::string const& strWindow)
{
    return WaitFor ([&]
    {
        Run ({ "/usr/bin/xdotool", "windowactivate", strWindow });
        return WaitFor ([&] { return Lines (Run ({ "/usr/bin/xdotool", "getactivewindow" })) == std::vector<std::string> { strWindow }; }, 1000);
    }, SOON);
}
}

TEST (E2EWindowManager, AlwaysOnTopKeepsTheWindow)
{
    CManagedDisplay display;
    ASSERT_TRUE (display.Start());

    CProgramRun run;
    run.AddBox ("a", "name=On Top\nserial=TOP-0001\n");
    ASSERT_TRUE (run.Start());
    const std::string strWindow = run.WindowId();
    ASSERT_TRUE (Activate (strWindow));
    EXPECT_FALSE (IsAbove (strWindow));

    // On: the manager's "above" state on the same window, no second window.
    run.Key ("alt+t");
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, SOON)) << e2e::Run ({ "/usr/bin/xprop", "-id", strWindow });
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // A dialog opened while it is on takes the state away for its time and gives it back.
    run.Key ("alt+o");
    const std::string strOptions = run.WaitForWindow ("^Options$", SOON);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.Key ("Escape");
    ASSERT_TRUE (run.WaitWindowGone (strOptions, SOON));
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, SOON));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // Off again, still the same window.
    ASSERT_TRUE (Activate (strWindow));
    run.Key ("alt+t");
    EXPECT_TRUE (WaitFor ([&] { return ! IsAbove (strWindow); }, SOON));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { strWindow });

    // Stored on: a fresh start asks for the state before its window is mapped.
    ASSERT_TRUE (Activate (strWindow));
    run.Key ("alt+t");
    ASSERT_TRUE (WaitFor ([&] { return IsAbove (strWindow); }, SOON));
    ASSERT_TRUE (run.Quit()) << run.Output();
    ASSERT_TRUE (run.Start());
    EXPECT_TRUE (WaitFor ([&] { return IsAbove (run.WindowId()); }, SOON));
    EXPECT_EQ (MainWindows (run), std::vector<std::string> { run.WindowId() });
}
