// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/hid/HidLayer.h"

// The program's HID service: hidapi over hidraw.
IHidLayer& HidApiLayer();
