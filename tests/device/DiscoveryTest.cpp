// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the boxes on the bus.
#include "DeviceFixture.h"
#include "device/IODevices.h"
#include <algorithm>
#include <clocale>

// Runs discovery against the simulated bus: a test puts boxes on it, lets CPellixIO or CIODevices
// fill the device list, and compares the serial numbers read back through the device objects with
// the ones it expects. The simulated layer's counters of inits, exits, listings, opens and open
// handles show work that the list alone would hide. What discovery remembers of the bus, and the
// handles it opened, outlive a single call and are reached through static functions. A test
// therefore has to end with the release in TearDown, or its state would leak into the next one.
class DiscoveryTest : public CDeviceTest
{
protected:
    void TearDown() override
    {
        // The order matters: the device objects go first, then the base class releases discovery,
        // and only then can the handle count be zero. Clearing the list alone closes no handle.
        m_Devices.clear();
        // A test may have installed a family that lives in its own body, so the registration is
        // taken back here, before the next test runs.
        CIODevices::SetFamilyForTesting (nullptr);
        CDeviceTest::TearDown();
        EXPECT_EQ (CSimHidLayer::OpenHandles(), 0);
    }

    // Gives the serial numbers in list order, so comparisons check the order too. The result of
    // GetSerial is not looked at, but the string is new for each device, so a failed read cannot
    // repeat the previous box's number.
    std::vector<std::string> Serials() const
    {
        std::vector<std::string> aSerials;
        for (auto* pDevice : m_Devices)
        {
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            aSerials.push_back (strSerial.toStdString());
        }
        return aSerials;
    }

    // The change runs after the serial number is set, so it can also remove that number again.
    // Afterwards m_pBox is the box added last; tests that need an earlier one must save a
    // reference or its path first.
    void AddBox (char const* pszSerial, std::function<void (SIMBOXSTATE&)> const& change = {})
    {
        SIMBOXSTATE state;
        state.strSerial = pszSerial;
        // The default argument and nullptr both give an empty function, and calling one would
        // throw std::bad_function_call.
        if (change)
            change (state);
        m_pBox = m_Bus.AddBox (state);
    }

    // Owns the device objects. An enumeration into this array alone deletes the old ones, so raw
    // pointers taken from it end there.
    juce::OwnedArray<IIODevice> m_Devices;
};

// Each box between A and B differs from a usable one in one respect, and the text says which. With
// B last, a scan that stopped at a rejected box would fail. Of the twelve boxes three are listed:
// a missing release number is no reason to reject one.
TEST_F (DiscoveryTest, ListsOnlyUsableBoxesOfOurVendorAndProduct)
{
    AddBox ("A");
    AddBox ("other product", [] (SIMBOXSTATE& s) { s.nProductID = 2; });
    AddBox ("other vendor", [] (SIMBOXSTATE& s) { s.nVendorID = 0x1234; });
    AddBox ("no vendor", [] (SIMBOXSTATE& s) { s.nVendorID.reset(); });
    AddBox ("no product id", [] (SIMBOXSTATE& s) { s.nProductID.reset(); });
    AddBox ("no name", [] (SIMBOXSTATE& s) { s.strProduct.reset(); });
    AddBox ("empty name", [] (SIMBOXSTATE& s) { s.strProduct = ""; });
    AddBox ("", nullptr);
    AddBox ("no serial", [] (SIMBOXSTATE& s) { s.strSerial.reset(); });
    AddBox ("no release", [] (SIMBOXSTATE& s) { s.nRelease.reset(); });
    AddBox ("unplugged", [] (SIMBOXSTATE& s) { s.bPlugged = false; });
    AddBox ("B");

    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (Serials(), (std::vector<std::string> { "A", "no release", "B" }));
    // Boxes sorted out by their properties do not count as unopenable, only those whose opening
    // was refused.
    EXPECT_FALSE (CPellixIO::SawUnopenableDevice());
    // Discovery reads properties only; no report reaches any box.
    for (auto const& pBox : m_Bus.Boxes())
        EXPECT_TRUE (pBox->Journal().empty());
}

TEST_F (DiscoveryTest, NamesAndSerialsBeyondAsciiSurviveThePosixLocale)
{
    // hidapi widens the strings in the caller's locale; the program's is the POSIX one.
    ASSERT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
    // A hex escape takes in every hex digit that follows it, so the character after one must not
    // be 0-9 or a-f. Here it is t or h, or another escape.
    AddBox ("Nr-\xC3\xA9t\xC3\xA9", [] (SIMBOXSTATE& s) { s.strProduct = "B\xC3\xBChne 1"; });
    // Adds UTF-8 sequences of three and four bytes to the two-byte ones above. The last character
    // lies beyond U+FFFF, where UTF-16 needs a surrogate pair.
    AddBox ("B", [] (SIMBOXSTATE& s) { s.strProduct = "\xE8\x88\x9E\xE5\x8F\xB0 \xF0\x9F\x8E\xA4"; });

    CPellixIO::EnumerateDevices (m_Devices);
    // An ASSERT, because the lines below index both devices.
    ASSERT_EQ (Serials(), (std::vector<std::string> { "Nr-\xC3\xA9t\xC3\xA9", "B" }));
    juce::String strName;
    EXPECT_TRUE (m_Devices[0]->GetName (strName));
    EXPECT_EQ (strName, juce::String::fromUTF8 ("B\xC3\xBChne 1"));
    EXPECT_TRUE (m_Devices[1]->GetName (strName));
    EXPECT_EQ (strName.toStdString(), "\xE8\x88\x9E\xE5\x8F\xB0 \xF0\x9F\x8E\xA4");
    // With nullptr setlocale only asks. The second look shows that discovery has left the
    // process's locale as it was.
    EXPECT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
}

TEST_F (DiscoveryTest, BoxListedOncePerCollectionIsOneDevice)
{
    AddBox ("A", [] (SIMBOXSTATE& s) { s.nCollections = 3; });
    AddBox ("B", [] (SIMBOXSTATE& s) { s.nCollections = 2; });
    std::vector<HIDDEVICEREF> aListed;
    m_Layer.Enumerate (aListed);
    // The layer itself lists every collection, 3 + 2 = 5 entries, so the merging into two devices
    // below is the work of CPellixIO.
    ASSERT_EQ (aListed.size(), 5u);

    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (Serials(), (std::vector<std::string> { "A", "B" }));
    // One handle for each box, not one for each of the five entries.
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 2);
}

TEST_F (DiscoveryTest, EmptyBusGivesAnEmptyList)
{
    // The list starts with a leftover device that has no handle, so the empty result shows that
    // the old content is thrown out even when nothing is found. The array owns the object and
    // deletes it.
    m_Devices.add (new CPellixIO (nullptr, 1));
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (m_Devices.size(), 0);
}

TEST_F (DiscoveryTest, UnopenableBoxIsSkippedWithOneLineSayingWhy)
{
    AddBox ("A");
    AddBox ("locked", [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; });
    // Copied now, because the next AddBox moves m_pBox on to the foreign box.
    const std::string strPath = m_pBox->m_State.strPath;
    // The log is compared as a whole below, so this box must not add a line: the vendor has to be
    // checked before an open is tried.
    AddBox ("foreign locked", [] (SIMBOXSTATE& s) { s.nVendorID = 0x1234; s.bRefuseOpen = true; });

    ::testing::internal::CaptureStderr();
    CPellixIO::EnumerateDevices (m_Devices);
    const std::string strLog = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (Serials(), std::vector<std::string> { "A" });
    EXPECT_EQ (strLog, "CPellixIO::EnumerateDevices(): cannot open " + strPath + ": Permission denied\n");
    EXPECT_TRUE (CPellixIO::SawUnopenableDevice());
    EXPECT_TRUE (CIODevices::FoundUnusableDevice());

    // The flag describes the last enumeration only.
    m_Bus.FindBox (strPath)->m_State.bRefuseOpen = false;
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (Serials(), (std::vector<std::string> { "A", "locked" }));
    EXPECT_FALSE (CPellixIO::SawUnopenableDevice());
    EXPECT_FALSE (CIODevices::FoundUnusableDevice());
}

TEST_F (DiscoveryTest, OnlyARefusedPermissionCountsAsAnUnusableBox)
{
    // Texts as the simulated box and hidapi's hidraw backend give them.
    struct CASE { char const* pszError; bool bDenied; };
    const CASE aCases[] = {
        { "Permission denied", true },
        { "Failed to open a device with path '/dev/hidraw3': Permission denied", true },
        { "Failed to open a device with path '/dev/hidraw3': Operation not permitted", true },
        { "Failed to open a device with path '/dev/hidraw3': No such file or directory", false },
        { "No such device", false },
        { "Device or resource busy", false },
    };
    AddBox ("locked", [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; });
    for (auto const& c : aCases)
    {
        // Only the error text changes from case to case, yet each pass expects its text in the
        // log. Discovery must therefore try the box again after such a change, while on an
        // unchanged bus it stays silent.
        m_pBox->m_State.strOpenError = c.pszError;
        ::testing::internal::CaptureStderr();
        CPellixIO::EnumerateDevices (m_Devices);
        EXPECT_NE (::testing::internal::GetCapturedStderr().find (c.pszError), std::string::npos) << c.pszError;
        // The box is left out of the list whatever the cause; only the flag tells a refused
        // permission from the other errors.
        EXPECT_TRUE (m_Devices.isEmpty());
        EXPECT_EQ (CIODevices::FoundUnusableDevice(), c.bDenied) << c.pszError;
    }
}

TEST_F (DiscoveryTest, BoxPulledBetweenListingAndOpeningIsNoPermissionProblem)
{
    // Lists the bus, then pulls every cable before discovery gets to open a box.
    struct CUnplugAfterListing : IHidLayer
    {
        explicit CUnplugAfterListing (CSimHidLayer& layer, CSimBus& bus) : m_Layer (layer), m_Bus (bus) {}
        bool Init() override { return m_Layer.Init(); }
        void Exit() override { m_Layer.Exit(); }
        bool Enumerate (std::vector<HIDDEVICEREF>& devices) override
        {
            // The result is taken before the cables are pulled, so discovery receives entries for
            // boxes that were there when listed and meets the loss only when it opens them.
            const bool bListed = m_Layer.Enumerate (devices);
            for (auto const& pBox : m_Bus.Boxes())
                pBox->Unplug();
            return bListed;
        }
        CSimHidLayer& m_Layer;
        CSimBus& m_Bus;
    } layer (m_Layer, m_Bus);
    CHid::SetLayerForTesting (&layer);

    AddBox ("A");
    ::testing::internal::CaptureStderr();
    CPellixIO::EnumerateDevices (m_Devices);
    const std::string strLog = ::testing::internal::GetCapturedStderr();
    // Released while the wrapping layer is still installed, so that the layer that was started is
    // also the one that is closed. The wrapper is a local object and must be replaced before the
    // test ends; the second release in TearDown then does nothing.
    CPellixIO::Release();
    CHid::SetLayerForTesting (&m_Layer);

    EXPECT_TRUE (m_Devices.isEmpty());
    EXPECT_EQ (strLog, "CPellixIO::EnumerateDevices(): cannot open " + m_pBox->m_State.strPath + ": No such device\n");
    EXPECT_FALSE (CPellixIO::SawUnopenableDevice());
}

TEST_F (DiscoveryTest, ReleaseClosesTheManagerOnceAndTheNextEnumerationStartsANewOne)
{
    AddBox ("A");
    CPellixIO::EnumerateDevices (m_Devices);
    AddBox ("B");
    CPellixIO::EnumerateDevices (m_Devices);
    // Two scans with a new box in between list the bus twice but start the service once.
    EXPECT_EQ (m_Layer.m_nInits, 1);
    EXPECT_EQ (m_Layer.m_nEnumerations, 2);

    CPellixIO::Release();
    // A release with nothing open must not reach the layer again, hence one exit for two calls.
    CPellixIO::Release();
    EXPECT_EQ (m_Layer.m_nExits, 1);

    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (m_Layer.m_nInits, 2);
    EXPECT_EQ (Serials(), (std::vector<std::string> { "A", "B" }));
}

// Goes from a failing start to a failing listing to success without a release in between, so
// neither failure may be remembered in a way that blocks the next scan.
TEST_F (DiscoveryTest, FailingHidServiceGivesAnEmptyList)
{
    AddBox ("A");
    m_Layer.m_bFailInit = true;
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_TRUE (m_Devices.isEmpty());

    m_Layer.m_bFailInit = false;
    // The start works again by now, so this pass fails in the listing alone.
    m_Layer.m_bFailEnumerate = true;
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_TRUE (m_Devices.isEmpty());

    m_Layer.m_bFailEnumerate = false;
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (Serials(), std::vector<std::string> { "A" });
}

TEST_F (DiscoveryTest, HandleStaysOpenWhileItsBoxStaysAndClosesWhenItGoes)
{
    AddBox ("A");
    AddBox ("B");
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 2);
    // A new enumeration deletes the old objects first; the boxes keep their one handle each.
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 2);
    // The handles belong to discovery and not to the device objects, so deleting the objects
    // changes nothing in the count.
    m_Devices.clear();
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 2);

    // m_pBox is B, the box added last. The next scan finds it gone and closes its handle, which
    // takes the count from 2 to 1.
    m_pBox->Unplug();
    CPellixIO::EnumerateDevices (m_Devices);
    EXPECT_EQ (Serials(), std::vector<std::string> { "A" });
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 1);
    m_Devices.clear();
    CPellixIO::Release();
    EXPECT_EQ (CSimHidLayer::OpenHandles(), 0);
}

// The bus holds what could wrongly look like a change at each scan: a box listed twice, one that
// refuses to open, and one of another vendor.
TEST_F (DiscoveryTest, ScanOfAnUnchangedBusNeitherListsNorOpens)
{
    AddBox ("A");
    AddBox ("B", [] (SIMBOXSTATE& s) { s.nCollections = 2; });
    AddBox ("locked", [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; });
    AddBox ("mouse", [] (SIMBOXSTATE& s) { s.nVendorID = 0x046D; });
    ::testing::internal::CaptureStderr();
    CPellixIO::EnumerateDevices (m_Devices);
    // Both counters are read after the first scan, which has to list and open. From here on they
    // must stand still.
    const int nEnumerations = m_Layer.m_nEnumerations;
    const int nOpens = CSimHidLayer::OpenCalls();
    for (int i = 0; i < 3; ++i)
    {
        CPellixIO::EnumerateDevices (m_Devices);
        EXPECT_EQ (Serials(), (std::vector<std::string> { "A", "B" }));
        // No open is tried in these scans, so the flag has to come from what the first one found.
        EXPECT_TRUE (CPellixIO::SawUnopenableDevice());
    }
    // The locked box was told once, not at every scan.
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "CPellixIO::EnumerateDevices(): cannot open /dev/hidraw-sim2: Permission denied\n");
    EXPECT_EQ (m_Layer.m_nEnumerations, nEnumerations);
    EXPECT_EQ (CSimHidLayer::OpenCalls(), nOpens);
    // The devices of a later scan talk to the boxes through the handle opened first.
    EXPECT_TRUE (m_Devices[0]->SetInputGainNominal (1, 7));
    EXPECT_EQ (m_Bus.Boxes()[0]->m_State.anGain[1], 7);
}

TEST_F (DiscoveryTest, EveryChangeOfTheBusIsSeenByTheNextScan)
{
    struct CASE
    {
        char const* pszWhat;
        std::function<void (CSimBus&)> change;
        std::vector<std::string> aSerials;   // listed afterwards
        bool bReopened;                      // A's device has a new handle, its old one is dead
    };
    // Boxes are picked by the order they were added in: 0 is A, 1 is B, 2 is the locked one.
    auto box = [] (CSimBus& bus, int n) { return bus.Boxes()[std::size_t (n)]; };
    const CASE aCases[] = {
        { "plugged", [] (CSimBus& bus) { SIMBOXSTATE s; s.strSerial = "C"; bus.AddBox (s); }, { "A", "B", "C" }, false },
        { "unplugged", [box] (CSimBus& bus) { box (bus, 1)->Unplug(); }, { "A" }, false },
        { "taken off the bus", [box] (CSimBus& bus) { bus.RemoveBox (box (bus, 1)); }, { "A" }, false },
        { "power-cycled", [box] (CSimBus& bus) { box (bus, 0)->PowerCycle(); }, { "A", "B" }, true },
        { "unplugged and back", [box] (CSimBus& bus) { box (bus, 0)->Unplug(); box (bus, 0)->m_State.bPlugged = true; },
          { "A", "B" }, true },
        { "granted access", [box] (CSimBus& bus) { box (bus, 2)->m_State.bRefuseOpen = false; }, { "A", "B", "locked" }, false },
    };
    for (auto const& c : aCases)
    {
        // Empties the bus and makes discovery forget it, so every case starts from a first scan
        // and not from the boxes of the case before.
        m_Bus.Clear();
        CPellixIO::Release();
        AddBox ("A");
        AddBox ("B");
        AddBox ("locked", [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; });
        ::testing::internal::CaptureStderr();
        CPellixIO::EnumerateDevices (m_Devices);
        ASSERT_EQ (Serials(), (std::vector<std::string> { "A", "B" })) << c.pszWhat;
        // Takes A's object out of the list, as the next enumeration would delete it. Whether it is
        // still attached afterwards tells if A kept its first handle.
        auto pOld = std::unique_ptr<IIODevice> (m_Devices.removeAndReturn (0));
        const int nEnumerations = m_Layer.m_nEnumerations;

        c.change (m_Bus);
        CPellixIO::EnumerateDevices (m_Devices);
        ::testing::internal::GetCapturedStderr();
        // Exactly one new listing: the change is noticed, and one look at the bus is enough to
        // take it in.
        EXPECT_EQ (m_Layer.m_nEnumerations, nEnumerations + 1) << c.pszWhat;
        EXPECT_EQ (Serials(), c.aSerials) << c.pszWhat;
        // In the case of unplugged and back, A is present at both scans, so comparing paths would
        // show no difference. The old handle is dead all the same and must be replaced.
        EXPECT_EQ (pOld->IsAttached(), ! c.bReopened) << c.pszWhat;
        ASSERT_FALSE (m_Devices.isEmpty());
        EXPECT_TRUE (m_Devices[0]->IsAttached()) << c.pszWhat;
        EXPECT_TRUE (m_Devices[0]->SetInputGainNominal (0, 9)) << c.pszWhat;
        m_Devices.clear();
    }
}

TEST_F (DiscoveryTest, DeviceOfAnUnpluggedBoxFailsUntilTheNextScan)
{
    AddBox ("A");
    CPellixIO::EnumerateDevices (m_Devices);
    ASSERT_EQ (m_Devices.size(), 1);
    // Valid only until the next enumeration, which deletes the object; it must not be used after
    // that.
    IIODevice* pOld = m_Devices[0];
    EXPECT_TRUE (pOld->IsAttached());

    m_pBox->Unplug();
    EXPECT_FALSE (pOld->IsAttached());
    EXPECT_FALSE (pOld->SetPhantom (0, true));
    // The box is back on the bus, but a handle does not come back to life with it. Only a new scan
    // gives a working device.
    m_pBox->PowerCycle();
    // Still the handle of the old connection, and it says so without a transfer.
    const auto nTransfers = m_pBox->m_State.nTransfers;
    EXPECT_FALSE (pOld->IsAttached());
    EXPECT_EQ (m_pBox->m_State.nTransfers, nTransfers);
    EXPECT_FALSE (pOld->SetInputGainNominal (0, 3));

    CPellixIO::EnumerateDevices (m_Devices);
    ASSERT_EQ (m_Devices.size(), 1);
    EXPECT_TRUE (m_Devices[0]->IsAttached());
    EXPECT_TRUE (m_Devices[0]->SetInputGainNominal (0, 3));
}

TEST_F (DiscoveryTest, DeviceFamiliesAskThePellixFamily)
{
    AddBox ("A");
    AddBox ("locked", [] (SIMBOXSTATE& s) { s.bRefuseOpen = true; });
    ::testing::internal::CaptureStderr();
    CIODevices::EnumerateDevices (m_Devices);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ (Serials(), std::vector<std::string> { "A" });
    EXPECT_NE (dynamic_cast<CPellixIO*> (m_Devices[0]), nullptr);
    EXPECT_TRUE (CIODevices::FoundUnusableDevice());

    CIODevices::Release();
    EXPECT_EQ (m_Layer.m_nExits, 1);

    // A test family replaces the real ones and never reports an unusable box.
    CIODevices::FAMILY family;
    // Adds nothing and leaves the array alone, so the empty list below shows that CIODevices
    // itself removes A's device before it asks the family.
    family.enumerate = [] (juce::OwnedArray<IIODevice>&) {};
    CIODevices::SetFamilyForTesting (&family);
    CIODevices::EnumerateDevices (m_Devices);
    EXPECT_TRUE (m_Devices.isEmpty());
    EXPECT_FALSE (CIODevices::FoundUnusableDevice());
}

// The scan keeps the object of a box that stays on its open handle (what it was told stays
// known, an idle scan makes nothing); only a new box, or one whose handle died, gets one.
TEST_F (DiscoveryTest, AnObjectIsMadeOnlyForABoxThatIsNew)
{
    AddBox ("A");
    AddBox ("B");
    // Saved because m_pBox moves on with each AddBox, and the steps below need B and C.
    SIMBOXREF pB = m_pBox;
    AddBox ("C");
    SIMBOXREF pC = m_pBox;
    juce::OwnedArray<IIODevice> kept;
    // The second array carries the objects of the previous scan in and, afterwards, those that
    // found no box. It is empty here, so all three objects are new.
    CIODevices::EnumerateDevices (m_Devices, kept);
    ASSERT_EQ (Serials(), (std::vector<std::string> { "A", "B", "C" }));
    // These pointers are only compared, never followed: some of the objects are deleted in later
    // steps.
    const std::vector<IIODevice*> aFirst (m_Devices.begin(), m_Devices.end());
    const auto objectOf = [&] (juce::OwnedArray<IIODevice> const& devices, char const* pszSerial) -> IIODevice*
    {
        for (auto* pDevice : devices)
        {
            juce::String strSerial;
            if (pDevice->GetSerial (strSerial) && strSerial == pszSerial)
                return pDevice;
        }
        return nullptr;
    };

    struct STEP
    {
        char const* what;
        std::function<void()> change;
        std::vector<std::string> aListed;
        std::vector<char const*> aKept;    // the same objects as at first
        std::vector<char const*> aGone;    // left in kept
    };
    // The steps build on each other, each starting from the bus the one before left behind. That
    // is why C and D are still listed in the last one.
    const STEP aSteps[] = {
        { "nothing changed", [] {}, { "A", "B", "C" }, { "A", "B", "C" }, {} },
        { "B unplugged", [&] { m_Bus.RemoveBox (pB); }, { "A", "C" }, { "A", "C" }, { "B" } },
        { "D plugged", [&] { AddBox ("D"); }, { "A", "C", "D" }, { "A", "C" }, {} },
        { "C power-cycled", [&] { pC->PowerCycle(); }, { "A", "C", "D" }, { "A" }, { "C" } },
    };
    for (auto const& step : aSteps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        // Deletes what the previous step left over, such as B's object, so that kept holds only
        // this step's objects afterwards.
        kept.clear (true);
        // Hands the current objects in as candidates and leaves m_Devices empty for the scan to
        // fill.
        kept.swapWith (m_Devices);
        const std::vector<IIODevice*> aBefore (kept.begin(), kept.end());
        CIODevices::EnumerateDevices (m_Devices, kept);
        std::vector<std::string> aListed = Serials();
        // Sorted because this test does not fix the order in which kept and new objects are
        // listed; the expected lists are alphabetical.
        std::sort (aListed.begin(), aListed.end());
        EXPECT_EQ (aListed, step.aListed);
        for (char const* pszSerial : step.aKept)
        {
            IIODevice* pNow = objectOf (m_Devices, pszSerial);
            EXPECT_NE (pNow, nullptr) << pszSerial;
            EXPECT_NE (std::find (aFirst.begin(), aFirst.end(), pNow), aFirst.end()) << pszSerial << ": kept";
        }
        // An object that was not there before the scan is a new one, and it must not belong to a
        // box that stayed. In the last step C may have one, since its handle died, but A may not.
        for (auto* pDevice : m_Devices)
            if (std::find (aBefore.begin(), aBefore.end(), pDevice) == aBefore.end())
            {
                juce::String strSerial;
                pDevice->GetSerial (strSerial);
                for (char const* pszSerial : step.aKept)
                    EXPECT_NE (strSerial, juce::String (pszSerial)) << pszSerial << ": a new object for a box that stayed";
            }
        std::vector<std::string> aGone;
        // What is still in kept was not taken over. Such an object must still give its serial
        // number although its box is gone or its handle is dead.
        for (auto* pDevice : kept)
        {
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            aGone.push_back (strSerial.toStdString());
        }
        EXPECT_EQ (aGone, std::vector<std::string> (step.aGone.begin(), step.aGone.end()));
    }
    kept.clear (true);
}
