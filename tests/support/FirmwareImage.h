// SPDX-License-Identifier: GPL-3.0-or-later
// The one builder of firmware images for the tests: what the program takes for a box of
// ours is any image whose bytes 2 to 7 hold this header.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace testfw
{
inline constexpr unsigned char HEADER[] = { 0x12, 0x34, 0x2B, 0x8E, 0x00, 0x01 };

// nSize bytes: fill (i) at each offset i, then the header over bytes 2 to 7 (as far as
// the image reaches).
template <typename FILL>
std::string Image (std::size_t nSize, FILL fill)
{
    std::string strImage (nSize, '\0');
    for (std::size_t i = 0; i < nSize; ++i)
        strImage[i] = char (fill (i));
    for (std::size_t i = 0; i < sizeof (HEADER) && i + 2 < nSize; ++i)
        strImage[i + 2] = char (HEADER[i]);
    return strImage;
}

// A pattern that differs from one memory write to the next, so a write to the wrong
// address or a lost one shows.
inline std::string Image (std::size_t nSize)
{
    return Image (nSize, [] (std::size_t i) { return (unsigned char) (i * 7 + 1); });
}

// Two zero bytes, the header, then strBody.
inline std::string ImageOf (std::string const& strBody)
{
    return Image (2 + sizeof (HEADER), [] (std::size_t) { return 0; }) + strBody;
}

inline std::vector<unsigned char> Bytes (std::string const& strImage)
{
    return std::vector<unsigned char> (strImage.begin(), strImage.end());
}
}
