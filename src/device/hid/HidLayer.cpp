// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/hid/HidLayer.h"
#include "device/hid/HidApiLayer.h"
#include <cerrno>
#include <cstring>

namespace
{
// Turns hidapi's error texts and wide strings into what the program shows, and keeps the last bus
// listing between scans. On a failed open, CHidApiDevice passes the error through HidWideToUtf8,
// HidOpenErrorReason and HidErrorMeansNoPermission in that order, with a CHidUtf8Strings in force.
// CHidListing::List compares bus generations and enumerates only if it must, and CHid::Layer picks
// the layer. The pointer below is not owned, so a test's layer must outlive its use.
IHidLayer* gpLayerForTesting = nullptr;

bool EndsWith (std::string const& strText, std::string const& strEnd)
{
    // The size test keeps the subtraction from wrapping below zero; an empty ending would
    // otherwise match every text.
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

std::string HidOpenErrorReason (std::string const& strError, std::string const& strPath)
{
    const std::string strHead = "Failed to open a device with path '" + strPath + "': ";
    // Strictly longer: a text that stops right after the head comes back whole, not as an empty
    // reason.
    if (strError.size() > strHead.size() && strError.compare (0, strHead.size(), strHead) == 0)
        return strError.substr (strHead.size());
    return strError;
}

std::string HidWideToUtf8 (wchar_t const* pText)
{
    std::string strOut;
    if (pText == nullptr)
        return strOut;
    for (; *pText != 0; ++pText)
    {
        auto c = static_cast<std::uint32_t> (*pText);
        // A negative wchar_t has become a huge value in the cast, so it is replaced here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            strOut += static_cast<char> (c);
        else if (c < 0x800)
        {
            strOut += static_cast<char> (0xC0 | (c >> 6));
            strOut += static_cast<char> (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
            strOut += static_cast<char> (0xE0 | (c >> 12));
            strOut += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            strOut += static_cast<char> (0x80 | (c & 0x3F));
        }
        else
        {
            strOut += static_cast<char> (0xF0 | (c >> 18));
            strOut += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
            strOut += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            strOut += static_cast<char> (0x80 | (c & 0x3F));
        }
    }
    return strOut;
}

namespace
{
// Made once and never freed: threads may still be inside a conversion at exit.
locale_t Utf8Locale()
{
    // Initialised once even with several threads calling; a null result is kept as well and not
    // tried again.
    static const locale_t utf8 = []
    {
        locale_t loc = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t (nullptr));
        if (loc == locale_t (nullptr))
            loc = ::newlocale (LC_CTYPE_MASK, "en_US.UTF-8", locale_t (nullptr));
        return loc;
    }();
    return utf8;
}
}

CHidUtf8Strings::CHidUtf8Strings()
{
    // uselocale returns the locale it replaces, LC_GLOBAL_LOCALE if the thread had none of its
    // own, so null means there is nothing to restore.
    if (locale_t utf8 = Utf8Locale())
        m_Previous = ::uselocale (utf8);
}

CHidUtf8Strings::~CHidUtf8Strings()
{
    if (m_Previous != locale_t (nullptr))
        ::uselocale (m_Previous);
}

namespace
{
bool SameInfo (HIDDEVICEINFO const& a, HIDDEVICEINFO const& b)
{
    // The path alone is not enough, as another device can get the same hidraw number. Two absent
    // properties compare equal.
    return a.strPath == b.strPath && a.nVendorID == b.nVendorID && a.nProductID == b.nProductID
        && a.nRelease == b.nRelease && a.strProduct == b.strProduct && a.strSerial == b.strSerial;
}
}

bool CHidListing::List (IHidLayer& layer, std::vector<HIDDEVICEREF>& devices, bool& bChanged)
{
    // Read before the bus is asked: a change during the listing moves it on again.
    const unsigned long nGeneration = layer.BusGeneration();
    bChanged = ! m_bValid || nGeneration == 0 || nGeneration != m_nGeneration;
    if (! bChanged)
    {
        devices = m_aDevices;
        return true;
    }
    if (! layer.Enumerate (devices))
    {
        // Without the kept listing, the next call must enumerate again.
        Reset();
        return false;
    }
    // A device whose handle died (the box left the bus and came back) is replaced by the fresh one.
    for (auto& pDevice : devices)
        for (auto const& pKept : m_aDevices)
            if (pDevice != nullptr && pKept != nullptr && pKept->IsOpen() && SameInfo (pKept->GetInfo(), pDevice->GetInfo())
                && pKept->IsAttached())
            {
                // The open handle survives the new scan, and the fresh, unopened twin is dropped.
                pDevice = pKept;
                break;
            }
    m_aDevices = devices;
    // If the generation was 7 before the listing and moves to 8 during it, 7 is stored and the
    // next call lists again.
    m_nGeneration = nGeneration;
    m_bValid = true;
    return true;
}

void CHidListing::Reset()
{
    m_aDevices.clear();
    m_nGeneration = 0;
    m_bValid = false;
}

IHidLayer& CHid::Layer()
{
    return gpLayerForTesting != nullptr ? *gpLayerForTesting : HidApiLayer();
}

void CHid::SetLayerForTesting (IHidLayer* pLayer)
{
    gpLayerForTesting = pLayer;
}
