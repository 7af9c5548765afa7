// SPDX-License-Identifier: GPL-3.0-or-later
// Real components painted off screen through the look and feel, checked at chosen pixels.
#include "LookAndFeelFixture.h"

using lnftest::Argb;
using lnftest::LookAndFeelTest;
using lnftest::Luma;
using lnftest::PixelNear;
using lnftest::Snapshot;

namespace
{
const juce::Colour NORMALTEXT (0xfffbfbfb);
const juce::Colour HIGHTEXT (0xff1e1e1e);

// A framework window set up as the program sets up its own: drawn title bar, close
// button only, background from the look and feel. Not on the desktop, so inactive.
struct CTestWindow : juce::DocumentWindow
{
    CTestWindow() : juce::DocumentWindow (" Pellix I-O", juce::Colour (100, 100, 100), closeButton, false)
    {
        removeColour (juce::ResizableWindow::backgroundColourId);
        setUsingNativeTitleBar (false);
        setTitleBarHeight (22);
        setTitleBarTextCentred (true);
        setResizable (false, false);
        setSize (220, 80);
    }
    void closeButtonPressed() override {}
    juce::BorderSize<int> getBorderThickness() override { return {}; }
};
}

TEST_F (LookAndFeelTest, TitleBarGradientAndTextInBothPalettes)
{
    for (bool bHigh : { false, true })
    {
        m_LookAndFeel.SetPalette (bHigh);
        CTestWindow window;
        window.sendLookAndFeelChange();
        const auto shot = Snapshot (window);
        const juce::Colour top (bHigh ? 0xffdadde9 : 0xff505050);
        const juce::Colour bottom (bHigh ? 0xffc1c6da : 0xff282828);
        const juce::Colour windowColour (bHigh ? 0xffbbc8da : 0xff35414d);

        // A vertical gradient over the 22 rows, the same at both ends of the bar.
        EXPECT_TRUE (PixelNear (shot, 3, 0, top.interpolatedWith (bottom, 0.5f / 22.0f)));
        EXPECT_TRUE (PixelNear (shot, 3, 21, top.interpolatedWith (bottom, 21.5f / 22.0f)));
        EXPECT_TRUE (PixelNear (shot, 150, 11, top.interpolatedWith (bottom, 11.5f / 22.0f)));
        EXPECT_TRUE (PixelNear (shot, 100, 50, windowColour)) << "window background";

        // The title: an inactive window's colour contrasting by 0.4: light on dark, dark on light
        // (each channel 40 % of the way to white, or to black).
        const juce::Colour text (bHigh ? 0xff707883 : 0xff868d94);
        const juce::Rectangle<int> textArea (40, 2, 140, 18);
        const auto extreme = bHigh ? lnftest::Darkest (shot, textArea) : lnftest::Lightest (shot, textArea);
        EXPECT_TRUE (lnftest::Near (extreme, text, 3)) << Argb (extreme) << " for " << Argb (text);
        if (bHigh)
            EXPECT_LT (Luma (extreme), Luma (bottom) - 60);
        else
            EXPECT_GT (Luma (extreme), Luma (top) + 40);

        // The round close button, from the embedded image.
        auto* close = window.getCloseButton();
        ASSERT_NE (close, nullptr);
        EXPECT_EQ (close->getName(), "Close");
        EXPECT_NE (dynamic_cast<juce::ImageButton*> (close), nullptr);
        EXPECT_EQ (window.getMinimiseButton(), nullptr);
        EXPECT_EQ (window.getMaximiseButton(), nullptr);
    }
}

TEST_F (LookAndFeelTest, TitleTextColourFromTheLookAndFeelWhenSet)
{
    m_LookAndFeel.setColour (juce::DocumentWindow::textColourId, juce::Colours::red);
    CTestWindow window;
    const auto shot = Snapshot (window);
    const auto reddest = lnftest::Extreme (shot, { 40, 2, 140, 18 },
                                           [] (juce::Colour c) { return c.getRed() - c.getGreen(); });
    EXPECT_EQ (reddest, juce::Colours::red);
}

//==============================================================================
TEST_F (LookAndFeelTest, ComboBoxArrowOnlyWhenEnabled)
{
    for (bool bEnabled : { true, false })
    {
        juce::ComboBox box;
        box.addItem ("Pellix IO", 1);
        box.setSize (120, 20);
        box.setEnabled (bEnabled);
        const auto shot = Snapshot (box);

        // A flat white body with rounded corners, no outline.
        EXPECT_TRUE (PixelNear (shot, 60, 1, juce::Colours::white));
        EXPECT_LT (shot.getPixelAt (0, 0).getAlpha(), 255);
        const int nArrow = lnftest::CountPixels (shot, shot.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0 && Luma (c) < 180; });
        if (bEnabled)
        {
            EXPECT_GT (nArrow, 4) << "the arrow";
            EXPECT_TRUE (lnftest::Near (lnftest::Darkest (shot, shot.getBounds()),
                                        juce::Colours::white.overlaidWith (juce::Colour (0x99000000)), 3));
        }
        else
        {
            EXPECT_EQ (nArrow, 0) << "a disabled box shows no arrow";
        }
    }
}

//==============================================================================
TEST_F (LookAndFeelTest, TextButtonLozengeAndText)
{
    struct CASE { bool bHigh, bToggled, bEnabled; juce::Colour body; };
    const CASE cases[] = {
        { false, false, true, juce::Colour (0xff3c4252) },
        { false, true, true, juce::Colour (0xff7d818b) },
        { true, false, true, juce::Colour (0xffc1c6da) },
        { true, true, true, juce::Colour (0xff808491) },
        { false, false, false, juce::Colour (0xff3c4252).withMultipliedAlpha (0.5f) },
    };
    for (auto const& c : cases)
    {
        m_LookAndFeel.SetPalette (c.bHigh);
        juce::TextButton blank;
        blank.setSize (60, 19);
        blank.setToggleState (c.bToggled, juce::dontSendNotification);
        blank.setEnabled (c.bEnabled);
        const auto shot = Snapshot (blank);
        // Just below the highlight the body shows the button colour itself.
        EXPECT_TRUE (PixelNear (shot, 30, 8, c.body, 4)) << c.bHigh << c.bToggled << c.bEnabled;
        // Inset from every edge: the corners stay clear.
        EXPECT_EQ (shot.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (shot.getPixelAt (59, 18).getAlpha(), 0);

        juce::TextButton ok ("OK");
        ok.setSize (60, 19);
        ok.setToggleState (c.bToggled, juce::dontSendNotification);
        ok.setEnabled (c.bEnabled);
        const auto withText = Snapshot (ok);
        const juce::Rectangle<int> textArea (20, 4, 20, 11);
        const auto text = (c.bHigh ? HIGHTEXT : NORMALTEXT).withMultipliedAlpha (c.bEnabled ? 1.0f : 0.5f);
        const auto extreme = c.bHigh ? lnftest::Darkest (withText, textArea) : lnftest::Lightest (withText, textArea);
        if (c.bEnabled)
            EXPECT_TRUE (lnftest::Near (extreme, text, 12)) << Argb (extreme) << " for " << Argb (text);
        else
            EXPECT_GT (Luma (extreme), Luma (c.body) + 40) << Argb (extreme);
    }
}

TEST_F (LookAndFeelTest, ToggleButtonTickBoxAndText)
{
    juce::ToggleButton toggle ("48V");
    toggle.setSize (60, 21);
    // 17-pixel box at y = 2, on a 9 x 9 grid: the light square from grid (0, 2) to (6, 8).
    const float unit = 17.0f / 9.0f;
    const int nBoxTop = (int) std::ceil (2.0f + 2.0f * unit);

    const auto off = Snapshot (toggle);
    EXPECT_TRUE (PixelNear (off, 5, 10, juce::Colour (0xfff5f5f5)));
    EXPECT_TRUE (PixelNear (off, 5, nBoxTop + 1, juce::Colour (0xfff5f5f5)));
    EXPECT_EQ (off.getPixelAt (5, nBoxTop - 3).getAlpha(), 0) << "nothing above the box while off";
    EXPECT_TRUE (lnftest::Near (off.getPixelAt (5, (int) (2.0f + 8.0f * unit)), juce::Colours::black, 60)) << "the box's frame";

    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = Snapshot (toggle);
    // The tick: dark inside the light square, and nothing of it outside the box's
    // frame (which runs from grid 0 to 6 across and 2 to 8 down, one grid unit wide).
    const juce::Rectangle<int> square ((int) std::ceil (0.5f * unit), nBoxTop, (int) (5.0f * unit), (int) (5.0f * unit));
    EXPECT_GT (lnftest::CountPixels (on, square, [] (juce::Colour c) { return c.getAlpha() > 128 && Luma (c) < 60; }), 12);
    const auto frame = juce::Rectangle<float> (-0.5f * unit, 2.0f + 1.5f * unit, 7.0f * unit, 7.0f * unit).getSmallestIntegerContainer();
    int nOutside = 0;
    for (int y = 0; y < on.getHeight(); ++y)
        for (int x = 0; x < 15; ++x)
            nOutside += ! frame.contains (x, y) && on.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_EQ (nOutside, 0) << "the tick pokes out of its box";

    // Nothing between the box and the text, which starts at x = 22.
    EXPECT_EQ (lnftest::CountPixels (on, { 15, 0, 7, 21 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    EXPECT_TRUE (lnftest::Near (lnftest::Lightest (on, { 22, 0, 38, 21 }), NORMALTEXT, 12));

    toggle.setToggleState (false, juce::dontSendNotification);
    toggle.setEnabled (false);
    const auto disabled = Snapshot (toggle);
    EXPECT_LT (lnftest::Lightest (disabled, { 22, 0, 38, 21 }).getAlpha(), 160) << "text at half opacity";
    EXPECT_LT (disabled.getPixelAt (5, 10).getAlpha(), 60) << "a faint box";
}

TEST_F (LookAndFeelTest, ToggleTextPositionFollowsTheHeight)
{
    juce::ToggleButton toggle ("Link");
    toggle.setSize (80, 30);
    const auto shot = Snapshot (toggle);
    EXPECT_EQ (lnftest::CountPixels (shot, { 23, 0, 2, 30 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    EXPECT_GT (lnftest::CountPixels (shot, { 25, 0, 10, 30 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    // A 20-pixel box centred on the 30-pixel height.
    EXPECT_TRUE (PixelNear (shot, 6, 15, juce::Colour (0xfff5f5f5)));
}

TEST_F (LookAndFeelTest, LabelTextInThePaletteColour)
{
    for (bool bHigh : { false, true })
    {
        m_LookAndFeel.SetPalette (bHigh);
        juce::Label label ("NAME", "Stage Left");
        label.setFont (CLookAndFeel::getDefaultFont (15.0f, juce::Font::bold));
        label.setSize (100, 20);
        const auto shot = Snapshot (label);
        const auto extreme = bHigh ? lnftest::Darkest (shot, shot.getBounds()) : lnftest::Lightest (shot, shot.getBounds());
        EXPECT_TRUE (lnftest::Near (extreme, bHigh ? HIGHTEXT : NORMALTEXT, 3)) << Argb (extreme);
        EXPECT_EQ (shot.getPixelAt (0, 0).getAlpha(), 0) << "transparent background and outline";

        label.setEnabled (false);
        EXPECT_LT (lnftest::Extreme (Snapshot (label), shot.getBounds(), [] (juce::Colour c) { return c.getAlpha(); }).getAlpha(), 140);
    }
}

//==============================================================================
namespace
{
// The gain slider's drawing, called directly with a known track area and thumb position.
juce::Image DrawVerticalSlider (CLookAndFeel& lnf, juce::Slider& slider, int x, int y, int width, int height, float pos)
{
    juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
    juce::Graphics g (image);
    lnf.drawLinearSlider (g, x, y, width, height, pos, pos, pos, juce::Slider::LinearVertical, slider);
    return image;
}
}

TEST_F (LookAndFeelTest, GainSliderThumbSpan)
{
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setRange (0.0, 50.0, 1.0);
    slider.setSize (40, 220);
    // Tick rows at 7 + 20 i: none crosses the thumb at 91..101.
    const auto shot = DrawVerticalSlider (m_LookAndFeel, slider, 0, 12, 40, 200, 100.0f);

    // The glass body is partly transparent near its top edge.
    for (auto pt : { juce::Point<int> (10, 96), juce::Point<int> (12, 91), juce::Point<int> (27, 100), juce::Point<int> (29, 96) })
        EXPECT_GT (shot.getPixelAt (pt.x, pt.y).getAlpha(), 100) << pt.toString();
    for (auto pt : { juce::Point<int> (8, 96), juce::Point<int> (31, 96), juce::Point<int> (12, 89), juce::Point<int> (12, 102) })
        EXPECT_EQ (shot.getPixelAt (pt.x, pt.y).getAlpha(), 0) << pt.toString();
    // The thumb is a lozenge in the thumb colour: a mid-body pixel is close to it.
    EXPECT_TRUE (PixelNear (shot, 12, 96, juce::Colour (0xff262a36), 12));
}

// The thumb must be found on its track at a glance, not by its thin edge: its face
// against the track at least 3:1, on the window as the panel shows it, in both palettes.
TEST_F (LookAndFeelTest, GainSliderThumbFaceStandsOutFromTheTrack)
{
    struct PALETTECASE
    {
        char const* pszName;
        bool bHighContrast;
    };
    const PALETTECASE cases[] = {
        { "normal", false },
        { "high contrast", true },
    };
    for (auto const& tc : cases)
    {
        SCOPED_TRACE (tc.pszName);
        m_LookAndFeel.SetPalette (tc.bHighContrast);
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setRange (0.0, 50.0, 1.0);
        slider.setSize (40, 220);
        const auto drawn = DrawVerticalSlider (m_LookAndFeel, slider, 0, 12, 40, 200, 100.0f);
        juce::Image shot (juce::Image::ARGB, 40, 220, true);
        {
            juce::Graphics g (shot);
            g.fillAll (m_LookAndFeel.findColour (juce::ResizableWindow::backgroundColourId));
            g.drawImageAt (drawn, 0, 0);
        }
        const float r = (float) m_LookAndFeel.getSliderThumbRadius (slider);
        const auto thumb = CLookAndFeel::GetLinearThumbArea (0, 12, 40, 200, 100.0f, r, true).toNearestInt();
        // Inside the glass edge (and any rim); and the track between two ticks (rows 147
        // and 167), well below the thumb.
        const auto face = testutil::Mean (shot, thumb.reduced (3, 3));
        const auto track = testutil::Mean (shot, { 17, 150, 6, 14 });
        EXPECT_GE (testutil::Contrast (face, track), 3.0) << "face " << Argb (face) << ", track " << Argb (track);
    }
}

TEST_F (LookAndFeelTest, GainSliderScaleTicksAndNumbers)
{
    for (bool bHigh : { false, true })
    {
        m_LookAndFeel.SetPalette (bHigh);
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setRange (0.0, 60.0, 1.0);
        slider.setSize (80, 220);
        const int y = 12, height = 200;
        // The thumb (x 30 to 50) below the last tick.
        const auto shot = DrawVerticalSlider (m_LookAndFeel, slider, 0, y, 80, height, 205.0f);

        // Track 9 wide in the middle: 35.5 to 44.5. Odd ticks reach 6 beyond it, even ones 8.
        const auto track = juce::Colour (bHigh ? 0xff34404f : 0x7fffffff);
        const auto tick = track.overlaidWith (juce::Colours::black.withAlpha (0.25f));
        for (int i = 1; i < 10; ++i)
        {
            const int row = (y - 5) + height * i / 10;
            EXPECT_TRUE (PixelNear (shot, 31, row, tick)) << "tick " << i;
            EXPECT_EQ (shot.getPixelAt (28, row).getAlpha() > 0, i % 2 == 0) << "tick " << i;
            EXPECT_EQ (shot.getPixelAt (31, row + 2).getAlpha(), 0) << "between ticks " << i;
        }

        // Right of the ticks only the numbers: the four texts of the scale and the range's ends.
        juce::Image expected (juce::Image::ARGB, 80, 220, true);
        {
            juce::Graphics g (expected);
            g.setFont (CLookAndFeel::getDefaultFont (12.0f, juce::Font::plain));
            g.setColour (bHigh ? HIGHTEXT : NORMALTEXT);
            for (int i = 0; i <= 10; i += 2)
                g.drawSingleLineText (juce::String (60 - i * 6), 54, (y - 5) + height * i / 10 + 4);
        }
        int nDiffer = 0, nInk = 0;
        for (int py = 0; py < 220; ++py)
            for (int px = 53; px < 80; ++px)
            {
                nDiffer += shot.getPixelAt (px, py) != expected.getPixelAt (px, py) ? 1 : 0;
                nInk += expected.getPixelAt (px, py).getAlpha() > 0 ? 1 : 0;
            }
        EXPECT_EQ (nDiffer, 0);
        EXPECT_GT (nInk, 40);
    }
}

TEST_F (LookAndFeelTest, DisabledSliderIsPaler)
{
    auto draw = [this] (bool bEnabled) {
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setRange (0.0, 50.0, 1.0);
        slider.setSize (40, 220);
        slider.setEnabled (bEnabled);
        return DrawVerticalSlider (m_LookAndFeel, slider, 0, 12, 40, 200, 100.0f);
    };
    const auto enabled = draw (true);
    const auto disabled = draw (false);
    const auto tick = juce::Colour (0x7fffffff).overlaidWith (juce::Colours::black.withAlpha (0.13f));
    EXPECT_TRUE (PixelNear (disabled, 11, 27, tick));
    // The same tick and the track's shaded left edge, each clearly lighter than on the enabled slider.
    for (auto pt : { juce::Point<int> (11, 27), juce::Point<int> (16, 60) })
        EXPECT_GT (Luma (disabled.getPixelAt (pt.x, pt.y)), Luma (enabled.getPixelAt (pt.x, pt.y)) + 8) << pt.toString();
}

TEST_F (LookAndFeelTest, BarSliderIsAShinyShapeUpToThePosition)
{
    juce::Slider slider (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setSize (100, 20);
    juce::Image image (juce::Image::ARGB, 100, 20, true);
    {
        juce::Graphics g (image);
        m_LookAndFeel.drawLinearSlider (g, 0, 0, 100, 20, 60.0f, 0.0f, 0.0f, juce::Slider::LinearBar, slider);
    }
    EXPECT_EQ (image.getPixelAt (30, 5).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (70, 5).getAlpha(), 0);
    // The lower half a little bluer than the upper one.
    EXPECT_GT (Luma (image.getPixelAt (30, 5)), Luma (image.getPixelAt (30, 15)));
}

TEST_F (LookAndFeelTest, DegenerateShapesDrawNothing)
{
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (image);
        CLookAndFeel::drawGlassLozenge (g, 2, 2, 0.7f, 10, juce::Colours::red, 0.7f, 3, false, false, false, false);
        CLookAndFeel::drawGlassLozenge (g, 2, 2, 10, 0.5f, juce::Colours::red, 0.7f, 3, false, false, false, false);
        CLookAndFeel::drawShinyButtonShape (g, 2, 2, 0.99f, 10, 0, juce::Colours::red, 0.9f, true, true, true, true);
    }
    EXPECT_EQ (lnftest::CountPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);

    {
        juce::Graphics g (image);
        CLookAndFeel::drawShinyButtonShape (g, 2, 2, 1.0f, 10, 0, juce::Colours::red, 0.9f, true, true, true, true);
    }
    EXPECT_GT (lnftest::CountPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST_F (LookAndFeelTest, MenuBarBackgroundAndLines)
{
    for (bool bHigh : { false, true })
    {
        m_LookAndFeel.SetPalette (bHigh);
        juce::MenuBarComponent bar;
        bar.setSize (120, 24);
        juce::Image image (juce::Image::ARGB, 120, 24, true);
        {
            juce::Graphics g (image);
            m_LookAndFeel.drawMenuBarBackground (g, 120, 24, false, bar);
        }
        const juce::Colour line (bHigh ? 0xffb8c1ca : 0xff757374);
        const juce::Colour fill (bHigh ? 0xfff5f5f5 : 0xffa5a5a5);
        EXPECT_TRUE (PixelNear (image, 60, 0, fill.interpolatedWith (line, 0.5f), 3)) << "half-pixel line on the edge";
        EXPECT_TRUE (PixelNear (image, 60, 12, fill));
        EXPECT_TRUE (PixelNear (image, 60, 23, fill.interpolatedWith (line, 0.5f), 3));
    }
}
