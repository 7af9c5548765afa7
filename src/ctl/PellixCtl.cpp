// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/PellixCtl.h"
#include "device/IODevices.h"
#include "device/PellixIO.h"
#include "const.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

juce::String const CPellixCtl::PROGRAMNAME ("pellixctl");
std::atomic<int> CPellixCtl::s_nInterrupts { 0 };
std::atomic<bool> CPellixCtl::s_bCatchInterrupts { false };

namespace
{
constexpr int SNAPSHOTVERSION = 1;
juce::String const SNAPSHOTFORMAT ("pellix-io setup");
constexpr int PROGRESSINTERVALMS = 100;
constexpr int PROGRESSBARWIDTH = 30;

// Another program is writing the box's firmware: the device layer would refuse each
// transfer, so the command says why once instead of failing input by input.
juce::String const UPDATINGELSEWHERE (": a firmware update of this box is running");

juce::String const EXITCODES (
    "Exit codes:\n"
    "  0    done\n"
    "  1    usage: a wrong command, option or argument (nothing is sent to a box)\n"
    "  2    no such box, or a name that more than one box has\n"
    "  3    the box is present but cannot be opened (see the udev rule in the README)\n"
    "  4    the box refused or failed a transfer (the message says what failed), or\n"
    "       another program is updating its firmware\n"
    "  5    a snapshot or firmware file that cannot be used\n"
    "  130  a firmware update stopped by pressing Ctrl+C twice\n"
    "When several apply, the highest is returned.");

juce::String const BOXHELP (
    "BOX is a serial number (case ignored), a name (case ignored; refused if two boxes\n"
    "share it), the position shown by \"pellixctl list\" (1, 2, ...), or all.\n"
    "INPUT is 1, 2 or all.");

// Two decimals, the way a person reads a gain.
juce::String Decibels (float fGain)
{
    return juce::String (fGain, 2);
}

// The gain as the table gives it (six decimals), as a JSON number.
juce::var TableDecibels (float fGain)
{
    return juce::String (fGain, 6).getDoubleValue();
}

// Hundredths of a dB, rounded: "20.99" and the table's 20.985430 meet here.
juce::int64 Hundredths (double dGain)
{
    return juce::roundToInt (dGain * 100.0);
}

// A plain decimal number: digits with at most one point, no sign, no exponent.
bool ParseDecimal (juce::String const& strText, double& dValue)
{
    dValue = 0.0;
    if (strText.isEmpty() || ! strText.containsOnly ("0123456789.") || ! strText.containsAnyOf ("0123456789")
        || strText.indexOfChar ('.') != strText.lastIndexOfChar ('.'))
        return false;
    dValue = strText.getDoubleValue();
    return true;
}

bool ParseInteger (juce::String const& strText, int& nValue)
{
    nValue = 0;
    if (strText.isEmpty() || strText.length() > 6 || ! strText.containsOnly ("0123456789"))
        return false;
    nValue = strText.getIntValue();
    return true;
}

juce::String Quoted (juce::String const& strText)
{
    return "\"" + strText + "\"";
}

juce::String OnOff (bool bOn)
{
    return bOn ? "on" : "off";
}
}

//==============================================================================
void CConsoleOutput::Out (juce::String const& strText)
{
    std::cout << strText.toRawUTF8() << std::flush;
}

void CConsoleOutput::Err (juce::String const& strText)
{
    // Not through std::cerr, which the program closes to the framework's debug lines.
    std::cout << std::flush;
    char const* p = strText.toRawUTF8();
    for (size_t nLeft = std::strlen (p); nLeft > 0;)
    {
        const ssize_t nWritten = ::write (STDERR_FILENO, p, nLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            break;
        p += nWritten;
        nLeft -= size_t (nWritten);
    }
}

bool CConsoleOutput::IsTerminal()
{
    return ::isatty (STDOUT_FILENO) == 1;
}

//==============================================================================
// One entry of the list: a box that can be used, or one that cannot be opened.
struct CPellixCtl::BOX
{
    IIODevice* pDevice = nullptr;
    juce::String strSerial;
    juce::String strName;
    juce::String strWhy;     // why it cannot be opened
};

// A command's words after the command itself, with its options taken out.
struct CPellixCtl::COMMANDARGS
{
    juce::String strCommand;
    juce::StringArray aPositional;
    juce::StringArray aFlags;
    juce::StringPairArray aValues;

    bool Has (juce::String const& strFlag) const { return aFlags.contains (strFlag); }
};

CPellixCtl::CPellixCtl (ICtlOutput& output)
    : m_fnAbortUpdate ([] { std::_Exit (EXITINTERRUPTED); }),
      m_Output (output)
{
}

CPellixCtl::~CPellixCtl()
{
    s_bCatchInterrupts = false;
    m_Boxes.clear();
    m_Devices.clear();
    CIODevices::Release();
}

juce::ArgumentList CPellixCtl::MakeArguments (int argc, char const* const* argv)
{
    juce::ArgumentList args (argc > 0 ? juce::String::fromUTF8 (argv[0]) : PROGRAMNAME, juce::StringArray());
    for (int i = 1; i < argc; ++i)
        args.arguments.add ({ juce::String::fromUTF8 (argv[i]) });
    return args;
}

bool CPellixCtl::Interrupt()
{
    if (! s_bCatchInterrupts.load())
        return false;
    ++s_nInterrupts;
    return true;
}

int CPellixCtl::Fail (int nCode, juce::String const& strMessage)
{
    m_Output.Err (PROGRAMNAME + ": " + strMessage + "\n");
    return nCode;
}

int CPellixCtl::UsageError (juce::String const& strCommand, juce::String const& strMessage)
{
    const juce::String strHelp = strCommand.isEmpty() ? "--help" : strCommand + " --help";
    return Fail (EXITUSAGE, strMessage + " (see \"" + PROGRAMNAME + " " + strHelp + "\")");
}

//==============================================================================
// Dispatch

int CPellixCtl::Run (juce::ArgumentList const& args)
{
    s_nInterrupts = 0;

    struct COMMAND
    {
        char const* pName;
        char const* pArguments;
        char const* pSummary;
        juce::String strDetails;
        juce::StringArray aFlags;
        juce::StringArray aValueOptions;
        int (CPellixCtl::*pRun) (COMMANDARGS&);
    };
    const COMMAND aCommands[] = {
        { "list", "[--json]", "Lists every box: serial number, name, firmware, gain and 48V of each input",
          "Boxes that are plugged in but cannot be opened are listed too, with the reason.\n"
          "--json  one JSON document instead of text.", { "--json" }, {}, &CPellixCtl::List },
        { "gain", "BOX INPUT VALUE [--nearest] | BOX INPUT --step N", "Sets the gain of an input",
          "VALUE is in dB and must be a gain of the box's table to two decimals (as \"list\"\n"
          "shows it), unless --nearest is given, which takes the table's gain nearest to VALUE.\n"
          "--step N sets the gain step N (0 is the lowest) instead.\n" + BOXHELP,
          { "--nearest" }, { "--step" }, &CPellixCtl::Gain },
        { "phantom", "BOX INPUT on|off", "Switches 48V phantom power of an input", BOXHELP, {}, {}, &CPellixCtl::Phantom },
        { "rename", "BOX NAME", "Writes a new name into a box",
          "The name has 1 to 12 characters after leading and trailing spaces are removed, and\n"
          "no double quote or control character. The box shows it after its next power cycle.\n" + BOXHELP,
          {}, {}, &CPellixCtl::Rename },
        { "firmware", "BOX FILE", "Loads a firmware image file into a box",
          "The file must be an image for this box. The update cannot be undone half-way: Ctrl+C\n"
          "during the write is refused unless it is pressed a second time.\n" + BOXHELP,
          {}, {}, &CPellixCtl::Firmware },
        { "watch", "[--json]", "Prints a line for every box plugged or unplugged and every gain or 48V change",
          "Runs until interrupted (Ctrl+C). Boxes attached at the start are printed as plugged.\n"
          "--json  one JSON object per line.", { "--json" }, {}, &CPellixCtl::Watch },
        { "save", "FILE [--partial]", "Saves name, gains and 48V of every box to a snapshot file (JSON)",
          "--partial  leave out boxes that cannot be opened instead of failing.", { "--partial" }, {}, &CPellixCtl::Save },
        { "restore", "FILE [--dry-run] [--partial]", "Sets every box in a snapshot file back to what the file holds",
          "Only what differs is set, and each change is printed. A box of the file that is not\n"
          "attached is reported and makes the command fail, unless --partial is given.\n"
          "--dry-run  print the changes without making them.", { "--dry-run", "--partial" }, {}, &CPellixCtl::Restore }
    };

    juce::ConsoleApplication app;
    int nExit = EXITOK;
    COMMAND const* pHelpFor = nullptr;

    for (auto const& command : aCommands)
    {
        app.addCommand ({ command.pName, juce::String (command.pName) + " " + command.pArguments, command.pSummary, command.strDetails + "\n\n" + EXITCODES,
                          [this, &command, &nExit, &pHelpFor] (juce::ArgumentList const& commandArgs)
                          {
                              COMMANDARGS parsed;
                              parsed.strCommand = command.pName;
                              bool bOptionsEnded = false;
                              for (int i = 1; i < commandArgs.size(); ++i)
                              {
                                  auto const arg = commandArgs[i];
                                  if (bOptionsEnded || ! arg.isOption() || arg.text == "-")
                                  {
                                      parsed.aPositional.add (arg.text);
                                      continue;
                                  }
                                  const juce::String strRoot = arg.text.upToFirstOccurrenceOf ("=", false, false);
                                  const bool bHasValue = arg.text.containsChar ('=');
                                  if (arg.text == "--")
                                      bOptionsEnded = true;
                                  else if (arg.text == "--help" || arg.text == "-h")
                                  {
                                      pHelpFor = &command;
                                      return;
                                  }
                                  else if (arg.isLongOption() && command.aValueOptions.contains (strRoot))
                                  {
                                      juce::String strValue = arg.getLongOptionValue();
                                      if (! bHasValue && i + 1 < commandArgs.size())
                                          strValue = commandArgs[++i].text;
                                      else if (! bHasValue)
                                      {
                                          nExit = UsageError (command.pName, strRoot + " needs a value");
                                          return;
                                      }
                                      parsed.aValues.set (strRoot, strValue);
                                  }
                                  else if (arg.isLongOption() && ! bHasValue && command.aFlags.contains (strRoot))
                                      parsed.aFlags.addIfNotAlreadyThere (strRoot);
                                  else
                                  {
                                      nExit = UsageError (command.pName, "unknown option " + arg.text + " for " + command.pName);
                                      return;
                                  }
                              }
                              nExit = (this->*command.pRun) (parsed);
                          } });
    }
    const juce::String strHelpText = PROGRAMNAME + ": every operation on Pellix USB input boxes from the command line.\n"
                                     "\"" + PROGRAMNAME + " COMMAND --help\" describes one command.\n\n" + BOXHELP + "\n\n"
                                     + EXITCODES + "\n";
    app.addCommand ({ "--help|-h|help", "--help", "Prints this text", {},
                      [&app, strHelpText] (juce::ArgumentList const& commandArgs)
                      {
                          std::cout << strHelpText << std::endl;
                          app.printCommandList (commandArgs);
                      } });
    app.addCommand ({ "--version", "--version", "Prints the version", {},
                      [] (juce::ArgumentList const&) { std::cout << PROGRAMNAME << " " << APPVERSION << std::endl; } });

    if (args.size() == 0)
        return UsageError ({}, "no command given");
    // "help COMMAND" is "COMMAND --help".
    if (args.size() == 2 && args[0].text == "help")
    {
        for (auto const& command : aCommands)
            if (args[1].text == command.pName)
                pHelpFor = &command;
        if (pHelpFor == nullptr)
            return UsageError ({}, "no command " + Quoted (args[1].text));
    }
    else
    {
        if (app.findCommand (args, true) == nullptr)
            return UsageError ({}, "unknown command " + Quoted (args[0].text));
        const int nFailure = app.findAndRunCommand (args, true);
        if (nFailure != 0)
            return nFailure;
    }

    if (pHelpFor != nullptr)
    {
        for (auto const& command : app.getCommands())
            if (command.commandOption == pHelpFor->pName)
                app.printCommandDetails (args, command);
        return EXITOK;
    }
    return nExit;
}

//==============================================================================
// Boxes

void CPellixCtl::LoadBoxes()
{
    m_Boxes.clear();
    CIODevices::EnumerateDevices (m_Devices);
    for (auto* pDevice : m_Devices)
    {
        auto* pBox = m_Boxes.add (new BOX());
        pBox->pDevice = pDevice;
        pDevice->GetSerial (pBox->strSerial);
        pDevice->GetName (pBox->strName);
    }
    for (auto const& unusable : CIODevices::GetUnopenableBoxes())
    {
        auto* pBox = m_Boxes.add (new BOX());
        pBox->strSerial = unusable.strSerial;
        pBox->strName = unusable.strName;
        pBox->strWhy = unusable.strWhy.isNotEmpty() ? unusable.strWhy : juce::String ("cannot be opened");
    }
}

juce::String CPellixCtl::BoxLabel (int nBox) const
{
    auto const* pBox = m_Boxes[nBox];
    return pBox == nullptr ? juce::String() : Quoted (pBox->strName) + " (" + pBox->strSerial + ")";
}

// A serial number first, then a name, then a position in the list.
int CPellixCtl::FindBoxes (juce::String const& strSpec, juce::Array<int>& aBoxes)
{
    aBoxes.clear();
    if (m_Boxes.isEmpty())
        return Fail (EXITNOBOX, "no box is attached");

    if (strSpec.equalsIgnoreCase ("all"))
    {
        for (int i = 0; i < m_Boxes.size(); ++i)
            aBoxes.add (i);
        return EXITOK;
    }

    for (int i = 0; i < m_Boxes.size(); ++i)
        if (m_Boxes[i]->strSerial.equalsIgnoreCase (strSpec))
            aBoxes.add (i);
    if (aBoxes.isEmpty())
        for (int i = 0; i < m_Boxes.size(); ++i)
            if (m_Boxes[i]->strName.equalsIgnoreCase (strSpec))
                aBoxes.add (i);

    int nPosition = 0;
    if (aBoxes.isEmpty() && ParseInteger (strSpec, nPosition))
    {
        if (nPosition < 1 || nPosition > m_Boxes.size())
            return Fail (EXITNOBOX, "no box at position " + strSpec + " (" + juce::String (m_Boxes.size())
                                        + (m_Boxes.size() == 1 ? " box is" : " boxes are") + " attached)");
        aBoxes.add (nPosition - 1);
    }

    if (aBoxes.isEmpty())
        return Fail (EXITNOBOX, "no box has the serial number or name " + Quoted (strSpec));
    if (aBoxes.size() > 1)
    {
        juce::StringArray aSerials;
        for (int nBox : aBoxes)
            aSerials.add (m_Boxes[nBox]->strSerial);
        const int nCount = aBoxes.size();
        aBoxes.clear();
        return Fail (EXITNOBOX, juce::String (nCount) + " boxes are called " + Quoted (strSpec)
                                    + ": name one by its serial number (" + aSerials.joinIntoString (", ") + ")");
    }
    return EXITOK;
}

int CPellixCtl::FindInputs (juce::String const& strSpec, juce::Array<int>& aInputs)
{
    aInputs.clear();
    if (strSpec.equalsIgnoreCase ("all"))
        aInputs = { 0, 1 };
    else if (strSpec == "1" || strSpec == "2")
        aInputs.add (strSpec.getIntValue() - 1);
    else
        return EXITUSAGE;
    return EXITOK;
}

// Name, gains and 48V of one box as read from it now: the list entry, or a snapshot entry.
juce::var CPellixCtl::BoxState (int nBox, bool bSnapshot)
{
    auto const* pBox = m_Boxes[nBox];
    auto* pObject = new juce::DynamicObject();
    juce::var state (pObject);
    if (! bSnapshot)
    {
        pObject->setProperty ("position", nBox + 1);
        pObject->setProperty ("serial", pBox->strSerial);
    }
    pObject->setProperty ("name", pBox->strName);
    if (pBox->pDevice == nullptr)
    {
        pObject->setProperty ("accessible", false);
        pObject->setProperty ("error", pBox->strWhy);
        pObject->setProperty ("hint", CIODevices::NoAccessHint());
        return state;
    }

    IIODevice& device = *pBox->pDevice;
    if (! bSnapshot)
    {
        juce::String strVersion;
        device.GetFirmwareVersion (strVersion);
        pObject->setProperty ("accessible", true);
        pObject->setProperty ("firmware", strVersion);
    }

    int nChannels = 0;
    device.GetNumChsInput (nChannels);
    const juce::Array<float> aGains = device.GetActualGains();
    juce::Array<juce::var> aInputs;
    juce::Array<bool> aPhantoms;
    bool bRead = device.GetPhantomAll (aPhantoms);
    for (int nCh = 0; nCh < nChannels; ++nCh)
    {
        int nStep = 0;
        const bool bPhantom = aPhantoms[nCh];
        bRead = device.GetInputGainNominal (nCh, nStep) && bRead;
        auto* pInput = new juce::DynamicObject();
        pInput->setProperty ("input", nCh + 1);
        pInput->setProperty ("step", nStep);
        pInput->setProperty ("gain_db", TableDecibels (aGains[nStep]));
        pInput->setProperty ("phantom", bPhantom);
        aInputs.add (juce::var (pInput));
    }
    pObject->setProperty ("inputs", aInputs);
    // A read that failed would show the last value the program knew, not the box's.
    if (! bRead)
        return {};
    return state;
}

//==============================================================================
// list

int CPellixCtl::List (COMMANDARGS& args)
{
    if (! args.aPositional.isEmpty())
        return UsageError (args.strCommand, "list takes no arguments");

    LoadBoxes();
    juce::Array<juce::var> aEntries;
    int nExit = EXITOK;
    for (int i = 0; i < m_Boxes.size(); ++i)
    {
        if (m_Boxes[i]->pDevice != nullptr && m_Boxes[i]->pDevice->IsFirmwareUpdateRunning())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (i) + UPDATINGELSEWHERE));
            continue;
        }
        juce::var entry = BoxState (i, false);
        if (entry.isVoid())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (i) + " did not answer when its gains were read"));
            continue;
        }
        aEntries.add (entry);
    }

    if (args.Has ("--json"))
    {
        auto* pRoot = new juce::DynamicObject();
        juce::var root (pRoot);
        pRoot->setProperty ("boxes", aEntries);
        m_Output.Out (juce::JSON::toString (root, false) + "\n");
        return nExit;
    }

    if (aEntries.isEmpty() && nExit == EXITOK)
    {
        m_Output.Out ("No devices were found. Please connect a device.\n");
        return nExit;
    }

    juce::String strText;
    for (auto const& entry : aEntries)
    {
        strText << juce::String (int (entry["position"])).paddedRight (' ', 3) << entry["name"].toString()
                << "  serial " << entry["serial"].toString();
        if (! bool (entry["accessible"]))
        {
            strText << "  not accessible: " << entry["error"].toString() << "\n   " << entry["hint"].toString() << "\n";
            continue;
        }
        strText << "  firmware " << entry["firmware"].toString() << "\n";
        if (auto const* pInputs = entry["inputs"].getArray())
            for (auto const& input : *pInputs)
                strText << "   input " << input["input"].toString() << "  "
                        << Decibels (float (double (input["gain_db"]))).paddedLeft (' ', 5) << " dB (step "
                        << input["step"].toString() << ")  48V " << OnOff (input["phantom"]) << "\n";
    }
    m_Output.Out (strText);
    return nExit;
}

//==============================================================================
// gain and phantom

int CPellixCtl::Gain (COMMANDARGS& args)
{
    const bool bStep = args.aValues.containsKey ("--step");
    const bool bNearest = args.Has ("--nearest");
    if (args.aPositional.size() != (bStep ? 2 : 3))
        return UsageError (args.strCommand, bStep ? "gain takes BOX INPUT --step N" : "gain takes BOX INPUT VALUE");
    if (bStep && bNearest)
        return UsageError (args.strCommand, "--nearest goes with a value in dB, not with --step");

    juce::Array<int> aInputs;
    if (FindInputs (args.aPositional[1], aInputs) != EXITOK)
        return UsageError (args.strCommand, "INPUT must be 1, 2 or all, not " + Quoted (args.aPositional[1]));

    int nStepWanted = -1;
    double dWanted = 0.0;
    if (bStep)
    {
        if (! ParseInteger (args.aValues["--step"], nStepWanted))
            return UsageError (args.strCommand, "--step needs a whole number, not " + Quoted (args.aValues["--step"]));
    }
    else if (! ParseDecimal (args.aPositional[2], dWanted))
        return UsageError (args.strCommand, "VALUE must be a gain in dB such as 20.99, not " + Quoted (args.aPositional[2]));

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;

    // Every box's step is settled before the first transfer: a wrong value changes nothing anywhere.
    juce::Array<int> aSteps;
    for (int nBox : aBoxes)
    {
        IIODevice* pDevice = m_Boxes[nBox]->pDevice;
        if (pDevice == nullptr)
        {
            aSteps.add (-1);
            continue;
        }
        const juce::Array<float> aGains = pDevice->GetActualGains();
        int nStep = -1;
        if (bStep)
        {
            if (nStepWanted < aGains.size())
                nStep = nStepWanted;
            else
                return UsageError (args.strCommand, "the steps of box " + BoxLabel (nBox) + " are 0 to "
                                                        + juce::String (aGains.size() - 1));
        }
        else
        {
            for (int i = 0; i < aGains.size() && nStep < 0; ++i)
                if (Hundredths (aGains[i]) == Hundredths (dWanted))
                    nStep = i;
            if (nStep < 0 && bNearest && ! aGains.isEmpty()
                && Hundredths (dWanted) >= Hundredths (aGains.getFirst()) && Hundredths (dWanted) <= Hundredths (aGains.getLast()))
            {
                nStep = 0;
                for (int i = 1; i < aGains.size(); ++i)
                    if (std::abs (aGains[i] - dWanted) < std::abs (aGains[nStep] - dWanted))
                        nStep = i;
            }
            if (nStep < 0)
            {
                juce::String strMessage = args.aPositional[2] + " dB is not a gain of box " + BoxLabel (nBox);
                if (! aGains.isEmpty())
                    strMessage << " (" << Decibels (aGains.getFirst()) << " to " << Decibels (aGains.getLast()) << " dB in "
                               << aGains.size() << " steps; --nearest takes the closest)";
                return UsageError (args.strCommand, strMessage);
            }
        }
        aSteps.add (nStep);
    }

    int nExit = EXITOK;
    for (int i = 0; i < aBoxes.size(); ++i)
    {
        const int nBox = aBoxes[i];
        IIODevice* pDevice = m_Boxes[nBox]->pDevice;
        if (pDevice == nullptr)
        {
            nExit = juce::jmax (nExit, Fail (EXITNOACCESS, "box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy));
            continue;
        }
        if (pDevice->IsFirmwareUpdateRunning())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE));
            continue;
        }
        const juce::Array<float> aGains = pDevice->GetActualGains();
        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        for (int nCh : aInputs)
        {
            if (nCh >= nChannels)
                continue;
            int nBefore = 0, nAfter = -1;
            pDevice->GetInputGainNominal (nCh, nBefore);
            // What the box reports afterwards is what counts, not what was asked.
            if (! pDevice->SetInputGainNominal (nCh, aSteps[i]) || ! pDevice->GetInputGainNominal (nCh, nAfter)
                || nAfter != aSteps[i])
            {
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " input " + juce::String (nCh + 1)
                                                                  + ": the box did not take the gain "
                                                                  + Decibels (aGains[aSteps[i]]) + " dB"));
                continue;
            }
            m_Output.Out (BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": gain " + Decibels (aGains[nBefore])
                          + " dB -> " + Decibels (aGains[nAfter]) + " dB (step " + juce::String (nAfter) + ")\n");
        }
    }
    return nExit;
}

int CPellixCtl::Phantom (COMMANDARGS& args)
{
    if (args.aPositional.size() != 3)
        return UsageError (args.strCommand, "phantom takes BOX INPUT on|off");
    juce::Array<int> aInputs;
    if (FindInputs (args.aPositional[1], aInputs) != EXITOK)
        return UsageError (args.strCommand, "INPUT must be 1, 2 or all, not " + Quoted (args.aPositional[1]));
    const juce::String strState = args.aPositional[2].toLowerCase();
    if (strState != "on" && strState != "off")
        return UsageError (args.strCommand, "the state must be on or off, not " + Quoted (args.aPositional[2]));
    const bool bOn = strState == "on";

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;

    int nExit = EXITOK;
    for (int nBox : aBoxes)
    {
        IIODevice* pDevice = m_Boxes[nBox]->pDevice;
        if (pDevice == nullptr)
        {
            nExit = juce::jmax (nExit, Fail (EXITNOACCESS, "box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy));
            continue;
        }
        if (pDevice->IsFirmwareUpdateRunning())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE));
            continue;
        }
        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        for (int nCh : aInputs)
        {
            if (nCh >= nChannels)
                continue;
            bool bBefore = false, bAfter = ! bOn;
            pDevice->GetPhantom (nCh, bBefore);
            if (! pDevice->SetPhantom (nCh, bOn) || ! pDevice->GetPhantom (nCh, bAfter) || bAfter != bOn)
            {
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " input " + juce::String (nCh + 1)
                                                                  + ": the box did not switch 48V " + OnOff (bOn)));
                continue;
            }
            m_Output.Out (BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": 48V " + OnOff (bBefore) + " -> "
                          + OnOff (bAfter) + "\n");
        }
    }
    return nExit;
}

//==============================================================================
// rename

int CPellixCtl::Rename (COMMANDARGS& args)
{
    if (args.aPositional.size() != 2)
        return UsageError (args.strCommand, "rename takes BOX NAME (put a name with spaces in quotes)");
    const juce::String strName = args.aPositional[1].trim();
    juce::String strWhy;
    if (! IIODevice::CheckName (strName, strWhy))
        return UsageError (args.strCommand, "cannot use " + Quoted (args.aPositional[1]) + " as a name: " + strWhy);
    if (args.aPositional[0].equalsIgnoreCase ("all"))
        return UsageError (args.strCommand, "rename works on one box at a time");

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;
    const int nBox = aBoxes[0];
    IIODevice* pDevice = m_Boxes[nBox]->pDevice;
    if (pDevice == nullptr)
        return Fail (EXITNOACCESS, "box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy);
    if (strName == m_Boxes[nBox]->strName)
        return UsageError (args.strCommand, "box " + BoxLabel (nBox) + " already has that name");

    for (int i = 0; i < m_Boxes.size(); ++i)
        if (i != nBox && m_Boxes[i]->strName.equalsIgnoreCase (strName))
            m_Output.Err (PROGRAMNAME + ": note: box " + BoxLabel (i) + " has this name too; gains are not reported "
                          "to Pellix while two boxes share a name\n");

    if (pDevice->IsFirmwareUpdateRunning())
        return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE);
    if (! pDevice->SetName (strName))
    {
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        pDevice->GetLastFailure (eFailure);
        if (eFailure == IIODevice::FAILURE_BUSY)
            return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE);
        return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " did not take the name: writing the name record failed");
    }
    m_Output.Out ("The device name was successfully set.\n" + IIODevice::PowerCycleNotice() + "\n");
    return EXITOK;
}

//==============================================================================
// firmware

int CPellixCtl::Firmware (COMMANDARGS& args)
{
    if (args.aPositional.size() != 2)
        return UsageError (args.strCommand, "firmware takes BOX FILE");
    if (args.aPositional[0].equalsIgnoreCase ("all"))
        return UsageError (args.strCommand, "firmware works on one box at a time");
    const juce::String strPath = args.aPositional[1].trim();
    if (strPath.isEmpty())
        return UsageError (args.strCommand, "FILE is empty");
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (strPath);

    // The same test the update makes, before any box is touched.
    if (! file.existsAsFile())
        return Fail (EXITBADFILE, file.getFullPathName() + " is not a file");
    if (! CPellixIO::ValidateFirmware (file.getFullPathName()))
        return Fail (EXITBADFILE, file.getFullPathName() + " is not a firmware image for this box");
    if (file.getSize() > CPellixIO::MEMORYSIZE)
        return Fail (EXITBADFILE, file.getFullPathName() + " is larger than the box's memory ("
                                      + juce::String (CPellixIO::MEMORYSIZE) + " bytes)");

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;
    const int nBox = aBoxes[0];
    IIODevice* pDevice = m_Boxes[nBox]->pDevice;
    if (pDevice == nullptr)
        return Fail (EXITNOACCESS, "box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy);
    if (pDevice->IsFirmwareUpdateRunning())
        return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE + " (nothing was written)");

    const juce::int64 nTotal = file.getSize();
    m_Output.Out ("Updating the firmware of box " + BoxLabel (nBox) + " from " + file.getFullPathName()
                  + ". Do not disconnect the box.\n");

    std::atomic<bool> bDone { false };
    std::atomic<bool> bResult { false };
    s_nInterrupts = 0;
    s_bCatchInterrupts = true;
    std::thread writer ([&] {
        bResult = pDevice->UpdateFirmware (file.getFullPathName());
        bDone = true;
    });

    const bool bTerminal = m_Output.IsTerminal();
    int nShownPercent = -1;
    int nWarned = 0;
    bool bAborted = false;
    auto ShowProgress = [&] (juce::int64 nWritten)
    {
        const int nPercent = nTotal > 0 ? int (nWritten * 100 / nTotal) : 0;
        if (nPercent == nShownPercent)
            return;
        nShownPercent = nPercent;
        if (! bTerminal)
        {
            m_Output.Out (juce::String (nPercent) + "%\n");
            return;
        }
        const int nFilled = nPercent * PROGRESSBARWIDTH / 100;
        m_Output.Out ("\r[" + juce::String::repeatedString ("#", nFilled)
                      + juce::String::repeatedString (" ", PROGRESSBARWIDTH - nFilled) + "] "
                      + juce::String (nPercent).paddedLeft (' ', 3) + "%  " + juce::String (nWritten) + " of "
                      + juce::String (nTotal) + " bytes");
    };

    ShowProgress (0);
    while (! bDone.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (PROGRESSINTERVALMS));
        int nWritten = 0, nDeviceTotal = 0;
        if (pDevice->GetFirmwareProgress (nWritten, nDeviceTotal) && nDeviceTotal == nTotal && ! bDone.load())
            ShowProgress (nWritten);

        const int nInterrupts = s_nInterrupts.load();
        if (nInterrupts >= 2 && ! bAborted)
        {
            bAborted = true;
            m_Output.Err ((bTerminal ? "\n" : "") + PROGRAMNAME
                          + ": firmware update stopped; the box may not start until an update is completed\n");
            m_fnAbortUpdate();
        }
        else if (nInterrupts > nWarned && nInterrupts < 2)
        {
            nWarned = nInterrupts;
            m_Output.Err ((bTerminal ? "\n" : "") + PROGRAMNAME
                          + ": the firmware is being written; stopping now can leave the box unusable. "
                            "Press Ctrl+C again to stop anyway.\n");
        }
    }
    writer.join();
    s_bCatchInterrupts = false;
    if (bAborted)
        return EXITINTERRUPTED;

    if (! bResult.load())
    {
        if (bTerminal)
            m_Output.Out ("\n");
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        pDevice->GetLastFailure (eFailure);
        // Another program's update began between the look above and this one's start.
        if (eFailure == IIODevice::FAILURE_BUSY)
            return Fail (EXITREFUSED, "Failed to update the device firmware: box " + BoxLabel (nBox) + UPDATINGELSEWHERE
                                          + " (nothing was written)");
        return Fail (EXITREFUSED, "Failed to update the device firmware: box " + BoxLabel (nBox)
                                      + " refused a memory write (the image is only partly written)");
    }
    ShowProgress (nTotal);
    if (bTerminal)
        m_Output.Out ("\n");
    m_Output.Out ("The device firmware was successfully updated.\n" + IIODevice::PowerCycleNotice() + "\n");
    return EXITOK;
}

//==============================================================================
// watch

int CPellixCtl::Watch (COMMANDARGS& args)
{
    if (! args.aPositional.isEmpty())
        return UsageError (args.strCommand, "watch takes no arguments");
    const bool bJson = args.Has ("--json");

    struct SEEN
    {
        juce::String strSerial;
        juce::String strName;
        std::unique_ptr<IIODevice> pDevice;   // null for a box that cannot be opened
        juce::Array<int> aSteps;
        juce::Array<bool> aPhantoms;
    };
    std::vector<std::unique_ptr<SEEN>> aSeen;

    auto Emit = [&] (juce::String const& strEvent, SEEN const& seen, juce::DynamicObject* pDetails, juce::String const& strText)
    {
        if (bJson)
        {
            auto* pObject = new juce::DynamicObject();
            juce::var event (pObject);
            pObject->setProperty ("event", strEvent);
            pObject->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
            pObject->setProperty ("serial", seen.strSerial);
            pObject->setProperty ("name", seen.strName);
            if (pDetails != nullptr)
                for (auto const& property : pDetails->getProperties())
                    pObject->setProperty (property.name, property.value);
            m_Output.Out (juce::JSON::toString (event, true) + "\n");
        }
        else
        {
            m_Output.Out (strEvent + " " + Quoted (seen.strName) + " (" + seen.strSerial + ")" + strText + "\n");
        }
        const juce::var release (pDetails);   // the details are not kept in text mode
    };

    // Reads the box; false when it did not answer (it may have just been pulled).
    auto Read = [] (IIODevice& device, juce::Array<int>& aSteps, juce::Array<bool>& aPhantoms)
    {
        aSteps.clear();
        aPhantoms.clear();
        int nChannels = 0;
        device.GetNumChsInput (nChannels);
        if (! device.GetPhantomAll (aPhantoms) || aPhantoms.size() < nChannels)
            return false;
        for (int nCh = 0; nCh < nChannels; ++nCh)
        {
            int nStep = 0;
            if (! device.GetInputGainNominal (nCh, nStep))
                return false;
            aSteps.add (nStep);
        }
        return true;
    };

    auto GainDetails = [] (IIODevice& device, int nCh, int nStep)
    {
        auto* pDetails = new juce::DynamicObject();
        pDetails->setProperty ("input", nCh + 1);
        pDetails->setProperty ("step", nStep);
        pDetails->setProperty ("gain_db", TableDecibels (device.GetActualGains()[nStep]));
        return pDetails;
    };

    s_nInterrupts = 0;
    s_bCatchInterrupts = true;
    for (int nPoll = 0; (m_nWatchPolls == 0 || nPoll < m_nWatchPolls) && s_nInterrupts.load() == 0; ++nPoll)
    {
        if (nPoll > 0)
            for (int nSlept = 0; nSlept < m_nWatchIntervalMs && s_nInterrupts.load() == 0; nSlept += 20)
                std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (20, m_nWatchIntervalMs - nSlept)));
        if (s_nInterrupts.load() != 0)
            break;

        juce::OwnedArray<IIODevice> fresh;
        CIODevices::EnumerateDevices (fresh);
        const juce::Array<UNOPENABLEBOX> aUnusable = CIODevices::GetUnopenableBoxes();

        juce::StringArray aPresent;
        for (auto* pDevice : fresh)
        {
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            aPresent.add (strSerial.toLowerCase());
        }
        for (auto const& unusable : aUnusable)
            aPresent.add (unusable.strSerial.toLowerCase());

        // Gone since the last look.
        for (auto it = aSeen.begin(); it != aSeen.end();)
        {
            if (aPresent.contains ((*it)->strSerial.toLowerCase()))
            {
                ++it;
                continue;
            }
            Emit ("unplugged", **it, nullptr, {});
            it = aSeen.erase (it);
        }

        auto Find = [&aSeen] (juce::String const& strSerial) -> SEEN*
        {
            for (auto& pSeen : aSeen)
                if (pSeen->strSerial.equalsIgnoreCase (strSerial))
                    return pSeen.get();
            return nullptr;
        };

        // Opened since the last look; the object seen first stays in use.
        while (! fresh.isEmpty())
        {
            std::unique_ptr<IIODevice> pDevice (fresh.removeAndReturn (0));
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            SEEN* pSeen = Find (strSerial);
            if (pSeen != nullptr && pSeen->pDevice != nullptr)
                continue;
            if (pSeen != nullptr)   // could not be opened before: seen as unplugged, then plugged
            {
                Emit ("unplugged", *pSeen, nullptr, {});
                aSeen.erase (std::find_if (aSeen.begin(), aSeen.end(), [pSeen] (auto const& p) { return p.get() == pSeen; }));
            }
            auto pNew = std::make_unique<SEEN>();
            pNew->strSerial = strSerial;
            pDevice->GetName (pNew->strName);
            if (! Read (*pDevice, pNew->aSteps, pNew->aPhantoms))
                continue;   // not answering: try again at the next look
            pNew->pDevice = std::move (pDevice);

            auto* pDetails = new juce::DynamicObject();
            pDetails->setProperty ("accessible", true);
            juce::Array<juce::var> aInputs;
            juce::String strText = ":";
            for (int nCh = 0; nCh < pNew->aSteps.size(); ++nCh)
            {
                auto* pInput = GainDetails (*pNew->pDevice, nCh, pNew->aSteps[nCh]);
                pInput->setProperty ("phantom", pNew->aPhantoms[nCh]);
                aInputs.add (juce::var (pInput));
                strText << (nCh > 0 ? "," : "") << " input " << (nCh + 1) << " "
                        << Decibels (pNew->pDevice->GetActualGains()[pNew->aSteps[nCh]]) << " dB (step "
                        << pNew->aSteps[nCh] << ") 48V " << OnOff (pNew->aPhantoms[nCh]);
            }
            pDetails->setProperty ("inputs", aInputs);
            Emit ("plugged", *pNew, pDetails, strText);
            aSeen.push_back (std::move (pNew));
        }
        for (auto const& unusable : aUnusable)
        {
            if (Find (unusable.strSerial) != nullptr)
                continue;
            auto pNew = std::make_unique<SEEN>();
            pNew->strSerial = unusable.strSerial;
            pNew->strName = unusable.strName;
            auto* pDetails = new juce::DynamicObject();
            pDetails->setProperty ("accessible", false);
            pDetails->setProperty ("error", unusable.strWhy);
            pDetails->setProperty ("hint", CIODevices::NoAccessHint());
            Emit ("plugged", *pNew, pDetails, ": not accessible: " + unusable.strWhy);
            aSeen.push_back (std::move (pNew));
        }

        // Changes on the boxes already known, by anyone.
        for (auto& pSeen : aSeen)
        {
            if (pSeen->pDevice == nullptr)
                continue;
            juce::Array<int> aSteps;
            juce::Array<bool> aPhantoms;
            if (! Read (*pSeen->pDevice, aSteps, aPhantoms))
                continue;
            for (int nCh = 0; nCh < aSteps.size() && nCh < pSeen->aSteps.size(); ++nCh)
            {
                auto const& aGains = pSeen->pDevice->GetActualGains();
                if (aSteps[nCh] != pSeen->aSteps[nCh])
                    Emit ("gain", *pSeen, GainDetails (*pSeen->pDevice, nCh, aSteps[nCh]),
                          " input " + juce::String (nCh + 1) + ": " + Decibels (aGains[pSeen->aSteps[nCh]]) + " dB -> "
                              + Decibels (aGains[aSteps[nCh]]) + " dB (step " + juce::String (aSteps[nCh]) + ")");
                if (aPhantoms[nCh] != pSeen->aPhantoms[nCh])
                {
                    auto* pDetails = new juce::DynamicObject();
                    pDetails->setProperty ("input", nCh + 1);
                    pDetails->setProperty ("phantom", aPhantoms[nCh]);
                    Emit ("phantom", *pSeen, pDetails,
                          " input " + juce::String (nCh + 1) + ": 48V " + OnOff (pSeen->aPhantoms[nCh]) + " -> " + OnOff (aPhantoms[nCh]));
                }
            }
            pSeen->aSteps = aSteps;
            pSeen->aPhantoms = aPhantoms;
        }
    }
    s_bCatchInterrupts = false;
    return EXITOK;
}

//==============================================================================
// save and restore

int CPellixCtl::Save (COMMANDARGS& args)
{
    if (args.aPositional.size() != 1 || args.aPositional[0].trim().isEmpty())
        return UsageError (args.strCommand, "save takes FILE");
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args.aPositional[0]);
    if (file.isDirectory())
        return UsageError (args.strCommand, file.getFullPathName() + " is a folder");

    LoadBoxes();
    if (m_Boxes.isEmpty())
        return Fail (EXITNOBOX, "no box is attached: nothing to save");

    auto* pBoxes = new juce::DynamicObject();
    juce::var boxes (pBoxes);
    for (int i = 0; i < m_Boxes.size(); ++i)
    {
        if (m_Boxes[i]->pDevice == nullptr)
        {
            if (args.Has ("--partial"))
            {
                m_Output.Err (PROGRAMNAME + ": note: box " + BoxLabel (i) + " cannot be opened and is left out\n");
                continue;
            }
            return Fail (EXITNOACCESS, "box " + BoxLabel (i) + " cannot be opened: " + m_Boxes[i]->strWhy
                                           + " (nothing saved; --partial leaves it out)");
        }
        if (m_Boxes[i]->pDevice->IsFirmwareUpdateRunning())
            return Fail (EXITREFUSED, "box " + BoxLabel (i) + UPDATINGELSEWHERE + " (nothing saved)");
        juce::var state = BoxState (i, true);
        if (state.isVoid())
            return Fail (EXITREFUSED, "box " + BoxLabel (i) + " did not answer when its gains were read (nothing saved)");
        pBoxes->setProperty (m_Boxes[i]->strSerial, state);
    }

    auto* pRoot = new juce::DynamicObject();
    juce::var root (pRoot);
    pRoot->setProperty ("format", SNAPSHOTFORMAT);
    pRoot->setProperty ("version", SNAPSHOTVERSION);
    pRoot->setProperty ("boxes", boxes);
    // replaceWithText writes a temporary file and renames it: an old snapshot is never left half-written.
    if (! file.replaceWithText (juce::JSON::toString (root, false) + "\n"))
        return Fail (EXITBADFILE, "cannot write " + file.getFullPathName());
    m_Output.Out ("Saved " + juce::String (pBoxes->getProperties().size()) + " box"
                  + (pBoxes->getProperties().size() == 1 ? "" : "es") + " to " + file.getFullPathName() + "\n");
    return EXITOK;
}

int CPellixCtl::Restore (COMMANDARGS& args)
{
    if (args.aPositional.size() != 1 || args.aPositional[0].trim().isEmpty())
        return UsageError (args.strCommand, "restore takes FILE");
    const bool bDryRun = args.Has ("--dry-run");
    const bool bPartial = args.Has ("--partial");
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args.aPositional[0]);
    const juce::String strFile = file.getFullPathName();

    // The whole file is judged before anything is sent.
    if (! file.existsAsFile())
        return Fail (EXITBADFILE, strFile + " is not a file");
    if (file.getSize() > 1024 * 1024)
        return Fail (EXITBADFILE, strFile + " is too large for a snapshot");
    const juce::String strText = file.loadFileAsString();
    if (strText.trim().isEmpty())
        return Fail (EXITBADFILE, strFile + " is empty");
    juce::var root;
    const juce::Result parsed = juce::JSON::parse (strText, root);
    if (parsed.failed())
        return Fail (EXITBADFILE, strFile + " is not valid JSON: " + parsed.getErrorMessage());
    if (root["format"].toString() != SNAPSHOTFORMAT || ! root["version"].isInt())
        return Fail (EXITBADFILE, strFile + " is not a " + PROGRAMNAME + " snapshot (\"format\" and \"version\" are missing)");
    if (int (root["version"]) != SNAPSHOTVERSION)
        return Fail (EXITBADFILE, strFile + " is a snapshot of version " + root["version"].toString() + "; this "
                                      + PROGRAMNAME + " reads version " + juce::String (SNAPSHOTVERSION));
    auto* pBoxes = root["boxes"].getDynamicObject();
    if (pBoxes == nullptr || pBoxes->getProperties().isEmpty())
        return Fail (EXITBADFILE, strFile + " holds no boxes");

    struct WANTED
    {
        juce::String strSerial;
        juce::String strName;
        juce::Array<int> aSteps;      // by input index; -1: not in the file
        juce::Array<int> aPhantoms;   // 0, 1; -1: not in the file
    };
    juce::OwnedArray<WANTED> aWanted;
    for (auto const& property : pBoxes->getProperties())
    {
        auto* pWanted = aWanted.add (new WANTED());
        pWanted->strSerial = property.name.toString();
        auto const& box = property.value;
        auto Bad = [&] (juce::String const& strWhat)
        {
            return Fail (EXITBADFILE, strFile + ": box " + pWanted->strSerial + ": " + strWhat);
        };
        if (box.getDynamicObject() == nullptr)
            return Bad ("is not an object");
        if (! box["name"].isString())
            return Bad ("has no name");
        pWanted->strName = box["name"].toString();
        juce::String strWhy;
        if (! IIODevice::CheckName (pWanted->strName, strWhy) || pWanted->strName != pWanted->strName.trim())
            return Bad ("cannot use " + Quoted (pWanted->strName) + " as a name: "
                        + (strWhy.isNotEmpty() ? strWhy : juce::String ("spaces at either end")));
        auto const* pInputs = box["inputs"].getArray();
        if (pInputs == nullptr)
            return Bad ("has no inputs");
        pWanted->aSteps = { -1, -1 };
        pWanted->aPhantoms = { -1, -1 };
        for (auto const& input : *pInputs)
        {
            if (! input["input"].isInt() || int (input["input"]) < 1 || int (input["input"]) > 2)
                return Bad ("an input number must be 1 or 2");
            const int nCh = int (input["input"]) - 1;
            if (pWanted->aSteps[nCh] >= 0)
                return Bad ("input " + juce::String (nCh + 1) + " is there twice");
            if (! input["step"].isInt() || int (input["step"]) < 0 || int (input["step"]) > 255)
                return Bad ("input " + juce::String (nCh + 1) + ": \"step\" must be a whole number from 0");
            if (! input["phantom"].isBool())
                return Bad ("input " + juce::String (nCh + 1) + ": \"phantom\" must be true or false");
            pWanted->aSteps.set (nCh, int (input["step"]));
            pWanted->aPhantoms.set (nCh, bool (input["phantom"]) ? 1 : 0);
            if (! input["gain_db"].isVoid() && ! input["gain_db"].isDouble() && ! input["gain_db"].isInt())
                return Bad ("input " + juce::String (nCh + 1) + ": \"gain_db\" must be a number");
        }
    }

    LoadBoxes();
    int nExit = EXITOK;
    bool bRenamed = false;
    juce::StringArray aChanges;

    // Each box of the file: where it is, and whether every value suits it, before any transfer.
    juce::Array<int> aBoxOf;
    for (auto* pWanted : aWanted)
    {
        int nBox = -1;
        for (int i = 0; i < m_Boxes.size(); ++i)
            if (m_Boxes[i]->strSerial.equalsIgnoreCase (pWanted->strSerial))
                nBox = i;
        aBoxOf.add (nBox);
        if (nBox < 0 || m_Boxes[nBox]->pDevice == nullptr)
            continue;
        const juce::Array<float> aGains = m_Boxes[nBox]->pDevice->GetActualGains();
        auto const* pInputs = pBoxes->getProperty (pWanted->strSerial)["inputs"].getArray();
        for (auto const& input : *pInputs)
        {
            const int nStep = int (input["step"]);
            if (nStep >= aGains.size())
                return Fail (EXITBADFILE, strFile + ": box " + pWanted->strSerial + " input " + input["input"].toString()
                                              + ": step " + juce::String (nStep) + " is not a step of this box (0 to "
                                              + juce::String (aGains.size() - 1) + ")");
            // A hand-edited gain that no longer fits its step: which of the two was meant is unknown.
            if (! input["gain_db"].isVoid() && Hundredths (double (input["gain_db"])) != Hundredths (aGains[nStep]))
                return Fail (EXITBADFILE, strFile + ": box " + pWanted->strSerial + " input " + input["input"].toString()
                                              + ": gain_db " + input["gain_db"].toString() + " is not the gain of step "
                                              + juce::String (nStep) + " (" + Decibels (aGains[nStep]) + " dB)");
        }
    }

    const juce::String strWould = bDryRun ? "would set " : "";
    for (int w = 0; w < aWanted.size(); ++w)
    {
        auto const* pWanted = aWanted[w];
        const int nBox = aBoxOf[w];
        if (nBox < 0)
        {
            const int nCode = bPartial ? EXITOK : EXITNOBOX;
            nExit = juce::jmax (nExit, nCode);
            m_Output.Err (PROGRAMNAME + ": " + (bPartial ? "note: " : "") + "box " + Quoted (pWanted->strName) + " ("
                          + pWanted->strSerial + ") of the snapshot is not attached\n");
            continue;
        }
        IIODevice* pDevice = m_Boxes[nBox]->pDevice;
        if (pDevice == nullptr)
        {
            nExit = juce::jmax (nExit, bPartial ? int (EXITOK) : int (EXITNOACCESS));
            m_Output.Err (PROGRAMNAME + ": " + (bPartial ? "note: " : "") + "box " + BoxLabel (nBox)
                          + " cannot be opened: " + m_Boxes[nBox]->strWhy + "\n");
            continue;
        }
        if (pDevice->IsFirmwareUpdateRunning())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + UPDATINGELSEWHERE));
            continue;
        }

        const juce::Array<float> aGains = pDevice->GetActualGains();
        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        bool bChanged = false;
        for (int nCh = 0; nCh < nChannels && nCh < pWanted->aSteps.size(); ++nCh)
        {
            const juce::String strInput = BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": ";
            int nStep = 0;
            bool bPhantom = false;
            if (! pDevice->GetInputGainNominal (nCh, nStep) || ! pDevice->GetPhantom (nCh, bPhantom))
            {
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not answer when read"));
                continue;
            }
            const int nWantStep = pWanted->aSteps[nCh];
            if (nWantStep >= 0 && nWantStep != nStep)
            {
                bChanged = true;
                int nAfter = -1;
                if (! bDryRun && (! pDevice->SetInputGainNominal (nCh, nWantStep) || ! pDevice->GetInputGainNominal (nCh, nAfter)
                                  || nAfter != nWantStep))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not take the gain "
                                                                      + Decibels (aGains[nWantStep]) + " dB"));
                else
                    m_Output.Out (strInput + strWould + "gain " + Decibels (aGains[nStep]) + " dB -> "
                                  + Decibels (aGains[nWantStep]) + " dB (step " + juce::String (nWantStep) + ")\n");
            }
            const int nWantPhantom = pWanted->aPhantoms[nCh];
            if (nWantPhantom >= 0 && (nWantPhantom == 1) != bPhantom)
            {
                bChanged = true;
                const bool bOn = nWantPhantom == 1;
                bool bAfter = ! bOn;
                if (! bDryRun && (! pDevice->SetPhantom (nCh, bOn) || ! pDevice->GetPhantom (nCh, bAfter) || bAfter != bOn))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not switch 48V " + OnOff (bOn)));
                else
                    m_Output.Out (strInput + strWould + "48V " + OnOff (bPhantom) + " -> " + OnOff (bOn) + "\n");
            }
        }

        if (pWanted->strName != m_Boxes[nBox]->strName)
        {
            bChanged = true;
            if (! bDryRun && ! pDevice->SetName (pWanted->strName))
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " did not take the name "
                                                                  + Quoted (pWanted->strName)));
            else
            {
                m_Output.Out (BoxLabel (nBox) + ": " + strWould + "name -> " + Quoted (pWanted->strName) + "\n");
                bRenamed = bRenamed || ! bDryRun;
            }
        }
        if (! bChanged)
            m_Output.Out (BoxLabel (nBox) + ": as in the snapshot\n");
    }

    if (bRenamed)
        m_Output.Out (IIODevice::PowerCycleNotice() + "\n");
    return nExit;
}
