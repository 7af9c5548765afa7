// SPDX-License-Identifier: GPL-3.0-or-later
// Texts shared by every source file; each translation unit has its own copy.
#pragma once
#include "PellixVersion.h"
#include <juce_core/juce_core.h>

static const juce::String APPNAME ("Pellix I-O");
static const juce::String APPVERSION (PELLIXVERSIONTEXT);
static const juce::String TITTLEBARTEXT (" " + APPNAME);
