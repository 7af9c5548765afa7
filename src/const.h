// SPDX-License-Identifier: GPL-3.0-or-later
// Texts shared by every source file; each translation unit has its own copy.
#pragma once
#include "JuceHeader.h"

static const juce::String APPNAME ("Pellix I-O");
static const juce::String APPVERSION (juce::String::formatted ("%d.%d.%d.%d", 1, 0, 0, 2));
static const juce::String TITTLEBARTEXT (" " + APPNAME);
