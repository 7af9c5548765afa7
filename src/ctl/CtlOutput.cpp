// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CtlOutput.h"
#include "text/NameChars.h"
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

// Writes the program's text to the console, asks yes-or-no questions there, and turns gains, names
// and JSON into printable form. Err empties standard output before it writes, so the two streams
// keep their order on a shared terminal, and Ask shows its question through Err.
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
        // A write may take only part of the text: if 4 of 10 bytes go out, p moves on by 4 and 6
        // are left. An interrupted call is repeated; after another error the rest is dropped.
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

bool CConsoleOutput::CanAsk()
{
    // Standard output is not tested, because the question goes to standard error: output may be
    // redirected and a person can still answer.
    return ::isatty (STDIN_FILENO) == 1 && ::isatty (STDERR_FILENO) == 1;
}

bool CConsoleOutput::Ask (juce::String const& strQuestion)
{
    Err (strQuestion);
    std::string strLine;
    // End of input counts as no.
    if (! std::getline (std::cin, strLine))
        return false;
    const juce::String strAnswer = juce::String (strLine).trim();
    return strAnswer.equalsIgnoreCase ("y") || strAnswer.equalsIgnoreCase ("yes");
}

namespace ctlformat
{
juce::String Decibels (float fGain)
{
    return juce::String (fGain, 2);
}

juce::var TableDecibels (float fGain)
{
    // Going through text drops the digits a float gains when widened to double, so 20.985430 comes
    // out as 20.98543.
    return juce::String (fGain, 6).getDoubleValue();
}

juce::int64 Hundredths (double dGain)
{
    // 20.99 gives 2099, and 20.985430 gives 2098.543, which rounds to 2099 as well.
    return juce::roundToInt (dGain * 100.0);
}

juce::String Visible (juce::String const& strText)
{
    juce::String strVisible;
    for (auto p = strText.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // Tab and line feed are written out too, so a name cannot break a line of output.
        if (c < 0x20 || c == 0x7F)
            strVisible << "\\x" << juce::String::toHexString (int (c)).paddedLeft ('0', 2);
        else if (namechars::IsControlChar (char32_t (c)) || namechars::IsInvisibleChar (char32_t (c)))
            strVisible << "\\u" << juce::String::toHexString (int (c)).paddedLeft ('0', 4);
        else
            strVisible << juce::String::charToString (c);
    }
    return strVisible;
}

juce::String Quoted (juce::String const& strText)
{
    return "\"" + Visible (strText) + "\"";
}

juce::String Json (juce::var const& value, bool bOneLine)
{
    // Outside strings the framework writes no backslash, and inside it writes each as a
    // pair: so every backslash starts a two-character escape.
    const juce::String strJson = juce::JSON::toString (value, bOneLine);
    if (! strJson.contains ("\\a"))
        return strJson;
    juce::String strFixed;
    strFixed.preallocateBytes (strJson.getNumBytesAsUTF8() + 16);
    for (auto p = strJson.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            strFixed << juce::String::charToString (c);
            continue;
        }
        // Taking the pair whole keeps an escaped backslash followed by a plain "a" from being read
        // as the escape to replace.
        const juce::juce_wchar cEscaped = p.getAndAdvance();
        if (cEscaped == 'a')
            strFixed << "\\u0007";
        else
            strFixed << "\\" << juce::String::charToString (cEscaped);
    }
    return strFixed;
}

juce::String OnOff (bool bOn)
{
    return bOn ? "on" : "off";
}
}
