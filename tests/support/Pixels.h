// SPDX-License-Identifier: GPL-3.0-or-later
// What a person sees in rendered pixels: contrast as the accessibility guidelines
// define it, and giving a window the X keyboard focus as a click would.
#pragma once
#include "JuceHeader.h"
#include <cmath>

namespace testutil
{
// Relative luminance and contrast ratio as the accessibility guidelines define them.
inline double Luminance (juce::Colour c)
{
    const auto lin = [] (juce::uint8 v)
    {
        const double d = v / 255.0;
        return d <= 0.03928 ? d / 12.92 : std::pow ((d + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin (c.getRed()) + 0.7152 * lin (c.getGreen()) + 0.0722 * lin (c.getBlue());
}

inline double Contrast (juce::Colour a, juce::Colour b)
{
    const double la = Luminance (a), lb = Luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The mean colour of an area (opaque pixels assumed).
inline juce::Colour Mean (juce::Image const& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    if (n == 0)
        return {};
    return juce::Colour ((juce::uint8) std::lround (r / n), (juce::uint8) std::lround (g / n), (juce::uint8) std::lround (b / n));
}

// The X server's keyboard focus to this native window: a bare display may hand it
// elsewhere while a test's loop runs.
void HandOverDisplayFocus (void* pNativeWindow);
}
