// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <functional>

// Says what changed to assistive technology through the framework's announcement
// (spoken by screen readers where the platform bridge exists).
class CAnnouncer
{
public:
    static void Announce (juce::String const& strText);

    // Announces every box that came or went between two scans, by name.
    static void AnnounceBoxChanges (juce::StringArray const& before, juce::StringArray const& after);

    // Also hands every announcement to fn (empty: none); for checks where the
    // platform has no screen-reader bridge.
    static void SetObserver (std::function<void (juce::String const&)> fn);
};
