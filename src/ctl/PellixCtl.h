// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl: every box operation from the command line, for people and scripts.
// Talks to the boxes through the device layer only; no display is needed.
// The commands are split by family: CtlListWatch, CtlGainPhantom, CtlRename,
// CtlFirmware and CtlSnapshot; CtlArgs parses the words, CtlOutput writes.
#pragma once
#include "ctl/CtlOutput.h"
#include "device/IODevice.h"
#include <atomic>
#include <memory>
#include <functional>

struct CTLARGS;
class CInputStore;

class CPellixCtl
{
public:
    // Documented in --help and the manual page: scripts depend on them.
    enum EXITCODE
    {
        EXITOK = 0,
        EXITUSAGE = 1,
        EXITNOBOX = 2,         // no such box, or the name fits more than one
        EXITNOACCESS = 3,      // present but cannot be opened
        EXITREFUSED = 4,       // the box refused or failed a transfer
        EXITBADFILE = 5,       // a snapshot or firmware file that cannot be used
        EXITINTERRUPTED = 130  // a firmware update stopped by a second Ctrl+C
    };

    explicit CPellixCtl (ICtlOutput& output);
    ~CPellixCtl();

    // The arguments exactly as given: the framework's own constructor would trim them,
    // drop empty ones and strip quotes, which would change a name before it is checked.
    static juce::ArgumentList MakeArguments (int argc, char const* const* argv);

    int Run (juce::ArgumentList const& args);
    // The program's entry: the raw arguments are checked before any becomes a string.
    int Run (int argc, char const* const* argv);

    // Ctrl+C, from a signal handler: true when the running command takes care of it
    // (watch ends, a firmware update asks for a second press); false when the
    // program should end as usual.
    static bool Interrupt();
    // Hangup, terminate or a closed pipe, from a signal handler: true while a firmware update
    // writes, which they must not cut short (the program goes on as if they had not come).
    static bool HoldSignal();

    // What a second Ctrl+C during a firmware update does; the program ends the process.
    std::function<void()> m_fnAbortUpdate;
    // Pause between two looks at the bus in watch, and how many looks (0: until interrupted).
    int m_nWatchIntervalMs = 500;
    int m_nWatchPolls = 0;

    static juce::String const PROGRAMNAME;

private:
    struct BOX;

    // The commands; each returns the exit code.
    int List (CTLARGS& args);
    int Gain (CTLARGS& args);
    int Phantom (CTLARGS& args);
    int Rename (CTLARGS& args);
    int Firmware (CTLARGS& args);
    int Watch (CTLARGS& args);
    int Save (CTLARGS& args);
    int Restore (CTLARGS& args);
    int Label (CTLARGS& args);
    int WriteFirmware (int nBox, IIODevice& device, juce::File const& file);

    // strSelector: the box a command names (a serial number or name opens only that box).
    void LoadBoxes (juce::String const& strSelector = {});
    // The inputs' labels (the file the window shares), opened on first use.
    CInputStore& Inputs();
    // The boxes a selector names: a serial number, a name, a position in the list, or "all".
    int FindBoxes (juce::String const& strSelector, juce::Array<int>& aBoxes);
    juce::var BoxState (int nBox, bool bSnapshot);
    juce::String BoxLabel (int nBox) const;
    int Fail (int nCode, juce::String const& strMessage);
    int UsageError (juce::String const& strCommand, juce::String const& strMessage);

    // The one check before a box is used: it was opened, and no other program is writing
    // its firmware. Returns its device, or null after saying why (the reason followed by
    // what that left undone) and raising nExit to the code that reason calls for.
    IIODevice* UsableBox (int nBox, int& nExit, juce::String const& strAfterNotOpened = {}, juce::String const& strAfterBusy = {});
    // fnUse on each box that can be used now; the others are reported once, here.
    // Returns the highest exit code of all.
    int ForUsableBoxes (juce::Array<int> const& aBoxes, std::function<int (int nBox, IIODevice& device)> const& fnUse,
                        juce::String const& strAfterBusy = {});
    // fnUse on each of aInputs that the box has. Returns the highest exit code of all.
    static int ForInputs (IIODevice& device, juce::Array<int> const& aInputs, std::function<int (int nCh)> const& fnUse);
    // The box said no because another program is updating its firmware.
    static bool RefusedAsBusy (IIODevice& device);

    // The input's 48V lock, from the file the window shares.
    bool IsPhantomLockedOff (int nBox, int nCh);

    ICtlOutput& m_Output;
    juce::OwnedArray<IIODevice> m_Devices;
    juce::OwnedArray<BOX> m_Boxes;   // in list order: by serial number, those that cannot be opened among them
    std::unique_ptr<CInputStore> m_pInputs;

    static std::atomic<int> s_nInterrupts;
    static std::atomic<bool> s_bCatchInterrupts;
    static std::atomic<bool> s_bHoldSignals;

    JUCE_DECLARE_NON_COPYABLE (CPellixCtl)
};

// One entry of the list: a box that can be used, or one that cannot be opened.
struct CPellixCtl::BOX
{
    IIODevice* pDevice = nullptr;
    juce::String strSerial;
    juce::String strName;
    juce::String strWhy;     // why it cannot be opened
};

// Texts the command families share.
namespace ctltext
{
// Another program is writing the box's firmware: the device layer would refuse each
// transfer, so the command says why once instead of failing input by input.
extern juce::String const UPDATINGELSEWHERE;
extern juce::String const BOXHELP;
extern juce::String const ONEBOXHELP;   // for the commands that take one box and no input
extern juce::String const EXITCODES;
// What to do about a box that cannot be opened, pointing to what the package installs.
extern juce::String const NOACCESSHINT;
}
