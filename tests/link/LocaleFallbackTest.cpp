// SPDX-License-Identifier: GPL-3.0-or-later
// Received numbers are read with a point even when no C locale object can be
// made. This program replaces newlocale with one that refuses "C" while asked
// to, so it holds this one test only.
#include "CommaLocale.h"
#include "link/PellixIOIPC.h"
#include "PosixPeer.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <locale.h>
#include <vector>

namespace
{
std::atomic<bool> gRefuseC { false };
std::atomic<int> gRefused { 0 };
}

extern "C" locale_t newlocale (int mask, const char* name, locale_t base)
{
    if (gRefuseC && name != nullptr && std::string (name) == "C")
    {
        ++gRefused;
        errno = ENOMEM;
        return (locale_t) 0;
    }
    using CNewLocale = locale_t (*) (int, const char*, locale_t);
    static const auto gReal = reinterpret_cast<CNewLocale> (::dlsym (RTLD_NEXT, "newlocale"));
    return gReal (mask, name, base);
}

namespace
{
class CGainLog : public IIOIPCListener
{
public:
    void IOIPCConnectionMade() override {}
    void IOIPCConnectionLost() override {}
    void IOIPCGainChange (const juce::String&, int, float gain, float sensitivity) override
    {
        m_aValues.push_back (gain);
        m_aValues.push_back (sensitivity);
    }
    std::vector<float> m_aValues;
};

TEST (LocaleFallbackTest, NumbersAreReadWithAPointWithoutACLocaleObject)
{
    pipetest::RemovePipeFiles();
    CCommaLocale comma;
    if (! comma.IsActive())
        GTEST_SKIP() << comma.Reason();

    CPellixIOIPC link (false);
    CGainLog log;
    link.AddListener (&log);

    gRefuseC = true;
    const bool accepted = link.NotifyListeners ("1;\"Box A\";1; +3.25;-1679.5e0x");
    gRefuseC = false;
    ASSERT_GT (gRefused.load(), 0) << "the link did not ask for a C locale object here";

    ASSERT_TRUE (accepted);
    ASSERT_EQ (log.m_aValues.size(), 2u);
    EXPECT_FLOAT_EQ (log.m_aValues[0], 3.25f);
    EXPECT_FLOAT_EQ (log.m_aValues[1], -1679.5f);
}
}
