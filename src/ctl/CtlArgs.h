// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl's argument parsing: a command's words split into positional arguments,
// flags and options with values, and the plain numbers the commands take.
#pragma once
#include <juce_core/juce_core.h>

// A command's words after the command itself, with its options taken out.
struct CTLARGS
{
    juce::String strCommand;
    juce::StringArray aPositional;
    juce::StringArray aFlags;
    juce::StringPairArray aValues;

    bool Has (juce::String const& strFlag) const { return aFlags.contains (strFlag); }
};

namespace ctlargs
{
enum class EPARSED
{
    OK,
    HELP,     // --help or -h among the options
    BADOPTION // strError says which
};

// commandArgs[0] is the command. aFlags are options without a value, aValueOptions
// options that take one ("--step 3" or "--step=3"). "--" ends the options.
EPARSED Parse (juce::ArgumentList const& commandArgs, juce::StringArray const& aFlags,
               juce::StringArray const& aValueOptions, CTLARGS& parsed, juce::String& strError);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF),
// judged on the raw bytes: the framework's conversion must never see anything else.
bool IsUtf8 (char const* pText);
// The same for text of a known length; a zero byte is refused too.
bool IsUtf8 (char const* pText, size_t nBytes);

// A plain decimal number: digits with at most one point, perhaps a minus sign, no exponent.
bool ParseDecimal (juce::String const& strText, double& dValue);
bool ParseInteger (juce::String const& strText, int& nValue);
// "1", "2" or "all" as input indexes; false for anything else.
bool ParseInputs (juce::String const& strInputs, juce::Array<int>& aInputs);
}
