// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrated gain of each step of a model 1 box, in dB, as the box's data sheet gives
// it: written down here for the tests to expect, never taken from the program's own table.
#pragma once
#include <cstddef>

namespace testgains
{
inline constexpr double STEPDB[] = {
     0.000000,  1.102032,  2.041423,  2.923925,  3.925893,  5.030530,  5.896590,  6.932415,
     7.911115,  8.920790,  9.926350, 10.956978, 11.968708, 13.028312, 13.908714, 14.938504,
    15.965879, 17.032486, 17.976288, 18.981234, 19.982059, 20.985430, 22.003242, 22.978403,
    23.984707, 24.998745, 25.890511, 26.999531, 27.914062, 29.038637, 29.953869, 30.972944,
    32.092957, 33.066505, 33.958485, 34.887596, 35.968143, 37.057617, 37.994514, 38.991138,
    40.051014, 41.076256, 42.058800, 42.994408, 44.007877, 45.088840, 46.003731, 47.047432,
    48.042042, 49.028915, 50.030315
};
inline constexpr int STEPS = int (sizeof (STEPDB) / sizeof (STEPDB[0]));
// How far a reported gain may lie from the table's: the six decimals the link sends.
inline constexpr double TOLERANCEDB = 0.0005;
}
