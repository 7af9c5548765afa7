// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CtlOutput.h"
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

void CConsoleOutput::Out (juce::String const& strText)
{
    std::cout << strText.toRawUTF8() << std::flush;
}

void CConsoleOutput::Err (juce::String const& strText)
{
    // Not through std::cerr, which the program closes to the framework's debug lines.
    std::cout << std::flush;
    char const* p = strText.toRawUTF8();
    for (size_t nLeft = std::strlen (p); nLeft > 0;)
    {
        const ssize_t nWritten = ::write (STDERR_FILENO, p, nLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            break;
        p += nWritten;
        nLeft -= size_t (nWritten);
    }
}

bool CConsoleOutput::IsTerminal()
{
    return ::isatty (STDOUT_FILENO) == 1;
}

namespace ctlformat
{
juce::String Decibels (float fGain)
{
    return juce::String (fGain, 2);
}

juce::var TableDecibels (float fGain)
{
    return juce::String (fGain, 6).getDoubleValue();
}

juce::int64 Hundredths (double dGain)
{
    return juce::roundToInt (dGain * 100.0);
}

juce::String Quoted (juce::String const& strText)
{
    return "\"" + strText + "\"";
}

juce::String OnOff (bool bOn)
{
    return bOn ? "on" : "off";
}
}
