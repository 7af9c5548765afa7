// SPDX-License-Identifier: GPL-3.0-or-later
// Text drawn through the framework's text cache, which keeps a copy of each
// arrangement sized to its glyphs: the same pixels as the arrangement drawn
// directly, when it is made and when it is drawn again from the cache.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <functional>

namespace
{
// Differences and Inked loop over these bounds without asking the image for its size, so the
// images handed to them must have been made by Draw.
constexpr int W = 420;
constexpr int H = 120;

// The image starts fully transparent, and colour and font are set the same way on each call, so
// two results can differ only through what fnDraw does.
juce::Image Draw (std::function<void (juce::Graphics&)> const& fnDraw)
{
    juce::Image image (juce::Image::ARGB, W, H, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (15.0f));
    fnDraw (g);
    return image;
}

// Compares colour and alpha pixel by pixel. Zero means the two pictures are identical; there is no
// tolerance for rounding or antialiasing.
int Differences (juce::Image const& a, juce::Image const& b)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

// Draw starts from a transparent image, so a pixel with any alpha was touched by the text. Without
// this count two blank images would pass as equal.
int Inked (juce::Image const& image)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            n += image.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
    return n;
}
}

TEST (GlyphCacheTest, CachedTextIsDrawnAsItsArrangement)
{
    // Short, and longer than the 128 glyphs a new arrangement has room for.
    const juce::String strLong = juce::String::repeatedString ("Gain 20.99 dB, ", 12);
    // A margin of 4 pixels on each side: 412 by 112 at (4, 4).
    const juce::Rectangle<int> area (4, 4, W - 8, H - 8);
    const struct
    {
        char const* pName;
        juce::String strText;
        // fnCached goes through the Graphics call, fnDirect builds the arrangement by hand. Both
        // must pass the same text, position, width, justification and line count, or the case
        // compares two different layouts.
        std::function<void (juce::Graphics&, juce::String const&)> fnCached;
        std::function<void (juce::Graphics&, juce::String const&)> fnDirect;
    } aCases[] = {
        { "fitted, short", "Box A, input 1",
          [&] (juce::Graphics& g, juce::String const& s) { g.drawFittedText (s, area, juce::Justification::centred, 3, 1.0f); },
          [&] (juce::Graphics& g, juce::String const& s)
          {
              juce::GlyphArrangement arr;
              arr.addFittedText (g.getCurrentFont(), s, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                                 (float) area.getHeight(), juce::Justification::centred, 3, 1.0f);
              arr.draw (g);
          } },
        { "fitted, long", strLong,
          [&] (juce::Graphics& g, juce::String const& s) { g.drawFittedText (s, area, juce::Justification::topLeft, 6, 1.0f); },
          [&] (juce::Graphics& g, juce::String const& s)
          {
              juce::GlyphArrangement arr;
              arr.addFittedText (g.getCurrentFont(), s, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                                 (float) area.getHeight(), juce::Justification::topLeft, 6, 1.0f);
              arr.draw (g);
          } },
        { "multi-line, long", strLong,
          [&] (juce::Graphics& g, juce::String const& s) { g.drawMultiLineText (s, 4, 20, W - 8, juce::Justification::left, 0.0f); },
          [&] (juce::Graphics& g, juce::String const& s)
          {
              juce::GlyphArrangement arr;
              // The same numbers as the call above: x 4, first baseline at y 20, width 412.
              arr.addJustifiedText (g.getCurrentFont(), s, 4.0f, 20.0f, (float) (W - 8), juce::Justification::left, 0.0f);
              arr.draw (g);
          } },
        { "single line", "48V",
          [&] (juce::Graphics& g, juce::String const& s) { g.drawSingleLineText (s, 10, 40); },
          [&] (juce::Graphics& g, juce::String const& s)
          {
              juce::GlyphArrangement arr;
              arr.addLineOfText (g.getCurrentFont(), s, 10.0f, 40.0f);
              arr.draw (g);
          } },
    };
    for (auto const& c : aCases)
    {
        // The reference picture, drawn without the Graphics text calls under test.
        const juce::Image direct = Draw ([&] (juce::Graphics& g) { c.fnDirect (g, c.strText); });
        ASSERT_GT (Inked (direct), 0) << c.pName << ": no text drawn (fonts missing?)";
        // The order matters: this first call meets the text as new, the next one repeats it with
        // equal arguments and font so that it can be served from the cache.
        const juce::Image first = Draw ([&] (juce::Graphics& g) { c.fnCached (g, c.strText); });
        const juce::Image again = Draw ([&] (juce::Graphics& g) { c.fnCached (g, c.strText); });
        EXPECT_EQ (Differences (first, direct), 0) << c.pName << ", as it enters the cache";
        EXPECT_EQ (Differences (again, direct), 0) << c.pName << ", from the cache";
    }
}
