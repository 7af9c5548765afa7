// SPDX-License-Identifier: GPL-3.0-or-later
#include "inputs/InputSettings.h"
#include "text/NameChars.h"

namespace
{
juce::String CodePoint (juce::juce_wchar c)
{
    return "U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4);
}

// Surrogate halves (a String can hold one, decoded from a lone "\ud800" escape), the
// noncharacters and what lies beyond Unicode: no text shows any of them.
bool IsNoCharacter (juce::juce_wchar c)
{
    return (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c > 0x10FFFF;
}
}

juce::String inputlabel::Normalised (juce::String const& strLabel)
{
    // Only the plain space: any other white space is a control character, refused.
    return strLabel.trimCharactersAtStart (" ").trimCharactersAtEnd (" ");
}

bool inputlabel::Check (juce::String const& strLabel, juce::String& strReason)
{
    strReason = juce::String();
    if (strLabel.length() > MAXCHARS)
        strReason = "A label holds at most " + juce::String (MAXCHARS) + " characters";
    else if (strLabel.containsChar ('"'))
        strReason = "A label cannot hold a double quote";
    else
        for (auto p = strLabel.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const juce::juce_wchar c = *p;
            if (namechars::IsControlChar (char32_t (c)))
                strReason = "A label cannot hold the control character " + CodePoint (c);
            else if (namechars::IsInvisibleChar (char32_t (c)))
                strReason = "A label cannot hold the invisible character " + CodePoint (c);
            else if (IsNoCharacter (c))
                strReason = "A label cannot hold " + CodePoint (c) + ", which is no character";
            if (strReason.isNotEmpty())
                break;
        }
    return strReason.isEmpty();
}

bool inputserial::IsStorable (juce::String const& strSerial)
{
    if (strSerial.isEmpty() || strSerial.length() > MAXCHARS)
        return false;
    for (auto p = strSerial.getCharPointer(); ! p.isEmpty(); ++p)
        if (namechars::IsControlChar (char32_t (*p)) || namechars::IsInvisibleChar (char32_t (*p)) || IsNoCharacter (*p))
            return false;
    return true;
}
