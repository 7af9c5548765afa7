// SPDX-License-Identifier: GPL-3.0-or-later
// What the harnesses share: a property check that ends the run as a crash
// (libFuzzer keeps the input), and a quiet logger for the framework's assertion
// lines, which would otherwise flood the output with expected refusals.
#pragma once
#include <juce_core/juce_core.h>
#include <cstdio>
#include <cstdlib>

#define FUZZCHECK(cond, what)                                                                    \
    do                                                                                           \
    {                                                                                            \
        if (! (cond))                                                                            \
        {                                                                                        \
            std::fprintf (stderr, "\n==FUZZCHECK== %s:%d: %s\n  (%s)\n", __FILE__, __LINE__,     \
                          what, #cond);                                                          \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

class CQuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

inline void QuietAssertions()
{
    static CQuietLogger gLogger;
    juce::Logger::setCurrentLogger (&gLogger);
}

// Fuzz bytes as a text: valid UTF-8 as such, anything else one character per byte.
inline juce::String BytesToText (const juce::uint8* pData, size_t nSize)
{
    const auto* pChars = reinterpret_cast<const char*> (pData);
    size_t nLength = 0;
    while (nLength < nSize && pChars[nLength] != 0)
        ++nLength;
    if (juce::CharPointer_UTF8::isValidString (pChars, (int) nLength))
        return juce::String::fromUTF8 (pChars, (int) nLength);
    juce::String strText;
    strText.preallocateBytes (nLength * 2);
    for (size_t i = 0; i < nLength; ++i)
        strText += juce::String::charToString ((juce::juce_wchar) pData[i]);
    return strText;
}
