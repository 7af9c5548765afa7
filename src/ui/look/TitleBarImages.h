// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The round title-bar buttons (14 x 14) and the small application icon (20 x 20),
// complete PNG files compiled into the program. Decode with
// juce::ImageFileFormat::loadFrom (xnorm_png, (size_t) xnorm_pngSize).
namespace TitleBarImages
{
extern const char* const xnorm_png;
extern const int xnorm_pngSize;
extern const char* const xover_png;
extern const int xover_pngSize;
extern const char* const xdown_png;
extern const int xdown_pngSize;

extern const char* const minusnorm_png;
extern const int minusnorm_pngSize;
extern const char* const minusover_png;
extern const int minusover_pngSize;
extern const char* const minusdown_png;
extern const int minusdown_pngSize;

extern const char* const plusnorm_png;
extern const int plusnorm_pngSize;
extern const char* const plusover_png;
extern const int plusover_pngSize;
extern const char* const plusdown_png;
extern const int plusdown_pngSize;

extern const char* const pioicon_png;
extern const int pioicon_pngSize;
}
