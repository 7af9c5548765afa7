// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The characters a box name must not hold and that never travel or show as they are:
// one set for the device's name rule, the link's report check and the command line's
// output. Plain C++, so that every layer may use it.
namespace namechars
{
// C0, DEL and C1.
inline bool IsControlChar (char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Unicode's format characters (category Cf: zero-width spaces and joiners, the
// bidirectional marks, embeddings, overrides and isolates, the byte order mark,
// tags, ...) and the line and paragraph separators (Zl, Zp), as of Unicode 15.
// None shows as itself, and the bidirectional ones reorder what follows, so a
// name holding one looks like another name.
inline bool IsInvisibleChar (char32_t c)
{
    static constexpr char32_t aRanges[][2] = {
        { 0x00AD, 0x00AD }, { 0x0600, 0x0605 }, { 0x061C, 0x061C }, { 0x06DD, 0x06DD },
        { 0x070F, 0x070F }, { 0x0890, 0x0891 }, { 0x08E2, 0x08E2 }, { 0x180E, 0x180E },
        { 0x200B, 0x200F }, { 0x2028, 0x202E }, { 0x2060, 0x2064 }, { 0x2066, 0x206F },
        { 0xFEFF, 0xFEFF }, { 0xFFF9, 0xFFFB }, { 0x110BD, 0x110BD }, { 0x110CD, 0x110CD },
        { 0x13430, 0x1343F }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0001, 0xE0001 },
        { 0xE0020, 0xE007F },
    };
    for (auto const& range : aRanges)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}
}
