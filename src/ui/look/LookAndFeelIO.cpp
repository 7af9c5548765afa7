// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/LookAndFeelIO.h"
#include "ui/look/TitleBarImages.h"
#include "ui/look/DialogKeys.h"

namespace
{
// Draws the program's widgets and windows by overriding the framework's look-and-feel callbacks.
// The constructor sets a fixed table of colours and SetPalette lays one of two palettes over it;
// most of the drawing then reads its colours back by id, so a palette switch reaches widgets
// without their help. SetPalette has to run before the first window is drawn, because the
// constructor gives the title bar and menu bar ids no colour. Buttons and slider thumbs share one
// path: createBaseColour shifts the colour for hover and press, createRoundedPath builds the
// outline and drawGlassLozenge paints it. Focus rings also depend on CDialogKeys, which knows
// whether the keyboard or the mouse was used last.
constexpr float PI = juce::MathConstants<float>::pi;

// Framework colours the drawing here and the framework's own drawing of our
// widgets rely on. They equal the classic standard values; pinned so that the
// program keeps its look whatever the base class's table says.
const CLookAndFeel::PALETTEENTRY gFrameworkColours[] = {
    { juce::Slider::backgroundColourId, juce::Colour (0x00000000) },
    { juce::Slider::trackColourId, juce::Colour (0x7fffffff) },
    { juce::Label::backgroundColourId, juce::Colour (0x00000000) },
    { juce::Label::outlineColourId, juce::Colour (0x00000000) },
    { juce::ComboBox::backgroundColourId, juce::Colour (0xffffffff) },
    { juce::ComboBox::arrowColourId, juce::Colour (0x99000000) },
    { juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff) },
    { juce::TextEditor::textColourId, juce::Colour (0xff000000) },
    { juce::TextEditor::highlightColourId, juce::Colour (0x401111ee) },
    { juce::TextEditor::highlightedTextColourId, juce::Colour (0xff000000) },
    { juce::CaretComponent::caretColourId, juce::Colour (0xff000000) },
    { juce::TextEditor::outlineColourId, juce::Colour (0x00000000) },
    { juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffbbbbff) },
    { juce::TextEditor::shadowColourId, juce::Colour (0x38000000) },
    { juce::ComboBox::textColourId, juce::Colour (0xff000000) },
    { juce::ComboBox::outlineColourId, juce::Colour (0xb2808080) },
    { juce::ComboBox::buttonColourId, juce::Colour (0xffbbbbff) },
    { juce::PopupMenu::backgroundColourId, juce::Colour (0xffffffff) },
    { juce::PopupMenu::textColourId, juce::Colour (0xff000000) },
    { juce::PopupMenu::headerTextColourId, juce::Colour (0xff000000) },
    { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x991111aa) },
    { juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff) },
    { juce::Slider::textBoxTextColourId, juce::Colour (0xff000000) },
    { juce::Slider::textBoxBackgroundColourId, juce::Colour (0xffffffff) },
    { juce::Slider::textBoxHighlightColourId, juce::Colour (0x401111ee) },
    { juce::Slider::textBoxOutlineColourId, juce::Colour (0xb2808080) },
    { juce::GroupComponent::outlineColourId, juce::Colour (0x66000000) },
    { juce::AlertWindow::outlineColourId, juce::Colour (0xff666666) },
};

// The tick of the tick box, on its 9 x 9 grid.
juce::Path TickPath()
{
    // drawToggleButton strokes this over a radio button's sphere; the square box takes
    // TickInBoxPath. The path stays open because it is stroked, not filled. At a tick width of 18
    // the scale is 2, so the low corner (3, 6) lands 6 pixels across and 12 down.
    juce::Path tick;
    tick.startNewSubPath (1.5f, 3.0f);
    tick.lineTo (3.0f, 6.0f);
    tick.lineTo (6.0f, 0.0f);
    return tick;
}

// The tick inside the tick box's square (grid 0 to 6 across, 2 to 8 down) with
// its TICKINBOXWIDTH stroke and round ends: a tick that pokes out of its box reads
// as a drawing fault.
juce::Path TickInBoxPath()
{
    // The points leave room for half the stroke, 0.75 grid units. Across, the tick covers 1.3 -
    // 0.75 = 0.55 to 4.8 + 0.75 = 5.55, and down 2.65 to 7.15, which stays inside the square.
    juce::Path tick;
    tick.startNewSubPath (1.3f, 5.0f);
    tick.lineTo (2.6f, 6.4f);
    tick.lineTo (4.8f, 3.4f);
    return tick;
}
// The points of TickInBoxPath are chosen for this width, so change both together. At 2.5 the right
// end would reach 4.8 + 1.25 = 6.05 and leave the square.
constexpr float TICKINBOXWIDTH = 1.5f;

// Strokes in grid units, so the line widths grow with the box.
void StrokeScaled (juce::Graphics& g, juce::Path const& path, float fWidth, juce::AffineTransform const& t,
                   juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::mitered,
                   juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::butt)
{
    // The stroke's outline is built in grid units first and scaled only when filled. Scaling the
    // path before stroking it would leave the line equally thin at every size; this way a width of
    // 1.5 becomes 3 pixels at scale 2.
    juce::Path stroke;
    juce::PathStrokeType (fWidth, joint, cap).createStrokedPath (stroke, path);
    g.fillPath (stroke, t);
}
}

//==============================================================================
juce::Colour createBaseColour (juce::Colour buttonColour, bool /*hasKeyboardFocus*/,
                               bool isMouseOverButton, bool isButtonDown)
{
    // Pressed is tested before hover because a button held down usually has the mouse over it too,
    // and the stronger shift should win. The focus argument is ignored: focus shows as a ring, not
    // as a tint.
    if (isButtonDown)
        return CLookAndFeel::Contrasting (buttonColour, 0.2f);
    if (isMouseOverButton)
        return CLookAndFeel::Contrasting (buttonColour, 0.1f);
    return buttonColour;
}

// Appends one closed shape to path without clearing what is already there. It runs clockwise from
// the top left, so the bottom right corner is built before the bottom left, although the flags
// come in the other order. The radius is not clamped here: callers keep cs to half the width and
// height at most, or opposite arcs would overlap.
void createRoundedPath (juce::Path& path, float x, float y, float w, float h, float cs,
                        bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    // addArc wants the box of the whole ellipse, hence twice the radius. Its angles run clockwise
    // from twelve o'clock: 1.5 pi is the left end and 2 pi the top, which makes the top left
    // corner.
    const float cs2 = 2.0f * cs;

    if (curveTopLeft)
    {
        path.startNewSubPath (x, y + cs);
        path.addArc (x, y, cs2, cs2, PI * 1.5f, PI * 2.0f);
    }
    else
    {
        path.startNewSubPath (x, y);
    }

    if (curveTopRight)
    {
        path.lineTo (x + w - cs, y);
        path.addArc (x + w - cs2, y, cs2, cs2, 0.0f, PI * 0.5f);
    }
    else
    {
        path.lineTo (x + w, y);
    }

    if (curveBottomRight)
    {
        path.lineTo (x + w, y + h - cs);
        path.addArc (x + w - cs2, y + h - cs2, cs2, cs2, PI * 0.5f, PI);
    }
    else
    {
        path.lineTo (x + w, y + h);
    }

    if (curveBottomLeft)
    {
        path.lineTo (x + cs, y + h);
        path.addArc (x, y + h - cs2, cs2, cs2, PI, PI * 1.5f);
    }
    else
    {
        path.lineTo (x, y + h);
    }

    // Closing draws the left side back to the start. Without it the fill would look the same, but
    // a stroked outline would lack that edge.
    path.closeSubPath();
}

//==============================================================================
CLookAndFeel::CLookAndFeel()
{
    // Only the fixed table is set here. Of its ids, SetPalette later writes the slider's track
    // again; the others keep these values.
    for (auto const& entry : gFrameworkColours)
        setColour (entry.nId, entry.colour);
}

CLookAndFeel::~CLookAndFeel()
{
}

// Only builds the table; SetPalette applies it. Both palettes list the same ids, so a switch
// overwrites each entry of the one before. An id added for one palette alone would keep its old
// colour after switching back.
CLookAndFeel::PALETTE CLookAndFeel::GetPalette (bool bHighContrast)
{
    const juce::Colour text (bHighContrast ? 0xff1e1e1e : 0xfffbfbfb);
    const juce::Colour base (bHighContrast ? 0xffc1c6da : 0xff3c4252);
    const juce::Colour window (bHighContrast ? 0xffbbc8da : 0xff35414d);
    // A toggled-on button moves away from the base colour in the direction that has room: the
    // light base's red of 193 falls to about 128, the dark base's 60 rises to about 125.
    const juce::Colour pressed (bHighContrast ? base.darker (0.5f) : base.brighter (0.5f));
    // The thumb's face stands out from its track (3:1 at least): darker than the base
    // colour on the translucent white track, light on the dark track of high contrast.
    // There the light window leaves the face nothing to stand out by: drawLinearSlider
    // gives it a rim in the text colour.
    const juce::Colour thumb (bHighContrast ? 0xfff5f5f5 : 0xff262a36);

    return { {
        { juce::ResizableWindow::backgroundColourId, window },
        { juce::AlertWindow::backgroundColourId, window },
        { titleBarTopColourId, juce::Colour (bHighContrast ? 0xffdadde9 : 0xff505050) },
        { titleBarBottomColourId, juce::Colour (bHighContrast ? 0xffc1c6da : 0xff282828) },
        { menuBarBackgroundColourId, juce::Colour (bHighContrast ? 0xfff5f5f5 : 0xffa5a5a5) },
        { menuBarLineColourId, juce::Colour (bHighContrast ? 0xffb8c1ca : 0xff757374) },
        { juce::TextButton::buttonColourId, base },
        { juce::Slider::thumbColourId, thumb },
        { juce::ScrollBar::thumbColourId, juce::Colour (bHighContrast ? 0xff3a4147 : 0xfff5f5f5) },
        { juce::ScrollBar::backgroundColourId, juce::Colour (0x00000000) },
        { juce::Label::textColourId, text },
        { juce::TextButton::textColourOffId, text },
        { juce::ToggleButton::textColourId, text },
        { juce::GroupComponent::textColourId, text },
        { juce::AlertWindow::textColourId, text },
        { juce::TextButton::buttonOnColourId, pressed },
    } };
}

void CLookAndFeel::SetPalette (bool bHighContrast)
{
    // The flag is kept because drawLinearSlider and the title bar choose by it and not by a
    // colour. The slider track is not part of GetPalette's table, so it is set below for both
    // palettes; setting it for high contrast alone would leave the dark track behind after
    // switching back. Setting colours repaints nothing by itself: widgets show the change when
    // they are next drawn.
    m_bHighContrast = bHighContrast;
    for (auto const& entry : GetPalette (bHighContrast))
        setColour (entry.nId, entry.colour);
    // The standard track (translucent white) is all but invisible on the light
    // window of the high-contrast palette; the normal palette keeps it.
    setColour (juce::Slider::trackColourId, juce::Colour (bHighContrast ? 0xff34404f : 0x7fffffff));
}

juce::Colour CLookAndFeel::GetFocusRingColour()
{
    // Judged from the window colour itself and not from the palette flag, so the ring contrasts
    // with whatever background is set. The light window 0xffbbc8da gives dark blue, the dark
    // 0xff35414d gives amber.
    const auto window = findColour (juce::ResizableWindow::backgroundColourId);
    return window.getPerceivedBrightness() > 0.5f ? juce::Colour (0xff0b2f80) : juce::Colour (0xffffc53d);
}

void CLookAndFeel::DrawFocusRing (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The 2-pixel line is centred on its path, so the area is first shrunk by 1. The ring then
    // fills the outermost two pixels and is not clipped at the component's edge.
    g.setColour (GetFocusRingColour());
    g.drawRoundedRectangle (area.reduced (1.0f), 3.0f, 2.0f);
}

// A ring on the focused control only while the keyboard leads: a dialog's own focus on
// its default button, or a click, shows mouse users nothing new.
bool CLookAndFeel::ShowsFocusRing (juce::Component& c)
{
    // The argument true counts a focused child as well, as in a combo box whose inner label has
    // the focus. KeyboardLeads also takes note of a newer mouse press, so the question asked here
    // while painting is what ends the ring after a click.
    return c.hasKeyboardFocus (true) && CDialogKeys::Get()->KeyboardLeads();
}

juce::Font CLookAndFeel::getDefaultFont (float height, int styleFlags)
{
    // The typeface stays the framework's default; callers choose only height and style.
    juce::Font font;
    font.setHeight (height);
    font.setStyleFlags (styleFlags);
    return font;
}

juce::Colour CLookAndFeel::Contrasting (juce::Colour colour, float fAmount)
{
    // 383 is about half of 3 x 255, so light colours are darkened and dark ones lightened. The
    // dark base (60, 66, 82) sums to 208 and gets white: at 0.2 it becomes about (99, 104, 117).
    const int nSum = colour.getRed() + colour.getGreen() + colour.getBlue();
    return colour.overlaidWith ((nSum > 383 ? juce::Colours::black : juce::Colours::white).withAlpha (fAmount));
}

//==============================================================================
float CLookAndFeel::GetButtonInset (bool bEnabled, bool bMouseOverOrDown)
{
    // Also half the outline's thickness: drawButtonBackground passes twice this value as the line
    // width, so the line's outer edge meets the button's edge. Change one without the other and
    // the outline is clipped or leaves a gap. Disabled is tested first, so hovering changes
    // nothing on a disabled button.
    if (! bEnabled)
        return 0.2f;
    return bMouseOverOrDown ? 0.6f : 0.35f;
}

// The room kept above and below the text. It grows with the button up to 4 pixels, reached at a
// height of 12 (3.6 rounded); a button 19 high keeps 19 - 2 x 4 = 11 pixels for its text.
int CLookAndFeel::GetTextButtonYIndent (int nButtonHeight)
{
    // As Component::proportionOfHeight (0.3f).
    return juce::jmin (4, juce::roundToInt ((float) nButtonHeight * 0.3f));
}

int CLookAndFeel::GetToggleTickWidth (int nButtonHeight)
{
    // Two pixels stay free above and below until the cap: a toggle 19 high gets 15, and from 24 up
    // it stays at 20.
    return juce::jmin (nButtonHeight - 4, 20);
}

int CLookAndFeel::GetToggleTextX (int nButtonHeight)
{
    // The text starts 5 pixels right of the tick area in both cases: at height 23 the tick is 19
    // wide and the text starts at 24, at height 24 it is 20 and 25. The limits here repeat those
    // of GetToggleTickWidth and have to change with them.
    return nButtonHeight - 4 <= 19 ? nButtonHeight + 1 : 25;
}

std::array<int, 4> CLookAndFeel::GetScaleNumbers (double dMaximum)
{
    // From the maximum alone, as if the range started at 0.
    const int nMax = (int) dMaximum;
    // Whole-number division, so the labels are exact only for maxima that divide by ten. A maximum
    // of 50 gives a step of 5 and the numbers 40, 30, 20, 10 from the top; 55 also gives 5, and so
    // 45, 35, 25, 15. Below 10 the step is 0 and all four equal the maximum.
    const int nStep = nMax / 10;
    return { nMax - 2 * nStep, nMax - 4 * nStep, nMax - 6 * nStep, nMax - 8 * nStep };
}

juce::Rectangle<float> CLookAndFeel::GetLinearThumbArea (int x, int y, int width, int height,
                                                         float sliderPos, float thumbRadius, bool bVertical)
{
    // The slider's position sets one axis and the middle of the track the other. The radius only
    // shifts the box, whose size stays 20 x 10: with x 0, width 40, position 100 and radius 7, a
    // vertical thumb covers 12 to 32 across and 93 to 103 down.
    const float kx = bVertical ? (float) x + (float) width * 0.5f : sliderPos;
    const float ky = bVertical ? sliderPos : (float) y + (float) height * 0.5f;
    return { kx - 1.0f - thumbRadius, ky - thumbRadius, 20.0f, 10.0f };
}

//==============================================================================
void CLookAndFeel::drawGlassLozenge (juce::Graphics& g, float x, float y, float width, float height,
                                     const juce::Colour& colour, float outlineThickness, float cornerSize,
                                     bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom) noexcept
{
    // A shape no larger than its own outline has no inside to paint. Returning here also keeps the
    // height above zero for the divisions by the blur radius below.
    if (width <= outlineThickness || height <= outlineThickness)
        return;

    const int intX = (int) x;
    const int intY = (int) y;
    const int intW = (int) width;
    const int intH = (int) height;

    // A negative corner size asks for fully round ends, half the shorter side.
    const float cs = cornerSize < 0 ? juce::jmin (width * 0.5f, height * 0.5f) : cornerSize;
    // How far the side shading reaches inwards. With corners of at most half the height the second
    // part is not negative, so the reach is at least three quarters of the height. A thumb 10 high
    // with corners of 2 gets 7.5 + 6 = 13.5.
    const float edgeBlurRadius = height * 0.75f + (height - cs * 2.0f);
    const int intEdge = (int) edgeBlurRadius;

    // A corner is round only when both sides that meet there are free. A button joined on its left
    // loses both left corners and keeps the right ones.
    const bool bTopLeft = ! (flatOnLeft || flatOnTop);
    const bool bTopRight = ! (flatOnRight || flatOnTop);
    const bool bBottomLeft = ! (flatOnLeft || flatOnBottom);
    const bool bBottomRight = ! (flatOnRight || flatOnBottom);

    juce::Path outline;
    createRoundedPath (outline, x, y, width, height, cs, bTopLeft, bTopRight, bBottomLeft, bBottomRight);

    {
        // The body is nearly clear just under its top edge and reaches the full colour at 40 % of
        // the height, so whatever lies behind shows through the upper part. On a thumb 10 high
        // that is the first 4 pixels, and it is why drawLinearSlider lays a solid face underneath
        // in high contrast.
        juce::ColourGradient body (colour.darker (0.2f), 0, y, colour.darker (0.2f), 0, y + height, false);
        body.addColour (0.03, colour.withMultipliedAlpha (0.3f));
        body.addColour (0.4, colour);
        g.setGradientFill (body);
        g.fillPath (outline);
    }

    {
        // A radial gradient, clear at its centre and dark at the rim, with the rim touching the
        // left edge at mid-height. The stops keep the dark part within half a corner's width: with
        // corners of 2 and a reach of 13.5 it begins at 1 - 1 / 13.5, about 0.93. The limits keep
        // the stops between 0 and 1 for very large corners.
        juce::ColourGradient edge (juce::Colours::transparentBlack, x + edgeBlurRadius, y + height * 0.5f,
                                   colour.darker (0.2f), x, y + height * 0.5f, true);
        edge.addColour (juce::jlimit (0.0, 1.0, 1.0 - (cs * 0.5f) / edgeBlurRadius), juce::Colours::transparentBlack);
        edge.addColour (juce::jlimit (0.0, 1.0, 1.0 - (cs * 0.25f) / edgeBlurRadius),
                        colour.darker (0.2f).withMultipliedAlpha (0.3f));

        // Side shading suits a free end with round corners, so a flat top or bottom rules it out
        // as well as a flat left.
        if (! (flatOnLeft || flatOnTop || flatOnBottom))
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setGradientFill (edge);
            // Beyond its rim the gradient goes on in the rim's dark colour. Without this clip the
            // rest of a wide button would be tinted too. The saved state gives the full area back
            // for the next steps.
            g.reduceClipRegion (intX, intY, intEdge, intH);
            g.fillPath (outline);
        }

        if (! (flatOnRight || flatOnTop || flatOnBottom))
        {
            // The same gradient is turned round for the right end by moving its two points, so the
            // left end has to be painted before this.
            edge.point1.setX (x + width - edgeBlurRadius);
            edge.point2.setX (x + width);

            juce::Graphics::ScopedSaveState state (g);
            g.setGradientFill (edge);
            // The whole-number sizes above were cut down, so the clip is 2 pixels wider to reach
            // the true right edge.
            g.reduceClipRegion (intX + intW - intEdge, intY, 2 + intEdge, intH);
            g.fillPath (outline);
        }
    }

    {
        // The highlight stays clear of round ends but runs right up to a flat side, so that joined
        // buttons show one unbroken shine.
        const float leftIndent = flatOnLeft ? 0.0f : cs * 0.4f;
        const float rightIndent = flatOnRight ? 0.0f : cs * 0.4f;

        juce::Path highlight;
        // The highlight is 0.4 of the height and its corners 0.4 of the radius, so corners that
        // fit the button fit the highlight too.
        createRoundedPath (highlight, x + leftIndent, y + cs * 0.1f, width - (leftIndent + rightIndent),
                           height * 0.4f, cs * 0.4f, bTopLeft, bTopRight, bBottomLeft, bBottomRight);

        g.setGradientFill (juce::ColourGradient (colour.brighter (0.5f), 0, y + height * 0.06f,
                                                 juce::Colours::transparentWhite, 0, y + height * 0.4f, false));
        g.fillPath (highlight);
    }

    // Drawn last, over the edges of the fills. The alpha is capped at opaque: a full colour stays
    // full, while a disabled button's half becomes 0.75, so its outline stands out from its face.
    g.setColour (colour.darker (0.4f).withMultipliedAlpha (1.5f));
    g.strokePath (outline, juce::PathStrokeType (outlineThickness));
}

void CLookAndFeel::drawShinyButtonShape (juce::Graphics& g, float x, float y, float w, float h, float maxCornerSize,
                                         const juce::Colour& baseColour, float strokeThickness,
                                         bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom) noexcept
{
    // A bar slider at its lowest value has no length, and nothing is drawn for it.
    if (w <= strokeThickness * 1.1f || h <= strokeThickness * 1.1f)
        return;

    const float cs = juce::jmin (maxCornerSize, w * 0.5f, h * 0.5f);

    juce::Path outline;
    createRoundedPath (outline, x, y, w, h, cs,
                       ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                       ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));

    // The stops at 0.5 and 0.51 lie almost together, from a whitened to a slightly blue tone. This
    // makes the sharp line across the middle that reads as a reflection; moving them apart would
    // blur it.
    juce::ColourGradient cg (baseColour, 0, y, baseColour.overlaidWith (juce::Colour (0x070000ff)), 0, y + h, false);
    cg.addColour (0.5, baseColour.overlaidWith (juce::Colour (0x33ffffff)));
    cg.addColour (0.51, baseColour.overlaidWith (juce::Colour (0x110000ff)));
    g.setGradientFill (cg);
    g.fillPath (outline);

    g.setColour (juce::Colour (0x80000000));
    g.strokePath (outline, juce::PathStrokeType (strokeThickness));
}

//==============================================================================
void CLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                         bool isMouseOverButton, bool isButtonDown)
{
    const bool bEnabled = button.isEnabled();
    const float half = GetButtonInset (bEnabled, isMouseOverButton || isButtonDown);

    // Joined sides keep only 0.1 of a pixel, so that neighbouring buttons meet without a visible
    // gap.
    const float left = button.isConnectedOnLeft() ? 0.1f : half;
    const float right = button.isConnectedOnRight() ? 0.1f : half;
    const float top = button.isConnectedOnTop() ? 0.1f : half;
    const float bottom = button.isConnectedOnBottom() ? 0.1f : half;

    // Fading comes after the hover shift, so a disabled button ends at exactly half the opacity; a
    // tint laid over a faded colour would make it more solid again.
    const juce::Colour colour = createBaseColour (backgroundColour, button.hasKeyboardFocus (true),
                                                  isMouseOverButton, isButtonDown)
                                    .withMultipliedAlpha (bEnabled ? 1.0f : 0.5f);

    drawGlassLozenge (g, left, top, (float) button.getWidth() - left - right, (float) button.getHeight() - top - bottom,
                      colour, 2.0f * half, 3.0f,
                      button.isConnectedOnLeft(), button.isConnectedOnRight(),
                      button.isConnectedOnTop(), button.isConnectedOnBottom());

    // Over the lozenge's edge: a dialog packs its buttons too close for a ring outside.
    if (ShowsFocusRing (button))
        DrawFocusRing (g, button.getLocalBounds().toFloat());
}

juce::Font CLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A message box's button, 19 high, gets a font of 14.
    return getDefaultFont ((float) (buttonHeight - 5), juce::Font::plain);
}

void CLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font (getTextButtonFont (button, button.getHeight()));
    g.setFont (font);
    g.setColour (button.findColour (juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // The side indents follow the corner but never exceed 0.6 of the font's height. For a button
    // 80 x 19 with a font of 14 the half side is 9 and the limit 8: a free side gets 2 + 9 / 2 =
    // 6, a joined one 2 + 9 / 4 = 4. Text that still does not fit is squeezed to 70 % and may take
    // two lines.
    const int yIndent = GetTextButtonYIndent (button.getHeight());
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    g.drawFittedText (button.getButtonText(), leftIndent, yIndent,
                      button.getWidth() - leftIndent - rightIndent, button.getHeight() - yIndent * 2,
                      juce::Justification::centred, 2, 0.7f);
}

void CLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                     bool isMouseOverButton, bool isButtonDown)
{
    // The tick area is centred in the height and the text placed beside it. A toggle 24 high has a
    // tick area of 20, starting 2 pixels down, and text from 25.
    const int h = button.getHeight();
    const int tickWidth = GetToggleTickWidth (h);
    const int textX = GetToggleTextX (h);
    const int tickY = (h - tickWidth) / 2;

    // The framework uses group 0 for a button that belongs to no radio group.
    if (button.getRadioGroupId() <= 0)
    {
        drawTickBox (g, button, 0.0f, (float) tickY, (float) tickWidth, (float) tickWidth,
                     button.getToggleState(), button.isEnabled(), isMouseOverButton, isButtonDown);
    }
    else
    {
        // A radio button: a glass sphere in the box's place, the tick over it when on.
        const bool bEnabled = button.isEnabled();
        // The sphere takes three quarters of the tick area. It is centred there and then lowered
        // by one grid unit, as the square box also sits low in its grid. For a width of 18 that is
        // a diameter of 13.5, 2.25 from the left and 4.25 from the top, ending at 17.75.
        const float diameter = (float) tickWidth * 0.75f;
        const float sx = ((float) tickWidth - diameter) * 0.5f;
        const float sy = (float) tickY + ((float) tickWidth - diameter) * 0.5f + (float) tickWidth / 9.0f;
        const juce::Colour colour = createBaseColour (button.findColour (juce::TextButton::buttonColourId)
                                                          .withMultipliedAlpha (bEnabled ? 1.0f : 0.5f),
                                                      button.hasKeyboardFocus (true), isMouseOverButton, isButtonDown);
        const float outline = ! bEnabled ? 0.3f : (isMouseOverButton || isButtonDown ? 1.1f : 0.5f);
        drawGlassSphere (g, sx, sy, diameter, colour, outline);

        if (button.getToggleState())
        {
            g.setColour (bEnabled ? juce::Colours::black : juce::Colours::grey);
            StrokeScaled (g, TickPath(), 2.5f,
                          juce::AffineTransform::scale ((float) tickWidth / 9.0f).translated (0.0f, (float) tickY));
        }
    }

    // The colour has to be set before the opacity: setOpacity changes the current colour, and a
    // later setColour would undo it.
    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (getDefaultFont (juce::jmin ((float) h * 0.6f, 15.0f), juce::Font::plain));
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    g.drawFittedText (button.getButtonText(), textX, 4, button.getWidth() - textX - 2, h - 4,
                      juce::Justification::centredLeft, 10, 0.7f);

    if (button.hasKeyboardFocus (false) && CDialogKeys::Get()->KeyboardLeads())
    {
        // Measured in the font the text was drawn with above; if the two differ, the ring no
        // longer fits the text.
        const int nTextW = getDefaultFont (juce::jmin ((float) h * 0.6f, 15.0f), juce::Font::plain)
                               .getStringWidth (button.getButtonText());
        // The toggle may reach past its parent's edge: keep the ring where it shows.
        const int nVisibleW = button.getParentComponent() != nullptr ? button.getParentWidth() - button.getX() : button.getWidth();
        // The ring hugs the text and does not span an over-wide toggle. With text from 25 and 60
        // pixels long it is 25 + 60 + 6 = 91 wide, unless the toggle or its visible part is
        // narrower.
        const int nRingW = juce::jmin (button.getWidth(), nVisibleW, textX + nTextW + 6);
        DrawFocusRing (g, juce::Rectangle<int> (0, 0, nRingW, h).toFloat());
    }
}

void CLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                bool ticked, bool isEnabled, bool, bool)
{
    // Everything here is in the 9 x 9 grid and is scaled to the area given. In an area of 18 the
    // square is 12 pixels wide and starts 4 pixels down. Its colours are fixed, not the palette's,
    // and hover and press do not change it.
    const auto t = juce::AffineTransform::scale (w / 9.0f, h / 9.0f).translated (x, y);

    juce::Path box;
    box.addRectangle (0.0f, 2.0f, 6.0f, 6.0f);

    g.setColour (isEnabled ? juce::Colour (0xfff5f5f5) : juce::Colours::lightgrey.withAlpha (0.1f));
    g.fillPath (box, t);

    g.setColour (juce::Colours::black);
    StrokeScaled (g, box, 1.0f, t);

    if (ticked)
    {
        g.setColour (isEnabled ? juce::Colours::black : juce::Colours::grey);
        StrokeScaled (g, TickInBoxPath(), TICKINBOXWIDTH, t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }
}

//==============================================================================
int CLookAndFeel::getAlertWindowButtonHeight()
{
    // AlertWindow lays out its buttons at this height, and the button font follows from it.
    return 19;
}

namespace
{
// A message box that hands the keys back before its window goes: to the control that
// had them when it came, or else to the window it came from. Once the box's window
// is gone the next key may already be on its way (with no window manager the server
// sends it to whatever lies under the pointer), before anyone after the box runs.
class CAlertBox : public juce::AlertWindow
{
public:
    // The focus is noted while the box is being built, before it is shown. Once it is up, the box
    // or one of its buttons would be the focused component.
    CAlertBox (juce::String const& strTitle, juce::String const& strMessage, juce::MessageBoxIconType iconType,
               juce::Component* pAssociated)
        : juce::AlertWindow (strTitle, strMessage, iconType, pAssociated),
          m_pFocused (juce::Component::getCurrentlyFocusedComponent()),
          m_pAssociated (pAssociated)
    {
    }

    ~CAlertBox() override
    {
        // The control that had the focus may have been deleted while the box was open, or there
        // may have been none; then the associated component decides which window gets the keys.
        juce::Component* pTo = m_pFocused != nullptr ? m_pFocused.getComponent() : m_pAssociated.getComponent();
        auto* pWindow = pTo != nullptr ? pTo->getTopLevelComponent() : nullptr;
        // A window that is hidden, or blocked by some other modal component, is left alone: in the
        // second case the keys belong to that component.
        if (pWindow == nullptr || pWindow == this || ! pWindow->isShowing() || pWindow->isCurrentlyBlockedByAnotherModalComponent())
            return;
        // The window comes first and the control after it, because a control can hold the keys
        // only in a window that has them. A window that is already focused is not raised again.
        if (auto* pPeer = pWindow->getPeer(); pPeer != nullptr && ! pPeer->isFocused())
            pWindow->toFront (true);
        // Only the original control is focused here, and only if it can still take the focus. In
        // the fallback case, or when the window itself had the focus, bringing the window to the
        // front is enough.
        if (m_pFocused != nullptr && m_pFocused != pWindow && m_pFocused->isShowing() && m_pFocused->isEnabled())
            m_pFocused->grabKeyboardFocus();
    }

private:
    // Safe pointers, since the box owns neither component and both may be deleted while it is
    // open; they then turn null and the destructor skips them.
    juce::Component::SafePointer<juce::Component> m_pFocused;
    juce::Component::SafePointer<juce::Component> m_pAssociated;
};
}

juce::AlertWindow* CLookAndFeel::createAlertWindow (juce::String const& title, juce::String const& message,
                                                    juce::String const& button1, juce::String const& button2,
                                                    juce::String const& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    // The framework's buttons and keys (LookAndFeel_V2), on a box of our own.
    auto* pAlert = new CAlertBox (title, message, iconType, associatedComponent);
    // A single button answers both Escape and Return, and its result is 0, the same value that the
    // last button gives in the larger boxes.
    if (numButtons == 1)
        pAlert->addButton (button1, 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    else
    {
        // The first letter of a button's text is its shortcut: "Yes" and "No" answer to y and n.
        // If both start alike, as "Save" and "Skip", the first keeps the letter and the second
        // goes without, so one key cannot mean two buttons.
        const juce::KeyPress button1Key ((int) juce::CharacterFunctions::toLowerCase (button1[0]), 0, 0);
        juce::KeyPress button2Key ((int) juce::CharacterFunctions::toLowerCase (button2[0]), 0, 0);
        if (button1Key == button2Key)
            button2Key = juce::KeyPress();
        if (numButtons == 2)
        {
            // With two buttons, Return gives 1 and Escape 0.
            pAlert->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), button1Key);
            pAlert->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), button2Key);
        }
        else if (numButtons == 3)
        {
            // With three buttons the results are 1, 2 and 0 from the first to the last, and Return
            // belongs to none of them, so no choice is made by habit. The third has Escape but no
            // letter.
            pAlert->addButton (button1, 1, button1Key);
            pAlert->addButton (button2, 2, button2Key);
            pAlert->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
        }
    }
    // The listener is the one static object, so it outlives each box it is added to. The box
    // itself is not kept here: the caller owns it.
    pAlert->addKeyListener (CDialogKeys::Get());
    return pAlert;
}

juce::Rectangle<int> CLookAndFeel::AlertIconArea (juce::Rectangle<int> const& textArea)
{
    // In the framework's 80-pixel column left of the text, level with the title.
    constexpr int ICONSIZE = 48;
    // 8 + 48 leaves 24 pixels of the column free before the text. A text area at (10, 10) puts the
    // icon at (18, 14).
    return { textArea.getX() + 8, textArea.getY() + 4, ICONSIZE, ICONSIZE };
}

void CLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, juce::Rectangle<int> const& textArea,
                                 juce::TextLayout& textLayout)
{
    constexpr int ICONCOLUMN = 80;   // the framework's layout keeps this much room for the icon
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));

    // Without an icon this stays 0 and the text starts at the area's left edge.
    int nIconSpace = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = AlertIconArea (textArea).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char cSign = '!';
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (0xffd9a019);
        }
        else
        {
            icon.addEllipse (area);
            colour = juce::Colour (0xff3c78d8);
            // Types other than warning and information get the question mark.
            cSign = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }
        g.setColour (colour);
        g.fillPath (icon);

        // The sign, cut out of the shape's colour in black or white, whichever reads.
        auto signArea = area;
        // A triangle is narrow at its top, so the sign is centred in the lower 70 %. That moves it
        // down by 7.2 pixels on an icon of 48.
        if (type == juce::MessageBoxIconType::WarningIcon)
            signArea = signArea.withTrimmedTop (area.getHeight() * 0.3f);
        // The amber warning colour is bright enough for a black sign; the blue lies just under the
        // limit and gets a white one.
        g.setColour (colour.getPerceivedBrightness() > 0.5f ? juce::Colours::black : juce::Colours::white);
        g.setFont (getDefaultFont (area.getHeight() * 0.6f, juce::Font::bold));
        g.drawText (juce::String::charToString ((juce::juce_wchar) (juce::uint8) cSign), signArea,
                    juce::Justification::centred, false);
        nIconSpace = ICONCOLUMN;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, textArea.withTrimmedLeft (nIconSpace).toFloat());

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (alert.getLocalBounds());
}

juce::Font CLookAndFeel::getAlertWindowFont()
{
    return getDefaultFont (12.0f, juce::Font::plain);
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return getDefaultFont (17.0f, juce::Font::plain);
}

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.fillAll (findColour (menuBarBackgroundColourId));
    g.setColour (findColour (menuBarLineColourId));
    g.drawLine (0.0f, 0.0f, (float) width, 0.0f);
    g.drawLine (0.0f, (float) height - 1.0f, (float) width, (float) height - 1.0f);
}

juce::Font CLookAndFeel::getMenuBarFont (juce::MenuBarComponent& menuBar, int, const juce::String&)
{
    // Example: a bar 200 wide and 24 high with five menus starts at a font of 16.8. If the names
    // take 150, full spacing adds 5 x 24 = 120 and does not fit. Half spacing takes 60 and leaves
    // 140, so the font shrinks to 16.8 x 140 / 150, about 15.7. It stops shrinking at 60 % of the
    // full height.
    const float fHeight = (float) menuBar.getHeight() * 0.7f;
    juce::Font font = getDefaultFont (fHeight, juce::Font::plain);
    // Every menu's name stays on a bar as narrow as a window of one panel: closer and, if
    // need be, smaller names rather than a menu cut off at the edge.
    float fText = 0.0f;
    int nPadding = 0;
    if (MenuBarCrowded (menuBar, font, fText, nPadding))
    {
        const float fRoom = (float) (menuBar.getWidth() - nPadding);
        if (fText > fRoom && fText > 0.0f)
            font.setHeight (juce::jmax (fHeight * 0.6f, fHeight * fRoom / fText));
    }
    return font;
}

bool CLookAndFeel::MenuBarCrowded (juce::MenuBarComponent& menuBar, juce::Font const& font, float& fText, int& nPadding)
{
    // Both results are cleared first, so they are defined on each return. The text width is filled
    // in even when the bar is not crowded; the padding stays 0 then.
    fText = 0.0f;
    nPadding = 0;
    auto* pModel = menuBar.getModel();
    if (pModel == nullptr || menuBar.getWidth() <= 0)
        return false;
    const juce::StringArray names = pModel->getMenuBarNames();
    for (auto const& strName : names)
        fText += font.getStringWidthFloat (strName);
    // The framework's spacing (the bar's height per name) where it fits, half of it where not.
    if (fText + (float) (names.size() * menuBar.getHeight()) <= (float) menuBar.getWidth())
        return false;
    // The height is halved in whole numbers for each name, exactly as getMenuBarItemWidth adds it.
    // If the two differed, the items' total would no longer match the bar.
    nPadding = names.size() * (menuBar.getHeight() / 2);
    return true;
}

int CLookAndFeel::getMenuBarItemWidth (juce::MenuBarComponent& menuBar, int nItemIndex, const juce::String& strItemText)
{
    // The name is measured in the font it will be drawn with, perhaps a smaller one, but crowding
    // is judged at full size as in getMenuBarFont, so that both come to the same answer. In the
    // example there, names of 140 and five spacings of 12 fill the 200 pixels, give or take
    // rounding.
    const juce::Font font = getMenuBarFont (menuBar, nItemIndex, strItemText);
    float fText = 0.0f;
    int nPadding = 0;
    const bool bCrowded = MenuBarCrowded (menuBar, getDefaultFont ((float) menuBar.getHeight() * 0.7f, juce::Font::plain), fText, nPadding);
    return juce::roundToInt (font.getStringWidthFloat (strItemText)) + (bCrowded ? menuBar.getHeight() / 2 : menuBar.getHeight());
}

//==============================================================================
void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                 int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);

    // A disabled box shows no arrow, which is how it is told from an enabled one.
    if (box.isEnabled())
    {
        const float bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;
        juce::Path arrow;
        // The triangle points down, as y grows downwards. In a button area of 20 x 20 the tip is
        // 15 down and the base 11 down, 8 wide.
        arrow.addTriangle (bx + bw * 0.5f, by + bh * 0.75f,
                           bx + bw * 0.7f, by + bh * 0.55f,
                           bx + bw * 0.3f, by + bh * 0.55f);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrow);
    }

    if (ShowsFocusRing (box))
        DrawFocusRing (g, juce::Rectangle<int> (width, height).toFloat());
}

juce::Font CLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The limit of 15 is reached at a box height of 18.
    return getDefaultFont (juce::jmin ((float) box.getHeight() * 0.85f, 15.0f), juce::Font::plain);
}

void CLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited its text editor shows the text; painting it here as well
    // would put a second copy behind it.
    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font (label.getFont());

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto border = label.getBorderSize();
        // As many lines as fit the height, and at least one when the font is taller than the
        // label. A label 30 high with a font of 14 gets two.
        g.drawFittedText (label.getText(), border.subtractedFrom (label.getLocalBounds()),
                          label.getJustificationType(),
                          juce::jmax (1, (int) ((float) label.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
        g.drawRect (label.getLocalBounds());
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
        g.drawRect (label.getLocalBounds());
    }
}

void CLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;

    // As the framework: the outline whenever the editor has the focus, whoever gave it
    // (the caret goes there with the click), and its inner shadow.
    const bool bFocused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    // The plain outline gives way to the ring drawn at the end. A read-only editor counts as
    // unfocused here, since nothing can be typed into it.
    if (! bFocused)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawRect (0, 0, width, height);
    }

    const auto shadow = editor.findColour (juce::TextEditor::shadowColourId).withMultipliedAlpha (bFocused ? 0.75f : 1.0f);
    g.setOpacity (1.0f);
    // The bevel is made 2 pixels taller than the editor, so most of its lower edge falls outside
    // and the shadow shows at the top and the sides, as in a sunken field.
    drawBevel (g, 0, 0, width, height + 2, bFocused ? 4 : 3, shadow, shadow);

    if (bFocused)
        DrawFocusRing (g, juce::Rectangle<int> (width, height).toFloat());
}

//==============================================================================
void CLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                     float sliderPos, float minSliderPos, float maxSliderPos,
                                     const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));

    const bool bEnabled = slider.isEnabled();
    // A disabled slider does not react to the mouse, so hovering must not light it up.
    const bool bMouseOver = slider.isMouseOverOrDragging() && bEnabled;

    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        // Bar styles are one filled shape from the low end to the value. The vertical one is
        // filled from the value down to the bottom, as y grows downwards. They have no track,
        // scale or thumb, hence the early return.
        const juce::Colour colour = createBaseColour (slider.findColour (juce::Slider::thumbColourId)
                                                          .withMultipliedSaturation (bEnabled ? 1.0f : 0.5f),
                                                      false, bMouseOver, bMouseOver || slider.isMouseButtonDown());
        const float stroke = bEnabled ? 0.9f : 0.3f;

        if (style == juce::Slider::LinearBar)
            drawShinyButtonShape (g, (float) x, (float) y, sliderPos - (float) x, (float) height,
                                  0.0f, colour, stroke, true, true, true, true);
        else
            drawShinyButtonShape (g, (float) x, sliderPos, (float) width, (float) (y + height) - sliderPos,
                                  0.0f, colour, stroke, true, true, true, true);
        return;
    }

    const float r = (float) getSliderThumbRadius (slider);
    const juce::Colour track (slider.findColour (juce::Slider::trackColourId));
    // The track shades from this darker tone at its upper or left edge to a lighter one opposite,
    // so that it looks like a groove. A disabled slider gets about half the darkening.
    const juce::Colour gc1 (track.overlaidWith (juce::Colours::black.withAlpha (bEnabled ? 0.25f : 0.13f)));
    const juce::Colour gc2 (track.overlaidWith (juce::Colour (0x14000000)));

    juce::Path trackShape;

    if (slider.isHorizontal())
    {
        // The groove is as thick as the thumb's radius, centred across the slider, and runs half a
        // radius past both ends. With x 10, width 100 and radius 7 it covers 6.5 to 113.5.
        const float iy = (float) y + (float) height * 0.5f - r * 0.5f;
        g.setGradientFill (juce::ColourGradient::vertical (gc1, iy, gc2, iy + r));
        trackShape.addRoundedRectangle ((float) x - r * 0.5f, iy, (float) width + r, r, 5.0f);
        g.fillPath (trackShape);
    }
    else
    {
        const float ix = (float) x + (float) width * 0.5f - r * 0.5f;
        const float right = ix + r;

        // The scale: ten divisions, numbers on every second tick.
        const auto numbers = GetScaleNumbers (slider.getMaximum());
        // Taken from the default look and feel and not from the slider, so a text colour set on a
        // single slider leaves its scale alone.
        const juce::Colour numberColour (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::Label::textColourId));
        g.setFont (getDefaultFont (12.0f, juce::Font::plain));

        for (int i = 1; i < 10; ++i)
        {
            // The ends of the scale below use the same 5-pixel shift; change both or their numbers
            // no longer line up with these. With y 10 and height 200 the middle tick is at 105.
            const float yy = (float) (y - 5) + (float) height * (float) i / 10.0f;
            const int row = (int) yy;
            g.setColour (gc1);
            // Odd ticks are short and bare. Even ones, 2 to 8, are longer and take entries 0 to 3
            // of the numbers: with a maximum of 50, tick 2 reads 40 and tick 8 reads 10.
            if (i % 2 != 0)
            {
                g.drawHorizontalLine (row, ix - 6.0f, right + 6.0f);
            }
            else
            {
                g.drawHorizontalLine (row, ix - 8.0f, right + 8.0f);
                g.setColour (numberColour);
                g.drawSingleLineText (juce::String::formatted ("%d", numbers[(size_t) (i / 2 - 1)]),
                                      (int) (right + 10.0f), (int) (yy + 4.0f));
            }
        }

        // The ends of the range too, so that the scale reads from 0 to 50.
        g.setColour (numberColour);
        // Position 0 is the top and so shows the maximum. The lower end shows the slider's real
        // minimum, while the numbers between are worked out as if it were 0.
        for (int i : { 0, 10 })
            g.drawSingleLineText (juce::String ((int) (i == 0 ? slider.getMaximum() : slider.getMinimum())),
                                  (int) (right + 10.0f), (int) ((float) (y - 5) + (float) height * (float) i / 10.0f + 4.0f));

        // The groove starts one radius above y and ends at y + height. It is painted after the
        // ticks, which run across the whole width, so it lies over their middle part.
        trackShape.addRectangle (ix, (float) y - r, r, (float) height + r);
        g.setGradientFill (juce::ColourGradient::horizontal (gc1, ix, gc2, right));
        g.fillPath (trackShape);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (trackShape, juce::PathStrokeType (0.5f));

    const juce::Colour knob = createBaseColour (slider.findColour (juce::Slider::thumbColourId),
                                                slider.hasKeyboardFocus (false) && bEnabled,
                                                bMouseOver, slider.isMouseButtonDown() && bEnabled);
    const float outline = bEnabled ? 0.8f : 0.3f;

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        const auto thumb = GetLinearThumbArea (x, y, width, height, sliderPos, r, style == juce::Slider::LinearVertical);
        // High contrast: the light face stands out from the dark track, a rim in the text
        // colour from the light window. The face is solid: the glass's clear top would
        // show a dark notch of track.
        if (m_bHighContrast)
        {
            // The solid face has to come before the lozenge, whose upper part lets it show
            // through, and the rim after it, or the glass would cover the rim.
            g.setColour (knob);
            g.fillRoundedRectangle (thumb, 2.0f);
        }
        drawGlassLozenge (g, thumb.getX(), thumb.getY(), thumb.getWidth(), thumb.getHeight(),
                          knob, outline, 2.0f, false, false, false, false);
        if (m_bHighContrast)
        {
            g.setColour (findColour (juce::Label::textColourId).withMultipliedAlpha (bEnabled ? 1.0f : 0.3f));
            g.drawRoundedRectangle (thumb.reduced (0.75f), 2.0f, 1.5f);
        }
        // The ring goes round the track and thumb only, not round a text box below them, and is
        // kept within the slider so that no side is clipped. With y 12 and radius 7 its top is at
        // 2; with y 10 it would be 0.
        if (slider.hasKeyboardFocus (false) && CDialogKeys::Get()->KeyboardLeads())
            DrawFocusRing (g, slider.getLocalBounds().toFloat()
                                  .withTop (juce::jmax (0.0f, (float) y - r - 3.0f))
                                  .withBottom (juce::jmin ((float) slider.getHeight(), (float) (y + height) + r + 2.0f)));
        return;
    }

    // Two- and three-value styles, which the program does not use: spheres and pointers.
    if (style == juce::Slider::ThreeValueVertical)
        drawGlassSphere (g, (float) x + (float) width * 0.5f - r, sliderPos - r, r * 2.0f, knob, outline);
    else if (style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere (g, sliderPos - r, (float) y + (float) height * 0.5f - r, r * 2.0f, knob, outline);

    // Three-value styles get a sphere for the value and then the same two pointers for the limits
    // as two-value styles. The minimum's pointer lies left of the centre line or above it, the
    // maximum's right or below, each held inside the slider's area.
    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const float sr = juce::jmin (r, (float) width * 0.4f);
        drawGlassPointer (g, juce::jmax (0.0f, (float) x + (float) width * 0.5f - r * 2.0f),
                          minSliderPos - r, r * 2.0f, knob, outline, 1);
        drawGlassPointer (g, juce::jmin ((float) x + (float) width - r * 2.0f, (float) x + (float) width * 0.5f),
                          maxSliderPos - sr, r * 2.0f, knob, outline, 3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const float sr = juce::jmin (r, (float) height * 0.4f);
        drawGlassPointer (g, minSliderPos - sr, juce::jmax (0.0f, (float) y + (float) height * 0.5f - r * 2.0f),
                          r * 2.0f, knob, outline, 2);
        drawGlassPointer (g, maxSliderPos - r, juce::jmin ((float) y + (float) height - r * 2.0f, (float) y + (float) height * 0.5f),
                          r * 2.0f, knob, outline, 4);
    }
}

void CLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const float fw = (float) w, fh = (float) h;
    // Four diagonals from the bottom edge to the right edge, each shorter than the last as they
    // near the corner. In a resizer 16 wide they start at 0, 4.8, 9.6 and 14.4. A black line one
    // pixel to the right of each grey one gives the ridge its depth.
    for (int n = 0; n < 4; ++n)
    {
        const float i = 0.3f * (float) n;
        g.setColour (juce::Colours::grey);
        g.drawLine (fw * i, fh + 1.0f, fw + 1.0f, fh * i);
        g.setColour (juce::Colours::black);
        g.drawLine (fw * i + 1.0f, fh + 1.0f, fw + 1.0f, fh * i + 1.0f);
    }
}

//==============================================================================
void CLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                               int titleSpaceX, int titleSpaceW,
                                               const juce::Image* icon, bool drawTitleTextOnLeft)
{
    const bool bActive = window.isActiveWindow();

    g.setGradientFill (juce::ColourGradient::vertical (findColour (titleBarTopColourId), 0.0f,
                                                       findColour (titleBarBottomColourId), (float) h));
    g.fillAll();

    const juce::Font font (getDefaultFont ((float) h * 0.65f, juce::Font::bold));
    g.setFont (font);

    int textW = font.getStringWidth (window.getName());
    int iconW = 0;
    int iconH = 0;

    // The height is checked because the width is divided by it. An icon takes the font's height
    // and keeps its proportions, plus 4 pixels before the title: 64 x 64 on a bar 30 high becomes
    // 19 high, in a width of 19 + 4 = 23.
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = (int) font.getHeight();
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    // From here the width covers icon and title together, so that they are centred as one. On a
    // bar 400 wide with 300 of title space from 4, a width of 123 starts at 138. One that fills
    // all 300 would start at 50 and end at 350, past the limit of 304, so it is moved back to 4.
    textW = juce::jmin (iconW + textW, titleSpaceW);
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax (titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (iconW > 0)
    {
        // An inactive window's icon is dimmed. Icon and gap are then taken off the title's share,
        // so a long name is cut short inside its space.
        g.setOpacity (bActive ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        textX += iconW;
        textW -= iconW;
    }

    if (window.isColourSpecified (juce::DocumentWindow::textColourId) || isColourSpecified (juce::DocumentWindow::textColourId))
        g.setColour (findColour (juce::DocumentWindow::textColourId));
    else if (bActive && m_bHighContrast)
        // The window colour 70 % of the way to black stays under 7:1 where the light
        // gradient is darkest: the palette's text colour, as every other text.
        g.setColour (findColour (juce::Label::textColourId));
    else
        g.setColour (Contrasting (window.getBackgroundColour(), bActive ? 0.7f : 0.4f));

    g.drawText (window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

std::array<juce::Image, 3> CLookAndFeel::LoadTitleBarImages (int nButtonType)
{
    using namespace TitleBarImages;
    struct SOURCE { const char* pData; int nSize; };
    std::array<SOURCE, 3> sources {};

    // The images are in the order normal, mouse over, pressed, which createDocumentWindowButton
    // relies on. An unknown type gives three empty images, and the caller then makes no button.
    switch (nButtonType)
    {
        case juce::DocumentWindow::closeButton:
            sources = { { { xnorm_png, xnorm_pngSize }, { xover_png, xover_pngSize }, { xdown_png, xdown_pngSize } } };
            break;
        case juce::DocumentWindow::minimiseButton:
            sources = { { { minusnorm_png, minusnorm_pngSize }, { minusover_png, minusover_pngSize },
                          { minusdown_png, minusdown_pngSize } } };
            break;
        case juce::DocumentWindow::maximiseButton:
            sources = { { { plusnorm_png, plusnorm_pngSize }, { plusover_png, plusover_pngSize },
                          { plusdown_png, plusdown_pngSize } } };
            break;
        default:
            return {};
    }

    std::array<juce::Image, 3> images;
    for (size_t i = 0; i < images.size(); ++i)
        images[i] = juce::ImageFileFormat::loadFrom (sources[i].pData, (size_t) sources[i].nSize);
    return images;
}

juce::Button* CLookAndFeel::createDocumentWindowButton (int buttonType)
{
    const char* pName = buttonType == juce::DocumentWindow::closeButton      ? "Close"
                        : buttonType == juce::DocumentWindow::minimiseButton ? "Minimize"
                        : buttonType == juce::DocumentWindow::maximiseButton ? "Maximize"
                                                                             : nullptr;
    const auto images = LoadTitleBarImages (buttonType);
    // One image that fails to decode is enough to give up, since the button would vanish in that
    // state. Debug builds stop at the assertion; others return null, and the window has no such
    // button.
    if (pName == nullptr || ! (images[0].isValid() && images[1].isValid() && images[2].isValid()))
    {
        jassertfalse;
        return nullptr;
    }

    auto* pButton = new juce::ImageButton (pName);
    // The images are neither tinted nor stretched, and the last argument, an alpha threshold of 0,
    // makes the button's whole rectangle clickable, including the clear parts of the image. The
    // caller owns the button.
    pButton->setImages (false, false, true,
                        images[0], 1.0f, juce::Colours::transparentBlack,
                        images[1], 1.0f, juce::Colours::transparentBlack,
                        images[2], 1.0f, juce::Colours::transparentBlack,
                        0.0f);
    return pButton;
}

//==============================================================================
void CLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const int width = header.getWidth();
    const int height = header.getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::lightgrey, 0.0f,
                                                       juce::Colours::grey, (float) (height - 1)));
    g.fillAll();

    g.setColour (juce::Colour (0x33000000));
    g.fillRect (0, height - 1, width, 1);

    // Only visible columns are counted. The dividers stop one pixel short of the bottom line: both
    // are translucent, and where they crossed the dot would be darker.
    for (int i = header.getNumColumns (true); --i >= 0;)
        g.fillRect (header.getColumnPosition (i).getRight() - 1, 0, 1, height - 1);
}

void CLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                          int, int width, int height, bool, bool, int columnFlags)
{
    int rightOfText = width - 4;

    const bool bForwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool bBackwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (bForwards || bBackwards)
    {
        // Swapping top and bottom turns the arrow over: sorted forwards it points up, from 0.65 of
        // the height to 0.35, and backwards it points down.
        const float top = (float) height * (bForwards ? 0.35f : 0.65f);
        const float bottom = (float) height - top;
        const float w = (float) height * 0.5f;
        const float ax = (float) rightOfText - 1.25f * w;

        juce::Path sortArrow;
        sortArrow.addTriangle (ax, bottom, ax + w * 0.5f, top, ax + w, bottom);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (sortArrow);
        // The name gives way to the arrow. In a column 100 wide and 20 high the arrow spans 83.5
        // to 93.5, so the text ends at 83 and not at 96.
        rightOfText = (int) ax;
    }

    g.setColour (juce::Colours::black);
    g.setFont (getDefaultFont ((float) height * 0.5f, juce::Font::bold));
    g.drawFittedText (columnName, 4, 0, rightOfText - 4, height, juce::Justification::centredLeft, 1, 0.7f);
}
