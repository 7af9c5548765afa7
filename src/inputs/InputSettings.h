// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <juce_core/juce_core.h>

// What the user gave one input of one box, kept on this computer by the box's serial
// number and the input (1 or 2), so that it follows the box to any USB port.
struct INPUTSETTINGS
{
    juce::String strLabel;           // empty: none ("Ch 1" is shown)
    bool bPhantomLockedOff = false;  // nothing may switch this input's 48V on

    bool IsEmpty() const { return strLabel.isEmpty() && ! bPhantomLockedOff; }
    bool operator== (INPUTSETTINGS const& other) const
    {
        return strLabel == other.strLabel && bPhantomLockedOff == other.bPhantomLockedOff;
    }
    bool operator!= (INPUTSETTINGS const& other) const { return ! operator== (other); }
};

namespace inputlabel
{
// Code points, not bytes or UTF-16 units: an emoji counts as one.
constexpr int MAXCHARS = 32;

// A label as the user typed it, as it is kept: spaces at either end dropped.
juce::String Normalised (juce::String const& strLabel);

// True when the (normalised) label may be kept; otherwise strReason says why, as the
// user reads it ("A label holds at most 32 characters"). The empty label is allowed:
// it clears. The box name's character rules apply (no control or invisible character,
// no double quote), and no character that is not one (a surrogate half, a noncharacter).
bool Check (juce::String const& strLabel, juce::String& strReason);
}

namespace inputserial
{
// A USB string descriptor holds at most 126 UTF-16 units.
constexpr int MAXCHARS = 126;

// A serial number the file keeps: not empty, not absurdly long, no control or
// invisible character.
bool IsStorable (juce::String const& strSerial);
}
