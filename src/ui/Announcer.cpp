// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Announcer.h"

namespace
{
// The function object is built on the first call, so it exists however early SetObserver or
// Announce runs. Both reach the same one.
std::function<void (juce::String const&)>& Observer()
{
    static std::function<void (juce::String const&)> fn;
    return fn;
}
}

void CAnnouncer::Announce (juce::String const& strText)
{
    juce::AccessibilityHandler::postAnnouncement (strText, juce::AccessibilityHandler::AnnouncementPriority::medium);
    if (Observer())
        Observer() (strText);
}

void CAnnouncer::AnnounceBoxChanges (juce::StringArray const& before, juce::StringArray const& after)
{
    // Names may repeat (the duplicate-name warning covers that): count, not just look up.
    juce::StringArray gone (before);
    juce::StringArray added;
    for (auto const& strName : after)
    {
        // Each match uses up one old entry: before "A", "A" and after "A", "B" leaves one "A" in
        // gone and puts "B" in added, so one "A" is announced as unplugged.
        const int nIndex = gone.indexOf (strName);
        if (nIndex >= 0)
            gone.remove (nIndex);
        else
            added.add (strName);
    }
    for (auto const& strName : gone)
        Announce (strName + " unplugged");
    for (auto const& strName : added)
        Announce (strName + " plugged in");
}

void CAnnouncer::SetObserver (std::function<void (juce::String const&)> fn)
{
    Observer() = std::move (fn);
}
