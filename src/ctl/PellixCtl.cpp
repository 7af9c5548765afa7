// SPDX-License-Identifier: GPL-3.0-or-later
// The command table, help, and what every command does with the boxes it names.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"
#include "device/IODevices.h"
#include "device/PellixIO.h"
#include "inputs/InputStore.h"
#include "const.h"
#include <algorithm>
#include <cstdlib>
#include <iostream>

using namespace ctlformat;

juce::String const CPellixCtl::PROGRAMNAME ("pellixctl");
// Interrupts counted since the latest Run began; Interrupt() adds to it only while
// s_bCatchInterrupts is set.
std::atomic<int> CPellixCtl::s_nInterrupts { 0 };
std::atomic<bool> CPellixCtl::s_bCatchInterrupts { false };
std::atomic<bool> CPellixCtl::s_bHoldSignals { false };

namespace ctltext
{
// Starts with a colon because it is appended directly to a box's label.
juce::String const UPDATINGELSEWHERE (": a firmware update of this box is running");

// The numbers are also a ranking: commands that go on after a failure combine their codes with
// jmax, so a new code has to be placed by how much it should outweigh the others, and this text
// has to follow.
juce::String const EXITCODES (
    "Exit codes:\n"
    "  0    done\n"
    "  1    usage: a wrong command, option or argument (nothing is sent to a box)\n"
    "  2    no such box, or a name that more than one box has\n"
    "  3    the box is present but cannot be opened (the udev rule\n"
    "       /usr/lib/udev/rules.d/70-pellix-io.rules lets users open it; see \"man pellixctl\")\n"
    "  4    the box refused or failed a transfer (the message says what failed), or\n"
    "       another program is updating its firmware\n"
    "  5    a snapshot or firmware file that cannot be used\n"
    "  130  a firmware update stopped by pressing Ctrl+C twice\n"
    "When several apply, the highest is returned.");

juce::String const NOACCESSHINT (
    "A device was found but could not be opened. Install the udev rule that comes with Pellix I-O "
    "(/usr/lib/udev/rules.d/70-pellix-io.rules; see \"man pellixctl\"), then unplug the device and plug it in again.");

// The order of serial number, name and position is the one in which FindBoxes tries them, so the
// text and that method must change together.
juce::String const BOXHELP (
    "BOX is a serial number (case ignored), a name (case ignored; refused if two boxes\n"
    "share it), the position shown by \"pellixctl list\" (1, 2, ... in the order of the\n"
    "serial numbers, whatever order the boxes were plugged in), or all.\n"
    "INPUT is 1, 2 or all.");

// For commands that act on a single box: the same text without "all" and without INPUT.
juce::String const ONEBOXHELP (
    "BOX is a serial number (case ignored), a name (case ignored; refused if two boxes\n"
    "share it) or the position shown by \"pellixctl list\" (1, 2, ... in the order of the\n"
    "serial numbers).");
}

using namespace ctltext;

// Until something else is put in its place, the abort function ends the process on the spot:
// std::_Exit runs no destructors and no exit handlers, so nothing that relies on them is cleaned
// up.
CPellixCtl::CPellixCtl (ICtlOutput& output)
    : m_fnAbortUpdate ([] { std::_Exit (EXITINTERRUPTED); }),
      m_Output (output)
{
}

CPellixCtl::~CPellixCtl()
{
    // The flags go down first, so that from here on Interrupt() returns false and no longer claims
    // the signal. Then come the boxes, which hold plain pointers to the devices, then the devices
    // themselves, and last what CIODevices keeps.
    s_bCatchInterrupts = false;
    s_bHoldSignals = false;
    m_Boxes.clear();
    m_Devices.clear();
    CIODevices::Release();
}

juce::ArgumentList CPellixCtl::MakeArguments (int argc, char const* const* argv)
{
    // The list is created without arguments and filled one at a time on purpose: its constructor
    // trims the strings it is given and drops empty ones. Added this way, the "" in label BOX 1 ""
    // arrives as an empty argument and can remove the label.
    juce::ArgumentList args (argc > 0 ? juce::String::fromUTF8 (argv[0]) : PROGRAMNAME, juce::StringArray());
    for (int i = 1; i < argc; ++i)
        args.arguments.add ({ juce::String::fromUTF8 (argv[i]) });
    return args;
}

namespace
{
// The framework's ConsoleApplication prints its command list and details straight to
// std::cout; the same text here goes through the program's output like everything else.
juce::String NameAndArguments (juce::ArgumentList const& args, juce::ConsoleApplication::Command const& command)
{
    // Shows only the file name of the program: /usr/bin/pellixctl becomes pellixctl, and a name
    // without a slash stays whole.
    return " " + args.executableName.fromLastOccurrenceOf ("/", false, false) + " " + command.argumentDescription;
}

// Puts the summary in a column at nIndent. A name too long for the column gets a line to itself,
// and the summary follows on the next line, indented to the same place.
juce::String CommandLine (juce::ArgumentList const& args, juce::ConsoleApplication::Command const& command, int nIndent)
{
    const juce::String strName = NameAndArguments (args, command);
    if (strName.length() > nIndent)
        return strName + "\n" + juce::String().paddedRight (' ', nIndent) + command.shortDescription + "\n";
    return strName.paddedRight (' ', nIndent) + command.shortDescription + "\n";
}

juce::String CommandListText (juce::ArgumentList const& args, std::vector<juce::ConsoleApplication::Command> const& aCommands)
{
    int nIndent = 0;
    for (auto const& command : aCommands)
        nIndent = std::max (nIndent, NameAndArguments (args, command).length());
    // The column is two wider than the longest name but never beyond 40. A longest name of 30
    // gives 32; one of 50 would give 52 and is held at 40, so that it wraps in CommandLine instead
    // of pushing all summaries to the right.
    nIndent = std::min (nIndent + 2, 40);
    juce::String strText;
    for (auto const& command : aCommands)
        strText << CommandLine (args, command, nIndent);
    return strText + "\n";
}

juce::String CommandDetailsText (juce::ArgumentList const& args, juce::ConsoleApplication::Command const& command)
{
    // With only one command to show, the column follows its own length: 20 characters give 23,
    // which leaves three spaces before the summary. Above 40 it wraps as in the list.
    juce::String strText = CommandLine (args, command, std::min (NameAndArguments (args, command).length() + 3, 40));
    if (command.longDescription.isNotEmpty())
        strText << "\n" << command.longDescription << "\n";
    return strText;
}
}

int CPellixCtl::Run (int argc, char const* const* argv)
{
    // Checked on the raw bytes, before they are turned into strings. The message gives the
    // argument's number rather than its text, as the text is just what cannot be shown.
    for (int i = 0; i < argc; ++i)
        if (! ctlargs::IsUtf8 (argv[i]))
            return UsageError ({}, i == 0 ? juce::String ("the program's own name is not valid UTF-8")
                                          : "argument " + juce::String (i) + " is not valid UTF-8");
    return Run (MakeArguments (argc, argv));
}

bool CPellixCtl::Interrupt()
{
    // False tells the caller that the interrupt was not taken and still has to be dealt with. It
    // is not counted then, so it cannot later pass for the first of two presses.
    if (! s_bCatchInterrupts.load())
        return false;
    ++s_nInterrupts;
    return true;
}

bool CPellixCtl::HoldSignal()
{
    return s_bHoldSignals.load();
}

// Returns the code it was given, so that an error can be reported and returned in one statement.
// Callers that carry on wrap it in jmax with the code so far.
int CPellixCtl::Fail (int nCode, juce::String const& strMessage)
{
    m_Output.Err (PROGRAMNAME + ": " + strMessage + "\n");
    return nCode;
}

int CPellixCtl::UsageError (juce::String const& strCommand, juce::String const& strMessage)
{
    // Without a command the hint points to the general help; for "save" it reads "pellixctl save
    // --help".
    const juce::String strHelp = strCommand.isEmpty() ? "--help" : strCommand + " --help";
    return Fail (EXITUSAGE, strMessage + " (see \"" + PROGRAMNAME + " " + strHelp + "\")");
}

//==============================================================================
// Dispatch

int CPellixCtl::Run (juce::ArgumentList const& args)
{
    // Interrupts of an earlier run on the same process must not count towards this one.
    s_nInterrupts = 0;

    // One row of the command table. The row feeds the help texts, the option parser and the
    // dispatch alike, so an option has to stand in aFlags or aValueOptions as well as in the text.
    struct COMMAND
    {
        char const* pName;
        char const* pArguments;
        char const* pSummary;
        juce::String strDetails;
        juce::StringArray aFlags;
        // Options that take a value, such as --step N; those in aFlags stand alone.
        juce::StringArray aValueOptions;
        int (CPellixCtl::*pRun) (CTLARGS&);
    };
    // Declared before app, because the callbacks registered there keep references to these rows
    // and must not outlive them.
    const COMMAND aCommands[] = {
        { "list", "[--json]", "Lists every box: serial number, name, firmware, gain, 48V and label of each input",
          "Boxes that are plugged in but cannot be opened are listed too, with the reason.\n"
          "--json  one JSON document instead of text.", { "--json" }, {}, &CPellixCtl::List },
        { "gain", "BOX INPUT VALUE [--nearest] | BOX INPUT --step N", "Sets the gain of an input",
          "VALUE is in dB: a gain of the box's table (as \"list\" shows it) or within 0.1 dB of\n"
          "one, which sets that step; between two steps it is refused unless --nearest is given,\n"
          "which takes the table's gain nearest to VALUE.\n"
          "--step N sets the gain step N (0 is the lowest) instead.\n" + BOXHELP,
          { "--nearest" }, { "--step" }, &CPellixCtl::Gain },
        { "phantom", "BOX INPUT on|off|lock|unlock", "Switches 48V phantom power of an input, or locks it off",
          "lock    keeps 48V of the input off (for a ribbon microphone): nothing switches it on,\n"
          "        neither this command, restore nor the window, until it is unlocked.\n"
          "        The lock is stored by serial number and input, beside the window's settings.\n"
          "unlock  clears the lock; 48V stays as it is.\n" + BOXHELP, {}, {}, &CPellixCtl::Phantom },
        { "rename", "BOX NAME", "Writes a new name into a box",
          "The name has 1 to 12 characters after leading and trailing spaces are removed, and\n"
          "no double quote or control character. The box shows it after its next power cycle.\n" + ONEBOXHELP,
          {}, {}, &CPellixCtl::Rename },
        { "firmware", "BOX FILE [--yes]", "Loads a firmware image file into a box",
          "The file must be an image for this box. The update cannot be undone half-way: Ctrl+C\n"
          "during the write is refused unless it is pressed a second time.\n"
          "An image longer than 8160 bytes also replaces the box's name (its name record lies\n"
          "there); on a terminal the command asks first, elsewhere it needs --yes.\n"
          "--yes  write such an image without asking.\n" + ONEBOXHELP,
          { "--yes" }, {}, &CPellixCtl::Firmware },
        { "watch", "[--json]", "Prints a line for every box plugged or unplugged and every gain or 48V change",
          "Runs until interrupted (Ctrl+C). Boxes attached at the start are printed as plugged.\n"
          "--json  one JSON object per line.", { "--json" }, {}, &CPellixCtl::Watch },
        { "save", "FILE [--partial]", "Saves name, gains, 48V and labels of every box to a snapshot file (JSON)",
          "--partial  leave out boxes that cannot be opened instead of failing.", { "--partial" }, {}, &CPellixCtl::Save },
        { "label", "BOX INPUT TEXT", "Gives an input a label that the window shows and reads out",
          "TEXT has at most 32 characters after leading and trailing spaces are removed, and no\n"
          "double quote, control or invisible character; \"\" removes the label. Labels are kept\n"
          "on this computer by the box's serial number, whatever port the box is plugged into.\n"
          "The box itself is not changed, and labels are never reported to Pellix.\n" + BOXHELP,
          {}, {}, &CPellixCtl::Label },
        { "restore", "FILE [--dry-run] [--partial] [--with-48v]", "Sets every box in a snapshot file back to what the file holds",
          "Only what differs is set, and each change is printed. A box of the file that is not\n"
          "attached or cannot be opened makes the command fail before anything is set, unless\n"
          "--partial is given, which restores the boxes that are there.\n"
          "48V is switched on only with --with-48v: without it each input the file has on is\n"
          "named as skipped and the exit status is 4. An input whose 48V is locked off is\n"
          "always skipped.\n"
          "--dry-run  print the changes without making them.", { "--dry-run", "--partial", "--with-48v" }, {}, &CPellixCtl::Restore }
    };

    juce::ConsoleApplication app;
    int nExit = EXITOK;
    // Set when help on one command is wanted, by either spelling; the text is then printed in a
    // single place at the end.
    COMMAND const* pHelpFor = nullptr;

    for (auto const& command : aCommands)
    {
        // The framework's callbacks return nothing, so the result is handed out through nExit and
        // pHelpFor, both captured by reference. They are read after the callback has run.
        app.addCommand ({ command.pName, juce::String (command.pName) + " " + command.pArguments, command.pSummary, command.strDetails + "\n\n" + EXITCODES,
                          [this, &command, &nExit, &pHelpFor] (juce::ArgumentList const& commandArgs)
                          {
                              CTLARGS parsed;
                              parsed.strCommand = command.pName;
                              juce::String strError;
                              // Nothing is run unless the options parse: help and a bad option
                              // both return before the command's method is called, so no box has
                              // been opened by then.
                              switch (ctlargs::Parse (commandArgs, command.aFlags, command.aValueOptions, parsed, strError))
                              {
                                  case ctlargs::EPARSED::HELP:
                                      pHelpFor = &command;
                                      return;
                                  case ctlargs::EPARSED::BADOPTION:
                                      nExit = UsageError (command.pName, strError);
                                      return;
                                  case ctlargs::EPARSED::OK:
                                      break;
                              }
                              nExit = (this->*command.pRun) (parsed);
                          } });
    }
    const juce::String strHelpText = PROGRAMNAME + ": every operation on Pellix USB input boxes from the command line.\n"
                                     "\"" + PROGRAMNAME + " COMMAND --help\" describes one command.\n\n" + BOXHELP + "\n\n"
                                     + EXITCODES + "\n";
    // The list of commands is fetched when the callback runs, not now, and so includes --version,
    // which is added after this. The bars separate spellings of the same command.
    app.addCommand ({ "--help|-h|help", "--help", "Prints this text", {},
                      [this, &app, strHelpText] (juce::ArgumentList const& commandArgs)
                      { m_Output.Out (strHelpText + "\n" + CommandListText (commandArgs, app.getCommands())); } });
    app.addCommand ({ "--version", "--version", "Prints the version", {},
                      [this] (juce::ArgumentList const&) { m_Output.Out (PROGRAMNAME + " " + APPVERSION + "\n"); } });

    if (args.size() == 0)
        return UsageError ({}, "no command given");
    // "help COMMAND" is "COMMAND --help".
    if (args.size() == 2 && args[0].text == "help")
    {
        // Looks only among the rows of the table, so "help --version" is answered as an unknown
        // command.
        for (auto const& command : aCommands)
            if (args[1].text == command.pName)
                pHelpFor = &command;
        if (pHelpFor == nullptr)
            return UsageError ({}, "no command " + Quoted (args[1].text));
    }
    else
    {
        // Tested beforehand, so that an unknown command gets this program's message and exit code
        // rather than the framework's. The true means that the command has to be the first
        // argument.
        if (app.findCommand (args, true) == nullptr)
            return UsageError ({}, "unknown command " + Quoted (args[0].text));
        // This result covers only failures raised through the framework itself; the outcome of the
        // command is in nExit.
        const int nFailure = app.findAndRunCommand (args, true);
        if (nFailure != 0)
            return nFailure;
    }

    if (pHelpFor != nullptr)
    {
        // The registered command is looked up again because the details are laid out from its
        // form, which has the arguments and exit codes already joined in.
        for (auto const& command : app.getCommands())
            if (command.commandOption == pHelpFor->pName)
                m_Output.Out (CommandDetailsText (args, command));
        return EXITOK;
    }
    return nExit;
}

//==============================================================================
// Boxes

void CPellixCtl::LoadBoxes (juce::String const& strSelector)
{
    // Cleared before the devices, since each entry points to one of them. Box indices and device
    // pointers from an earlier call are void after this.
    m_Boxes.clear();
    // A box named by its serial number or name is the only one opened: every open is
    // seen by a running window, which then reads that box back. Positions need them all.
    m_Devices.clear (true);
    bool bFound = false;
    if (strSelector.isNotEmpty() && ! strSelector.equalsIgnoreCase ("all"))
    {
        CIODevices::EnumerateDevicesNamed (m_Devices, strSelector);
        // A box that matches but cannot be opened counts as found too. Otherwise all the others
        // would be opened for nothing, only to report that this one is not usable.
        bFound = ! m_Devices.isEmpty() || ! CIODevices::GetUnopenableBoxes().isEmpty();
    }
    // Reached for "all", for no selector, and for one that matched no serial number or name. "2"
    // may be a position, and that can only be told with the full list.
    if (! bFound)
        CIODevices::EnumerateDevices (m_Devices);
    for (auto* pDevice : m_Devices)
    {
        auto* pBox = m_Boxes.add (new BOX());
        pBox->pDevice = pDevice;
        pDevice->GetSerial (pBox->strSerial);
        pDevice->GetName (pBox->strName);
    }
    // These entries get no device, which is how UsableBox and the commands recognise them. They
    // stand in the same list so that they have positions and can be named in messages.
    for (auto const& unusable : CIODevices::GetUnopenableBoxes())
    {
        auto* pBox = m_Boxes.add (new BOX());
        pBox->strSerial = unusable.strSerial;
        pBox->strName = unusable.strName;
        pBox->strWhy = unusable.strWhy.isNotEmpty() ? unusable.strWhy : juce::String ("cannot be opened");
    }
    // Positions by serial number: the bus lists boxes in the order they came, so a plug
    // would otherwise move the box a script names by its position.
    std::stable_sort (m_Boxes.begin(), m_Boxes.end(), [] (BOX const* a, BOX const* b)
    {
        // Case decides only between serial numbers that are otherwise the same, such as ab1 and
        // AB1, so that even those two have a fixed order whatever order they were found in.
        const int nOrder = a->strSerial.compareIgnoreCase (b->strSerial);
        return nOrder != 0 ? nOrder < 0 : a->strSerial.compare (b->strSerial) < 0;
    });
}

juce::String CPellixCtl::BoxLabel (int nBox) const
{
    auto const* pBox = m_Boxes[nBox];
    // An index outside the list gives a null entry and thus an empty label instead of a crash. A
    // normal one reads: the name in quotes, then the serial number in parentheses.
    return pBox == nullptr ? juce::String() : Quoted (pBox->strName) + " (" + Visible (pBox->strSerial) + ")";
}

// A serial number first, then a name, then a position in the list.
int CPellixCtl::FindBoxes (juce::String const& strSelector, juce::Array<int>& aBoxes)
{
    // Emptied first, so that on every failure the caller holds an empty list, not the boxes of an
    // earlier search.
    aBoxes.clear();
    if (m_Boxes.isEmpty())
        return Fail (EXITNOBOX, "no box is attached");

    // Tested before serial numbers and names, so a box that is itself called "all" can be picked
    // only by its serial number or position.
    if (strSelector.equalsIgnoreCase ("all"))
    {
        for (int i = 0; i < m_Boxes.size(); ++i)
            aBoxes.add (i);
        return EXITOK;
    }

    // No stop at the first match: if two boxes share a serial number, both are collected and
    // refused as ambiguous further down.
    for (int i = 0; i < m_Boxes.size(); ++i)
        if (m_Boxes[i]->strSerial.equalsIgnoreCase (strSelector))
            aBoxes.add (i);
    if (aBoxes.isEmpty())
        for (int i = 0; i < m_Boxes.size(); ++i)
            if (m_Boxes[i]->strName.equalsIgnoreCase (strSelector))
                aBoxes.add (i);

    int nPosition = 0;
    // A number is taken as a position only when no box bears it: with a box named 2, the selector
    // 2 means that box and not the second in the list.
    if (aBoxes.isEmpty() && ctlargs::ParseInteger (strSelector, nPosition))
    {
        if (nPosition < 1 || nPosition > m_Boxes.size())
            return Fail (EXITNOBOX, "no box at position " + strSelector + " (" + juce::String (m_Boxes.size())
                                        + (m_Boxes.size() == 1 ? " box is" : " boxes are") + " attached)");
        // Positions count from 1 and indices from 0: position 1 is m_Boxes[0].
        aBoxes.add (nPosition - 1);
    }

    if (aBoxes.isEmpty())
        return Fail (EXITNOBOX, "no box has the serial number or name " + Quoted (strSelector));
    if (aBoxes.size() > 1)
    {
        // The serial numbers go into the message so that the user can pick one of them right away.
        // The count is saved before the list is cleared.
        juce::StringArray aSerials;
        for (int nBox : aBoxes)
            aSerials.add (Visible (m_Boxes[nBox]->strSerial));
        const int nCount = aBoxes.size();
        aBoxes.clear();
        return Fail (EXITNOBOX, juce::String (nCount) + " boxes are called " + Quoted (strSelector)
                                    + ": name one by its serial number (" + aSerials.joinIntoString (", ") + ")");
    }
    return EXITOK;
}

// The gate before a box is used: returns its device, or prints why not and returns null. nExit is
// only ever raised, so a caller can pass the same variable for many boxes and end up with the
// highest code. The two texts are added to the message to say what the failure means for the
// command.
IIODevice* CPellixCtl::UsableBox (int nBox, int& nExit, juce::String const& strAfterNotOpened, juce::String const& strAfterBusy)
{
    IIODevice* pDevice = m_Boxes[nBox]->pDevice;
    if (pDevice == nullptr)
    {
        nExit = juce::jmax (nExit, Fail (EXITNOACCESS, "box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy + strAfterNotOpened));
        return nullptr;
    }
    // Asked on each call, as an update may begin at any time after the boxes were loaded.
    if (pDevice->IsFirmwareUpdateRunning())
    {
        nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE + strAfterBusy));
        return nullptr;
    }
    return pDevice;
}

// A box that is not usable, or on which fnUse fails, does not keep the others from their turn. If
// the first gives 4 and the second 0, the result is 4.
int CPellixCtl::ForUsableBoxes (juce::Array<int> const& aBoxes, std::function<int (int, IIODevice&)> const& fnUse,
                                juce::String const& strAfterBusy)
{
    int nExit = EXITOK;
    for (int nBox : aBoxes)
        if (IIODevice* pDevice = UsableBox (nBox, nExit, {}, strAfterBusy))
            nExit = juce::jmax (nExit, fnUse (nBox, *pDevice));
    return nExit;
}

bool CPellixCtl::IsPhantomLockedOff (int nBox, int nCh)
{
    // The lock is filed by serial number with inputs counted from 1, while nCh counts from 0:
    // channel 0 is asked for as input 1.
    return Inputs().Get (m_Boxes[nBox]->strSerial, nCh + 1).bPhantomLockedOff;
}

int CPellixCtl::ForInputs (IIODevice& device, juce::Array<int> const& aInputs, std::function<int (int)> const& fnUse)
{
    // Stays 0 if the device does not fill it in; then no input is used and the result is EXITOK.
    int nChannels = 0;
    device.GetNumChsInput (nChannels);
    int nExit = EXITOK;
    for (int nCh : aInputs)
        if (nCh < nChannels)
            nExit = juce::jmax (nExit, fnUse (nCh));
    return nExit;
}

// To be asked directly after the call that failed, before another transfer can replace the failure
// it reads. The value starts as FAILURE_NONE, so if the device fills nothing in, the answer is
// "not busy".
bool CPellixCtl::RefusedAsBusy (IIODevice& device)
{
    IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
    device.GetLastFailure (eFailure);
    return eFailure == IIODevice::FAILURE_BUSY;
}
