// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include <array>

// The program's appearance: flat dark (or light, high-contrast) colours, glass
// lozenge buttons and thumbs, the gain slider with its scale, and the title bar
// with round bitmap buttons. The classic framework drawing stays for every widget
// not handled here.
class CLookAndFeel : public juce::LookAndFeel_V2
{
public:
    // Colour ids no framework component uses; read from this look and feel only.
    enum ColourIds
    {
        menuBarBackgroundColourId = 0x1300,
        menuBarLineColourId = 0x1301,
        titleBarTopColourId = 0x1302,
        titleBarBottomColourId = 0x1303
    };

    struct PALETTEENTRY
    {
        int nId;
        juce::Colour colour;
    };
    using PALETTE = std::array<PALETTEENTRY, 16>;

    CLookAndFeel();
    ~CLookAndFeel() override;

    // The sixteen colours of a palette, in the order they are applied.
    static PALETTE GetPalette (bool bHighContrast);
    // Applies a palette to this look and feel's colour table. Components pick the
    // change up with sendLookAndFeelChange (CAppWindow::SetHighContrast does that).
    void SetPalette (bool bHighContrast);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;

    int getAlertWindowButtonHeight() override;
    // Message boxes: the dialog keys (Space presses the focused button), and an icon
    // of a fixed size inside the box instead of the framework's huge clipped one.
    juce::AlertWindow* createAlertWindow (juce::String const& title, juce::String const& message,
                                          juce::String const& button1, juce::String const& button2,
                                          juce::String const& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, juce::Rectangle<int> const& textArea,
                       juce::TextLayout&) override;
    // Where drawAlertBox puts the icon of a message box of that size.
    static juce::Rectangle<int> AlertIconArea (juce::Rectangle<int> const& textArea);
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    // The names at the framework's spacing would not fit the bar: fText their width in
    // font, nPadding the closer spacing of them all.
    static bool MenuBarCrowded (juce::MenuBarComponent& menuBar, juce::Font const& font, float& fText, int& nPadding);

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    // The framework's outline of a focused editor, pale blue, all but vanishes on the
    // white field and on the light palette: the focus ring in its place.
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           const juce::Slider::SliderStyle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h,
                                     int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver,
                                bool isMouseDown, int columnFlags) override;

    //==============================================================================
    // Every font of the program: the default sans-serif face at a height in pixels
    // with juce::Font style flags (plain or bold).
    static juce::Font getDefaultFont (float height, int styleFlags);

    static void drawGlassLozenge (juce::Graphics&, float x, float y, float width, float height,
                                  const juce::Colour&, float outlineThickness, float cornerSize,
                                  bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom) noexcept;

    static void drawShinyButtonShape (juce::Graphics&, float x, float y, float w, float h, float maxCornerSize,
                                      const juce::Colour& baseColour, float strokeThickness,
                                      bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom) noexcept;

    //==============================================================================
    // The keyboard focus: a ring round the focused control, dark on the light
    // palette and light on the dark one, so that it stands out in both.
    juce::Colour GetFocusRingColour();
    void DrawFocusRing (juce::Graphics&, juce::Rectangle<float> area);
    // Whether a dialog's button or combo box shows the ring: it holds the keyboard
    // focus while the keyboard leads (CDialogKeys::KeyboardLeads).
    static bool ShowsFocusRing (juce::Component&);

    //==============================================================================
    // The colour overlaid with black (light colours: red + green + blue above 383)
    // or white (dark ones) at opacity fAmount. The framework's own contrasting()
    // judges by perceived brightness, which tips the other way near mid-grey.
    static juce::Colour Contrasting (juce::Colour colour, float fAmount);

    // The metrics the drawing above uses, for layout code and tests.

    // Half the outline thickness of a text button's lozenge, and its inset from
    // each unconnected edge.
    static float GetButtonInset (bool bEnabled, bool bMouseOverOrDown);
    // Top and bottom margin of a text button's label.
    static int GetTextButtonYIndent (int nButtonHeight);
    // Side of a toggle button's tick box, and where its text starts.
    static int GetToggleTickWidth (int nButtonHeight);
    static int GetToggleTextX (int nButtonHeight);
    // The four numbers of a vertical slider's scale, top to bottom.
    static std::array<int, 4> GetScaleNumbers (double dMaximum);
    // Where the lozenge thumb of a horizontal or vertical slider goes, for the
    // track area and thumb position the framework passes to drawLinearSlider.
    static juce::Rectangle<float> GetLinearThumbArea (int x, int y, int width, int height,
                                                      float sliderPos, float thumbRadius, bool bVertical);

    // The images of one title-bar button type (DocumentWindow::closeButton,
    // minimiseButton or maximiseButton): normal, mouse-over, pressed. Empty
    // images for any other type.
    static std::array<juce::Image, 3> LoadTitleBarImages (int nButtonType);

private:
    bool m_bHighContrast = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLookAndFeel)
};

// The colour of a glass shape for the button's state: a little contrast while the
// mouse is over it, more while it is held down. The focus flag is not used.
juce::Colour createBaseColour (juce::Colour buttonColour, bool hasKeyboardFocus,
                               bool isMouseOverButton, bool isButtonDown);

// Appends a closed rectangle to path whose corners are rounded by cs where asked.
void createRoundedPath (juce::Path& path, float x, float y, float w, float h, float cs,
                        bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);
