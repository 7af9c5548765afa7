// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "inputs/InputSettings.h"
#include <map>
#include <string>
#include <utility>

// The text of the inputs file, JSON in UTF-8:
//
//   {
//     "format": 1,
//     "inputs": [
//       { "serial": "PX0123", "input": 1, "label": "Kick In", "phantomLockedOff": false },
//       { "serial": "PX0123", "input": 2, "label": "", "phantomLockedOff": true }
//     ]
//   }
//
// One entry per input that has a label or a 48V lock, in the order of serial and
// input; "label" "" (or null, or left out) is none; "phantomLockedOff" left out is
// false. Fields of other names are ignored (and not kept when the file is written).
//
// The bytes may come from anywhere: the whole text is refused when it is larger than
// MAXBYTES, not well-formed UTF-8, nested deeper than MAXDEPTH, not JSON (strictly:
// no single quotes, nothing after the end), or not of this format. One entry is left
// out when it is no object, names no storable serial or an input other than 1 or 2.
// Within an entry, a label breaking the label rules is dropped and the lock kept;
// a "phantomLockedOff" that is not true or false counts as locked, which errs on the
// microphone's side. Two entries for one input are merged the same way: locked if
// either says so, the first label.
namespace inputsfile
{
constexpr size_t MAXBYTES = 256 * 1024;
constexpr int MAXDEPTH = 8;
constexpr int FORMAT = 1;
// A number of more characters is none this format holds (and the framework's
// parser would overflow on its digits).
constexpr int MAXNUMBERCHARS = 18;

using KEY = std::pair<juce::String, int>;  // serial, input
using ENTRIES = std::map<KEY, INPUTSETTINGS>;

struct PARSED
{
    ENTRIES aEntries;           // no empty one
    juce::String strRefused;    // not empty: the whole text was refused, and why
    juce::StringArray aSkipped; // what was left out of an accepted text, one line each
};

PARSED Parse (char const* pBytes, size_t nBytes);

// The text of these entries (empty ones left out), always one Parse reads back as they are.
std::string Write (ENTRIES const& aEntries);

// Shortest forms only, no surrogate, nothing beyond U+10FFFF, no null.
bool IsStrictUtf8 (char const* pBytes, size_t nBytes, size_t& nBadAt);
}
