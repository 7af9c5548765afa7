// SPDX-License-Identifier: GPL-3.0-or-later
#include "hid/HidLayer.h"
#include "hid/HidApiLayer.h"
#include <cerrno>
#include <cstring>

namespace
{
// Tells from the ending of an open error text whether permission was missing, and hands out the
// process-wide HID layer. The pointer is not owned; while it is null, the hidapi layer is used.
IHidLayer* gpLayerForTesting = nullptr;

bool EndsWith (std::string const& strText, std::string const& strEnd)
{
    // Sizes are compared first, so the start position cannot wrap below zero.
    return ! strEnd.empty() && strText.size() >= strEnd.size()
        && strText.compare (strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}
}

bool HidErrorMeansNoPermission (std::string const& strError)
{
    // The system's words in its current language, and the C locale's, which a stand-in library may use.
    for (std::string const& strEnd : { std::string (std::strerror (EACCES)), std::string (std::strerror (EPERM)),
                                       std::string ("Permission denied"), std::string ("Operation not permitted") })
        if (EndsWith (strError, strEnd))
            return true;
    return false;
}

IHidLayer& CHid::Layer()
{
    // Chosen afresh at each call: a reference taken earlier still names the former layer.
    return gpLayerForTesting != nullptr ? *gpLayerForTesting : HidApiLayer();
}

void CHid::SetLayerForTesting (IHidLayer* pLayer)
{
    gpLayerForTesting = pLayer;
}
