// SPDX-License-Identifier: GPL-3.0-or-later
#include "inputs/InputsFile.h"

namespace
{
// Turns the bytes of the inputs file into entries keyed by serial number and input, and entries
// back into text. Parse runs its checks in a fixed order: size, UTF-8, a scan of the structure,
// and only then the framework's JSON parser, so that the parser meets nothing the earlier steps
// refuse. A fault in the text as a whole refuses it with one reason, while a fault in a single
// entry only adds a line to aSkipped. Write produces the same keys that Parse looks for, and
// nothing is kept between calls.
juce::Identifier const FORMATKEY ("format");
juce::Identifier const INPUTSKEY ("inputs");
juce::Identifier const SERIALKEY ("serial");
juce::Identifier const INPUTKEY ("input");
juce::Identifier const LABELKEY ("label");
juce::Identifier const LOCKKEY ("phantomLockedOff");

bool IsJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNumberChar (char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// What the framework's recursive parser must never see: nesting beyond the limit,
// numbers it would overflow on, single-quoted strings (which it takes, and which would
// hide brackets from this count), a minus sign before anything but a digit, and
// anything after the end, which it ignores.
juce::String StructureProblem (char const* p, size_t n)
{
    int nDepth = 0;
    int nNumber = 0;
    bool bInString = false, bEnded = false;
    for (size_t i = 0; i < n; ++i)
    {
        const char c = p[i];
        if (bInString)
        {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                bInString = false;
            continue;
        }
        if (bEnded && ! IsJsonSpace (c))
            return "text after the end at byte " + juce::String ((juce::int64) i);
        // Counts the current run of number characters, and any other character sets it back to 0.
        // The e in "true" counts as a run of one, which does no harm.
        nNumber = IsNumberChar (c) ? nNumber + 1 : 0;
        if (nNumber > inputsfile::MAXNUMBERCHARS)
            return "a number longer than " + juce::String (inputsfile::MAXNUMBERCHARS) + " characters";
        if (c == '"')
            bInString = true;
        // The framework reads a number after a minus sign from whatever follows, a
        // string's digits included.
        else if (c == '-' && (i + 1 >= n || p[i + 1] < '0' || p[i + 1] > '9'))
            return "not JSON at byte " + juce::String ((juce::int64) i);
        else if (c == '{' || c == '[')
        {
            if (++nDepth > inputsfile::MAXDEPTH)
                return "nested deeper than " + juce::String (inputsfile::MAXDEPTH) + " levels";
        }
        else if (c == '}' || c == ']')
        {
            // For "{}" the depth goes from 1 to 0 and the text has ended; from there on only white
            // space may follow. A closing bracket with none open ends it too.
            if (--nDepth <= 0)
                bEnded = true;
        }
        else if (! IsJsonSpace (c) && c != ',' && c != ':' && ! IsNumberChar (c) && ! (c >= 'a' && c <= 'z'))
            return "not JSON at byte " + juce::String ((juce::int64) i);
    }
    return {};
}

// The framework decodes each \u escape alone: a character beyond U+FFFF written as
// its UTF-16 pair (as most JSON writers do) comes out as two halves.
juce::String JoinSurrogates (juce::String const& strText)
{
    bool bAny = false;
    for (auto p = strText.getCharPointer(); ! p.isEmpty() && ! bAny; ++p)
        bAny = *p >= 0xD800 && *p <= 0xDFFF;
    if (! bAny)
        return strText;
    juce::String strJoined;
    for (auto p = strText.getCharPointer(); ! p.isEmpty();)
    {
        juce::juce_wchar c = p.getAndAdvance();
        if (c >= 0xD800 && c <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (p.getAndAdvance() - 0xDC00);
        strJoined += juce::String::charToString (c);
    }
    return strJoined;
}

// The type is asked before any cast, because the framework would also turn the text "1" or the
// number 1.5 into an integer.
bool IsWholeNumber (juce::var const& value)
{
    return value.isInt() || value.isInt64();
}

void AppendString (std::string& strOut, juce::String const& strText)
{
    strOut += '"';
    for (char const* p = strText.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (c == '"' || c == '\\')
            (strOut += '\\') += char (c);
        else if (c < 0x20 || c == 0x7F)
            strOut += juce::String::formatted ("\\u%04x", c).toStdString();
        else
            strOut += char (c);
    }
    strOut += '"';
}
}

// The lead byte sets how many bytes follow and the range of the first of them; the others lie in
// 0x80 to 0xBF. The narrower ranges keep out overlong forms (after 0xE0 and 0xF0), surrogates
// (after 0xED) and values beyond U+10FFFF (after 0xF4). E2 82 AC passes and moves i by 3; ED A0 80
// fails, as A0 is above 9F. On false, nBadAt is where the bad character starts, not the byte
// within it.
bool inputsfile::IsStrictUtf8 (char const* pBytes, size_t nBytes, size_t& nBadAt)
{
    const auto* s = reinterpret_cast<unsigned char const*> (pBytes);
    for (size_t i = 0; i < nBytes;)
    {
        nBadAt = i;
        const unsigned char b = s[i];
        size_t nMore = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // A zero byte would end the string early in the framework, hiding the text behind it.
        if (b == 0)
            return false;
        if (b < 0x80)
            nMore = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            nMore = 1;
        else if (b >= 0xE0 && b <= 0xEF)
        {
            nMore = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF; // no surrogate
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            nMore = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        // A character cut off by the end of the text. The subtraction cannot wrap, since i is
        // below nBytes.
        if (nMore > nBytes - i - 1)
            return false;
        for (size_t k = 1; k <= nMore; ++k)
        {
            const unsigned char cont = s[i + k];
            if (cont < (k == 1 ? lo : 0x80) || cont > (k == 1 ? hi : 0xBF))
                return false;
        }
        i += 1 + nMore;
    }
    nBadAt = nBytes;
    return true;
}

// Entries are looked at only after every check on the whole text has passed, so a refused result
// has no entries.
inputsfile::PARSED inputsfile::Parse (char const* pBytes, size_t nBytes)
{
    PARSED parsed;
    if (nBytes > MAXBYTES)
    {
        parsed.strRefused = "larger than " + juce::String ((juce::int64) MAXBYTES / 1024) + " KiB";
        return parsed;
    }
    size_t nBadAt = 0;
    if (! IsStrictUtf8 (pBytes, nBytes, nBadAt))
    {
        parsed.strRefused = "not UTF-8 text (byte " + juce::String ((juce::int64) nBadAt) + ")";
        return parsed;
    }
    if (const juce::String strProblem = StructureProblem (pBytes, nBytes); strProblem.isNotEmpty())
    {
        parsed.strRefused = strProblem;
        return parsed;
    }
    juce::var root;
    if (const juce::Result result = juce::JSON::parse (juce::String::fromUTF8 (pBytes, (int) nBytes), root); result.failed())
    {
        parsed.strRefused = "not JSON (" + result.getErrorMessage() + ")";
        return parsed;
    }
    // (An array is an object to the framework.)
    if (root.getDynamicObject() == nullptr)
    {
        parsed.strRefused = "not a JSON object";
        return parsed;
    }
    // A missing key gives a void value, which is no whole number, so a text without a format is
    // refused as well.
    const juce::var format = root.getProperty (FORMATKEY, {});
    if (! IsWholeNumber (format) || (juce::int64) format != FORMAT)
    {
        parsed.strRefused = "not of format " + juce::String (FORMAT);
        return parsed;
    }
    const juce::var inputs = root.getProperty (INPUTSKEY, {});
    if (! inputs.isArray())
    {
        parsed.strRefused = "no \"inputs\" list";
        return parsed;
    }

    int nIndex = 0;
    for (auto const& entry : *inputs.getArray())
    {
        // Counted before any check, so the number in a message is the entry's place in the list,
        // starting at 1 and including those left out.
        const juce::String strWhere = "entry " + juce::String (++nIndex);
        if (entry.getDynamicObject() == nullptr)
        {
            parsed.aSkipped.add (strWhere + " left out: not an object");
            continue;
        }
        const juce::var serial = entry.getProperty (SERIALKEY, {});
        const juce::String strSerial = serial.isString() ? JoinSurrogates (serial.toString()) : juce::String();
        if (! inputserial::IsStorable (strSerial))
        {
            parsed.aSkipped.add (strWhere + " left out: no usable serial number");
            continue;
        }
        const juce::var input = entry.getProperty (INPUTKEY, {});
        if (! IsWholeNumber (input) || (juce::int64) input < 1 || (juce::int64) input > 2)
        {
            parsed.aSkipped.add (strWhere + " left out: the input is not 1 or 2");
            continue;
        }
        const int nInput = (int) input;
        const juce::String strInput = strWhere + " (" + strSerial + ", input " + juce::String (nInput) + ")";

        INPUTSETTINGS settings;
        // A missing label and a null one both come out as void and mean no label, without a
        // message. A bad label costs only itself: the entry's lock still counts.
        const juce::var label = entry.getProperty (LABELKEY, {});
        if (label.isString())
        {
            const juce::String strLabel = inputlabel::Normalised (JoinSurrogates (label.toString()));
            juce::String strReason;
            if (inputlabel::Check (strLabel, strReason))
                settings.strLabel = strLabel;
            else
                parsed.aSkipped.add (strInput + ": label dropped: " + strReason);
        }
        else if (! label.isVoid())
            parsed.aSkipped.add (strInput + ": label dropped: not a text");

        // Only a missing key means unlocked. A value that is there but not a boolean, such as 0,
        // "false" or null, counts as locked, so a slip in a hand-edited file cannot release a
        // lock. Null reads as void just like a missing key, hence the extra question whether the
        // key exists.
        const juce::var lock = entry.getProperty (LOCKKEY, {});
        if (lock.isBool())
            settings.bPhantomLockedOff = (bool) lock;
        else if (! lock.isVoid() || entry.getDynamicObject()->hasProperty (LOCKKEY))
        {
            settings.bPhantomLockedOff = true;
            parsed.aSkipped.add (strInput + ": 48V lock neither true nor false, taken as locked");
        }

        const KEY key { strSerial, nInput };
        // Merging leans towards the lock: if either entry is locked, the result is. The first
        // label that is not empty stays. "Mic" unlocked followed by "Guitar" locked gives "Mic"
        // locked.
        if (auto found = parsed.aEntries.find (key); found != parsed.aEntries.end())
        {
            parsed.aSkipped.add (strInput + ": a second entry for this input, merged");
            found->second.bPhantomLockedOff = found->second.bPhantomLockedOff || settings.bPhantomLockedOff;
            if (found->second.strLabel.isEmpty())
                found->second.strLabel = settings.strLabel;
        }
        else if (! settings.IsEmpty())
            parsed.aEntries.emplace (key, settings);
    }
    return parsed;
}

// Both settings are written out for each entry, so a lock is always a plain true or false. Without
// entries the list is "[]", which Parse accepts. The size is not checked here; the caller has to
// compare it with MAXBYTES, or Parse would refuse the text later.
std::string inputsfile::Write (ENTRIES const& aEntries)
{
    std::string strOut = "{\n  \"format\": " + std::to_string (FORMAT) + ",\n  \"inputs\": [";
    bool bFirst = true;
    for (auto const& [key, settings] : aEntries)
    {
        if (settings.IsEmpty())
            continue;
        strOut += bFirst ? "\n    { \"serial\": " : ",\n    { \"serial\": ";
        bFirst = false;
        AppendString (strOut, key.first);
        strOut += ", \"input\": " + std::to_string (key.second) + ", \"label\": ";
        AppendString (strOut, settings.strLabel);
        strOut += std::string (", \"phantomLockedOff\": ") + (settings.bPhantomLockedOff ? "true" : "false") + " }";
    }
    strOut += bFirst ? "]\n}\n" : "\n  ]\n}\n";
    return strOut;
}
