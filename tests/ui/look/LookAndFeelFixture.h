// SPDX-License-Identifier: GPL-3.0-or-later
// A CLookAndFeel installed as the default for one test, and pixel helpers.
#pragma once
#include "ui/look/LookAndFeelIO.h"
#include "Pixels.h"
#include <gtest/gtest.h>
#include <functional>
#include <cmath>

namespace lnftest
{
// The four channels of a pixel, for readable failure messages.
inline std::string Argb (juce::Colour c)
{
    return c.toDisplayString (true).toStdString();
}

inline int Luma (juce::Colour c)
{
    return (c.getRed() * 3 + c.getGreen() * 6 + c.getBlue()) / 10;
}

// True when every channel is within nTolerance.
inline bool Near (juce::Colour a, juce::Colour b, int nTolerance)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= nTolerance
        && std::abs (a.getRed() - b.getRed()) <= nTolerance
        && std::abs (a.getGreen() - b.getGreen()) <= nTolerance
        && std::abs (a.getBlue() - b.getBlue()) <= nTolerance;
}

inline ::testing::AssertionResult PixelNear (juce::Image const& image, int x, int y, juce::Colour expected, int nTolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    if (Near (actual, expected, nTolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << Argb (actual)
                                         << ", expected " << Argb (expected);
}

// The pixel of an area that scores highest.
inline juce::Colour Extreme (juce::Image const& image, juce::Rectangle<int> area,
                             std::function<int (juce::Colour)> const& score)
{
    juce::Colour best;
    int nBest = std::numeric_limits<int>::min();
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (score (c) > nBest)
            {
                nBest = score (c);
                best = c;
            }
        }
    return best;
}

// The lightest or darkest of the most opaque pixels: on a transparent background
// that is the core of a text's strokes, not a faint edge.
inline juce::Colour Lightest (juce::Image const& image, juce::Rectangle<int> area)
{
    return Extreme (image, area, [] (juce::Colour c) { return c.getAlpha() * 1000 + Luma (c); });
}

inline juce::Colour Darkest (juce::Image const& image, juce::Rectangle<int> area)
{
    return Extreme (image, area, [] (juce::Colour c) { return c.getAlpha() * 1000 - Luma (c); });
}

inline int CountPixels (juce::Image const& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> const& pred)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += pred (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// True when both images have the same size and every pixel alike.
inline bool SameImage (juce::Image const& a, juce::Image const& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

using testutil::Contrast;
using testutil::Luminance;
using testutil::Mean;

// What a component looks like, painted off screen (as on a display at scale 1).
inline juce::Image Snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// A look and feel in place as the program's default for one test.
class LookAndFeelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&m_LookAndFeel);
        m_LookAndFeel.SetPalette (false);
    }
    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    CLookAndFeel m_LookAndFeel;
};
}
