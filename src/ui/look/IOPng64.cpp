// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/IOPng64.h"

namespace IOPng64
{
// The byte array, generated at build time from resources/pio64.png.
#include "IOPng64Data.inc"

const char* const pio64_png = reinterpret_cast<const char*> (pio64_pngData);
const int pio64_pngSize = (int) sizeof (pio64_pngData);
}
