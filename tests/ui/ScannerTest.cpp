// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppComponent.h"
#include "fakes/FakeDevices.h"
#include "TestUtil.h"
#include <algorithm>
#include <map>
#include <gtest/gtest.h>

namespace
{
// Runs the component's device scan over a fake family whose list of boxes a test sets by hand,
// then checks which device objects the component holds. The usual path is to fill
// m_Family.m_Boxes, call ScanForDevices with true for an explicit scan or false for a periodic
// one, and read the enumeration numbers of the devices held. Unchanged numbers mean that the old
// objects were kept, higher ones that a fresh list was adopted. The count of live fake devices is
// a static that outlasts a test, so SetUp puts it back to zero.
class ScannerTest : public ::testing::Test
{
protected:
    void SetUp() override { CFakeDevice::s_nAlive = 0; }

    // The component as the window creates it, without its first (visible) scan.
    std::unique_ptr<CAppComponent> Make()
    {
        auto p = std::make_unique<CAppComponent>();
        return p;
    }

    // Which enumeration made the devices the component holds now.
    static std::vector<int> Generations (CAppComponent const& c)
    {
        std::vector<int> g;
        for (int i = 0; i < c.GetNumDevices(); ++i)
            g.push_back (dynamic_cast<CFakeDevice*> (c.GetDevice (i))->m_nGeneration);
        return g;
    }

    // A member of the fixture, so it outlives the components, which are locals of the test bodies,
    // and can still report what their destruction did.
    CFakeFamily m_Family;
};
}

TEST_F (ScannerTest, UnchangedSetKeepsDevicesWhateverTheOrderOrCase)
{
    m_Family.m_Boxes = { { "AB12", "Box A" }, { "cd34", "Box B" } };
    auto c = Make();
    c->ScanForDevices (true);
    // The baseline: if the first scan did not yield generation 1, the comparisons below would
    // prove nothing.
    ASSERT_EQ (Generations (*c), (std::vector<int> { 1, 1 }));
    auto* pStrip = c->GetDeviceCtrls();

    struct CASE { const char* what; std::vector<FAKEBOX> boxes; };
    const CASE cases[] = {
        { "same order", { { "AB12", "Box A" }, { "cd34", "Box B" } } },
        { "other order", { { "cd34", "Box B" }, { "AB12", "Box A" } } },
        { "case differs", { { "ab12", "Box A" }, { "CD34", "Box B" } } },
    };
    // One component serves the three cases, so the last one still expects the objects of the very
    // first scan.
    for (auto const& tc : cases)
    {
        m_Family.m_Boxes = tc.boxes;
        c->ScanForDevices (false);
        EXPECT_EQ (Generations (*c), (std::vector<int> { 1, 1 })) << tc.what;
        EXPECT_EQ (c->GetDeviceCtrls(), pStrip) << tc.what;
        // The fresh list's devices are gone: only the two kept ones live.
        EXPECT_EQ (CFakeDevice::s_nAlive, 2) << tc.what;
    }
}

TEST_F (ScannerTest, ChangedSetIsAdopted)
{
    struct CASE { const char* what; std::vector<FAKEBOX> before, after; };
    const CASE cases[] = {
        { "two replaced by two others", { { "s1", "A" }, { "s2", "B" } }, { { "s3", "C" }, { "s4", "D" } } },
        { "one replaced", { { "s1", "A" }, { "s2", "B" } }, { { "s1", "A" }, { "s5", "E" } } },
        { "one added", { { "s1", "A" } }, { { "s1", "A" }, { "s2", "B" } } },
        { "one removed", { { "s1", "A" }, { "s2", "B" } }, { { "s2", "B" } } },
        { "last removed", { { "s1", "A" } }, {} },
        { "first plugged", {}, { { "s1", "A" } } },
    };
    for (auto const& tc : cases)
    {
        CFakeDevice::s_nAlive = 0;
        m_Family.m_Boxes = tc.before;
        auto c = Make();
        c->ScanForDevices (true);
        // The family's counter runs on from case to case, so the expected generation is relative:
        // 1 then 2 in the first case, 3 then 4 in the second.
        const int nFirst = m_Family.m_nEnumerations;

        m_Family.m_Boxes = tc.after;
        c->ScanForDevices (false);
        EXPECT_EQ ((size_t) c->GetNumDevices(), tc.after.size()) << tc.what;
        // A box present before and after gets a new object too: in "one replaced", s1 must also
        // carry nFirst + 1. For "last removed" the loop has nothing to check and the counts do the
        // work.
        for (int g : Generations (*c))
            EXPECT_EQ (g, nFirst + 1) << tc.what;
        EXPECT_EQ ((size_t) CFakeDevice::s_nAlive, tc.after.size()) << tc.what;
        for (size_t i = 0; i < tc.after.size(); ++i)
        {
            juce::String strSerial;
            ASSERT_TRUE (c->GetDevice ((int) i)->GetSerial (strSerial));
            EXPECT_EQ (strSerial, tc.after[i].strSerial) << tc.what;
        }
        c->stopTimer (CAppComponent::TIMERNODEVICES);
    }
}

TEST_F (ScannerTest, WarningTimerOnlyAfterAnExplicitScanThatFindsNothing)
{
    auto c = Make();

    c->ScanForDevices (false);
    EXPECT_FALSE (c->isTimerRunning (CAppComponent::TIMERNODEVICES)) << "periodic scan, empty bus";
    EXPECT_TRUE (c->isTimerRunning (CAppComponent::TIMERSCAN));

    // Still the same empty set, so it is the explicit request that brings the timer, not a change.
    c->ScanForDevices (true);
    EXPECT_TRUE (c->isTimerRunning (CAppComponent::TIMERNODEVICES)) << "explicit scan, empty bus, unchanged set";
    EXPECT_EQ (c->getTimerInterval (CAppComponent::TIMERNODEVICES), 500);
    // Stopped by hand, so a timer seen after the next scan would have been started by that scan.
    c->stopTimer (CAppComponent::TIMERNODEVICES);

    m_Family.m_Boxes = { { "s1", "A" } };
    c->ScanForDevices (true);
    EXPECT_FALSE (c->isTimerRunning (CAppComponent::TIMERNODEVICES)) << "explicit scan with a box";

    m_Family.m_Boxes = {};
    c->ScanForDevices (false);
    EXPECT_EQ (c->GetNumDevices(), 0);
    EXPECT_FALSE (c->isTimerRunning (CAppComponent::TIMERNODEVICES)) << "periodic scan that loses the last box";
    EXPECT_TRUE (c->isTimerRunning (CAppComponent::TIMERSCAN));
    EXPECT_EQ (c->getTimerInterval (CAppComponent::TIMERSCAN), 500);
}

TEST_F (ScannerTest, ScanTimerRescansEveryHalfSecond)
{
    m_Family.m_Boxes = { { "s1", "A" } };
    auto c = Make();
    c->ScanForDevices (true);
    const int nBefore = m_Family.m_nEnumerations;
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" } };
    // No scan is called here: pumping the message loop lets the 500 ms scan timer fire, and 3000
    // ms leaves room for several rounds.
    EXPECT_TRUE (testutil::PumpUntil ([&] { return c->GetNumDevices() == 2; }, 3000));
    EXPECT_GT (m_Family.m_nEnumerations, nBefore);
}

// A box whose serial cannot be read compares as an empty serial: it neither makes every
// scan rebuild the panels nor hides a readable box taking its place.
TEST_F (ScannerTest, UnreadableSerialComparesAsAnEmptyOne)
{
    struct CASE { const char* what; std::vector<FAKEBOX> after; bool bKept; };
    const CASE cases[] = {
        { "still unreadable, other name", { { "s1", "A" }, { "", "C" } }, true },
        { "still unreadable, other order", { { "", "B" }, { "s1", "A" } }, true },
        { "replaced by a readable box", { { "s1", "A" }, { "s2", "B" } }, false },
        { "the readable one replaced by another unreadable", { { "", "D" }, { "", "B" } }, false },
    };
    for (auto const& tc : cases)
    {
        CFakeDevice::s_nAlive = 0;
        m_Family.m_Boxes = { { "s1", "A" }, { "", "B" } };
        auto c = Make();
        c->ScanForDevices (true);
        const int nFirst = m_Family.m_nEnumerations;
        m_Family.m_Boxes = tc.after;
        c->ScanForDevices (false);
        const int nGeneration = tc.bKept ? nFirst : nFirst + 1;
        EXPECT_EQ (Generations (*c), (std::vector<int> { nGeneration, nGeneration })) << tc.what;
    }
}

TEST_F (ScannerTest, DestructionReleasesTheFamilyAndDeletesDevices)
{
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" } };
    {
        auto c = Make();
        c->ScanForDevices (true);
        EXPECT_EQ (CFakeDevice::s_nAlive, 2);
    }
    EXPECT_EQ (m_Family.m_nReleases, 1);
    // Checks the order of the teardown: the devices have to be deleted before the family is
    // released.
    EXPECT_EQ (m_Family.m_nAliveAtRelease, 0) << "the HID service stopped under open devices";
    EXPECT_EQ (CFakeDevice::s_nAlive, 0);
}

TEST_F (ScannerTest, BoxThatLeftTheBusUnderItsObjectIsReopened)
{
    m_Family.m_Boxes = { { "s1", "A" }, { "s2", "B" } };
    auto c = Make();
    c->ScanForDevices (true);
    ASSERT_EQ (Generations (*c), (std::vector<int> { 1, 1 }));

    // Same serial numbers, but box B was replugged between two scans: its handle is dead.
    dynamic_cast<CFakeDevice*> (c->GetDevice (1))->m_bAttached = false;
    // Box A is still attached, yet one detached device makes the scan adopt the whole fresh list:
    // { 2, 2 }, not { 1, 2 }.
    c->ScanForDevices (false);
    EXPECT_EQ (Generations (*c), (std::vector<int> { 2, 2 }));
    EXPECT_EQ (c->GetDeviceCtrls()->getNumChildComponents(), 2);

    // This is the third enumeration, so devices wrongly replaced would show as { 3, 3 }.
    c->ScanForDevices (false);
    EXPECT_EQ (Generations (*c), (std::vector<int> { 2, 2 })) << "attached boxes are kept";
}

TEST (IODevicesTest, EnumerateEmptiesTheListAndDefaultsFail)
{
    CFakeFamily family;
    juce::OwnedArray<IIODevice> devices;
    // The array owns this device of generation 0, which the enumeration has to remove before it
    // adds "s1".
    devices.add (new CFakeDevice ({ "old", "Old" }, 0));
    family.m_Boxes = { { "s1", "A" } };
    CIODevices::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 1);
    juce::String strSerial;
    devices[0]->GetSerial (strSerial);
    EXPECT_EQ (strSerial, "s1");

    // A family that overrides none of the optional operations.
    IIODevice* p = devices[0];
    EXPECT_FALSE (p->SetName ("x"));
    EXPECT_FALSE (p->SetSerial ("x"));
    EXPECT_FALSE (p->UpdateFirmware ("/nonexistent.bin"));
    EXPECT_FALSE (p->EraseEPROM());
    int nWritten = 0, nTotal = 0;
    EXPECT_FALSE (p->GetFirmwareProgress (nWritten, nTotal));
}

// Each read of a box costs it a transfer and the system a wake-up: an idle box is read
// back only in its turn, every fourth scan, the boxes' turns spread over the scans; a
// box another program was at is read at the next scan, in its turn or not.
// The read-back for a program that holds a box open from before costs what one box does,
// however many are attached: one box a second (every second scan) in turn, more at once
// only where every box would otherwise wait longer than a minute.
TEST_F (ScannerTest, IdleBoxesAreReadBackInTurnAndATouchedOneAtTheNextScan)
{
    struct CASE { int nBoxes; int nPerTurn; };
    const CASE aCases[] = { { 8, 1 }, { 60, 1 }, { 90, 2 } };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (juce::String (test.nBoxes).toStdString() + " boxes");
        m_Family.m_Boxes.clear();
        for (int i = 0; i < test.nBoxes; ++i)
            m_Family.m_Boxes.push_back ({ "S" + juce::String (i).paddedLeft ('0', 3), "Box " + juce::String (i) });
        auto c = Make();
        c->setSize (1000, 296);
        c->ScanForDevices (true);
        ASSERT_EQ (c->GetNumDevices(), test.nBoxes);
        const auto device = [&] (int i) { return dynamic_cast<CFakeDevice*> (c->GetDevice (i)); };
        const auto readBacks = [&]
        {
            std::vector<int> a;
            for (int i = 0; i < test.nBoxes; ++i)
                a.push_back (device (i)->m_nReadBacks);
            return a;
        };

        // Two scans a second; every box within a minute.
        const int nScans = 2 * ((test.nBoxes + test.nPerTurn - 1) / test.nPerTurn);
        ASSERT_LE (nScans, 120);
        const std::vector<int> aStart = readBacks();
        std::vector<int> aBefore = aStart;
        int nMost = 0;
        for (int nScan = 0; nScan < nScans; ++nScan)
        {
            c->ScanForDevices (false);
            const std::vector<int> aAfter = readBacks();
            int nRead = 0;
            for (int i = 0; i < test.nBoxes; ++i)
                nRead += aAfter[size_t (i)] - aBefore[size_t (i)];
            nMost = std::max (nMost, nRead);
            aBefore = aAfter;
        }
        EXPECT_EQ (nMost, test.nPerTurn) << "boxes read in one scan at most";
        for (int i = 0; i < test.nBoxes; ++i)
            EXPECT_EQ (aBefore[size_t (i)] - aStart[size_t (i)], 1) << "box " << i << ": once in its turn";

        // Another program at box 5 (out of its turn in the next scan or not): read at the next scan.
        for (int nScan = 0; nScan < 4; ++nScan)
        {
            const int nBefore = device (5)->m_nReadBacks;
            const std::vector<int> aOthers = readBacks();
            device (5)->m_bTouched = true;
            c->ScanForDevices (false);
            EXPECT_EQ (device (5)->m_nReadBacks, nBefore + 1) << "scan " << nScan;
            int nOthers = 0;
            for (int i = 0; i < test.nBoxes; ++i)
                if (i != 5)
                    nOthers += readBacks()[size_t (i)] - aOthers[size_t (i)];
            EXPECT_LE (nOthers, test.nPerTurn) << "scan " << nScan << ": the others keep their turns";
        }
    }
}

// A plug or an unplug touches only what changed: the other boxes keep their panels (the
// same objects, not made anew) and are not read back for it; the new panel is in its place.
TEST_F (ScannerTest, APlugOrUnplugRebuildsNoOtherPanel)
{
    m_Family.KeepObjects();
    m_Family.m_Boxes = { { "S1", "Box 1" }, { "S2", "Box 2" }, { "S3", "Box 3" } };
    auto c = Make();
    c->setSize (1000, 296);
    c->ScanForDevices (true);
    ASSERT_EQ (c->GetNumDevices(), 3);
    // A box that left may keep a greyed panel between the others: panels by their device.
    const auto panelOf = [&] (IIODevice* pDevice) -> CDeviceComponent*
    {
        for (auto* pChild : c->GetDeviceCtrls()->getChildren())
            if (auto* pPanel = dynamic_cast<CDeviceComponent*> (pChild); pPanel != nullptr && ! pPanel->IsGone()
                                                                          && pPanel->GetDevice() == pDevice)
                return pPanel;
        return nullptr;
    };

    struct STEP { const char* what; std::vector<FAKEBOX> boxes; std::vector<juce::String> aStayed; };
    const STEP aSteps[] = {
        { "one plugged", { { "S1", "Box 1" }, { "S2", "Box 2" }, { "S3", "Box 3" }, { "S4", "Box 4" } }, { "S1", "S2", "S3" } },
        { "one unplugged", { { "S1", "Box 1" }, { "S3", "Box 3" }, { "S4", "Box 4" } }, { "S1", "S3", "S4" } },
        { "one replugged under a new handle", { { "S1", "Box 1" }, { "S3", "Box 3" }, { "S4", "Box 4" } }, { "S1", "S4" } },
    };
    for (auto const& step : aSteps)
    {
        SCOPED_TRACE (step.what);
        std::map<juce::String, juce::Component::SafePointer<CDeviceComponent>> aPanels;
        std::map<juce::String, int> aReadBacks;
        for (int i = 0; i < c->GetNumDevices(); ++i)
        {
            juce::String strSerial;
            c->GetDevice (i)->GetSerial (strSerial);
            aPanels[strSerial] = panelOf (c->GetDevice (i));
            aReadBacks[strSerial] = dynamic_cast<CFakeDevice*> (c->GetDevice (i))->m_nReadBacks;
            if (strSerial == "S3" && juce::String (step.what).contains ("replugged"))
                dynamic_cast<CFakeDevice*> (c->GetDevice (i))->m_bAttached = false;
        }
        m_Family.m_Boxes = step.boxes;
        c->ScanForDevices (false);
        ASSERT_EQ ((size_t) c->GetNumDevices(), step.boxes.size());
        for (int i = 0; i < c->GetNumDevices(); ++i)
        {
            juce::String strSerial;
            c->GetDevice (i)->GetSerial (strSerial);
            auto* pPanel = panelOf (c->GetDevice (i));
            ASSERT_NE (pPanel, nullptr) << strSerial;
            EXPECT_FALSE (pPanel->getBounds().isEmpty()) << strSerial << ": laid out";
            const bool bStayed = std::find (step.aStayed.begin(), step.aStayed.end(), strSerial) != step.aStayed.end();
            if (bStayed)
            {
                EXPECT_EQ (pPanel, aPanels[strSerial].getComponent()) << strSerial << ": its panel was made anew";
                EXPECT_EQ (dynamic_cast<CFakeDevice*> (c->GetDevice (i))->m_nReadBacks, aReadBacks[strSerial])
                    << strSerial << ": read again for another box's plug";
            }
            else
            {
                EXPECT_EQ (aPanels.count (strSerial) > 0 ? aPanels[strSerial].getComponent() : nullptr, nullptr)
                    << strSerial << ": the old panel of a new object lives on";
            }
        }
        for (auto const& entry : aPanels)
        {
            const bool bStayed = std::find (step.aStayed.begin(), step.aStayed.end(), entry.first) != step.aStayed.end();
            EXPECT_TRUE (bStayed || entry.second.getComponent() == nullptr) << entry.first << ": a gone box's panel lives on";
        }
    }
}
