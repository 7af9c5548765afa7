// SPDX-License-Identifier: GPL-3.0-or-later
#include "hid/HidLayer.h"
#include "hid/HidApiLayer.h"

namespace
{
IHidLayer* gpLayerForTesting = nullptr;
}

IHidLayer& CHid::Layer()
{
    return gpLayerForTesting != nullptr ? *gpLayerForTesting : HidApiLayer();
}

void CHid::SetLayerForTesting (IHidLayer* pLayer)
{
    gpLayerForTesting = pLayer;
}
