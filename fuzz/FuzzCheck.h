// SPDX-License-Identifier: GPL-3.0-or-later
// What the harnesses share: a property check that ends the run as a crash
// (libFuzzer keeps the input), and a quiet logger for the framework's assertion
// lines, which would otherwise flood the output with expected refusals.
#pragma once
#include <juce_core/juce_core.h>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    // Never destroyed: static destructors at exit may still assert.
    juce::Logger::setCurrentLogger (new CQuietLogger());
}

// Fuzz bytes as a text the program could hold: valid UTF-8 as such, anything
// else one character per byte. The framework keeps well-formed UTF-8 bytes as they
// come (encoded surrogates included), so the text is rebuilt from its
// code points, with a surrogate as U+FFFD as the HID layer has it.
inline juce::String BytesToText (const juce::uint8* pData, size_t nSize)
{
    const auto* pChars = reinterpret_cast<const char*> (pData);
    size_t nLength = 0;
    while (nLength < nSize && pChars[nLength] != 0)
        ++nLength;
    if (nLength == 0)
        return {};
    juce::String strText;
    strText.preallocateBytes (nLength * 3);
    if (juce::CharPointer_UTF8::isValidString (pChars, (int) nLength))
    {
        const std::string strBytes (pChars, nLength);
        for (auto p = juce::CharPointer_UTF8 (strBytes.c_str()); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            strText += juce::String::charToString (c);
        }
        return strText;
    }
    for (size_t i = 0; i < nLength; ++i)
        strText += juce::String::charToString ((juce::juce_wchar) pData[i]);
    return strText;
}
