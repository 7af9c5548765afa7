// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application icon at 64 x 64, a complete PNG file compiled into the program.
// Decode with juce::ImageFileFormat::loadFrom (pio64_png, (size_t) pio64_pngSize).
namespace IOPng64
{
extern const char* const pio64_png;
extern const int pio64_pngSize;
}
