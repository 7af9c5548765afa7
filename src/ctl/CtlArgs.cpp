// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CtlArgs.h"
#include <cstring>

namespace ctlargs
{
// Sorts the arguments after the first into positionals, flags and values, from left to right. Help
// returns at once, so a mistake further right goes unreported. On BADOPTION strError holds the
// message, and parsed keeps what was gathered up to then.
EPARSED Parse (juce::ArgumentList const& commandArgs, juce::StringArray const& aFlags,
               juce::StringArray const& aValueOptions, CTLARGS& parsed, juce::String& strError)
{
    bool bOptionsEnded = false;
    for (int i = 1; i < commandArgs.size(); ++i)
    {
        auto const arg = commandArgs[i];
        // A negative number is a value, not an option.
        const bool bNegative = arg.text.length() > 1 && arg.text[0] == '-' && juce::String ("0123456789.").containsChar (arg.text[1]);
        // So "-5", "-.5" and a lone "-" are positional, and so is everything after "--".
        if (bOptionsEnded || ! arg.isOption() || arg.text == "-" || bNegative)
        {
            parsed.aPositional.add (arg.text);
            continue;
        }
        const juce::String strRoot = arg.text.upToFirstOccurrenceOf ("=", false, false);
        const bool bHasValue = arg.text.containsChar ('=');
        if (arg.text == "--")
            bOptionsEnded = true;
        else if (arg.text == "--help" || arg.text == "-h")
            return EPARSED::HELP;
        else if (arg.isLongOption() && aValueOptions.contains (strRoot))
        {
            // "--x=5" and "--x 5" both store "5". In the second form the next argument is taken as
            // it stands, even with a leading '-', which is how a negative value gets through; ++i
            // keeps it from being parsed again.
            juce::String strValue = arg.getLongOptionValue();
            if (! bHasValue && i + 1 < commandArgs.size())
                strValue = commandArgs[++i].text;
            else if (! bHasValue)
            {
                strError = strRoot + " needs a value";
                return EPARSED::BADOPTION;
            }
            parsed.aValues.set (strRoot, strValue);
        }
        else if (arg.isLongOption() && ! bHasValue && aFlags.contains (strRoot))
            parsed.aFlags.addIfNotAlreadyThere (strRoot);
        else
        {
            // A known flag written with '=' also ends up here, since flags take no value.
            strError = "unknown option " + arg.text + " for " + parsed.strCommand;
            return EPARSED::BADOPTION;
        }
    }
    return EPARSED::OK;
}

bool IsUtf8 (char const* pText)
{
    return IsUtf8 (pText, std::strlen (pText));
}

// Decodes each character and checks the result, not just the byte pattern. Empty text passes; a
// zero byte fails, which matters only here, as the overload above stops at the first one.
bool IsUtf8 (char const* pText, size_t nBytes)
{
    auto const* p = reinterpret_cast<unsigned char const*> (pText);
    auto const* const pEnd = p + nBytes;
    while (p < pEnd)
    {
        const unsigned c = *p++;
        if (c == 0)
            return false;
        if (c < 0x80)
            continue;
        int nMore = 0;
        unsigned nCode = 0, nLowest = 0;
        // The lead byte gives the number of bytes to follow, the first bits of the code, and the
        // lowest code that needs this length.
        if (c >= 0xC2 && c <= 0xDF)
            nMore = 1, nCode = c & 0x1F, nLowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            nMore = 2, nCode = c & 0x0F, nLowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            nMore = 3, nCode = c & 0x07, nLowest = 0x10000;
        else
            return false;
        for (int i = 0; i < nMore; ++i, ++p)
        {
            // The end is tested before the byte is read, so a sequence cut short fails without
            // reading past the buffer.
            if (p == pEnd || (*p & 0xC0) != 0x80)
                return false;
            nCode = (nCode << 6) | (*p & 0x3F);
        }
        // E2 82 AC gives 0x20AC and passes. E0 80 80 gives 0, below 0x800, so it is an overlong
        // form; F4 90 80 80 gives 0x110000, beyond the last code point. Surrogates are refused
        // too.
        if (nCode < nLowest || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
            return false;
    }
    return true;
}

// Takes an optional minus, digits and at most one point: "5." and ".5" pass, while ".", "1e3",
// "+1" and "1.2.3" fail. A refused text leaves zero in dValue.
bool ParseDecimal (juce::String const& strText, double& dValue)
{
    dValue = 0.0;
    if (strText.startsWithChar ('-'))
    {
        const bool bParsed = ParseDecimal (strText.substring (1), dValue);
        dValue = -dValue;
        return bParsed;
    }
    if (strText.isEmpty() || ! strText.containsOnly ("0123456789.") || ! strText.containsAnyOf ("0123456789")
        || strText.indexOfChar ('.') != strText.lastIndexOfChar ('.'))
        return false;
    dValue = strText.getDoubleValue();
    return true;
}

bool ParseInteger (juce::String const& strText, int& nValue)
{
    nValue = 0;
    // Six digits at most, so the largest value is 999999 and cannot overflow an int. Signs are
    // refused.
    if (strText.isEmpty() || strText.length() > 6 || ! strText.containsOnly ("0123456789"))
        return false;
    nValue = strText.getIntValue();
    return true;
}

bool ParseInputs (juce::String const& strInputs, juce::Array<int>& aInputs)
{
    // Cleared first, so a refused text leaves an empty list. The user counts from 1 and the list
    // from 0: "2" gives { 1 }.
    aInputs.clear();
    if (strInputs.equalsIgnoreCase ("all"))
        aInputs = { 0, 1 };
    else if (strInputs == "1" || strInputs == "2")
        aInputs.add (strInputs.getIntValue() - 1);
    else
        return false;
    return true;
}
}
