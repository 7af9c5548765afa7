// SPDX-License-Identifier: GPL-3.0-or-later
// build/bin/pellixctl run as a script would run it, on the simulated boxes of a run.
#pragma once
#include "E2EDriver.h"
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdio>

namespace e2e
{
struct CTLRESULT
{
    int nExit = -1;          // -1: did not end, or ended by a signal
    std::string strOut;
    std::string strErr;
};

// Starts pellixctl with the run's boxes; the caller waits for it.
inline bool StartCtl (CChild& child, CProgramRun const& run, std::vector<std::string> const& args,
                      std::string const& strTag, bool bWithDisplay = true)
{
    std::vector<std::string> aCommand;
    if (! bWithDisplay)
        aCommand = { "/usr/bin/env", "-u", "DISPLAY" };
    aCommand.push_back (PELLIXE2EBUILDDIR "/bin/pellixctl");
    aCommand.insert (aCommand.end(), args.begin(), args.end());
    const std::string strBase = run.m_strDir + "/ctl-" + strTag;
    std::remove ((strBase + ".out").c_str());
    std::remove ((strBase + ".err").c_str());
    std::map<std::string, std::string> env = run.HidEnv();
    env["HOME"] = run.m_strHome;
    // The window's: the inputs file they share lies there.
    env["XDG_CONFIG_HOME"] = run.m_strHome + "/xdg-config";
    return child.Start (aCommand, env, strBase + ".out", strBase + ".err");
}

inline CTLRESULT FinishCtl (CChild& child, CProgramRun const& run, std::string const& strTag, int nMs = 60000)
{
    CTLRESULT result;
    int nStatus = 0;
    if (child.WaitExit (nMs, nStatus) && WIFEXITED (nStatus))
        result.nExit = WEXITSTATUS (nStatus);
    result.strOut = ReadFile (run.m_strDir + "/ctl-" + strTag + ".out");
    result.strErr = ReadFile (run.m_strDir + "/ctl-" + strTag + ".err");
    return result;
}

inline CTLRESULT Ctl (CProgramRun const& run, std::vector<std::string> const& args, bool bWithDisplay = true)
{
    CChild child;
    if (! StartCtl (child, run, args, "run", bWithDisplay))
    {
        ADD_FAILURE() << "pellixctl did not start";
        return {};
    }
    return FinishCtl (child, run, "run");
}
}
