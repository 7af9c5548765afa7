// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/TitleBarImages.h"

namespace TitleBarImages
{
// The byte arrays, generated at build time from resources/*.png.
#include "TitleBarImagesData.inc"

// Turns each generated byte array into a char pointer and a length that other files can link to.
// sizeof has to see the array here, since the header offers only a pointer.
#define PELLIX_EMBEDDED(name) \
    const char* const name##_png = reinterpret_cast<const char*> (name##_pngData); \
    const int name##_pngSize = (int) sizeof (name##_pngData);

PELLIX_EMBEDDED (xnorm)
PELLIX_EMBEDDED (xover)
PELLIX_EMBEDDED (xdown)
PELLIX_EMBEDDED (minusnorm)
PELLIX_EMBEDDED (minusover)
PELLIX_EMBEDDED (minusdown)
PELLIX_EMBEDDED (plusnorm)
PELLIX_EMBEDDED (plusover)
PELLIX_EMBEDDED (plusdown)
PELLIX_EMBEDDED (pioicon)

#undef PELLIX_EMBEDDED
}
