// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's bitmaps: the nine round title-bar buttons (14 x 14), the
// application icon at 20 and 64 pixels for embedding, and a 256-pixel PNG plus an
// SVG of the icon for the desktop packaging. The PNGs are committed; run this only
// to change the artwork:  pellix-imagegen <resources folder>
#include "JuceHeader.h"
#include <iostream>

namespace
{
// Draws the artwork in code and writes it as files into the folder named on the command line. main
// goes through a table of nine buttons, for which DrawDisc paints a disc and strokes the lines
// from SymbolPath over it, and then has DrawIcon render the icon at three sizes. IconSvg writes
// the same icon as vector text. Both icon routes take their outlines from IconShapes and share the
// colour constants, but the gradient positions and the shadow are stated separately in each, so a
// change to those must be made twice.
enum class SYMBOL { CROSS, BAR, PLUS };

// A float because it enters the geometry; DrawDisc casts it for the image size. The coordinates in
// SymbolPath are written for 14, with the centre at 7, and do not follow a change here.
constexpr float DISCSIZE = 14.0f;

// Returns open centre lines without thickness, so the result has to be stroked; filling it would
// not give the symbol.
juce::Path SymbolPath (SYMBOL symbol)
{
    // The symbol covers about the middle half of the disc.
    const float lo = 4.3f, hi = 9.7f, mid = 7.0f;
    juce::Path p;
    if (symbol == SYMBOL::CROSS)
    {
        // Two separate sub-paths, so that the stroke does not join the end of the first diagonal
        // to the start of the second.
        p.startNewSubPath (lo, lo);
        p.lineTo (hi, hi);
        p.startNewSubPath (hi, lo);
        p.lineTo (lo, hi);
    }
    else
    {
        // The straight lines run from 3.9 to 10.1, a little further than the coordinates of the
        // diagonals. The plus is this bar with an upright added.
        p.startNewSubPath (lo - 0.4f, mid);
        p.lineTo (hi + 0.4f, mid);
        if (symbol == SYMBOL::PLUS)
        {
            p.startNewSubPath (mid, lo - 0.4f);
            p.lineTo (mid, hi + 0.4f);
        }
    }
    return p;
}

// bGlow: the mouse-over look, lighter towards the middle.
juce::Image DrawDisc (juce::Colour disc, juce::Colour symbol, SYMBOL shape, bool bGlow)
{
    // The last argument clears the image to transparent, which is what remains outside the disc.
    juce::Image image (juce::Image::ARGB, (int) DISCSIZE, (int) DISCSIZE, true);
    juce::Graphics g (image);
    // Half a pixel of margin keeps the smoothed rim inside the image. The area runs from 0.5 to
    // 13.5, so its centre is 7, the same as that of the symbol.
    const juce::Rectangle<float> area (0.5f, 0.5f, DISCSIZE - 1.0f, DISCSIZE - 1.0f);

    // A radial gradient from the centre to the top of the area, 6.5 away, so the rim has the plain
    // disc colour and the glow is confined to the inside.
    if (bGlow)
        g.setGradientFill (juce::ColourGradient (disc.brighter (0.3f), area.getCentreX(), area.getCentreY(),
                                                 disc, area.getCentreX(), area.getY(), true));
    else
        g.setColour (disc);
    g.fillEllipse (area);

    // Also replaces the gradient fill set above; without it the symbol of a mouse-over button
    // would be painted in the glow.
    g.setColour (symbol);
    g.strokePath (SymbolPath (shape), juce::PathStrokeType (1.7f, juce::PathStrokeType::curved,
                                                           juce::PathStrokeType::rounded));
    return image;
}

//==============================================================================
// The icon, in a 64-unit square.
struct ICONSHAPES
{
    // All four are closed outlines to be filled, the stripe included; square also serves as the
    // clip for the stripe.
    juce::Path square, stripe, rightArrow, leftArrow;
};

const juce::Colour ICONTOP (0xff1a9a9c);
const juce::Colour ICONBOTTOM (0xff08696f);
// White with alpha 0x29: 41 / 255, about 0.161. IconSvg writes this as fill-opacity because
// SvgColour drops the alpha.
const juce::Colour STRIPE (0x29ffffff);
const juce::Colour WHITEARROWLOW (0xffcfe2e2);
const juce::Colour BLACKARROWHIGH (0xff4a4a4a);

// Joins the points in the given order and closes the outline, so the caller does not repeat the
// first point.
juce::Path Polygon (std::initializer_list<juce::Point<float>> points)
{
    juce::Path p;
    bool bFirst = true;
    for (auto pt : points)
    {
        if (bFirst)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
        bFirst = false;
    }
    p.closeSubPath();
    return p;
}

ICONSHAPES IconShapes()
{
    ICONSHAPES s;
    // Covers 2 to 62 in both directions, leaving a margin of 2 units; the body gradient uses the
    // same two limits.
    s.square.addRoundedRectangle (2.0f, 2.0f, 60.0f, 60.0f, 12.0f);

    juce::Path centre;
    // The centre line runs from y = 0 to y = 64, past the square at both ends, so the cut ends of
    // the stripe fall outside the clip.
    centre.startNewSubPath (25.0f, 0.0f);
    centre.cubicTo (6.0f, 24.0f, 54.0f, 38.0f, 37.0f, 64.0f);
    // Turns the line into the outline of a band 9 units wide, because fillPath and the SVG path
    // both need an area.
    juce::PathStrokeType (9.0f).createStrokedPath (s.stripe, centre);

    // The left arrow is this one turned by half a circle around (32, 32): the tip (53, 21) becomes
    // (64 - 53, 64 - 21) = (11, 43). To keep them matched, move the points of both.
    s.rightArrow = Polygon ({ { 11, 17 }, { 35, 17 }, { 35, 10 }, { 53, 21 }, { 35, 32 }, { 35, 25 }, { 11, 25 } });
    s.leftArrow = Polygon ({ { 53, 39 }, { 29, 39 }, { 29, 32 }, { 11, 43 }, { 29, 54 }, { 29, 47 }, { 53, 47 } });
    return s;
}

juce::Image DrawIcon (int nSize, bool bShaded)
{
    juce::Image image (juce::Image::ARGB, nSize, nSize, true);
    juce::Graphics g (image);
    // From here on the coordinates are in the 64-unit square whatever the size; at 20 pixels one
    // unit is 0.3125 pixels.
    g.addTransform (juce::AffineTransform::scale ((float) nSize / 64.0f));
    const auto s = IconShapes();

    g.setGradientFill (juce::ColourGradient::vertical (ICONTOP, 2.0f, ICONBOTTOM, 62.0f));
    g.fillPath (s.square);
    {
        // Restores the state at the end of the block, so the clip applies to the stripe and not to
        // the arrows and their shadows.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (s.square);
        g.setColour (STRIPE);
        g.fillPath (s.stripe);
    }

    if (bShaded)
    {
        // The shadows go down before the arrows, which then cover the part beneath them. The black
        // arrow gets a pale one.
        juce::DropShadow (juce::Colours::black.withAlpha (0.45f), 3, { 1, 1 }).drawForPath (g, s.rightArrow);
        juce::DropShadow (juce::Colours::white.withAlpha (0.25f), 3, { 1, 1 }).drawForPath (g, s.leftArrow);
        // The gradients span the height of their arrows, 10 to 32 and 32 to 54.
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white, 10.0f, WHITEARROWLOW, 32.0f));
        g.fillPath (s.rightArrow);
        g.setGradientFill (juce::ColourGradient::vertical (BLACKARROWHIGH, 32.0f, juce::Colours::black, 54.0f));
        g.fillPath (s.leftArrow);
    }
    else
    {
        g.setColour (juce::Colours::white);
        g.fillPath (s.rightArrow);
        g.setColour (juce::Colours::black);
        g.fillPath (s.leftArrow);
    }
    return image;
}

//==============================================================================
juce::String SvgPathData (juce::Path const& path)
{
    juce::String d;
    // Three decimals, then trailing zeros are removed, then a trailing point: 2.000 becomes "2"
    // and 12.500 becomes "12.5". The two trims must stay separate; removing both characters in one
    // go would turn 10.000 into "1".
    auto num = [] (float v) { return juce::String (v, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); };
    juce::Path::Iterator it (path);
    while (it.next())
    {
        // Capital letters mean absolute coordinates in SVG, which is what the iterator delivers.
        // Control points come before the end point.
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: d << "M" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::lineTo: d << "L" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::quadraticTo:
                d << "Q" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                d << "C" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2)
                  << " " << num (it.x3) << " " << num (it.y3);
                break;
            case juce::Path::Iterator::closePath: d << "Z"; break;
            default: break;
        }
    }
    return d;
}

juce::String SvgColour (juce::Colour c)
{
    // Passing false leaves out the alpha, giving six hex digits after the "#".
    return "#" + c.toDisplayString (false).toLowerCase();
}

juce::String IconSvg()
{
    const auto s = IconShapes();
    juce::String svg;
    // The viewBox is the 64-unit square and the gradients use userSpaceOnUse, so the numbers from
    // DrawIcon apply unscaled. In the shadow filter the first, empty feMergeNode takes the
    // preceding result, the faded blur, and the graphic is laid over it.
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 64 64\">\n"
        << "  <defs>\n"
        << "    <linearGradient id=\"body\" x1=\"0\" y1=\"2\" x2=\"0\" y2=\"62\" gradientUnits=\"userSpaceOnUse\">"
        << "<stop offset=\"0\" stop-color=\"" << SvgColour (ICONTOP) << "\"/>"
        << "<stop offset=\"1\" stop-color=\"" << SvgColour (ICONBOTTOM) << "\"/></linearGradient>\n"
        << "    <linearGradient id=\"white\" x1=\"0\" y1=\"10\" x2=\"0\" y2=\"32\" gradientUnits=\"userSpaceOnUse\">"
        << "<stop offset=\"0\" stop-color=\"#ffffff\"/>"
        << "<stop offset=\"1\" stop-color=\"" << SvgColour (WHITEARROWLOW) << "\"/></linearGradient>\n"
        << "    <linearGradient id=\"black\" x1=\"0\" y1=\"32\" x2=\"0\" y2=\"54\" gradientUnits=\"userSpaceOnUse\">"
        << "<stop offset=\"0\" stop-color=\"" << SvgColour (BLACKARROWHIGH) << "\"/>"
        << "<stop offset=\"1\" stop-color=\"#000000\"/></linearGradient>\n"
        << "    <clipPath id=\"square\"><path d=\"" << SvgPathData (s.square) << "\"/></clipPath>\n"
        << "    <filter id=\"shadow\" x=\"-20%\" y=\"-20%\" width=\"140%\" height=\"140%\">"
        << "<feGaussianBlur in=\"SourceAlpha\" stdDeviation=\"1.2\"/><feOffset dx=\"1\" dy=\"1\" result=\"b\"/>"
        << "<feComponentTransfer><feFuncA type=\"linear\" slope=\"0.45\"/></feComponentTransfer>"
        << "<feMerge><feMergeNode/><feMergeNode in=\"SourceGraphic\"/></feMerge></filter>\n"
        << "  </defs>\n"
        << "  <path d=\"" << SvgPathData (s.square) << "\" fill=\"url(#body)\"/>\n"
        << "  <path d=\"" << SvgPathData (s.stripe) << "\" fill=\"#ffffff\" fill-opacity=\""
        << juce::String (STRIPE.getFloatAlpha(), 3) << "\" clip-path=\"url(#square)\"/>\n"
        << "  <path d=\"" << SvgPathData (s.rightArrow) << "\" fill=\"url(#white)\" filter=\"url(#shadow)\"/>\n"
        << "  <path d=\"" << SvgPathData (s.leftArrow) << "\" fill=\"url(#black)\"/>\n"
        << "</svg>\n";
    return svg;
}

bool WritePng (juce::Image const& image, juce::File const& file)
{
    // Needed because FileOutputStream appends to an existing file; the old picture would otherwise
    // stay at the front.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: pellix-imagegen <resources folder>\n";
        return 2;
    }
    // Keeps JUCE initialised until main returns, so it has to be created before the first drawing
    // call.
    juce::ScopedJuceInitialiser_GUI init;
    // A relative argument is resolved against the current directory; an absolute one is taken as
    // it is.
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // An existing folder counts as success.
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    const juce::Colour grey (95, 95, 95), greySymbol (53, 53, 53);
    struct BUTTON { const char* name; juce::Colour disc, symbol; SYMBOL shape; bool bGlow; };
    const BUTTON buttons[] = {
        { "xnorm", grey, greySymbol, SYMBOL::CROSS, false },
        { "xover", { 231, 82, 82 }, { 99, 0, 0 }, SYMBOL::CROSS, true },
        { "xdown", { 189, 47, 47 }, { 65, 0, 0 }, SYMBOL::CROSS, false },
        { "minusnorm", grey, greySymbol, SYMBOL::BAR, false },
        { "minusover", { 196, 187, 54 }, { 74, 61, 3 }, SYMBOL::BAR, true },
        { "minusdown", { 153, 146, 56 }, { 52, 43, 2 }, SYMBOL::BAR, false },
        { "plusnorm", grey, greySymbol, SYMBOL::PLUS, false },
        { "plusover", { 93, 186, 75 }, { 0, 80, 0 }, SYMBOL::PLUS, true },
        { "plusdown", { 47, 141, 37 }, { 0, 59, 0 }, SYMBOL::PLUS, false },
    };

    bool bOk = true;
    // The write stands to the left of &&, so it is carried out even after an earlier failure;
    // swapping the operands would skip the remaining files.
    for (auto const& b : buttons)
        bOk = WritePng (DrawDisc (b.disc, b.symbol, b.shape, b.bGlow), dir.getChildFile (juce::String (b.name) + ".png")) && bOk;

    // The 20-pixel icon is drawn flat, without gradients on the arrows or shadows; the larger two
    // are shaded.
    bOk = WritePng (DrawIcon (20, false), dir.getChildFile ("pioicon.png")) && bOk;
    bOk = WritePng (DrawIcon (64, true), dir.getChildFile ("pio64.png")) && bOk;
    bOk = WritePng (DrawIcon (256, true), dir.getChildFile ("pellix-io-256.png")) && bOk;
    bOk = dir.getChildFile ("pellix-io.svg").replaceWithText (IconSvg()) && bOk;

    if (! bOk)
        std::cerr << "writing into " << dir.getFullPathName() << " failed\n";
    // 0 for success and 1 for a failed write, while wrong usage returned 2 above.
    return bOk ? 0 : 1;
}
