// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CtlArgs.h"

namespace ctlargs
{
EPARSED Parse (juce::ArgumentList const& commandArgs, juce::StringArray const& aFlags,
               juce::StringArray const& aValueOptions, CTLARGS& parsed, juce::String& strError)
{
    bool bOptionsEnded = false;
    for (int i = 1; i < commandArgs.size(); ++i)
    {
        auto const arg = commandArgs[i];
        if (bOptionsEnded || ! arg.isOption() || arg.text == "-")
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
            strError = "unknown option " + arg.text + " for " + parsed.strCommand;
            return EPARSED::BADOPTION;
        }
    }
    return EPARSED::OK;
}

bool ParseDecimal (juce::String const& strText, double& dValue)
{
    dValue = 0.0;
    if (strText.isEmpty() || ! strText.containsOnly ("0123456789.") || ! strText.containsAnyOf ("0123456789")
        || strText.indexOfChar ('.') != strText.lastIndexOfChar ('.'))
        return false;
    dValue = strText.getDoubleValue();
    return true;
}

bool ParseInteger (juce::String const& strText, int& nValue)
{
    nValue = 0;
    if (strText.isEmpty() || strText.length() > 6 || ! strText.containsOnly ("0123456789"))
        return false;
    nValue = strText.getIntValue();
    return true;
}

bool ParseInputs (juce::String const& strInputs, juce::Array<int>& aInputs)
{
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
