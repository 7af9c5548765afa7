// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs file as anything may leave it (a person's editor, another program, a
// damaged disk), read the way the window and pellixctl read it. Properties: no
// sanitizer report, the framework's parser included; an accepted text gives only
// entries that obey the rules (a storable serial, input 1 or 2, a label the label
// rule accepts as it is kept, never an entry with nothing set); writing those entries
// and reading them back gives the same entries with nothing left out; a refused text
// gives no entries.
#include "FuzzCheck.h"
#include "inputs/InputsFile.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    const auto* pText = reinterpret_cast<const char*> (pData);
    const inputsfile::PARSED parsed = inputsfile::Parse (pText, nSize);
    if (parsed.strRefused.isNotEmpty())
    {
        FUZZCHECK (parsed.aEntries.empty() && parsed.aSkipped.isEmpty(), "a refused text gives nothing");
        return 0;
    }
    for (auto const& [key, settings] : parsed.aEntries)
    {
        juce::String strReason;
        FUZZCHECK (inputserial::IsStorable (key.first), "every serial number is storable");
        FUZZCHECK (key.second == 1 || key.second == 2, "every input is 1 or 2");
        FUZZCHECK (inputlabel::Check (settings.strLabel, strReason), "every label obeys the rule");
        FUZZCHECK (inputlabel::Normalised (settings.strLabel) == settings.strLabel, "every label is kept normalised");
        FUZZCHECK (! settings.IsEmpty(), "no entry has nothing set");
    }
    const std::string strWritten = inputsfile::Write (parsed.aEntries);
    const inputsfile::PARSED again = inputsfile::Parse (strWritten.data(), strWritten.size());
    FUZZCHECK (again.strRefused.isEmpty(), "what is written is accepted");
    FUZZCHECK (again.aSkipped.isEmpty(), "what is written leaves nothing out");
    FUZZCHECK (again.aEntries == parsed.aEntries, "what is written reads back as it was");
    return 0;
}
