// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own HID layer over the boxes' backend the processes under test talk to
// (libhidsim preloaded, or the real hidapi over hidfuse's nodes): this executable links
// neither in its place, so the test runs itself again in a child process that does.
#include "CtlRun.h"
#include "device/PellixIO.h"
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace
{
constexpr char const* CHILDVARIABLE = "PELLIX_HIDLAYER_CHILD";
constexpr char const* SERIAL = "NODE-1";

bool InChild()
{
    return std::getenv (CHILDVARIABLE) != nullptr;
}

// Runs the current test alone in a child process with the run's boxes; fails unless it passed there.
void RunInChild (CProgramRun const& run)
{
    char acSelf[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", acSelf, sizeof (acSelf) - 1), 0);
    auto const* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::map<std::string, std::string> env = run.HidEnv();
    env[CHILDVARIABLE] = "1";
    env["HOME"] = run.m_strHome;
    const std::string strOutput = run.m_strDir + "/child.out";
    CChild child;
    ASSERT_TRUE (child.Start ({ acSelf, std::string ("--gtest_filter=") + pInfo->test_suite_name() + "." + pInfo->name() },
                              env, strOutput));
    int nStatus = 0;
    ASSERT_TRUE (child.WaitExit (60000, nStatus)) << ReadFile (strOutput);
    const std::string strText = ReadFile (strOutput);
    EXPECT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << strText;
    // A child that ran no test would pass too.
    EXPECT_NE (strText.find ("[  PASSED  ] 1 test."), std::string::npos) << strText;
}
}

// Another program (pellixctl here) that changes a box opens its node: the HID layer's
// node watch tells the next scan, which reads that box back at once instead of in its
// turn. A transfer of the program's own, or a scan with nobody at the box, is no news.
TEST (HidLayer, AChangeByAnotherProgramIsTheNextScansNewsOnce)
{
    if (! InChild())
    {
        CProgramRun run;
        run.AddBox ("a", std::string ("name=Box A\nserial=") + SERIAL + "\ngain0=10\n");
        RunInChild (run);
        return;
    }

    CPellixIO::Release();
    juce::OwnedArray<IIODevice> devices;
    CPellixIO::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 1);
    IIODevice& box = *devices[0];
    int nStep = -1;
    ASSERT_TRUE (box.GetInputGainNominal (0, nStep));
    EXPECT_EQ (nStep, 10);
    // The first question knows nothing of the time before the handle was opened.
    EXPECT_TRUE (box.MayHaveChangedElsewhere());
    EXPECT_FALSE (box.MayHaveChangedElsewhere()) << "nobody came";
    ASSERT_TRUE (box.GetInputGainNominal (0, nStep));
    EXPECT_FALSE (box.MayHaveChangedElsewhere()) << "its own transfer";

    CChild ctl;
    const std::string strOutput = std::string (std::getenv ("HOME")) + "/ctl.out";
    ASSERT_TRUE (ctl.Start ({ PELLIXE2EBUILDDIR "/bin/pellixctl", "gain", SERIAL, "1", "--step", "30" }, {}, strOutput));
    int nStatus = 0;
    ASSERT_TRUE (ctl.WaitExit (60000, nStatus));
    ASSERT_TRUE (WIFEXITED (nStatus) && WEXITSTATUS (nStatus) == 0) << ReadFile (strOutput);

    EXPECT_TRUE (box.MayHaveChangedElsewhere()) << "pellixctl was at the box";
    ASSERT_TRUE (box.GetInputGainNominal (0, nStep));
    EXPECT_EQ (nStep, 30) << "read back, the box's new step";
    EXPECT_FALSE (box.MayHaveChangedElsewhere()) << "told once";

    devices.clear (true);
    CPellixIO::Release();
}
