// SPDX-License-Identifier: GPL-3.0-or-later
// The palettes, colour arithmetic, fonts, metrics and embedded images.
#include "ui/look/IOPng64.h"
#include "LookAndFeelFixture.h"
#include "ui/look/TitleBarImages.h"

using lnftest::Argb;
using lnftest::LookAndFeelTest;

namespace
{
// One row of expected values that GetPalette and findColour are checked against. The colours are
// plain ARGB numbers, so the tests compare exact bits, alpha included.
struct PALETTEROW
{
    // The framework's ids in this table are 0x1000000 or above; the four from 0x1300 to 0x1303 are
    // the program's own, pinned by name in ProgramIdsAndWindowTextColourAreOursAlone.
    int nId;
    // Alpha is the top byte: 0xff35414d is opaque, while 0x00000000 is fully transparent.
    juce::uint32 normal;
    juce::uint32 highContrast;
};

// The sixteen colours in the order they are applied.
const PALETTEROW gPalette[] = {
    { 0x1005700, 0xff35414d, 0xffbbc8da },
    { 0x1001800, 0xff35414d, 0xffbbc8da },
    { 0x1302, 0xff505050, 0xffdadde9 },
    { 0x1303, 0xff282828, 0xffc1c6da },
    { 0x1300, 0xffa5a5a5, 0xfff5f5f5 },
    { 0x1301, 0xff757374, 0xffb8c1ca },
    { 0x1000100, 0xff3c4252, 0xffc1c6da },
    { 0x1001300, 0xff262a36, 0xfff5f5f5 },   // the thumb: its face against its track 3:1 at least
    { 0x1000400, 0xfff5f5f5, 0xff3a4147 },
    { 0x1000300, 0x00000000, 0x00000000 },
    { 0x1000281, 0xfffbfbfb, 0xff1e1e1e },
    { 0x1000102, 0xfffbfbfb, 0xff1e1e1e },
    { 0x1006501, 0xfffbfbfb, 0xff1e1e1e },
    { 0x1005410, 0xfffbfbfb, 0xff1e1e1e },
    { 0x1001810, 0xfffbfbfb, 0xff1e1e1e },
    { 0x1000101, 0xff7d818b, 0xff808491 },
};
}

// Compares row by row, so the order of GetPalette counts as well as its content: two swapped
// entries fail even if the resulting look is the same. A colour added to the palette needs a row
// in gPalette at the same place.
TEST (Palette, SixteenIdsInOrder)
{
    for (bool bHigh : { false, true })
    {
        const auto palette = CLookAndFeel::GetPalette (bHigh);
        // Has to stop the test, not just report: the loop below runs to palette.size() and would
        // read past the end of gPalette if the palette were longer.
        ASSERT_EQ (palette.size(), std::size (gPalette));
        for (size_t i = 0; i < palette.size(); ++i)
        {
            EXPECT_EQ (palette[i].nId, gPalette[i].nId) << "row " << i + 1;
            EXPECT_EQ (palette[i].colour.getARGB(), bHigh ? gPalette[i].highContrast : gPalette[i].normal)
                << "row " << i + 1 << (bHigh ? " high contrast" : " normal") << ": " << Argb (palette[i].colour);
        }
    }
}

// One object goes through normal, high contrast and normal again. The third pass matters most: it
// fails if switching back leaves a high-contrast value behind, for example 0x1302 staying at
// 0xffdadde9 where 0xff505050 is expected.
TEST (Palette, SwitchingOnAndOffAgainLeavesTheNormalColours)
{
    CLookAndFeel lnf;
    for (bool bHigh : { false, true, false })
    {
        lnf.SetPalette (bHigh);
        for (auto const& row : gPalette)
            EXPECT_EQ (lnf.findColour (row.nId).getARGB(), bHigh ? row.highContrast : row.normal)
                << std::hex << row.nId << (bHigh ? " high contrast" : " normal");
    }
}

// gPalette writes these ids as bare numbers, so a changed constant has to fail here by name and
// not only as a puzzling row there.
TEST (Palette, ProgramIdsAndWindowTextColourAreOursAlone)
{
    EXPECT_EQ (CLookAndFeel::menuBarBackgroundColourId, 0x1300);
    EXPECT_EQ (CLookAndFeel::menuBarLineColourId, 0x1301);
    EXPECT_EQ (CLookAndFeel::titleBarTopColourId, 0x1302);
    EXPECT_EQ (CLookAndFeel::titleBarBottomColourId, 0x1303);

    // Unset, so that the title bar derives its text colour from the window colour.
    CLookAndFeel lnf;
    // The check comes after a palette has been applied, because a palette that set the text colour
    // would make isColourSpecified true and so override the derived one.
    lnf.SetPalette (true);
    EXPECT_FALSE (lnf.isColourSpecified (juce::DocumentWindow::textColourId));
}

// These ids are not among the rows of gPalette. The test pins what the look and feel holds for
// them under both palettes, so that a change in the inherited defaults shows up here before it
// shows on screen.
TEST (Palette, FrameworkColoursTheDrawingReliesOn)
{
    const std::pair<int, juce::uint32> expected[] = {
        { 0x1001200, 0x00000000 }, { 0x1001310, 0x7fffffff }, { 0x1000280, 0x00000000 },
        { 0x1000282, 0x00000000 }, { 0x1000b00, 0xffffffff }, { 0x1000e00, 0x99000000 },
        { 0x1000200, 0xffffffff }, { 0x1000201, 0xff000000 }, { 0x1000202, 0x401111ee },
        { 0x1000203, 0xff000000 }, { 0x1000204, 0xff000000 }, { 0x1000205, 0x00000000 },
        { 0x1000206, 0xffbbbbff }, { 0x1000207, 0x38000000 }, { 0x1000a00, 0xff000000 },
        { 0x1000c00, 0xb2808080 }, { 0x1000d00, 0xffbbbbff }, { 0x1000700, 0xffffffff },
        { 0x1000600, 0xff000000 }, { 0x1000601, 0xff000000 }, { 0x1000900, 0x991111aa },
        { 0x1000800, 0xffffffff }, { 0x1001400, 0xff000000 }, { 0x1001500, 0xffffffff },
        { 0x1001600, 0x401111ee }, { 0x1001700, 0xb2808080 }, { 0x1005400, 0x66000000 },
        { 0x1001820, 0xff666666 },
    };
    CLookAndFeel lnf;
    for (bool bHigh : { false, true })
    {
        lnf.SetPalette (bHigh);
        for (auto const& [nId, argb] : expected)
        {
            // The high-contrast palette has a dark, opaque track instead of the faint standard one.
            const juce::uint32 want = bHigh && nId == 0x1001310 ? 0xff34404f : argb;
            // The id is printed in hexadecimal so that a failure can be found in the table above.
            EXPECT_EQ (lnf.findColour (nId).getARGB(), want) << std::hex << nId;
        }
    }
}

//==============================================================================
TEST (ColourArithmetic, DarkerBrighterContrasting)
{
    // The letter picks the operation: 'd' for darker, 'b' for brighter, 'c' for Contrasting. The
    // choice below treats a letter other than 'd' and 'b' as 'c', so a new operation needs its own
    // branch.
    struct CASE { juce::uint32 colour; char op; float amount; juce::uint32 expected; };
    // Worked through with amount 0.2: 0x64 is 100, and 100 / 1.2 = 83.3 gives 83 (0x53) when
    // darkened; brightened, 255 - 155 / 1.2 = 125.8 gives 125 (0x7d). The first two results are
    // also the last row of gPalette, reached from the colours of 0x1000100. For the contrast
    // limit, 0x808080 sums to 384 and turns black, 0x7f8080 sums to 383 and turns white.
    const CASE cases[] = {
        // The pressed colours of both palettes.
        { 0xff3c4252, 'b', 0.5f, 0xff7d818b },
        { 0xffc1c6da, 'd', 0.5f, 0xff808491 },
        // Channels truncate; alpha stays.
        { 0x80646464, 'd', 0.2f, 0x80535353 },
        { 0x80646464, 'b', 0.2f, 0x807d7d7d },
        // Contrasting: black over a light colour (sum above 383), white over a dark one.
        { 0xff808080, 'c', 1.0f, 0xff000000 },
        { 0xff7f8080, 'c', 1.0f, 0xffffffff },
        { 0xff0000ff, 'c', 1.0f, 0xffffffff },
        { 0xffffff00, 'c', 1.0f, 0xff000000 },
    };
    for (auto const& c : cases)
    {
        const juce::Colour in (c.colour);
        const juce::Colour out = c.op == 'd' ? in.darker (c.amount) : c.op == 'b' ? in.brighter (c.amount)
                                                                   : CLookAndFeel::Contrasting (in, c.amount);
        EXPECT_EQ (out.getARGB(), c.expected) << Argb (in) << " " << c.op << " " << c.amount << " gave " << Argb (out);
    }

    // Partial contrast moves each channel by about the amount towards black or white.
    const auto dark = CLookAndFeel::Contrasting (juce::Colour (0xffbbc8da), 0.7f);
    // At 0.7 a channel keeps 30 % of its distance from the target: 0xbb is 187, and 187 * 0.3 =
    // 56, which is 0x38. The tolerance of 2 leaves room for rounding in the blend.
    EXPECT_TRUE (lnftest::Near (dark, juce::Colour (0xff383c41), 2)) << Argb (dark);
    const auto light = CLookAndFeel::Contrasting (juce::Colour (0xff35414d), 0.7f);
    // The same towards white: 0x35 is 53, and 53 + 0.7 * 202 = 194, which is 0xc2.
    EXPECT_TRUE (lnftest::Near (light, juce::Colour (0xffc2c6ca), 2)) << Argb (light);
}

// Pressed takes precedence over hovering, and it counts without hovering too: the last two cases
// expect the same colour. For the red channel, 60 + 10 % of 195 is 79.5 (0x50 expected) and 60 +
// 20 % is 99 (0x63).
TEST (ColourArithmetic, BaseColourFollowsTheMouse)
{
    const juce::Colour base (0xff3c4252);
    struct CASE { bool bFocus, bOver, bDown; juce::Colour expected; };
    const CASE cases[] = {
        { false, false, false, base },
        { true, false, false, base },   // focus changes nothing
        // A dark button lightens: each channel 10 % of the way to white under the mouse, 20 % pressed.
        { false, true, false, juce::Colour (0xff505563) },
        { false, false, true, juce::Colour (0xff636875) },
        { true, true, true, juce::Colour (0xff636875) },
    };
    for (auto const& c : cases)
    {
        const auto out = createBaseColour (base, c.bFocus, c.bOver, c.bDown);
        EXPECT_TRUE (lnftest::Near (out, c.expected, 1)) << c.bFocus << c.bOver << c.bDown << " gave " << Argb (out);
    }

    // The order base, hover, pressed is checked by brightness as well, since the tolerance above
    // looks at each colour on its own.
    EXPECT_GT (lnftest::Luma (createBaseColour (base, false, false, true)), lnftest::Luma (createBaseColour (base, false, true, false)));
    EXPECT_GT (lnftest::Luma (createBaseColour (base, false, true, false)), lnftest::Luma (base));
    // A light button darkens.
    const juce::Colour light (0xffc1c6da);
    EXPECT_LT (lnftest::Luma (createBaseColour (light, false, false, true)), lnftest::Luma (light));
}

//==============================================================================
TEST_F (LookAndFeelTest, FontsComeFromTheDefaultFont)
{
    const auto bold = CLookAndFeel::getDefaultFont (12.0f, juce::Font::bold);
    EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);
    EXPECT_TRUE (bold.isBold());
    // The name compared is JUCE's placeholder for the default sans serif, not that of a concrete
    // typeface, so the result does not depend on the fonts installed.
    EXPECT_EQ (bold.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FALSE (CLookAndFeel::getDefaultFont (10.0f, juce::Font::plain).isBold());

    juce::TextButton button ("OK");
    button.setSize (60, 19);
    EXPECT_FLOAT_EQ (m_LookAndFeel.getTextButtonFont (button, 19).getHeight(), 14.0f);
    EXPECT_FALSE (m_LookAndFeel.getTextButtonFont (button, 19).isBold());

    EXPECT_FLOAT_EQ (m_LookAndFeel.getAlertWindowFont().getHeight(), 12.0f);
    EXPECT_EQ (m_LookAndFeel.getAlertWindowButtonHeight(), 19);
    EXPECT_FLOAT_EQ (m_LookAndFeel.getPopupMenuFont().getHeight(), 17.0f);

    // The expected size is 85 % of the box's height, but at most 15: a height of 20 would give 17
    // and is held to 15, a height of 14 gives 11.9.
    struct COMBO { int nHeight; float fFont; };
    for (auto c : { COMBO { 20, 15.0f }, COMBO { 14, 14.0f * 0.85f }, COMBO { 100, 15.0f } })
    {
        juce::ComboBox box;
        box.setSize (80, c.nHeight);
        EXPECT_FLOAT_EQ (m_LookAndFeel.getComboBoxFont (box).getHeight(), c.fFont) << c.nHeight;
    }

    juce::MenuBarComponent bar;
    bar.setSize (200, 24);
    EXPECT_FLOAT_EQ (m_LookAndFeel.getMenuBarFont (bar, 0, "Options").getHeight(), 24.0f * 0.7f);

    // The window's three menus on a bar as wide as one panel: every name fits, none is cut off;
    // on a wide bar they keep the full size and the framework's spacing.
    struct CMODEL : juce::MenuBarModel
    {
        // Only the names matter to the measurements; the menus themselves can stay empty.
        juce::StringArray getMenuBarNames() override { return { "Options", "Edit", "Help" }; }
        juce::PopupMenu getMenuForIndex (int, juce::String const&) override { return {}; }
        void menuItemSelected (int, int) override {}
    } model;
    // The bar keeps a pointer to the model, so the model is declared first and outlives it.
    juce::MenuBarComponent menus (&model);
    for (int nWidth : { 140, 400 })
    {
        SCOPED_TRACE (nWidth);
        menus.setSize (nWidth, 24);
        int nTotal = 0;
        const auto names = model.getMenuBarNames();
        for (int i = 0; i < names.size(); ++i)
        {
            const int nItem = m_LookAndFeel.getMenuBarItemWidth (menus, i, names[i]);
            // The text width is truncated before the strict comparison, so a name 40.6 wide needs
            // an item of at least 41. The font is asked for at this bar width, because it may
            // differ between the two.
            EXPECT_GT (nItem, (int) m_LookAndFeel.getMenuBarFont (menus, i, names[i]).getStringWidthFloat (names[i])) << names[i];
            nTotal += nItem;
        }
        // Together with the check on each name this closes both ways out: items cannot get
        // narrower than their text, nor spill over the end of the bar.
        EXPECT_LE (nTotal, nWidth);
        // The full font height is required on the wide bar only; at 140 the test leaves the size
        // open as long as the names fit.
        if (nWidth == 400)
        {
            EXPECT_FLOAT_EQ (m_LookAndFeel.getMenuBarFont (menus, 0, "Options").getHeight(), 24.0f * 0.7f);
        }
    }
    // Detaches the bar from the model while both still exist.
    menus.setModel (nullptr);
}

TEST (Metrics, TextButtonAndToggle)
{
    // 30 % of 19 would be 5.7, so this is the case where the upper limit of 4 applies.
    EXPECT_EQ (CLookAndFeel::GetTextButtonYIndent (19), 4);
    EXPECT_EQ (CLookAndFeel::GetTextButtonYIndent (10), 3);   // 30 % of the height when that is less
    // The second flag makes a difference only while the first is true: 0.35 becomes 0.6, but 0.2
    // stays 0.2.
    EXPECT_FLOAT_EQ (CLookAndFeel::GetButtonInset (true, false), 0.35f);
    EXPECT_FLOAT_EQ (CLookAndFeel::GetButtonInset (true, true), 0.6f);
    EXPECT_FLOAT_EQ (CLookAndFeel::GetButtonInset (false, false), 0.2f);
    EXPECT_FLOAT_EQ (CLookAndFeel::GetButtonInset (false, true), 0.2f);

    // The tick is the height less 4, at most 20, and the text starts 5 to the right of it: 21
    // gives 17 and 22. Height 24 is where the limit is just reached, 23 lies one below it and 30
    // beyond it.
    struct CASE { int nHeight, nTick, nTextX; };
    const CASE cases[] = { { 21, 17, 22 }, { 30, 20, 25 }, { 23, 19, 24 }, { 24, 20, 25 }, { 10, 6, 11 } };
    for (auto const& c : cases)
    {
        EXPECT_EQ (CLookAndFeel::GetToggleTickWidth (c.nHeight), c.nTick) << c.nHeight;
        EXPECT_EQ (CLookAndFeel::GetToggleTextX (c.nHeight), c.nTextX) << c.nHeight;
    }
}

// The numbers run from the top down and leave out the maximum itself. The rows fit a step of twice
// the whole tens in the maximum: 55 has five tens, so the step is 10 and the scale reads 45, 35,
// 25, 15. Below 10 there are no whole tens, so the step is 0 and the maximum repeats.
TEST (Metrics, SliderScaleNumbers)
{
    struct CASE { double dMax; std::array<int, 4> numbers; };
    const CASE cases[] = {
        { 60.0, { 48, 36, 24, 12 } },
        { 55.0, { 45, 35, 25, 15 } },
        { 50.0, { 40, 30, 20, 10 } },
        { 60.9, { 48, 36, 24, 12 } },   // the maximum truncates
        { 9.0, { 9, 9, 9, 9 } },        // step 0
        { 0.0, { 0, 0, 0, 0 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ (CLookAndFeel::GetScaleNumbers (c.dMax), c.numbers) << c.dMax;
}

TEST_F (LookAndFeelTest, ThumbOfAFortyPixelVerticalSlider)
{
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    // The track passed to GetLinearThumbArea below is this size less one thumb radius at each end:
    // it starts at 9 and is 200 - 2 * 9 = 182 long.
    slider.setSize (40, 200);
    const float r = (float) m_LookAndFeel.getSliderThumbRadius (slider);
    EXPECT_FLOAT_EQ (r, 9.0f);

    // Across the slider the 20 wide thumb is centred, 40 / 2 - 10 = 10; along it the top edge lies
    // one radius before the position, 100 - 9 = 91.
    EXPECT_EQ (CLookAndFeel::GetLinearThumbArea (0, 9, 40, 182, 100.0f, r, true),
               juce::Rectangle<float> (10.0f, 91.0f, 20.0f, 10.0f));
    // Horizontal: the position runs along x, the thumb sits on the middle of the height.
    EXPECT_EQ (CLookAndFeel::GetLinearThumbArea (9, 0, 182, 40, 100.0f, r, false),
               juce::Rectangle<float> (90.0f, 11.0f, 20.0f, 10.0f));
}

//==============================================================================
TEST (RoundedPath, CornerRule)
{
    // The bottom left flag comes before the bottom right one, the order createRoundedPath takes
    // them in.
    struct CASE { bool tl, tr, bl, br; };
    const CASE cases[] = {
        { true, true, true, true }, { false, false, false, false },
        { false, true, true, true }, { true, false, true, false }, { true, true, false, false },
    };
    for (auto const& c : cases)
    {
        juce::Path p;
        createRoundedPath (p, 10.0f, 20.0f, 40.0f, 30.0f, 6.0f, c.tl, c.tr, c.bl, c.br);
        // Rounding must not shrink the outline: the straight parts still touch all four sides.
        EXPECT_EQ (p.getBounds(), juce::Rectangle<float> (10.0f, 20.0f, 40.0f, 30.0f));
        // A curved corner leaves its tip outside; a square one keeps it.
        EXPECT_EQ (p.contains (10.5f, 20.5f), ! c.tl);
        // The probes sit half a pixel inside each corner. With radius 6 the centre of the arc is
        // 5.5 away in both directions, about 7.8 in a straight line, so a curved corner excludes
        // the point.
        EXPECT_EQ (p.contains (49.5f, 20.5f), ! c.tr);
        EXPECT_EQ (p.contains (10.5f, 49.5f), ! c.bl);
        EXPECT_EQ (p.contains (49.5f, 49.5f), ! c.br);
        EXPECT_TRUE (p.contains (30.0f, 35.0f));
    }
}

//==============================================================================
namespace
{
// Describes one embedded picture. The pointers refer to the arrays compiled into the program; a
// row owns nothing.
struct IMAGEROW
{
    const char* name;
    const char* pData;
    int nSize;
    // Width and height alike, as the pictures are square.
    int nPixels;
};

std::vector<IMAGEROW> EmbeddedImages()
{
    using namespace TitleBarImages;
    // The name is more than a label for messages: the decoding test adds ".png" to it to find the
    // file in the resource folder, so it has to match the file's name.
    return {
        { "xnorm", xnorm_png, xnorm_pngSize, 14 },
        { "xover", xover_png, xover_pngSize, 14 },
        { "xdown", xdown_png, xdown_pngSize, 14 },
        { "minusnorm", minusnorm_png, minusnorm_pngSize, 14 },
        { "minusover", minusover_png, minusover_pngSize, 14 },
        { "minusdown", minusdown_png, minusdown_pngSize, 14 },
        { "plusnorm", plusnorm_png, plusnorm_pngSize, 14 },
        { "plusover", plusover_png, plusover_pngSize, 14 },
        { "plusdown", plusdown_png, plusdown_pngSize, 14 },
        { "pioicon", pioicon_png, pioicon_pngSize, 20 },
        { "pio64", IOPng64::pio64_png, IOPng64::pio64_pngSize, 64 },
    };
}
}

TEST (EmbeddedImages, DecodeToTheirSizesFromTheResourceFiles)
{
    for (auto const& row : EmbeddedImages())
    {
        const auto image = juce::ImageFileFormat::loadFrom (row.pData, (size_t) row.nSize);
        ASSERT_TRUE (image.isValid()) << row.name;
        EXPECT_EQ (image.getWidth(), row.nPixels) << row.name;
        EXPECT_EQ (image.getHeight(), row.nPixels) << row.name;
        EXPECT_TRUE (image.hasAlphaChannel()) << row.name;

        // 8 bits per channel, RGBA, not interlaced (the IHDR fields).
        const auto* p = reinterpret_cast<const juce::uint8*> (row.pData);
        // The raw bytes are read because a decoded image no longer tells how the file stored it.
        // In a PNG the signature takes 8 bytes, the chunk's length and type 8 more, width and
        // height another 8, which puts the bit depth at offset 24, the colour type at 25 (6 is
        // RGBA) and the interlace method at 28.
        EXPECT_EQ (p[24], 8) << row.name;
        EXPECT_EQ (p[25], 6) << row.name;
        EXPECT_EQ (p[28], 0) << row.name;

        // The program carries exactly the committed artwork.
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (PELLIX_RESOURCES_DIR).getChildFile (juce::String (row.name) + ".png").loadFileAsData (file))
            << row.name;
        // Byte for byte, length included: a picture saved again with identical pixels but other
        // compression fails until the embedded data is made anew.
        EXPECT_EQ (file, juce::MemoryBlock (row.pData, (size_t) row.nSize)) << row.name;
    }
}

TEST (EmbeddedImages, ButtonsShowTheirStateColours)
{
    struct CASE { const char* pData; int nSize; juce::Colour disc; };
    using namespace TitleBarImages;
    // The three normal pictures share one grey; hovering and pressing bring in a colour of each
    // button's own.
    const CASE cases[] = {
        { xnorm_png, xnorm_pngSize, { 95, 95, 95 } },
        { xover_png, xover_pngSize, { 231, 82, 82 } },
        { xdown_png, xdown_pngSize, { 189, 47, 47 } },
        { minusnorm_png, minusnorm_pngSize, { 95, 95, 95 } },
        { minusover_png, minusover_pngSize, { 196, 187, 54 } },
        { minusdown_png, minusdown_pngSize, { 153, 146, 56 } },
        { plusnorm_png, plusnorm_pngSize, { 95, 95, 95 } },
        { plusover_png, plusover_pngSize, { 93, 186, 75 } },
        { plusdown_png, plusdown_pngSize, { 47, 141, 37 } },
    };
    for (auto const& c : cases)
    {
        const auto image = juce::ImageFileFormat::loadFrom (c.pData, (size_t) c.nSize);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "transparent outside the disc";
        // Pixel (1, 7) lies at the left rim of the 14 pixel disc, halfway down, where the symbol
        // does not reach; (7, 7) is in the symbol.
        EXPECT_TRUE (lnftest::Near (image.getPixelAt (1, 7), c.disc, 12)) << Argb (image.getPixelAt (1, 7))
                                                                          << " for " << Argb (c.disc);
        EXPECT_LT (lnftest::Luma (image.getPixelAt (7, 7)), lnftest::Luma (c.disc) - 30) << "a dark symbol in the middle";
    }
}

TEST_F (LookAndFeelTest, TitleBarButtonsForCloseMinimiseMaximiseOnly)
{
    // The types are JUCE's button flags for a document window: 1 minimise, 2 maximise, 4 close.
    struct CASE { int nType; const char* name; };
    for (auto c : { CASE { 4, "Close" }, CASE { 1, "Minimize" }, CASE { 2, "Maximize" } })
    {
        // The caller owns the button that is returned; the cast pointer below only borrows it.
        std::unique_ptr<juce::Button> button (m_LookAndFeel.createDocumentWindowButton (c.nType));
        auto* image = dynamic_cast<juce::ImageButton*> (button.get());
        ASSERT_NE (image, nullptr) << c.nType;
        EXPECT_EQ (image->getName(), c.name);

        const auto images = CLookAndFeel::LoadTitleBarImages (c.nType);
        // The order is normal, over, down, which the comparisons with the button's own images rely
        // on.
        ASSERT_TRUE (images[0].isValid() && images[1].isValid() && images[2].isValid());
        EXPECT_EQ (image->getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 14, 14));
        // Each state its own picture: the normal disc is grey, the others coloured.
        EXPECT_EQ (image->getNormalImage().getPixelAt (1, 7), images[0].getPixelAt (1, 7));
        EXPECT_EQ (image->getOverImage().getPixelAt (1, 7), images[1].getPixelAt (1, 7));
        EXPECT_EQ (image->getDownImage().getPixelAt (1, 7), images[2].getPixelAt (1, 7));
        EXPECT_NE (images[0].getPixelAt (1, 7), images[1].getPixelAt (1, 7));
        EXPECT_NE (images[1].getPixelAt (1, 7), images[2].getPixelAt (1, 7));

        // Not scaled with the button: drawn at 14 x 14, centred.
        image->setSize (30, 20);
        const auto shot = lnftest::Snapshot (*image);
        // In a 30 x 20 button the picture starts at (30 - 14) / 2 = 8 and (20 - 14) / 2 = 3, so
        // column 7 is just outside it. Scaled up to the height of 20 it would start at column 5
        // and cover this pixel.
        EXPECT_EQ (shot.getPixelAt (7, 10).getAlpha(), 0);
        EXPECT_TRUE (lnftest::PixelNear (shot, 8 + 1, 3 + 7, images[0].getPixelAt (1, 7)));
    }

    // Combined flags such as 3 and 5 get no button either, the same as values that are no flag
    // here. The unique_ptr frees a button should one come back after all.
    for (int nType : { 0, 3, 5, 8, -1 })
        EXPECT_EQ (std::unique_ptr<juce::Button> (m_LookAndFeel.createDocumentWindowButton (nType)).get(), nullptr) << nType;
}
