// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl's commands against simulated boxes: what they print, what they return,
// and above all what they send (nothing, when the arguments are wrong).
#include "ctl/PellixCtl.h"
#include "PellixVersion.h"
#include "FirmwareImage.h"
#include "device/IODevices.h"
#include "device/PellixIO.h"
#include "simlayer/SimHidLayer.h"
#include "inputs/InputStore.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <thread>

namespace
{
// Gathers what a command prints, so a test can compare stdout and stderr as plain strings. Several
// tests run the command on a second thread and poll the text from their own, which is why the text
// goes through a mutex. The public settings have no lock of their own when a test touches them:
// they are set before the run starts, and the list of questions is read after it has ended.
class CCollectedOutput : public ICtlOutput
{
public:
    void Out (juce::String const& strText) override { const std::lock_guard<std::mutex> lock (m_Mutex); m_strOut += strText; }
    void Err (juce::String const& strText) override { const std::lock_guard<std::mutex> lock (m_Mutex); m_strErr += strText; }
    bool IsTerminal() override { return m_bTerminal; }
    bool CanAsk() override { return m_bCanAsk; }
    // Answers at once instead of waiting for a key. Exactly "y" counts as consent; the empty
    // default answer refuses, so a test that forgets to set one cannot agree by accident. The
    // question is kept so that a test can check its wording and how often it was put.
    bool Ask (juce::String const& strQuestion) override
    {
        const std::lock_guard<std::mutex> lock (m_Mutex);
        m_aAsked.add (strQuestion);
        return m_strAnswer == "y";
    }

    // Returns a copy made under the lock, so the caller can search it at leisure while the
    // command's thread goes on appending.
    juce::String GetOut() const { const std::lock_guard<std::mutex> lock (m_Mutex); return m_strOut; }
    juce::String GetErr() const { const std::lock_guard<std::mutex> lock (m_Mutex); return m_strErr; }

    // These three decide how the output presents itself to the command. They must be set before
    // Run(), because the command may already be reading them on its own thread afterwards.
    bool m_bTerminal = false;
    bool m_bCanAsk = false;
    juce::String m_strAnswer;
    // Appended to under the mutex but read directly by the firmware consent test, which is in
    // order there because it joins the command's thread first.
    juce::StringArray m_aAsked;

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_Mutex;
    juce::String m_strOut;
    juce::String m_strErr;
};

// Polls a condition that another thread brings about. It returns as soon as the condition holds,
// so the generous default of 10 seconds costs time only when something fails. The steady clock
// keeps a change of the system time from shortening or stretching the wait.
bool WaitFor (std::function<bool()> const& pred, int nMs = 10000)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
    while (! pred())
    {
        // Past the deadline the condition is asked once more: it may have come true since the loop
        // last looked, on a machine too busy to schedule this thread in time.
        if (std::chrono::steady_clock::now() > tEnd)
            return pred();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// Lines as ended by line feeds; a carriage return redraws within a line.
juce::StringArray Lines (juce::String const& strText)
{
    // The quote characters are given as an empty set, otherwise a quoted box name holding a line
    // feed would glue two lines together. Empty lines are dropped but lines of blanks are kept, so
    // "a\n\nb\n" counts as two lines and tests that count lines do not notice blank separators.
    juce::StringArray aLines = juce::StringArray::fromTokens (strText, "\n", "");
    aLines.removeEmptyStrings (false);
    return aLines;
}

// A valid image: bytes 2 to 7 are the header, the rest counts up.
juce::MemoryBlock FirmwareImage (int nSize)
{
    // The image is binary, so it is copied by size and not as a C string: a zero byte must not end
    // it. The memory block keeps its own copy, which outlives the local string.
    const std::string strImage = testfw::Image (std::size_t (nSize));
    return juce::MemoryBlock (strImage.data(), strImage.size());
}

// Turns the block into the type that the simulated box's memory is compared with, so a plain
// EXPECT_EQ checks both the length and each byte.
std::vector<std::uint8_t> Bytes (juce::MemoryBlock const& block)
{
    auto const* p = static_cast<std::uint8_t const*> (block.getData());
    return std::vector<std::uint8_t> (p, p + block.getSize());
}

// Expected gains are written down here and not taken from the program's table, so a changed table
// makes the tests fail. The two arrays run in parallel: step 21 is found at index 2 and gives
// 20.985430. A new step needs an entry in both.
float TableGain (int nStep)
{
    const float aSome[] = { 0.000000f, 19.982059f, 20.985430f, 29.953869f, 50.030315f };
    const int aSteps[] = { 0, 20, 21, 30, 50 };
    for (size_t i = 0; i < std::size (aSteps); ++i)
        if (aSteps[i] == nStep)
            return aSome[i];
    // Records a failure without leaving the test, then returns a gain below the lowest one in the
    // table, so the comparison that follows fails as well.
    ADD_FAILURE() << "no table value written down for step " << nStep;
    return -1.0f;
}
}

// Gives each test its own bus of simulated boxes, its own folder and its own settings location.
// Tests add boxes, call Run() with the words a user would type, and then look at three things: the
// exit code, the collected text, and the state and journal of the boxes.
class CtlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CPellixIO is released before the layer below it changes, here and in TearDown(), so that
        // nothing it took from one layer is used with the next.
        CPellixIO::Release();
        CHid::SetLayerForTesting (&m_Layer);
        // createTempFile() only picks a free name; the folder itself has to be made before tests
        // write files into it.
        m_Dir.createDirectory();
        // The inputs file of this test alone: labels must not carry over from another.
        ::setenv ("XDG_CONFIG_HOME", m_Dir.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // The reverse of SetUp(): release while the simulated layer is still installed, then take
        // the layer out. Both must happen here, because m_Layer is destroyed with the fixture and
        // CHid would otherwise keep a pointer to it.
        CPellixIO::Release();
        CHid::SetLayerForTesting (nullptr);
        ::unsetenv ("XDG_CONFIG_HOME");
        // Takes the snapshots, firmware files and settings of the test with it, so they cannot
        // influence a later run.
        m_Dir.deleteRecursively();
    }

    // Gains are table steps and not decibels: 20 stands for 19.98 dB. The returned reference lets
    // a test change the box behind the program's back and see what a command left in it. Boxes can
    // also be added while a command is running, as the watch test does.
    SIMBOXREF AddBox (std::string const& strSerial, std::string const& strName, int nGain0 = 0, int nGain1 = 0,
                      bool bPhantom0 = false, bool bPhantom1 = false)
    {
        SIMBOXSTATE state;
        state.strSerial = strSerial;
        state.strProduct = strName;
        state.anGain[0] = std::uint8_t (nGain0);
        state.anGain[1] = std::uint8_t (nGain1);
        state.abPhantom[0] = bPhantom0;
        state.abPhantom[1] = bPhantom1;
        return m_Bus.AddBox (state);
    }

    // Such a box is on the bus with its serial number and name, but every attempt to open it is
    // refused. It must therefore still be listed and counted, without gains.
    SIMBOXREF AddInaccessibleBox (std::string const& strSerial, std::string const& strName)
    {
        SIMBOXSTATE state;
        state.strSerial = strSerial;
        state.strProduct = strName;
        state.bRefuseOpen = true;
        return m_Bus.AddBox (state);
    }

    // Runs one command the way main() would, from a C argument vector with the program name in
    // front. A fresh CPellixCtl is made for each call, so nothing is carried from one command to
    // the next through that object. The setup function gets it just before the run, to shorten an
    // interval or replace a hook.
    int Run (juce::StringArray const& aArgs, CCollectedOutput& output, std::function<void (CPellixCtl&)> const& setup = {})
    {
        std::vector<std::string> aStrings { "pellixctl" };
        for (auto const& strArg : aArgs)
            aStrings.push_back (strArg.toStdString());
        // The pointers are collected in a second pass, after the last string was added. Taken
        // inside the first loop they would dangle as soon as push_back() moved the strings to a
        // larger buffer.
        std::vector<char const*> aArgv;
        for (auto const& str : aStrings)
            aArgv.push_back (str.c_str());
        CPellixCtl ctl (output);
        if (setup)
            setup (ctl);
        return ctl.Run (CPellixCtl::MakeArguments (int (aArgv.size()), aArgv.data()));
    }

    // Replaces the collected output each time, so Out() and Err() speak of the latest run only.
    // Text needed from an earlier run has to be copied before the next one.
    int Run (juce::StringArray const& aArgs)
    {
        m_Output = std::make_unique<CCollectedOutput>();
        return Run (aArgs, *m_Output);
    }

    // Valid only after the short form of Run() was called at least once, since m_Output is null
    // until then. Runs given an output of their own do not show up here.
    juce::String Out() const { return m_Output->GetOut(); }
    juce::String Err() const { return m_Output->GetErr(); }

    // The reports that changed something in any box.
    static int Sets (std::vector<SIMBOXREF> const& apBoxes)
    {
        // Counts since each box's last ClearJournal(), or since it was added. Reads are in the
        // journal too but are not counted, so a command may look at a box and still give 0.
        int nSets = 0;
        for (auto const& pBox : apBoxes)
            for (auto const& report : pBox->Journal())
                nSets += report.bSet ? 1 : 0;
        return nSets;
    }

    // Only builds the name; tests also use it for files that must not exist.
    juce::String PathOf (char const* pName) const { return m_Dir.getChildFile (pName).getFullPathName(); }

    // Declared before m_Layer, which is constructed from it: members are built in this order and
    // destroyed in reverse, so the bus outlives the layer that refers to it.
    CSimBus m_Bus;
    CSimHidLayer m_Layer { m_Bus };
    std::unique_ptr<CCollectedOutput> m_Output;
    juce::File m_Dir { juce::File::createTempFile ("pellixctl-test") };
};

//==============================================================================
// list

TEST_F (CtlTest, ListJsonHoldsEveryBoxAsItIsIncludingOneThatCannotBeOpened)
{
    // The serial numbers are chosen for their order as well: ignoring case it is A001, b002, C003,
    // while a plain byte comparison would put the lower-case b002 last. The positions checked
    // below rely on the first.
    AddBox ("A001", "Box A", 20, 50, false, true);
    AddBox ("b002", "Box B", 0, 21, true, false);
    AddInaccessibleBox ("C003", "Box C");

    // A box that cannot be opened does not make list fail. That differs from a box that opens and
    // then does not answer, for which list returns EXITREFUSED.
    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK) << Err();
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk()) << Out();
    auto const* pBoxes = root["boxes"].getArray();
    ASSERT_NE (pBoxes, nullptr);
    ASSERT_EQ (pBoxes->size(), 3);

    struct INPUT { int nStep; float fGain; bool bPhantom; };
    struct EXPECTED { char const* pSerial; char const* pName; INPUT aInputs[2]; };
    const EXPECTED aExpected[] = {
        { "A001", "Box A", { { 20, TableGain (20), false }, { 50, TableGain (50), true } } },
        { "b002", "Box B", { { 0, TableGain (0), true }, { 21, TableGain (21), false } } },
    };
    // Covers the two boxes that can be opened; the third has an error and a hint to check instead
    // and follows after the loop.
    for (int i = 0; i < 2; ++i)
    {
        auto const& box = (*pBoxes)[i];
        SCOPED_TRACE (aExpected[i].pSerial);
        EXPECT_EQ (int (box["position"]), i + 1);
        EXPECT_EQ (box["serial"].toString(), aExpected[i].pSerial);
        EXPECT_EQ (box["name"].toString(), aExpected[i].pName);
        EXPECT_EQ (box["firmware"].toString(), "1.02");
        EXPECT_TRUE (bool (box["accessible"]));
        auto const* pInputs = box["inputs"].getArray();
        ASSERT_NE (pInputs, nullptr);
        ASSERT_EQ (pInputs->size(), 2);
        for (int nCh = 0; nCh < 2; ++nCh)
        {
            auto const& input = (*pInputs)[nCh];
            EXPECT_EQ (int (input["input"]), nCh + 1);
            EXPECT_EQ (int (input["step"]), aExpected[i].aInputs[nCh].nStep);
            // The expected value takes the same way through text as the JSON: rounded to six
            // decimals, then parsed. Widening the float straight to double would bring digits
            // beyond the sixth decimal and the exact comparison would fail.
            EXPECT_EQ (double (input["gain_db"]), juce::String (aExpected[i].aInputs[nCh].fGain, 6).getDoubleValue());
            EXPECT_EQ (bool (input["phantom"]), aExpected[i].aInputs[nCh].bPhantom);
        }
    }
    // The table's own six decimals, not a float's noise.
    EXPECT_TRUE (Out().contains ("\"gain_db\": 19.982059,")) << Out();
    // The comma belongs to the expected text. Without it a longer number such as 50.0303154 would
    // match as well.
    EXPECT_TRUE (Out().contains ("\"gain_db\": 50.030315,")) << Out();

    auto const& locked = (*pBoxes)[2];
    EXPECT_EQ (locked["serial"].toString(), "C003");
    EXPECT_EQ (locked["name"].toString(), "Box C");
    EXPECT_FALSE (bool (locked["accessible"]));
    EXPECT_EQ (locked["error"].toString(), "Permission denied");
    EXPECT_EQ (locked["hint"].toString(), ctltext::NOACCESSHINT);
}

TEST_F (CtlTest, ListTextShowsGainsAndTheUdevHint)
{
    AddBox ("A001", "Box A", 21, 0, false, true);
    AddInaccessibleBox ("C003", "Box C");

    ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITOK);
    const juce::StringArray aLines = Lines (Out());
    // Three lines for the box that opens, one for itself and one per input, and two for the one
    // that does not, the second being the hint.
    ASSERT_EQ (aLines.size(), 5) << Out();
    EXPECT_EQ (aLines[0], "1  Box A  serial A001  firmware 1.02");
    // Gains are right-aligned to five characters after two blanks, so 20.99 has two blanks before
    // it and 0.00 has three.
    EXPECT_EQ (aLines[1], "   input 1  20.99 dB (step 21)  48V off");
    EXPECT_EQ (aLines[2], "   input 2   0.00 dB (step 0)  48V on");
    EXPECT_EQ (aLines[3], "2  Box C  serial C003  not accessible: Permission denied");
    // Trimmed because only the hint's words matter here, not its indent.
    EXPECT_EQ (aLines[4].trim(), ctltext::NOACCESSHINT);
}

// A box's position is its place among the serial numbers, whatever order the bus lists
// them in: a script's "gain 2 ..." still means the same box after a plug.
TEST_F (CtlTest, PositionsFollowTheSerialNumbersWhateverThePlugOrder)
{
    const std::vector<std::vector<char const*>> aPlugOrders = {
        { "b200", "A100", "C300" }, { "C300", "b200", "A100" }, { "A100", "b200", "C300" },
    };
    for (auto const& aOrder : aPlugOrders)
    {
        SCOPED_TRACE (juce::String (aOrder[0]) + " " + aOrder[1] + " " + aOrder[2]);
        // Each plug order starts from an empty bus, and the release drops what the previous round
        // had in use.
        m_Bus.Clear();
        CPellixIO::Release();
        // Keyed by serial number, so the checks at the end reach a box regardless of the order in
        // which it was added.
        std::map<std::string, SIMBOXREF> boxes;
        for (char const* pSerial : aOrder)
            boxes[pSerial] = AddBox (pSerial, std::string ("Box ") + pSerial);
        // One that cannot be opened takes its place among the others too.
        AddInaccessibleBox ("B150", "Locked");

        ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITOK) << Err();
        juce::StringArray aHeads;
        // Lines about inputs and the hint are indented, which leaves the heads. Each head is cut
        // before its firmware or its error; a cut whose text is not found leaves the line whole,
        // so the two can be chained for both kinds of box.
        for (auto const& strLine : Lines (Out()))
            if (! strLine.startsWith (" "))
                aHeads.add (strLine.upToFirstOccurrenceOf ("  firmware", false, false).upToFirstOccurrenceOf ("  not accessible", false, false));
        EXPECT_EQ (aHeads, juce::StringArray ({ "1  Box A100  serial A100", "2  Locked  serial B150", "3  Box b200  serial b200",
                                                "4  Box C300  serial C300" }));

        ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK) << Err();
        juce::var root;
        ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk()) << Out();
        const char* aSorted[] = { "A100", "B150", "b200", "C300" };
        ASSERT_EQ (root["boxes"].size(), 4);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (root["boxes"][i]["serial"].toString(), aSorted[i]);
            EXPECT_EQ (int (root["boxes"][i]["position"]), i + 1);
        }

        // Position 3 proves that the locked box is counted: with A100, B150, b200, C300 it is
        // b200, while without B150 it would be C300 and the wrong box would get the gain.
        ASSERT_EQ (Run ({ "gain", "3", "1", "--step", "21" }), CPellixCtl::EXITOK) << Err();
        EXPECT_EQ (boxes["b200"]->m_State.anGain[0], 21);
        // Gains are unsigned and these boxes start at step 0, so a sum of 0 means that neither of
        // them was touched.
        EXPECT_EQ (boxes["A100"]->m_State.anGain[0] + boxes["C300"]->m_State.anGain[0], 0);
    }
}

//==============================================================================
// Wrong arguments: a usage or lookup error, one line on stderr, nothing sent.

// Help and version go through the program's output as everything else does, not past it.
TEST_F (CtlTest, HelpAndVersionComeThroughTheOutput)
{
    struct CASE
    {
        juce::StringArray aArgs;
        std::vector<char const*> apOut;   // parts of what it prints
    };
    // "help gain" has to stay the last entry: the check after the loop reads the output of the
    // last run and expects no word of restore in it.
    const CASE aCases[] = {
        { { "--version" }, { "pellixctl " PELLIXVERSIONTEXT "\n" } },
        { { "--help" }, { "every operation on Pellix USB input boxes", " pellixctl list", " pellixctl restore", "Exit codes:" } },
        { { "-h" }, { " pellixctl gain", " pellixctl --version" } },
        { { "restore", "--help" }, { " pellixctl restore", "--dry-run", "Exit codes:" } },
        { { "help", "gain" }, { " pellixctl gain", "Exit codes:" } },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" "));
        EXPECT_EQ (Run (test.aArgs), 0);
        for (char const* pOut : test.apOut)
            EXPECT_TRUE (Out().contains (pOut)) << Out();
        EXPECT_TRUE (Err().isEmpty()) << Err();
    }
    // One command's details are that command's, not the list.
    EXPECT_FALSE (Out().contains (" pellixctl restore")) << Out();
}

TEST_F (CtlTest, WrongArgumentsSendNothing)
{
    // Box A starts at step 5 on both inputs, so a gain sent by mistake would be visible. The two
    // twins differ only in the case of their name, which makes the name ambiguous because names
    // are compared without case.
    auto pA = AddBox ("A001", "Box A", 5, 5);
    auto pT1 = AddBox ("T001", "Twin");
    auto pT2 = AddBox ("T002", "twin");
    // This file exists and can be read, so its refusal comes from the content, unlike that of
    // missing.bin.
    const juce::String strBadImage = PathOf ("bad.bin");
    m_Dir.getChildFile ("bad.bin").replaceWithText ("not a firmware image at all");

    struct CASE
    {
        juce::StringArray aArgs;
        // Written as plain numbers and not by their names in CPellixCtl: scripts depend on the
        // numbers, and renumbering the constants should fail here.
        int nExit;
        char const* pErr;   // a part of the message
    };
    // A value counts as a table gain within a tenth of a dB. 20.87 is 0.115 below step 21
    // (20.985430) and 21.1 is 0.115 above it, so both are refused, while 20.89, at 0.095, is
    // accepted in the gain test further down. --nearest does not reach beyond the ends of the
    // table, as -3 and 50.5 show. A single dash before a digit makes a negative number, a double
    // one an option.
    const CASE aCases[] = {
        { {}, 1, "no command given" },
        { { "frobnicate" }, 1, "unknown command \"frobnicate\"" },
        { { "list", "extra" }, 1, "list takes no arguments" },
        { { "list", "--jsn" }, 1, "unknown option --jsn" },
        { { "gain", "Box A", "3", "20.99" }, 1, "INPUT must be 1, 2 or all" },
        { { "gain", "Box A", "0", "20.99" }, 1, "INPUT must be 1, 2 or all" },
        { { "gain", "Box A", "1", "20.5" }, 1, "20.5 dB is not a gain of box \"Box A\" (A001): the nearest are 19.98 dB (step 20) "
                                               "and 20.99 dB (step 21); --nearest takes the closest" },
        { { "gain", "Box A", "1", "20.87" }, 1, "20.87 dB is not a gain of box \"Box A\" (A001): the nearest are 19.98 dB (step 20) "
                                                "and 20.99 dB (step 21)" },
        { { "gain", "Box A", "1", "21.1" }, 1, "the nearest are 20.99 dB (step 21) and" },
        { { "gain", "Box A", "1", "20,99" }, 1, "VALUE must be a gain in dB" },
        { { "gain", "Box A", "1", "1e1" }, 1, "VALUE must be a gain in dB" },
        { { "gain", "Box A", "1", "-3" }, 1, "-3 dB is not a gain of box \"Box A\" (A001) (0.00 to 50.03 dB in 51 steps)" },
        { { "gain", "Box A", "1", "-3", "--nearest" }, 1, "-3 dB is not a gain of box" },
        { { "gain", "Box A", "1", "--3" }, 1, "unknown option --3" },
        { { "gain", "Box A", "1", "50.5", "--nearest" }, 1, "is not a gain" },
        { { "gain", "Box A", "1", "--step", "51" }, 1, "the steps of box \"Box A\" (A001) are 0 to 50" },
        { { "gain", "Box A", "1", "--step=x" }, 1, "--step needs a whole number" },
        { { "gain", "Box A", "1", "--step" }, 1, "--step needs a value" },
        { { "gain", "Box A", "1", "--step", "3", "--nearest" }, 1, "--nearest goes with a value" },
        { { "gain", "Box A", "1" }, 1, "gain takes BOX INPUT VALUE" },
        { { "gain", "Nobody", "1", "20.99" }, 2, "no box has the serial number or name \"Nobody\"" },
        { { "gain", "4", "1", "20.99" }, 2, "no box at position 4 (3 boxes are attached)" },
        { { "gain", "TWIN", "1", "20.99" }, 2, "2 boxes are called \"TWIN\": name one by its serial number (T001, T002)" },
        { { "phantom", "Box A", "1", "maybe" }, 1, "the state must be on, off, lock or unlock" },
        { { "phantom", "Box A", "all" }, 1, "phantom takes BOX INPUT on|off" },
        { { "rename", "Box A", "" }, 1, "the name is empty" },
        { { "rename", "Box A", "   " }, 1, "the name is empty" },
        { { "rename", "Box A", "ABCDEFGHIJKLM" }, 1, "longer than 12 characters" },
        { { "rename", "Box A", "Say \"hi\"" }, 1, "double quote" },
        { { "rename", "Box A", "Tab\there" }, 1, "control character" },
        { { "rename", "Box A", juce::String::fromUTF8 ("Zero\xe2\x80\x8bwidth") }, 1, "the name contains an invisible character (U+200B)" },
        { { "rename", "Box A", "Box A" }, 1, "already has that name" },
        { { "rename", "all", "Desk" }, 1, "one box at a time" },
        { { "rename", "Twin", "Desk" }, 2, "2 boxes are called" },
        { { "firmware", "Box A", PathOf ("missing.bin") }, 5, "is not a file" },
        { { "firmware", "Box A", strBadImage }, 5, "is not a firmware image for this box" },
        { { "firmware", "Box A", m_Dir.getFullPathName() }, 5, "is not a file" },
        { { "restore", PathOf ("missing.json") }, 5, "is not a file" },
        { { "save" }, 1, "save takes FILE" },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" | ").toStdString());
        // Journals are emptied per case, so a stray report is blamed on the arguments that caused
        // it and not on a later case.
        pA->ClearJournal();
        pT1->ClearJournal();
        pT2->ClearJournal();
        EXPECT_EQ (Run (test.aArgs), test.nExit);
        EXPECT_EQ (Sets ({ pA, pT1, pT2 }), 0);
        EXPECT_TRUE (Out().isEmpty()) << Out();
        const juce::StringArray aErr = Lines (Err());
        // Exactly one line: a usage text or a second message after the error would break scripts
        // that log stderr line by line.
        ASSERT_EQ (aErr.size(), 1) << Err();
        EXPECT_TRUE (aErr[0].startsWith ("pellixctl: ")) << aErr[0];
        EXPECT_TRUE (aErr[0].contains (test.pErr)) << aErr[0];
    }
    // A second look that does not depend on the journal: after all the cases the box still has the
    // gain it began with.
    EXPECT_EQ (pA->m_State.anGain[0], 5);
}

TEST_F (CtlTest, NameRuleIsTheDialogsAndTheBoxs)
{
    struct CASE { char const* pName; bool bValid; };
    // The limit is 12 UTF-16 units, counted after trimming. "  Stage Left  " has 14 characters but
    // 10 without its outer blanks and passes. An emoji outside the Basic Multilingual Plane takes
    // two units, so six make exactly 12 and one more letter makes 13.
    const CASE aCases[] = {
        { "Desk", true },
        { "  Stage Left  ", true },
        { "ABCDEFGHIJKL", true },
        { "ABCDEFGHIJKLM", false },
        { "", false },
        { " \t ", false },
        { "Say \"hi\"", false },
        { "\"", false },
        { "Line\nbreak", false },
        { "Bell\a", false },
        { "Del\x7f", false },
        { "C1\xc2\x85", false },         // U+0085, a control character of Latin-1
        { "Zero\xe2\x80\x8bwidth", false },   // U+200B
        { "\xe2\x80\xae" "kseD", false },      // U+202E, right-to-left override
        { "Para\xe2\x80\xa9", false },        // U+2029
        { "Soft\xc2\xad" "hyphen", false },    // U+00AD, a format character
        { "B\xc3\xbchne", true },         // Bühne
        { "\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4", true },   // 6 emoji: 12 units
        { "\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4x", false }, // 13 units
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pName);
        juce::String strWhy;
        EXPECT_EQ (IIODevice::CheckName (juce::String::fromUTF8 (test.pName), strWhy), test.bValid);
        // CheckName() has to give a reason exactly when it refuses; callers print that text, so an
        // empty reason would leave the user with no explanation.
        EXPECT_EQ (strWhy.isEmpty(), test.bValid) << strWhy;
    }

    // The box applies the same rule: nothing is written for a name the rule refuses.
    auto pBox = AddBox ("A001", "Box A");
    // Goes to the device class directly and not through a command, so the rule is tested where the
    // name is written, below any check that pellixctl makes first.
    juce::OwnedArray<IIODevice> devices;
    CIODevices::EnumerateDevices (devices);
    ASSERT_EQ (devices.size(), 1);
    EXPECT_FALSE (devices[0]->SetName ("Say \"hi\""));
    EXPECT_FALSE (devices[0]->SetName ("Tab\there"));
    EXPECT_EQ (Sets ({ pBox }), 0);
}

//==============================================================================
// gain and phantom

TEST_F (CtlTest, GainAndPhantomReachTheBoxesNamed)
{
    // Each case gives the complete expected state of both boxes and not just the value that
    // changes, so that a set on the wrong box, the wrong input or one input too many fails the
    // test.
    struct CASE
    {
        juce::StringArray aArgs;
        int aGainA[2], aGainB[2];
        bool aPhantomA[2], aPhantomB[2];
    };
    // Boxes are named here by name, by serial number and by position, in either case of letters.
    // The values cover both sides of the tolerance: 30 is 0.046 above step 30 (29.953869) and
    // -0.05 is within a tenth of 0 dB, so neither needs --nearest, while 21.5 does and goes to
    // step 22.
    const CASE aCases[] = {
        { { "gain", "Box A", "1", "20.99" }, { 21, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "box a", "2", "20.985430" }, { 5, 21 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "b002", "1", "0" }, { 5, 5 }, { 0, 5 }, { false, false }, { false, false } },
        { { "gain", "2", "2", "50.03" }, { 5, 5 }, { 5, 50 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "21", "--nearest" }, { 21, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "21.5", "--nearest" }, { 22, 5 }, { 5, 5 }, { false, false }, { false, false } },
        // Within a tenth of a dB of a table gain is that step, as in the window.
        { { "gain", "1", "1", "30" }, { 30, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "29.95" }, { 30, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "21" }, { 21, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "20.89" }, { 21, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "1", "1", "-0.05" }, { 0, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "gain", "all", "all", "--step", "30" }, { 30, 30 }, { 30, 30 }, { false, false }, { false, false } },
        { { "gain", "Box A", "1", "--step=0" }, { 0, 5 }, { 5, 5 }, { false, false }, { false, false } },
        { { "phantom", "Box A", "2", "on" }, { 5, 5 }, { 5, 5 }, { false, true }, { false, false } },
        { { "phantom", "all", "all", "ON" }, { 5, 5 }, { 5, 5 }, { true, true }, { true, true } },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" | ").toStdString());
        // Both boxes are rebuilt for each case at step 5 with 48V off, the starting point that the
        // expected values assume.
        m_Bus.Clear();
        CPellixIO::Release();
        auto pA = AddBox ("A001", "Box A", 5, 5);
        auto pB = AddBox ("B002", "Box B", 5, 5);
        ASSERT_EQ (Run (test.aArgs), CPellixCtl::EXITOK) << Err();
        EXPECT_TRUE (Err().isEmpty()) << Err();
        for (int nCh = 0; nCh < 2; ++nCh)
        {
            EXPECT_EQ (pA->m_State.anGain[nCh], test.aGainA[nCh]);
            EXPECT_EQ (pB->m_State.anGain[nCh], test.aGainB[nCh]);
            EXPECT_EQ (pA->m_State.abPhantom[nCh], test.aPhantomA[nCh]);
            EXPECT_EQ (pB->m_State.abPhantom[nCh], test.aPhantomB[nCh]);
        }
    }
}

// Every open of a box's node is seen by a running window, which then reads that box back:
// a command on one box named by serial number or name opens that box alone.
TEST_F (CtlTest, ACommandOnABoxNamedOpensOnlyThatBox)
{
    struct CASE
    {
        juce::StringArray aArgs;
        int nExit;
        int nOpens;
    };
    // The bus already gives serial numbers and names, so a box can be picked by them before
    // anything is opened. The two twins both match and cost two opens, though the command then
    // fails. A position or "all" opens the five boxes there are.
    const CASE aCases[] = {
        { { "gain", "Box A", "1", "20.99" }, CPellixCtl::EXITOK, 1 },
        { { "gain", "c003", "2", "--step", "3" }, CPellixCtl::EXITOK, 1 },
        { { "phantom", "BOX B", "1", "on" }, CPellixCtl::EXITOK, 1 },
        // Two boxes share the name: both are asked, and the command is refused.
        { { "gain", "Twin", "1", "0" }, CPellixCtl::EXITNOBOX, 2 },
        // Positions count every box.
        { { "gain", "2", "1", "0" }, CPellixCtl::EXITOK, 5 },
        { { "gain", "all", "1", "0" }, CPellixCtl::EXITOK, 5 },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" | ").toStdString());
        m_Bus.Clear();
        CPellixIO::Release();
        AddBox ("A001", "Box A");
        AddBox ("B002", "Box B");
        AddBox ("C003", "Box C");
        AddBox ("T004", "Twin");
        AddBox ("T005", "Twin");
        // The counter runs on through the whole test binary, so only the difference across this
        // one command says anything.
        const int nBefore = CSimHidLayer::OpenCalls();
        EXPECT_EQ (Run (test.aArgs), test.nExit) << Err();
        EXPECT_EQ (CSimHidLayer::OpenCalls() - nBefore, test.nOpens);
    }
}

TEST_F (CtlTest, GainPrintsWhatTheBoxNowHas)
{
    AddBox ("A001", "Box A", 20, 0);
    // The old gain in the message is what the box had before the set, and both gains are shown
    // with two decimals although the table has six: 20.985430 appears as 20.99.
    ASSERT_EQ (Run ({ "gain", "Box A", "1", "20.99" }), CPellixCtl::EXITOK);
    EXPECT_EQ (Out(), "\"Box A\" (A001) input 1: gain 19.98 dB -> 20.99 dB (step 21)\n");
    ASSERT_EQ (Run ({ "phantom", "A001", "2", "on" }), CPellixCtl::EXITOK);
    EXPECT_EQ (Out(), "\"Box A\" (A001) input 2: 48V off -> on\n");
}

TEST_F (CtlTest, ABoxThatRefusesOrCannotBeOpenedFailsWithItsOwnCode)
{
    struct CASE
    {
        juce::StringArray aArgs;
        int nRefusedReport;   // 0: the box cannot be opened at all
        int nExit;
        char const* pErr;
    };
    // The refused report selects which step fails: refusing 2 stops a gain on input 1, 1 stops its
    // 48V, 4 stops a new name and 3 stops list while it reads gains. These give exit code 4, a box
    // that cannot be opened gives 3, so a script can tell missing rights from a box that objects.
    const CASE aCases[] = {
        { { "gain", "A001", "1", "20.99" }, 2, 4, "\"Box A\" (A001) input 1: the box did not take the gain 20.99 dB" },
        { { "phantom", "A001", "1", "on" }, 1, 4, "\"Box A\" (A001) input 1: the box did not switch 48V on" },
        { { "rename", "A001", "Desk" }, 4, 4, "did not take the name" },
        { { "list" }, 3, 4, "did not answer when its gains were read" },
        { { "gain", "A001", "1", "20.99" }, 0, 3, "\"Box A\" (A001) cannot be opened: Permission denied" },
        { { "phantom", "1", "1", "on" }, 0, 3, "cannot be opened: Permission denied" },
        { { "rename", "Box A", "Desk" }, 0, 3, "cannot be opened" },
        { { "save", "snapshot.json" }, 0, 3, "cannot be opened" },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" | ").toStdString());
        m_Bus.Clear();
        CPellixIO::Release();
        // Its serial number sorts behind A001, which keeps the box under test at position 1, as
        // the case that names it "1" needs. It also shows that a failure on one box sends nothing
        // to its neighbour.
        auto pOther = AddBox ("Z000", "Other", 1, 1);
        SIMBOXSTATE state;
        state.strSerial = "A001";
        state.strProduct = "Box A";
        state.bRefuseOpen = test.nRefusedReport == 0;
        if (test.nRefusedReport != 0)
            state.aRefusedReports.insert (test.nRefusedReport);
        auto pBox = m_Bus.AddBox (state);
        const juce::File snapshot = m_Dir.getChildFile ("snapshot.json");
        // Removed before each case, so that finding it afterwards can only mean that this run
        // wrote it.
        snapshot.deleteFile();

        juce::StringArray aArgs = test.aArgs;
        // The table holds only a bare file name; it is replaced by a path in the test's folder, so
        // nothing is written to the current directory.
        if (aArgs[0] == "save")
            aArgs.set (1, snapshot.getFullPathName());
        EXPECT_EQ (Run (aArgs), test.nExit);
        const juce::StringArray aErr = Lines (Err());
        ASSERT_EQ (aErr.size(), 1) << Err();
        EXPECT_TRUE (aErr[0].contains (test.pErr)) << aErr[0];
        EXPECT_EQ (pBox->m_State.anGain[0], 0);
        EXPECT_FALSE (pBox->m_State.abPhantom[0]);
        EXPECT_EQ (Sets ({ pOther }), 0);
        // A save that cannot read every box must leave no file behind, because a partial snapshot
        // would look like a complete one.
        EXPECT_FALSE (snapshot.exists());
    }
}

// Another program (the window, a second pellixctl) writing a box's firmware holds the
// box's lock file; a second open of it here holds it just as another process would.
TEST_F (CtlTest, ABoxWhoseFirmwareAnotherProgramWritesIsLeftAloneWithExitCodeFour)
{
    const juce::MemoryBlock image = FirmwareImage (40);
    const juce::File firmware = m_Dir.getChildFile ("fw.bin");
    ASSERT_TRUE (firmware.replaceWithData (image.getData(), image.getSize()));
    const juce::File snapshot = m_Dir.getChildFile ("setup.json");
    // Both boxes are to go from step 5 to step 30 with 48V on, so every restore below has work to
    // do on the box that is not busy.
    ASSERT_TRUE (snapshot.replaceWithText (R"({ "format": "pellix-io setup", "version": 1, "boxes": {
        "A001": { "name": "Box A", "inputs": [ { "input": 1, "step": 30, "phantom": true } ] },
        "B002": { "name": "Box B", "inputs": [ { "input": 1, "step": 30, "phantom": true } ] } } })"));

    juce::String const BUSY ("\"Box A\" (A001): a firmware update of this box is running");
    struct CASE
    {
        juce::StringArray aArgs;
        int nGainB;      // what the other box has afterwards: it is not held up
        char const* pErr;
    };
    // Commands that take boxes one at a time, such as gain on "all", still serve Box B and report
    // the busy one: B ends at 30. A restore without --partial checks first and leaves B at 5. In
    // both situations the exit code is the same, so it alone does not tell whether other boxes
    // were changed.
    const CASE aCases[] = {
        { { "gain", "A001", "1", "20.99" }, 5, "" },
        { { "gain", "all", "all", "--step", "30" }, 30, "" },
        { { "phantom", "Box A", "1", "on" }, 5, "" },
        { { "rename", "A001", "Desk" }, 5, "" },
        // All or nothing: the other box waits with the busy one.
        { { "restore", snapshot.getFullPathName() }, 5, " (nothing was restored)" },
        { { "restore", snapshot.getFullPathName(), "--partial", "--with-48v" }, 30, "" },
        { { "firmware", "A001", firmware.getFullPathName() }, 5, " (nothing was written)" },
        { { "list" }, 5, "" },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.aArgs.joinIntoString (" | ").toStdString());
        m_Bus.Clear();
        CPellixIO::Release();
        auto pA = AddBox ("A001", "Box A", 5, 5);
        auto pB = AddBox ("B002", "Box B", 5, 5);

        // The program's own function names the lock file, so the test and the command meet on the
        // same path. The lock has to be held before Run() starts and until it returns.
        const int nLock = ::open (CBoxLock::PathFor ("A001").toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (nLock, 0) << CBoxLock::PathFor ("A001");
        // Asks without waiting: if the lock were still held by someone, the test fails here
        // instead of hanging.
        ASSERT_EQ (::flock (nLock, LOCK_EX | LOCK_NB), 0);
        // Kept in a variable so that the lock is given up before the checks, where an ASSERT may
        // leave the test at once.
        const int nExit = Run (test.aArgs);
        ::close (nLock);

        EXPECT_EQ (nExit, CPellixCtl::EXITREFUSED);
        const juce::StringArray aErr = Lines (Err());
        ASSERT_EQ (aErr.size(), 1) << Err();
        EXPECT_EQ (aErr[0], "pellixctl: box " + BUSY + test.pErr);
        // The journal holds reads as well as sets, so an empty one is a stricter condition than
        // Sets() being 0.
        EXPECT_TRUE (pA->Journal().empty()) << "nothing, not even a read, goes between the other program's writes";
        EXPECT_EQ (pB->m_State.anGain[0], test.nGainB);
    }
}

//==============================================================================
// rename

TEST_F (CtlTest, RenameWritesTheRecordAndRemindsOfThePowerCycle)
{
    auto pBox = AddBox ("A001", "Box A");
    ASSERT_EQ (Run ({ "rename", "a001", "  Desk  " }), CPellixCtl::EXITOK) << Err();
    // The box keeps a new name as pending and shows it on the bus only after a power cycle. If
    // nothing was written there is no pending name, and the empty default makes the comparison
    // fail with a readable message.
    EXPECT_EQ (pBox->PendingProductString().value_or (""), "Desk");
    EXPECT_EQ (Out(), "The device name was successfully set.\n" + IIODevice::PowerCycleNotice() + "\n");

    // Until the power cycle the bus still shows the old name; afterwards the new one.
    pBox->PowerCycle();
    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK);
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk());
    EXPECT_EQ (root["boxes"][0]["name"].toString(), "Desk");
}

TEST_F (CtlTest, RenameToANameAnotherBoxHasWarns)
{
    AddBox ("A001", "Box A");
    AddBox ("B002", "Desk");
    // "desk" and "Desk" count as the same name. The rename goes through all the same and the clash
    // is only a warning, so the exit code stays 0; later the two boxes can be told apart only by
    // serial number or position.
    ASSERT_EQ (Run ({ "rename", "A001", "desk" }), CPellixCtl::EXITOK);
    EXPECT_TRUE (Err().contains ("\"Desk\" (B002) has this name too")) << Err();
}

//==============================================================================
// firmware

TEST_F (CtlTest, FirmwareIsWrittenWholeWithPercentLines)
{
    auto pBox = AddBox ("A001", "Box A");
    const juce::MemoryBlock image = FirmwareImage (40);
    const juce::File file = m_Dir.getChildFile ("fw.bin");
    ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));

    ASSERT_EQ (Run ({ "firmware", "Box A", file.getFullPathName() }), CPellixCtl::EXITOK) << Err();
    // Compares the box's memory from address 0 over the full length of the image, so a lost or
    // misplaced piece is found even when the messages report success.
    EXPECT_EQ (pBox->m_State.aMemory.Read (0, image.getSize()), Bytes (image));
    const juce::StringArray aLines = Lines (Out());
    ASSERT_GE (aLines.size(), 4);
    EXPECT_TRUE (aLines[0].startsWith ("Updating the firmware of box \"Box A\" (A001)"));
    EXPECT_EQ (aLines[1], "0%");
    EXPECT_EQ (aLines[aLines.size() - 3], "100%");
    EXPECT_EQ (aLines[aLines.size() - 2], "The device firmware was successfully updated.");
    EXPECT_EQ (aLines[aLines.size() - 1], IIODevice::PowerCycleNotice());
    // Percentages only grow.
    int nLast = -1;
    // Runs over the percentages only, past the heading and short of the two closing lines.
    // Starting from -1 lets the first "0%" pass the strict comparison, and the same comparison
    // fails on a percentage printed twice.
    for (int i = 1; i < aLines.size() - 2; ++i)
    {
        EXPECT_TRUE (aLines[i].endsWith ("%")) << aLines[i];
        EXPECT_GT (aLines[i].getIntValue(), nLast);
        nLast = aLines[i].getIntValue();
    }
}

TEST_F (CtlTest, FirmwareRefusedHalfWayFails)
{
    auto pBox = AddBox ("A001", "Box A");
    const juce::MemoryBlock image = FirmwareImage (40);
    const juce::File file = m_Dir.getChildFile ("fw.bin");
    ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));
    // The refusal comes part way through: at 4 bytes a report, the rate of the Ctrl+C test below
    // (400 bytes in 100 reports), this image takes ten.
    pBox->m_State.nRefuseTransfer = 4;

    EXPECT_EQ (Run ({ "firmware", "A001", file.getFullPathName() }), CPellixCtl::EXITREFUSED);
    EXPECT_TRUE (Err().contains ("Failed to update the device firmware")) << Err();
    // Percentages may already have been printed when the box refuses, so only the success message
    // is ruled out, not all output.
    EXPECT_FALSE (Out().contains ("successfully"));
}

TEST_F (CtlTest, CtrlCDuringFirmwareIsRefusedOnceAndObeyedTwice)
{
    for (int nPresses : { 1, 2 })
    {
        SCOPED_TRACE (nPresses);
        m_Bus.Clear();
        CPellixIO::Release();
        auto pBox = AddBox ("A001", "Box A");
        // 100 reports of 10 ms: time enough to press Ctrl+C in between.
        const juce::MemoryBlock image = FirmwareImage (400);
        const juce::File file = m_Dir.getChildFile ("fw.bin");
        ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));

        CCollectedOutput output;
        // Set on the command's thread and read on this one. The hook only sets this flag, so Run()
        // comes back after the second press and its exit code can be checked.
        std::atomic<bool> bAborted { false };
        int nExit = -1;
        std::thread run ([&] {
            nExit = Run ({ "firmware", "A001", file.getFullPathName() }, output,
                         [&bAborted] (CPellixCtl& ctl) { ctl.m_fnAbortUpdate = [&bAborted] { bAborted = true; }; });
        });
        // Five reports in the journal show that the write is under way, so the first press meets a
        // running update. This is an EXPECT because an ASSERT would leave the function with the
        // thread unjoined, which ends the whole program.
        EXPECT_TRUE (WaitFor ([&] { return pBox->Journal().size() >= 5; }));
        for (int i = 0; i < nPresses; ++i)
        {
            // True means that a running command took the press for itself.
            EXPECT_TRUE (CPellixCtl::Interrupt());
            if (i == 0)
            {
                // The warning has to be out before the next press, so that the second press is an
                // answer to it and not part of the first.
                EXPECT_TRUE (WaitFor ([&] { return output.GetErr().contains ("Press Ctrl+C again"); }));
            }
        }
        // The exit code is a plain int written by the other thread; only after the join may it be
        // read.
        run.join();

        if (nPresses == 1)
        {
            // One press changes nothing but the message: the update runs to its end, and the image
            // is complete in the box.
            EXPECT_EQ (nExit, CPellixCtl::EXITOK) << output.GetErr();
            EXPECT_FALSE (bAborted.load());
            EXPECT_EQ (pBox->m_State.aMemory.Read (0, image.getSize()), Bytes (image));
        }
        else
        {
            EXPECT_EQ (nExit, CPellixCtl::EXITINTERRUPTED);
            EXPECT_TRUE (bAborted.load());
            EXPECT_TRUE (output.GetErr().contains ("firmware update stopped")) << output.GetErr();
        }
    }
    // Outside a command that asks for them, Ctrl+C is left to the program.
    EXPECT_FALSE (CPellixCtl::Interrupt());
}

TEST_F (CtlTest, FirmwareProgressOnATerminalIsOneRedrawnBar)
{
    AddBox ("A001", "Box A");
    const juce::MemoryBlock image = FirmwareImage (40);
    const juce::File file = m_Dir.getChildFile ("fw.bin");
    ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));
    CCollectedOutput output;
    // On a terminal the progress is a bar drawn over itself instead of a line for each percentage.
    output.m_bTerminal = true;
    ASSERT_EQ (Run ({ "firmware", "A001", file.getFullPathName() }, output), CPellixCtl::EXITOK);
    const juce::StringArray aLines = Lines (output.GetOut());
    // Heading, bar, success and power cycle notice. However often the bar was redrawn, it is one
    // line here, since Lines() does not split at a carriage return; the line begins with the first
    // drawing and ends with the last.
    ASSERT_EQ (aLines.size(), 4) << output.GetOut();
    EXPECT_TRUE (aLines[1].startsWith ("\r[")) << aLines[1];
    EXPECT_TRUE (aLines[1].endsWith ("100%  40 of 40 bytes")) << aLines[1];
}

// An image that reaches the name record (0x1FE0) takes the box's name with it: said first,
// asked on a terminal, and elsewhere written only with --yes.
TEST_F (CtlTest, FirmwareThatReplacesTheNameIsSaidAndNeedsConsent)
{
    const juce::String NOTICE ("This image also replaces the box's name \"Box A\".");
    struct CASE
    {
        char const* pWhat;
        int nSize;
        bool bCanAsk;
        char const* pAnswer;
        bool bYes;
        bool bWrites;
        bool bNotice;
    };
    // The record starts at 0x1FE0, which is 8160. An image of 8160 bytes fills addresses 0 to 8159
    // and stays below it; one byte more overwrites the first byte of the record. The last case has
    // "n" as its answer, so it can only be written if --yes keeps the question from being asked.
    const CASE aCases[] = {
        { "ends just below the record", 8160, false, "", false, true, false },
        { "reaches it, in a script", 8161, false, "", false, false, true },
        { "reaches it, in a script, --yes", 8161, false, "", true, true, true },
        { "reaches it, on a terminal, yes", 8161, true, "y", false, true, true },
        { "reaches it, on a terminal, no", 8161, true, "n", false, false, true },
        { "the largest image, on a terminal, --yes", 65536, true, "n", true, true, true },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pWhat);
        m_Bus.Clear();
        CPellixIO::Release();
        auto pBox = AddBox ("A001", "Box A");
        const juce::MemoryBlock image = FirmwareImage (test.nSize);
        const juce::File file = m_Dir.getChildFile ("fw.bin");
        ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));

        CCollectedOutput output;
        output.m_bCanAsk = test.bCanAsk;
        output.m_strAnswer = test.pAnswer;
        juce::StringArray aArgs { "firmware", "A001", file.getFullPathName() };
        if (test.bYes)
            aArgs.add ("--yes");
        int nExit = -1;
        // Runs on its own thread because the cases that write are cut short from here.
        std::thread run ([&] { nExit = Run (aArgs, output); });
        // A whole image takes 20 s and more: once it is being written, the box goes.
        const auto writing = [&] { return Sets ({ pBox }) > 0; };
        if (test.bWrites)
        {
            // An EXPECT, since the thread still has to be joined below whatever the outcome.
            EXPECT_TRUE (WaitFor (writing)) << output.GetErr();
            // Removing the box makes the next transfer fail, which ends the command long before
            // the whole image would be through.
            m_Bus.RemoveBox (pBox);
        }
        run.join();

        if (test.bWrites)
            EXPECT_EQ (nExit, CPellixCtl::EXITREFUSED) << "the write should have begun and then lost the box";
        else
        {
            // Refusing for want of consent is a usage error and not a refusal by the box, so a
            // script can tell that it has to add --yes.
            EXPECT_EQ (nExit, CPellixCtl::EXITUSAGE);
            EXPECT_EQ (Sets ({ pBox }), 0) << "written without consent";
            EXPECT_TRUE (output.GetErr().contains ("nothing was written")) << output.GetErr();
        }
        // A question is put only if someone can answer, --yes has not already answered, and the
        // image does reach the name. One of these failing is enough for no question at all.
        const bool bAsked = test.bCanAsk && ! test.bYes && test.bNotice;
        EXPECT_EQ (output.m_aAsked.size(), bAsked ? 1 : 0) << output.m_aAsked.joinIntoString ("|");
        if (bAsked)
        {
            EXPECT_TRUE (output.m_aAsked[0].contains (NOTICE)) << output.m_aAsked[0];
        }
        else
        {
            // When nothing is asked, the notice goes to stderr instead; with --yes it is still
            // printed, and for the image that ends below the record it must be absent.
            EXPECT_EQ (output.GetErr().contains (NOTICE), test.bNotice) << output.GetErr();
        }
        if (! test.bCanAsk && ! test.bYes && test.bNotice)
        {
            EXPECT_TRUE (output.GetErr().contains ("--yes")) << output.GetErr();
        }
    }
}

//==============================================================================
// watch

TEST_F (CtlTest, WatchReportsPlugsUnplugsAndChangesByAnyone)
{
    auto pA = AddBox ("A001", "Box A", 20, 0);
    CCollectedOutput output;
    int nExit = -1;
    std::thread run ([&] {
        // A short interval between looks keeps the test quick; the five events each need at least
        // one look.
        nExit = Run ({ "watch", "--json" }, output, [] (CPellixCtl& ctl) { ctl.m_nWatchIntervalMs = 20; });
    });
    // Ends the watch however the test ends.
    struct CStop
    {
        // Destroyed before the thread object it refers to, because it is declared after it. When
        // an ASSERT leaves the test early, this ends the watch and joins; otherwise the thread's
        // destructor would end the program. After the normal join below, joinable() is false and
        // nothing is left to do.
        std::thread& thread;
        ~CStop() { CPellixCtl::Interrupt(); if (thread.joinable()) thread.join(); }
    } stop { run };
    // Parses everything collected so far on each call, while the watch is still writing. A line is
    // expected to be complete JSON whenever it can be seen, so the watch has to hand each event to
    // Out() in one piece.
    auto Events = [&output] {
        juce::Array<juce::var> aEvents;
        for (auto const& strLine : Lines (output.GetOut()))
        {
            juce::var event;
            EXPECT_TRUE (juce::JSON::parse (strLine, event).wasOk()) << strLine;
            aEvents.add (event);
        }
        return aEvents;
    };
    auto Count = [&] (int nWanted) { return WaitFor ([&] { return Events().size() >= nWanted; }); };

    // The first look reports the box as plugged in. It has to be waited for, as must each later
    // event before the next change: two changes within one look would leave the order of the
    // events open.
    ASSERT_TRUE (Count (1));
    {
        // The watch reads this box from another thread, so the state is changed under the box's
        // own mutex. The block ends before the wait, since the watch could not read the box while
        // the lock is held.
        const std::lock_guard<std::recursive_mutex> lock (pA->m_Mutex);
        pA->m_State.anGain[1] = 21;
    }
    ASSERT_TRUE (Count (2));
    {
        const std::lock_guard<std::recursive_mutex> lock (pA->m_Mutex);
        pA->m_State.abPhantom[0] = true;
    }
    ASSERT_TRUE (Count (3));
    auto pB = AddBox ("B002", "Box B");
    ASSERT_TRUE (Count (4));
    m_Bus.RemoveBox (pA);
    ASSERT_TRUE (Count (5));
    // For watch, being interrupted is the normal way to end, so the exit code is 0 and not
    // EXITINTERRUPTED.
    EXPECT_TRUE (CPellixCtl::Interrupt());
    run.join();
    EXPECT_EQ (nExit, CPellixCtl::EXITOK);

    const auto aEvents = Events();
    // Count() accepts more events than asked for; this is where an event reported twice would
    // show.
    ASSERT_EQ (aEvents.size(), 5) << output.GetOut();
    EXPECT_EQ (aEvents[0]["event"].toString(), "plugged");
    EXPECT_EQ (aEvents[0]["serial"].toString(), "A001");
    EXPECT_EQ (int (aEvents[0]["inputs"][0]["step"]), 20);
    EXPECT_EQ (aEvents[1]["event"].toString(), "gain");
    // Inputs are numbered from 1 for the user and from 0 in the simulated state: anGain[1] is
    // input 2.
    EXPECT_EQ (int (aEvents[1]["input"]), 2);
    EXPECT_EQ (int (aEvents[1]["step"]), 21);
    EXPECT_EQ (aEvents[2]["event"].toString(), "phantom");
    EXPECT_EQ (int (aEvents[2]["input"]), 1);
    EXPECT_TRUE (bool (aEvents[2]["phantom"]));
    EXPECT_EQ (aEvents[3]["event"].toString(), "plugged");
    EXPECT_EQ (aEvents[3]["name"].toString(), "Box B");
    EXPECT_EQ (aEvents[4]["event"].toString(), "unplugged");
    EXPECT_EQ (aEvents[4]["serial"].toString(), "A001");
    // A time that cannot be parsed comes back as the zero time, so being above 0 shows that each
    // event carries a readable one.
    for (auto const& event : aEvents)
        EXPECT_TRUE (juce::Time::fromISO8601 (event["time"].toString()).toMilliseconds() > 0);
}

//==============================================================================
// save and restore

TEST_F (CtlTest, RestoreSetsOnlyWhatDiffersAndBringsEveryBoxBack)
{
    auto pA = AddBox ("A001", "Box A", 20, 21, false, true);
    auto pB = AddBox ("B002", "Box B", 0, 50, true, false);
    const juce::String strFile = PathOf ("setup.json");
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK) << Err();

    juce::var root;
    // Read as JSON and not compared as text, so the test fixes the structure: boxes are keyed by
    // serial number, and the inputs of each are an array in input order.
    ASSERT_TRUE (juce::JSON::parse (juce::File (strFile).loadFileAsString(), root).wasOk());
    EXPECT_EQ (root["format"].toString(), "pellix-io setup");
    EXPECT_EQ (int (root["version"]), 1);
    EXPECT_EQ (root["boxes"]["A001"]["name"].toString(), "Box A");
    EXPECT_EQ (int (root["boxes"]["B002"]["inputs"][1]["step"]), 50);
    EXPECT_TRUE (bool (root["boxes"]["B002"]["inputs"][0]["phantom"]));

    // Change one input of A and everything of B.
    pA->m_State.anGain[0] = 30;
    // Box B now differs in both directions: input 1 has lost its 48V and input 2 has gained it.
    // Restore treats the two differently, so both are needed.
    pB->m_State.anGain[0] = 1;
    pB->m_State.anGain[1] = 2;
    pB->m_State.abPhantom[0] = false;
    pB->m_State.abPhantom[1] = true;

    ASSERT_EQ (Run ({ "restore", strFile, "--dry-run", "--with-48v" }), CPellixCtl::EXITOK) << Err();
    // No journal was cleared so far, so this covers the save as well: neither a save nor a dry run
    // sets anything.
    EXPECT_EQ (Sets ({ pA, pB }), 0);
    EXPECT_EQ (pA->m_State.anGain[0], 30);
    EXPECT_TRUE (Out().contains ("\"Box A\" (A001) input 1: would set gain 29.95 dB -> 19.98 dB (step 20)")) << Out();

    // Cleared once for the two real restores that follow; the count near the end covers both of
    // them.
    pA->ClearJournal();
    // 48V goes on only when asked for: without --with-48v the input is named as skipped.
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITREFUSED) << Err();
    // The exit code says that something was left out, yet everything else was done: the gains are
    // set and 48V is switched off where the snapshot has it off. Only switching it on needs the
    // extra option.
    EXPECT_EQ (Lines (Out()), juce::StringArray ({
        "\"Box A\" (A001) input 1: gain 29.95 dB -> 19.98 dB (step 20)",
        "\"Box B\" (B002) input 1: gain 1.10 dB -> 0.00 dB (step 0)",
        "\"Box B\" (B002) input 2: gain 2.04 dB -> 50.03 dB (step 50)",
        "\"Box B\" (B002) input 2: 48V on -> off" }));
    EXPECT_EQ (Lines (Err()), juce::StringArray ({
        "pellixctl: \"Box B\" (B002) input 1: 48V skipped: restore switches 48V on only with --with-48v" }));
    EXPECT_FALSE (pB->m_State.abPhantom[0]);
    ASSERT_EQ (Run ({ "restore", strFile, "--with-48v" }), CPellixCtl::EXITOK) << Err();
    // The second run finds just the one difference that the first had to skip, so Box A is
    // reported as unchanged and Box B gets a single line.
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001): as in the snapshot", "\"Box B\" (B002) input 1: 48V off -> on" }));
    EXPECT_EQ (pA->m_State.anGain[0], 20);
    EXPECT_EQ (pA->m_State.anGain[1], 21);
    EXPECT_TRUE (pA->m_State.abPhantom[1]);
    EXPECT_EQ (pB->m_State.anGain[0], 0);
    EXPECT_EQ (pB->m_State.anGain[1], 50);
    EXPECT_TRUE (pB->m_State.abPhantom[0]);
    EXPECT_FALSE (pB->m_State.abPhantom[1]);
    // Only A's first gain differed there: one set.
    int nSetsA = 0;
    for (auto const& report : pA->Journal())
        nSetsA += report.bSet ? 1 : 0;
    // One set over both runs: the first run sent the gain of input 1, and the second sent Box A
    // nothing.
    EXPECT_EQ (nSetsA, 1);

    // Without --with-48v this is now a success, because a 48V that is already on needs no
    // switching and nothing is skipped.
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK);
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001): as in the snapshot", "\"Box B\" (B002): as in the snapshot" }));
}

TEST_F (CtlTest, RestoreRenamesABoxWhoseNameDiffers)
{
    auto pA = AddBox ("A001", "Box A");
    const juce::String strFile = PathOf ("setup.json");
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK);
    m_Bus.Clear();
    CPellixIO::Release();
    // The same box in the eyes of the file, which has it as A001: serial numbers match without
    // regard to case. Only its name differs from the snapshot.
    pA = AddBox ("a001", "Renamed");
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK) << Err();
    // The bus goes on showing "Renamed" until a power cycle, so the pending name is what tells
    // whether the write took place.
    EXPECT_EQ (pA->PendingProductString().value_or (""), "Box A");
    EXPECT_TRUE (Out().contains ("\"Renamed\" (a001): name -> \"Box A\"")) << Out();
    EXPECT_TRUE (Out().contains (IIODevice::PowerCycleNotice()));
}

// Without --partial a restore is all or nothing: a box of the file that is not there, or
// cannot be opened, fails it before the first transfer to any box.
TEST_F (CtlTest, RestoreWithABoxMissingChangesNothingUnlessPartial)
{
    struct CASE
    {
        char const* pWhat;
        bool bOpenable;        // B is there but cannot be opened, or B is not there at all
        bool bDryRun;
        int nExit;
        char const* pErr;
    };
    const CASE aCases[] = {
        { "unplugged", false, false, CPellixCtl::EXITNOBOX,
          "pellixctl: box \"Box B\" (B002) of the snapshot is not attached (nothing was restored; --partial restores the boxes that are there)" },
        { "unplugged, dry run", false, true, CPellixCtl::EXITNOBOX,
          "pellixctl: box \"Box B\" (B002) of the snapshot is not attached (nothing was restored; --partial restores the boxes that are there)" },
        { "cannot be opened", true, false, CPellixCtl::EXITNOACCESS,
          "pellixctl: box \"Box B\" (B002) cannot be opened: Permission denied (nothing was restored; --partial restores the boxes that are there)" },
    };
    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.pWhat);
        m_Bus.Clear();
        CPellixIO::Release();
        auto pA = AddBox ("A001", "Box A", 20);
        // Box B has to be there for the save so that the snapshot contains it; it is taken away,
        // or replaced by one that refuses to open, only afterwards.
        auto pB = AddBox ("B002", "Box B", 20);
        const juce::String strFile = PathOf ("setup.json");
        ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK);
        m_Bus.RemoveBox (pB);
        if (test.bOpenable)
            AddInaccessibleBox ("B002", "Box B");
        // A is listed before B and differs from the file: a restore box by box would set it first.
        pA->m_State.anGain[0] = 0;
        // 48V is on here and off in the snapshot, so it can be restored without --with-48v.
        pA->m_State.abPhantom[1] = true;
        pA->ClearJournal();

        juce::StringArray aArgs { "restore", strFile };
        if (test.bDryRun)
            aArgs.add ("--dry-run");
        EXPECT_EQ (Run (aArgs), test.nExit);
        EXPECT_EQ (Lines (Err()), juce::StringArray ({ test.pErr }));
        // Holds for the dry run too: it has to fail exactly as the real restore would and not list
        // changes that could not be made.
        EXPECT_TRUE (Out().isEmpty()) << "changes printed although none will be made: " << Out();
        EXPECT_EQ (Sets ({ pA }), 0) << "a box was changed although the restore failed";
        EXPECT_EQ (pA->m_State.anGain[0], 0);

        // --partial restores the box that is there and names the other.
        EXPECT_EQ (Run ({ "restore", strFile, "--partial" }), CPellixCtl::EXITOK) << Err();
        // With --partial the absent box becomes a note and the exit code stays 0, so a script that
        // wants to know about it has to read stderr.
        EXPECT_TRUE (Err().contains (test.bOpenable ? "note: box \"Box B\" (B002) cannot be opened"
                                                    : "note: box \"Box B\" (B002) of the snapshot is not attached")) << Err();
        EXPECT_EQ (pA->m_State.anGain[0], 20);
        EXPECT_FALSE (pA->m_State.abPhantom[1]);
    }
}

// A name outside the Basic Multilingual Plane is saved as a pair of escapes (as JSON has
// it) and read back as the one character it was: a box that has it is as in the snapshot,
// and one that lost it gets it back whole.
TEST_F (CtlTest, ANameOutsideTheBasicPlaneRoundTripsThroughSaveAndRestore)
{
    const juce::String strDrum = juce::String::fromUTF8 ("Kick \xf0\x9f\xa5\x81");   // U+1F941 DRUM
    auto pA = AddBox ("A001", strDrum.toStdString(), 20);
    const juce::String strFile = PathOf ("setup.json");
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK) << Err();
    // U+1F941 less 0x10000 is 0xF941. Its upper ten bits, 0x3E, give the high surrogate D83E and
    // its lower ten, 0x141, the low surrogate DD41. Without this pair in the file, the rest of the
    // test would pass without testing anything.
    ASSERT_TRUE (juce::File (strFile).loadFileAsString().containsIgnoreCase ("\\ud83e\\udd41"))
        << "the file no longer holds the escape pair this test is about: " << juce::File (strFile).loadFileAsString();

    pA->ClearJournal();
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"" + strDrum + "\" (A001): as in the snapshot" }));
    // If the pair were read back as two characters, the name would differ from the box's own and
    // restore would write it again.
    EXPECT_EQ (Sets ({ pA }), 0) << "the name was written again";

    m_Bus.Clear();
    CPellixIO::Release();
    // Now the name does differ, which makes restore write it, and the bytes that reach the box can
    // be compared with the original.
    pA = AddBox ("A001", "Snare", 20);
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (pA->PendingProductString().value_or (""), strDrum.toStdString());
    EXPECT_TRUE (Out().contains ("\"Snare\" (A001): name -> \"" + strDrum + "\"")) << Out();
}

TEST_F (CtlTest, ABadSnapshotChangesNothing)
{
    auto pA = AddBox ("A001", "Box A", 7, 7);
    // Differs from the box in every input's gain and in 48V, so a file applied even in part would
    // leave a trace.
    const juce::String strGood =
        R"({"format": "pellix-io setup", "version": 1, "boxes": {"A001": {"name": "Box A", "inputs": [)"
        R"({"input": 1, "step": 20, "gain_db": 19.982059, "phantom": true}, {"input": 2, "step": 0, "gain_db": 0, "phantom": false}]}}})";
    struct CASE { juce::String strText; char const* pErr; };
    // Most entries change one detail of the valid file, so the message can only be about that
    // detail. If the searched text were no longer in strGood, the file would stay valid and the
    // exit code check would fail. The entry with "X" gives A001 a number and moves its object to
    // another key, which keeps the JSON well formed.
    const CASE aCases[] = {
        { "", "is empty" },
        { "{\"format\": \"pellix-io setup\", ", "is not valid JSON" },
        { "[1, 2]", "is not a pellixctl snapshot" },
        { strGood.replace ("\"version\": 1", "\"version\": 2"), "is a snapshot of version 2" },
        { strGood.replace ("\"version\": 1", "\"version\": \"1\""), "is not a pellixctl snapshot" },
        { strGood.replace ("pellix-io setup", "something else"), "is not a pellixctl snapshot" },
        { strGood.replace ("\"step\": 20", "\"step\": 51"), "step 51 is not a step of this box" },
        { strGood.replace ("\"step\": 20", "\"step\": -1"), "\"step\" must be a whole number" },
        { strGood.replace ("\"step\": 20", "\"step\": 2.5"), "\"step\" must be a whole number" },
        { strGood.replace ("19.982059", "20.99"), "is not the gain of step 20" },
        { strGood.replace ("\"phantom\": true", "\"phantom\": 1"), "\"phantom\" must be true or false" },
        { strGood.replace ("\"input\": 2", "\"input\": 3"), "an input number must be 1 or 2" },
        { strGood.replace ("\"input\": 2", "\"input\": 1"), "input 1 is there twice" },
        { strGood.replace ("\"Box A\"", "\"Say \\\"hi\\\"\""), "double quote" },
        { strGood.replace ("\"Box A\"", "\"ABCDEFGHIJKLM\""), "longer than 12" },
        { strGood.replace ("\"name\": \"Box A\", ", ""), "has no name" },
        { strGood.replace ("\"A001\": {", "\"A001\": 5, \"X\": {"), "box A001: is not an object" },
        { R"({"format": "pellix-io setup", "version": 1, "boxes": {}})", "holds no boxes" },
        // Half a character outside the Basic Multilingual Plane, high or low.
        { strGood.replace ("\"Box A\"", "\"Box \\ud83e\""), "holds half a character (\\ud83e)" },
        { strGood.replace ("\"Box A\"", "\"Box \\udd41 A\""), "holds half a character (\\udd41)" },
        { strGood.replace ("\"Box A\"", "\"Box \\ud83e\\u0041\""), "holds half a character (\\ud83e)" },
    };
    const juce::File file = m_Dir.getChildFile ("setup.json");
    ASSERT_TRUE (file.replaceWithText (strGood));
    // Shows first that the unchanged file is accepted; otherwise the refusals below could have a
    // common cause. The dry run keeps the box at step 7 for the cases that follow.
    ASSERT_EQ (Run ({ "restore", file.getFullPathName(), "--dry-run", "--with-48v" }), CPellixCtl::EXITOK) << Err();

    for (auto const& test : aCases)
    {
        SCOPED_TRACE (test.strText.toStdString());
        ASSERT_TRUE (file.replaceWithText (test.strText));
        pA->ClearJournal();
        EXPECT_EQ (Run ({ "restore", file.getFullPathName() }), CPellixCtl::EXITBADFILE);
        EXPECT_EQ (Sets ({ pA }), 0);
        // The file is checked as a whole before anything is reported, so no change is announced
        // from the part that was still in order.
        EXPECT_TRUE (Out().isEmpty()) << Out();
        const juce::StringArray aErr = Lines (Err());
        ASSERT_EQ (aErr.size(), 1) << Err();
        EXPECT_TRUE (aErr[0].contains (test.pErr)) << aErr[0];
    }
    EXPECT_EQ (pA->m_State.anGain[0], 7);
}

//==============================================================================
// What a box or a file says cannot steer the terminal or break a parser.

namespace
{
// Every escape is one that JSON has, and no control character stands raw in a string.
bool StrictJsonEscapes (juce::String const& strJson, juce::String& strWhy)
{
    // A small scanner that only knows whether it is inside a string. It is needed because a
    // successful parse by JUCE does not show that stricter parsers would accept the text too.
    // Outside strings, control characters are layout and are let through.
    bool bInString = false;
    for (auto p = strJson.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (bInString && c < 0x20)
            return (strWhy = "raw control " + juce::String (int (c))), false;
        // Only unescaped quotes get here: one behind a backslash is consumed together with it in
        // the branch below and so does not end the string.
        if (c == '"')
            bInString = ! bInString;
        else if (c == '\\' && bInString)
        {
            // Takes the character behind the backslash and looks it up among the escapes of JSON.
            // A C style \x1b is caught at its x, and the reason then reads "escape \x".
            const juce::juce_wchar e = p.getAndAdvance();
            if (! juce::String ("\"\\/bfnrtu").containsChar (e))
                return (strWhy = juce::String ("escape \\") + juce::String::charToString (e)), false;
        }
    }
    return true;
}

// Only line feeds (and the progress bar's carriage return) reach the terminal as controls.
bool NoTerminalControls (juce::String const& strText)
{
    for (auto p = strText.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // Refuses the ASCII controls except the two allowed ones, DEL, the C1 range 0x80 to 0x9F,
        // and three characters that change the writing direction. The C1 range matters because a
        // terminal may take U+009B for the start of a command, just like ESC followed by a
        // bracket.
        if ((c < 0x20 && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) || c == 0x202E || c == 0x2066 || c == 0x200F)
            return false;
    }
    return true;
}
}

TEST_F (CtlTest, ControlCharactersOfABoxOrASnapshotAreShownNotObeyed)
{
    // Sent raw to a terminal, this name would change the window title and then clear the screen.
    const std::string strEvil = "Evil\x1b]0;PWNED\a\x1b[2J";
    const std::string strBidi = "Mir\xe2\x80\xaeror\xc2\x9b";   // U+202E, then the C1 CSI
    AddBox ("EV1", strEvil, 20);
    // The literal is split because a hex escape takes all the hex digits that follow: "\x072"
    // would be a single character. The serial number is BD, a bell and 2, and sorts before EV1, so
    // this box has position 1.
    AddBox ("BD\x07" "2", strBidi);
    const juce::String strEvilShown = "\"Evil\\x1b]0;PWNED\\x07\\x1b[2J\"";

    ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITOK) << Err();
    EXPECT_TRUE (NoTerminalControls (Out())) << Out();
    EXPECT_TRUE (Out().contains ("2  Evil\\x1b]0;PWNED\\x07\\x1b[2J  serial EV1")) << Out();
    EXPECT_TRUE (Out().contains ("1  Mir\\u202eror\\u009b  serial BD\\x072")) << Out();

    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK) << Err();
    juce::String strWhy;
    EXPECT_TRUE (StrictJsonEscapes (Out(), strWhy)) << strWhy << "\n" << Out();
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk()) << Out();
    // In JSON the name is escaped and not altered: a program that parses it gets the very
    // characters the box reported, including the controls.
    EXPECT_EQ (root["boxes"][1]["name"].toString(), juce::String::fromUTF8 (strEvil.c_str()));
    EXPECT_EQ (root["boxes"][0]["serial"].toString(), juce::String ("BD\x07" "2"));

    // Messages that quote the box, and a snapshot's keys.
    EXPECT_EQ (Run ({ "gain", "EV1", "1", "99" }), CPellixCtl::EXITUSAGE);
    EXPECT_TRUE (Err().contains (strEvilShown + " (EV1)")) << Err();
    EXPECT_TRUE (NoTerminalControls (Err())) << Err();
    const juce::String strFile = PathOf ("evil.json");
    // Here the controls come from the file: written as JSON escapes they are legal, and become
    // real control characters once the key is parsed. Nothing with this serial number is attached,
    // so the note about it has to quote the key.
    juce::File (strFile).replaceWithText (
        "{\"format\": \"pellix-io setup\", \"version\": 1, \"boxes\": {\"X\\u001b[2J\\u0007\": {\"name\": \"Box\", \"inputs\": []}}}");
    EXPECT_EQ (Run ({ "restore", strFile, "--partial" }), CPellixCtl::EXITOK) << Err();
    EXPECT_TRUE (Err().contains ("(X\\x1b[2J\\x07) of the snapshot is not attached")) << Err();
    EXPECT_TRUE (NoTerminalControls (Err())) << Err();

    // A snapshot of such boxes is JSON that any parser reads.
    const juce::String strSaved = PathOf ("saved.json");
    ASSERT_EQ (Run ({ "save", strSaved }), CPellixCtl::EXITOK) << Err();
    EXPECT_TRUE (StrictJsonEscapes (juce::File (strSaved).loadFileAsString(), strWhy)) << strWhy;

    // watch: one event line of each kind per box.
    for (bool bJson : { false, true })
    {
        CCollectedOutput output;
        juce::StringArray aArgs { "watch" };
        if (bJson)
            aArgs.add ("--json");
        // The watch ends by itself after one look, so no second thread and no interrupt are
        // needed. That look reports each of the two boxes as plugged in.
        ASSERT_EQ (Run (aArgs, output, [] (CPellixCtl& ctl) { ctl.m_nWatchPolls = 1; }), CPellixCtl::EXITOK);
        ASSERT_EQ (Lines (output.GetOut()).size(), 2) << output.GetOut();
        if (bJson)
            EXPECT_TRUE (StrictJsonEscapes (output.GetOut(), strWhy)) << strWhy << output.GetOut();
        else
        {
            EXPECT_TRUE (NoTerminalControls (output.GetOut())) << output.GetOut();
            EXPECT_TRUE (output.GetOut().contains ("plugged " + strEvilShown + " (EV1)")) << output.GetOut();
        }
    }
}

// A box that already carries a name the rename check refuses keeps it; the other boxes
// are restored, and the one left is named with the reason.
TEST_F (CtlTest, RestoreLeavesABoxWhoseOwnNameCannotBeWrittenAndRestoresTheOthers)
{
    auto pA = AddBox ("A001", "Say \"hi\"", 20, 20);
    auto pB = AddBox ("B002", "Box B", 21, 21);
    const juce::String strFile = PathOf ("setup.json");
    // Save takes the name as it is, although rename would refuse it. The file is therefore one
    // that pellixctl wrote itself and must be able to read.
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK) << Err();
    for (auto const& pBox : { pA, pB })
    {
        const std::lock_guard<std::recursive_mutex> lock (pBox->m_Mutex);
        // Only input 1 is changed, on both boxes, so each has exactly one gain to restore.
        pBox->m_State.anGain[0] = 0;
    }
    pA->ClearJournal();

    // A name with a quote in a snapshot normally makes the whole file bad, as the test of bad
    // snapshots shows. Here the box itself carries that name, so only this box is passed over,
    // gains included, and the exit code reports that something was left.
    EXPECT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITREFUSED) << Err();
    EXPECT_EQ (pB->m_State.anGain[0], 21);
    EXPECT_EQ (pA->m_State.anGain[0], 0);
    EXPECT_EQ (Sets ({ pA }), 0);
    const juce::StringArray aErr = Lines (Err());
    ASSERT_EQ (aErr.size(), 1) << Err();
    EXPECT_TRUE (aErr[0].contains ("box \"Say \"hi\"\" (A001) is left as it is")) << aErr[0];
    EXPECT_TRUE (aErr[0].contains ("double quote")) << aErr[0];
    EXPECT_TRUE (Out().contains ("\"Box B\" (B002) input 1: gain 0.00 dB -> 20.99 dB")) << Out();

    // Two keys for one box (serial numbers ignore case): the file is refused, nothing is sent.
    juce::File (strFile).replaceWithText (
        R"({"format": "pellix-io setup", "version": 1, "boxes": {)"
        R"("B002": {"name": "Box B", "inputs": [{"input": 1, "step": 5, "phantom": false}]},)"
        R"("b002": {"name": "Box B", "inputs": [{"input": 1, "step": 9, "phantom": false}]}}})");
    // The two entries ask for different steps, 5 and 9, so there is no right one to choose; the
    // box must not receive either.
    pB->ClearJournal();
    EXPECT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITBADFILE);
    EXPECT_EQ (Sets ({ pB }), 0);
    EXPECT_EQ (Lines (Err()).size(), 1) << Err();
    EXPECT_TRUE (Err().contains ("\"B002\" and \"b002\" are the same box")) << Err();
}

//==============================================================================
// A box in trouble is still a box: listed with its fault, followed after a power cycle.

TEST_F (CtlTest, ListShowsABoxThatDoesNotAnswerWithItsFault)
{
    AddBox ("Z000", "Other", 1, 1);
    SIMBOXSTATE state;
    state.strSerial = "A001";
    state.strProduct = "Box A";
    state.anGain[0] = 21;
    // Input 2's gain cannot be read, while everything else about the box can.
    state.aRefusedReports.insert (3);
    m_Bus.AddBox (state);

    // The fault shows in the exit code, yet the complete list is still printed: the caller gets
    // what could be read, and the healthy box has no error entry.
    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITREFUSED);
    EXPECT_EQ (Lines (Err()).size(), 1) << Err();
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk()) << Out();
    ASSERT_EQ (root["boxes"].size(), 2) << Out();
    auto const& box = root["boxes"][0];
    EXPECT_EQ (box["serial"].toString(), "A001");
    EXPECT_TRUE (box["error"].toString().contains ("did not answer")) << Out();
    EXPECT_FALSE (root["boxes"][1].hasProperty ("error")) << Out();
    ASSERT_EQ (box["inputs"].size(), 2) << Out();
    // Report 3 is input 2's gain: the rest was read.
    EXPECT_EQ (int (box["inputs"][0]["step"]), 21);
    EXPECT_FALSE (bool (box["inputs"][1]["phantom"]));
    EXPECT_TRUE (box["inputs"][1]["step"].isVoid()) << "a value not read is null, not a guess";
    EXPECT_TRUE (box["inputs"][1]["gain_db"].isVoid());
    // A missing property would read as void too; only the text shows that the key is there with
    // null as its value.
    EXPECT_TRUE (Out().contains ("\"step\": null")) << Out();

    ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITREFUSED);
    const juce::StringArray aLines = Lines (Out());
    ASSERT_EQ (aLines.size(), 6) << Out();
    EXPECT_EQ (aLines[0], "1  Box A  serial A001  firmware 1.02  error: the box did not answer when its gains were read");
    EXPECT_EQ (aLines[1], "   input 1  20.99 dB (step 21)  48V off");
    // The question mark takes the place of the number at the same width, so the columns stay
    // aligned.
    EXPECT_EQ (aLines[2], "   input 2      ? dB (step ?)  48V off");
}

TEST_F (CtlTest, WatchFollowsABoxThroughAPowerCycleBetweenTwoLooks)
{
    auto pA = AddBox ("A001", "Box A", 20, 0);
    CCollectedOutput output;
    std::thread run ([&] {
        // Long enough for the power cycle and the change after it to fall within one pause between
        // looks.
        Run ({ "watch" }, output, [] (CPellixCtl& ctl) { ctl.m_nWatchIntervalMs = 300; });
    });
    struct CStop
    {
        // Ends and joins the watch however the test is left; here nothing else does, since the
        // test has no join of its own.
        std::thread& thread;
        ~CStop() { CPellixCtl::Interrupt(); if (thread.joinable()) thread.join(); }
    } stop { run };
    // The watch must have looked once and hold the box open, or there would be no old handle for
    // the power cycle to invalidate.
    ASSERT_TRUE (WaitFor ([&] { return Lines (output.GetOut()).size() >= 1; })) << output.GetOut();

    // Off and on again well within one look: the handle the watch holds is dead.
    pA->PowerCycle();
    {
        const std::lock_guard<std::recursive_mutex> lock (pA->m_Mutex);
        pA->m_State.anGain[1] = 21;
    }
    // The old value of 0.00 dB is the one remembered from before the power cycle, so the change is
    // reported although the box was opened anew in between.
    ASSERT_TRUE (WaitFor ([&] { return output.GetOut().contains ("input 2: 0.00 dB -> 20.99 dB (step 21)"); })) << output.GetOut();
    {
        const std::lock_guard<std::recursive_mutex> lock (pA->m_Mutex);
        pA->m_State.abPhantom[0] = true;
    }
    // A second change shows that the box is followed from then on and was not just read once.
    ASSERT_TRUE (WaitFor ([&] { return output.GetOut().contains ("input 1: 48V off -> on"); })) << output.GetOut();
}

// "48V locked off", stored beside the window's settings: phantom on, restore and list all
// follow it, a second program (the window's store) sees it, and unlock ends it.
TEST_F (CtlTest, PhantomLockKeepsAnInputOffEverywhere)
{
    CInputStore::DefaultFolder().getChildFile (CInputStore::FILENAME).deleteFile();
    auto pA = AddBox ("A001", "Box A", 10, 10, true, true);
    const juce::String strFile = PathOf ("setup.json");
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK) << Err();
    // The snapshot has 48V on for both inputs; switching both off now gives the later restore
    // something to do on each.
    pA->m_State.abPhantom[0] = pA->m_State.abPhantom[1] = false;

    ASSERT_EQ (Run ({ "phantom", "Box A", "2", "lock" }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001) input 2: 48V locked off" }));
    // A second view of the same file, opened after the lock was written. It is asked again at the
    // end, after Poll() has let it take in the change made meanwhile.
    CInputStore window (CInputStore::DefaultFolder(), CInputStore::WAITING::NEVER);
    EXPECT_TRUE (window.Get ("A001", 2).bPhantomLockedOff) << "the other program reads the lock";
    EXPECT_FALSE (window.Get ("A001", 1).bPhantomLockedOff);

    pA->ClearJournal();
    // "all" is carried out as far as it can be: input 1 is switched on, input 2 is refused, and
    // the exit code reports the refusal.
    EXPECT_EQ (Run ({ "phantom", "A001", "all", "on" }), CPellixCtl::EXITREFUSED);
    EXPECT_TRUE (Err().contains ("input 2: 48V is locked off for this input")) << Err();
    EXPECT_TRUE (pA->m_State.abPhantom[0]) << "the input without a lock is switched";
    EXPECT_FALSE (pA->m_State.abPhantom[1]);
    // Set back to off, so that the restore below has to switch this input on itself.
    pA->m_State.abPhantom[0] = false;

    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK) << Err();
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (Out(), root).wasOk()) << Out();
    EXPECT_FALSE (bool (root["boxes"][0]["inputs"][0]["phantomLockedOff"]));
    EXPECT_TRUE (bool (root["boxes"][0]["inputs"][1]["phantomLockedOff"]));
    ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITOK) << Err();
    const juce::StringArray aList = Lines (Out());
    ASSERT_EQ (aList.size(), 3) << Out();
    EXPECT_FALSE (aList[1].contains ("locked off")) << aList[1];
    EXPECT_TRUE (aList[2].endsWith ("48V off  (locked off)")) << aList[2];

    // The lock outranks --with-48v: the option permits switching 48V on in general, but not on an
    // input that is locked off.
    EXPECT_EQ (Run ({ "restore", strFile, "--with-48v" }), CPellixCtl::EXITREFUSED);
    EXPECT_EQ (Lines (Err()), juce::StringArray ({ "pellixctl: \"Box A\" (A001) input 2: 48V skipped: 48V is locked off for this input" }));
    EXPECT_TRUE (pA->m_State.abPhantom[0]);
    EXPECT_FALSE (pA->m_State.abPhantom[1]);

    ASSERT_EQ (Run ({ "phantom", "Box A", "2", "unlock" }), CPellixCtl::EXITOK) << Err();
    // Unlocking does not switch anything; 48V comes on only with this separate command.
    ASSERT_EQ (Run ({ "phantom", "Box A", "2", "on" }), CPellixCtl::EXITOK) << Err();
    EXPECT_TRUE (pA->m_State.abPhantom[1]);
    window.Poll();
    EXPECT_FALSE (window.Get ("A001", 2).bPhantomLockedOff);
}

//==============================================================================
// label

namespace
{
// Fetches the inputs of one box from the output of list --json. The index counts from 0, while the
// positions used in commands count from 1: box 0 here is "1" on the command line. Text that is not
// JSON gives a void value.
juce::var ListedInputs (juce::String const& strJson, int nBox)
{
    juce::var root;
    if (! juce::JSON::parse (strJson, root).wasOk())
        return {};
    return root["boxes"][nBox]["inputs"];
}
}

TEST_F (CtlTest, LabelsAreListedByTheBoxesSerialAndLeaveTheBoxAlone)
{
    auto pA = AddBox ("A001", "Box A");
    auto pB = AddBox ("B002", "Box B");
    const juce::String strLong ("Kick In, the one by the drum mic"); // 32 characters
    // Ties the text to the limit, so that changing the limit is noticed here and the test goes on
    // using the longest label allowed.
    ASSERT_EQ (strLong.length(), inputlabel::MAXCHARS);
    ASSERT_EQ (Run ({ "label", "Box A", "1", "  Kick In  " }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001) input 1: label \"Kick In\"" }));
    ASSERT_EQ (Run ({ "label", "B002", "2", strLong }), CPellixCtl::EXITOK) << Err();
    // Labels live in a file on this computer and not in the box, so giving one must not send a
    // report.
    EXPECT_EQ (Sets ({ pA, pB }), 0);

    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (ListedInputs (Out(), 0)[0]["label"].toString(), "Kick In");
    // Checked together with the void value below: an input without a label has the key with null,
    // so a script can rely on the key being there.
    EXPECT_TRUE (ListedInputs (Out(), 0)[1].hasProperty ("label"));
    EXPECT_TRUE (ListedInputs (Out(), 0)[1]["label"].isVoid());
    EXPECT_TRUE (ListedInputs (Out(), 1)[0]["label"].isVoid());
    EXPECT_EQ (ListedInputs (Out(), 1)[1]["label"].toString(), strLong);

    ASSERT_EQ (Run ({ "list" }), CPellixCtl::EXITOK);
    const juce::StringArray aLines = Lines (Out());
    ASSERT_EQ (aLines.size(), 6) << Out();
    EXPECT_TRUE (aLines[1].endsWith ("48V off  label \"Kick In\"")) << aLines[1];
    EXPECT_TRUE (aLines[2].endsWith ("48V off")) << aLines[2];
    EXPECT_TRUE (aLines[5].endsWith ("label \"" + strLong + "\"")) << aLines[5];

    // "" clears; "all" names both inputs.
    ASSERT_EQ (Run ({ "label", "1", "all", "" }), CPellixCtl::EXITOK) << Err();
    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK);
    EXPECT_TRUE (ListedInputs (Out(), 0)[0]["label"].isVoid());
    // Clearing both inputs of one box leaves the labels of the other, which are stored under their
    // own serial number.
    EXPECT_EQ (ListedInputs (Out(), 1)[1]["label"].toString(), strLong);
    // The file the window reads.
    CInputStore store (CInputStore::DefaultFolder());
    // Reads the file with a store of its own, independent of what the list command prints.
    EXPECT_EQ (store.Get ("B002", 2).strLabel, strLong);
    EXPECT_TRUE (store.Get ("A001", 1).IsEmpty());
}

TEST_F (CtlTest, BadLabelsAreRefusedWithTheReasonAndKeepNothing)
{
    AddBox ("A001", "Box A");
    // A label that is already there shows whether a refused one clears or replaces it.
    ASSERT_EQ (Run ({ "label", "1", "1", "Vox" }), CPellixCtl::EXITOK) << Err();
    struct CASE
    {
        juce::String strLabel;
        char const* pWhy;   // a word of the reason
    };
    const CASE aCases[] = {
        { juce::String::repeatedString ("x", inputlabel::MAXCHARS + 1), "at most" },
        { "Say \"hi\"", "double quote" },
        { juce::String ("Tab") + juce::String::charToString (9) + "bed", "control character U+0009" },
        { juce::String ("Zero") + juce::String::charToString (0x200B) + "width", "invisible character U+200B" },
    };
    for (auto const& c : aCases)
    {
        juce::String strReason;
        ASSERT_FALSE (inputlabel::Check (c.strLabel, strReason)) << c.strLabel;
        EXPECT_EQ (Run ({ "label", "1", "1", c.strLabel }), CPellixCtl::EXITUSAGE) << c.strLabel;
        // The message has to contain the very reason that Check() gives, so the command cannot
        // follow a rule or use wording of its own. The word from the table then makes sure that
        // the reason is the one intended.
        EXPECT_TRUE (Err().contains (strReason)) << Err();
        EXPECT_TRUE (Err().contains (c.pWhy)) << Err();
        EXPECT_TRUE (Out().isEmpty()) << Out();
    }
    // Wrong words change nothing either.
    EXPECT_EQ (Run ({ "label", "1", "3", "Kick" }), CPellixCtl::EXITUSAGE);
    // Leaving the label out is a usage error and not a request to clear it; clearing takes an
    // explicit "".
    EXPECT_EQ (Run ({ "label", "1", "1" }), CPellixCtl::EXITUSAGE);
    EXPECT_EQ (Run ({ "label", "Nobody", "1", "Kick" }), CPellixCtl::EXITNOBOX);
    ASSERT_EQ (Run ({ "list", "--json" }), CPellixCtl::EXITOK);
    EXPECT_EQ (ListedInputs (Out(), 0)[0]["label"].toString(), "Vox");
    EXPECT_TRUE (ListedInputs (Out(), 0)[1]["label"].isVoid());
}

TEST_F (CtlTest, SaveKeepsLabelsAndRestorePutsThemBack)
{
    AddBox ("A001", "Box A");
    const juce::String strFile = PathOf ("setup.json");
    ASSERT_EQ (Run ({ "label", "1", "1", "Kick In" }), CPellixCtl::EXITOK);
    ASSERT_EQ (Run ({ "save", strFile }), CPellixCtl::EXITOK) << Err();
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (juce::File (strFile).loadFileAsString(), root).wasOk());
    EXPECT_EQ (root["boxes"]["A001"]["inputs"][0]["label"].toString(), "Kick In");
    EXPECT_TRUE (root["boxes"]["A001"]["inputs"][1]["label"].isVoid());

    ASSERT_EQ (Run ({ "label", "1", "1", "" }), CPellixCtl::EXITOK);
    // The labels are now the opposite of the snapshot: input 1 has none and input 2 has one too
    // many. Restore has to add the first and remove the second.
    ASSERT_EQ (Run ({ "label", "1", "2", "Snare" }), CPellixCtl::EXITOK);
    ASSERT_EQ (Run ({ "restore", strFile, "--dry-run" }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001) input 1: would set label none -> \"Kick In\"",
                                                  "\"Box A\" (A001) input 2: would set label \"Snare\" -> none" }));
    // The dry run only announces; the store, read anew from its file, is still without the label.
    EXPECT_TRUE (CInputStore (CInputStore::DefaultFolder()).Get ("A001", 1).IsEmpty());
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK) << Err();
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001) input 1: label none -> \"Kick In\"",
                                                  "\"Box A\" (A001) input 2: label \"Snare\" -> none" }));
    CInputStore store (CInputStore::DefaultFolder());
    EXPECT_EQ (store.Get ("A001", 1).strLabel, "Kick In");
    EXPECT_TRUE (store.Get ("A001", 2).IsEmpty());
    ASSERT_EQ (Run ({ "restore", strFile }), CPellixCtl::EXITOK);
    EXPECT_EQ (Lines (Out()), juce::StringArray ({ "\"Box A\" (A001): as in the snapshot" }));
}

TEST_F (CtlTest, RestoreReadsOlderSnapshotsAndRefusesABadLabelBeforeAnything)
{
    auto pA = AddBox ("A001", "Box A", 20, 20);
    ASSERT_EQ (Run ({ "label", "1", "1", "Kick In" }), CPellixCtl::EXITOK);
    // Asks for step 21 on input 1 where the box has 20, so the gain tells whether the file was
    // applied. The argument brings its own leading comma, which lets an empty one leave out the
    // field entirely.
    const auto Snapshot = [] (juce::String const& strLabelField)
    {
        return "{ \"format\": \"pellix-io setup\", \"version\": 1, \"boxes\": { \"A001\": { \"name\": \"Box A\", \"inputs\": ["
               " { \"input\": 1, \"step\": 21, \"phantom\": false" + strLabelField + " },"
               " { \"input\": 2, \"step\": 20, \"phantom\": false } ] } } }";
    };
    struct CASE
    {
        char const* pField;
        int nExit;
        char const* pLabelAfter;
        int nGainAfter;
    };
    // No field and an empty field mean different things: without one the label stays as it is,
    // while null or "" removes it. A label that breaks the rule, or is not text, makes the whole
    // file bad, and then the gain stays at 20 as well.
    const CASE aCases[] = {
        { "", CPellixCtl::EXITOK, "Kick In", 21 },                       // older file: the label is left as it is
        { ", \"label\": \"Vox 1\"", CPellixCtl::EXITOK, "Vox 1", 21 },
        { ", \"label\": null", CPellixCtl::EXITOK, "", 21 },
        { ", \"label\": \"\"", CPellixCtl::EXITOK, "", 21 },
        { ", \"label\": \"Say \\\"hi\\\"\"", CPellixCtl::EXITBADFILE, "Kick In", 20 },
        { ", \"label\": 7", CPellixCtl::EXITBADFILE, "Kick In", 20 },
    };
    const juce::String strFile = PathOf ("old.json");
    for (auto const& c : aCases)
    {
        // Gain and label are both put back for each case, since the case before may have changed
        // either.
        pA->m_State.anGain[0] = 20;
        juce::String strWhy;
        ASSERT_TRUE (CInputStore (CInputStore::DefaultFolder(), CInputStore::WAITING::BRIEFLY).SetLabel ("A001", 1, "Kick In", strWhy));
        ASSERT_TRUE (juce::File (strFile).replaceWithText (Snapshot (c.pField)));
        EXPECT_EQ (Run ({ "restore", strFile }), c.nExit) << c.pField << Err();
        EXPECT_EQ (CInputStore (CInputStore::DefaultFolder()).Get ("A001", 1).strLabel, c.pLabelAfter) << c.pField;
        EXPECT_EQ (pA->m_State.anGain[0], c.nGainAfter) << c.pField;
        if (c.nExit == CPellixCtl::EXITBADFILE)
        {
            // The message has to name the label as the cause, because the rest of the file is in
            // order.
            EXPECT_TRUE (Err().contains ("label")) << Err();
        }
    }
}
