// SPDX-License-Identifier: GPL-3.0-or-later
// The received-text side of the link: payload bytes to text to listener calls,
// and gain reports formatted from any name and numbers, then parsed back.
// Properties: no sanitizer report; a payload becomes its bytes up to the first
// zero byte or nothing; every text the listeners get has five fields of which
// the first reads 1 and the name is not empty; a report parsed back gives the
// four values it was made from (the numbers to the six decimals they travel
// with) or is refused, never other values.
#include "FuzzCheck.h"
#include "link/PellixIOIPC.h"
#include <fuzzer/FuzzedDataProvider.h>
#include <cfloat>
#include <cmath>

namespace
{
struct GAINCHANGE
{
    juce::String strName;
    int nChannel;
    float fGain, fSensitivity;
};

class CRecordingListener : public IIOIPCListener
{
public:
    void IOIPCConnectionMade() override {}
    void IOIPCConnectionLost() override {}
    void IOIPCGainChange (const juce::String& strName, int nChannel, float fGain, float fSensitivity) override
    {
        m_aCalls.push_back ({ strName, nChannel, fGain, fSensitivity });
    }
    std::vector<GAINCHANGE> m_aCalls;
};

CPellixIOIPC* gpLink = nullptr;
CRecordingListener* gpListener = nullptr;

// The fields as the text is meant to be read: split at ";" outside double quotes.
juce::StringArray Fields (const juce::String& strText)
{
    juce::StringArray fields;
    if (strText.isEmpty())
        return fields;
    bool bQuoted = false;
    juce::String strField;
    for (auto p = strText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == ';' && ! bQuoted)
        {
            fields.add (strField);
            strField.clear();
            continue;
        }
        if (*p == '"')
            bQuoted = ! bQuoted;
        strField += juce::String::charToString (*p);
    }
    fields.add (strField);
    return fields;
}

juce::String Unquoted (juce::String strField)
{
    if (strField.startsWithChar ('"') || strField.startsWithChar ('\''))
        strField = strField.substring (1);
    if (strField.endsWithChar ('"') || strField.endsWithChar ('\''))
        strField = strField.dropLastCharacters (1);
    return strField;
}

// White space, then the digits of 1 (leading zeros allowed), then anything but a digit.
bool ReadsAsOne (const juce::String& strField)
{
    auto p = strField.getCharPointer().findEndOfWhitespace();
    while (*p == '0')
        ++p;
    if (*p != '1')
        return false;
    ++p;
    return ! (*p >= '0' && *p <= '9');
}

// A number written with six decimals and read back as a float.
bool SameNumber (float fSent, float fGot)
{
    if (std::isnan (fSent))
        return std::isnan (fGot);
    if (std::isinf (fSent))
        return fGot == fSent;
    return std::abs (double (fGot) - double (fSent)) <= 5.0000001e-7 + std::abs (double (fSent)) * FLT_EPSILON;
}

std::vector<GAINCHANGE> Deliver (const juce::String& strText)
{
    gpListener->m_aCalls.clear();
    // As the notification thread hands texts on.
    const auto strTrimmed = strText.trim();
    if (strTrimmed.isEmpty())
        return {};
    const bool bAccepted = gpLink->NotifyListeners (strTrimmed);
    FUZZCHECK (bAccepted == ! gpListener->m_aCalls.empty(), "the result says whether the listeners were called");
    FUZZCHECK (gpListener->m_aCalls.size() <= 1, "one call per listener");
    if (bAccepted)
    {
        const auto fields = Fields (strTrimmed);
        FUZZCHECK (fields.size() == 5, "an accepted text has five fields");
        FUZZCHECK (ReadsAsOne (fields[0]), "an accepted text is of type 1");
        FUZZCHECK (gpListener->m_aCalls[0].strName.isNotEmpty(), "an accepted text names a box");
        FUZZCHECK (gpListener->m_aCalls[0].strName == Unquoted (fields[1]), "the name is the second field without its quotes");
    }
    return gpListener->m_aCalls;
}

void ArbitraryPayload (const uint8_t* pData, size_t nSize)
{
    const juce::MemoryBlock payload (pData, nSize);
    const auto strText = CPellixIOIPC::PayloadToText (payload);
    if (strText.isNotEmpty())
    {
        size_t nPrefix = 0;
        while (nPrefix < nSize && pData[nPrefix] != 0)
            ++nPrefix;
        FUZZCHECK (strText.getNumBytesAsUTF8() == nPrefix && std::memcmp (strText.toRawUTF8(), pData, nPrefix) == 0,
                   "a received text is the payload's bytes up to the first zero byte");
    }
    Deliver (strText);
}

void RoundTrip (FuzzedDataProvider& fuzz)
{
    const auto aNameBytes = fuzz.ConsumeBytes<juce::uint8> (fuzz.ConsumeIntegralInRange<size_t> (0, 40));
    const auto strName = BytesToText (aNameBytes.data(), aNameBytes.size());
    const int nChannel = fuzz.ConsumeBool() ? fuzz.ConsumeIntegralInRange<int> (0, 1) : fuzz.ConsumeIntegral<int>();
    const float fGain = fuzz.ConsumeBool() ? float (fuzz.ConsumeIntegralInRange<int> (0, 50030315)) / 1e6f
                                           : fuzz.ConsumeFloatingPoint<float>();
    const float fSensitivity = fuzz.ConsumeBool() ? 1679.0f : fuzz.ConsumeFloatingPoint<float>();

    const auto strText = CPellixIOIPC::FormatGainChange (strName, nChannel, fGain, fSensitivity);
    const auto payload = CPellixIOIPC::TextToPayload (strText);
    FUZZCHECK (CPellixIOIPC::PayloadToText (payload) == strText, "a report travels unchanged");

    const auto aCalls = Deliver (CPellixIOIPC::PayloadToText (payload));
    // A name that could forge another report is never sent; parsing its text
    // must still be safe.
    if (aCalls.empty() || ! CPellixIOIPC::IsReportableName (strName))
        return;
    const auto& call = aCalls[0];
    FUZZCHECK (call.strName == strName, "the name parsed back is the name sent");
    FUZZCHECK (call.nChannel == nChannel, "the channel parsed back is the channel sent");
    FUZZCHECK (SameNumber (fGain, call.fGain), "the gain parsed back is the gain sent");
    FUZZCHECK (SameNumber (fSensitivity, call.fSensitivity), "the sensitivity parsed back is the one sent");
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    // The connecting role, stopped at once: no pipe is ever opened, and the
    // notification path needs only the listener.
    gpLink = new CPellixIOIPC (false);
    gpLink->Disconnect();
    gpListener = new CRecordingListener();
    gpLink->AddListener (gpListener);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    if ((pData[0] & 1) == 0)
    {
        ArbitraryPayload (pData + 1, nSize - 1);
        return 0;
    }
    FuzzedDataProvider fuzz (pData + 1, nSize - 1);
    RoundTrip (fuzz);
    return 0;
}
