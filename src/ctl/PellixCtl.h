// SPDX-License-Identifier: GPL-3.0-or-later
// pellixctl: every box operation from the command line, for people and scripts.
// Talks to the boxes through the device layer only; no display is needed.
#pragma once
#include "device/IODevice.h"
#include <atomic>
#include <functional>

// Where the program's output goes: the console in the program, a buffer in tests.
class ICtlOutput
{
public:
    virtual ~ICtlOutput() {}
    // Text as it stands; lines end with a line feed.
    virtual void Out (juce::String const& strText) = 0;
    virtual void Err (juce::String const& strText) = 0;
    // True when standard output is a terminal: progress is then drawn as a bar.
    virtual bool IsTerminal() = 0;
};

// Standard output and standard error, flushed after every write.
class CConsoleOutput : public ICtlOutput
{
public:
    void Out (juce::String const& strText) override;
    void Err (juce::String const& strText) override;
    bool IsTerminal() override;
};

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

    // Ctrl+C, from a signal handler: true when the running command takes care of it
    // (watch ends, a firmware update asks for a second press); false when the
    // program should end as usual.
    static bool Interrupt();

    // What a second Ctrl+C during a firmware update does; the program ends the process.
    std::function<void()> m_fnAbortUpdate;
    // Pause between two looks at the bus in watch, and how many looks (0: until interrupted).
    int m_nWatchIntervalMs = 500;
    int m_nWatchPolls = 0;

    static juce::String const PROGRAMNAME;

private:
    struct BOX;
    struct COMMANDARGS;

    // The commands; each returns the exit code.
    int List (COMMANDARGS& args);
    int Gain (COMMANDARGS& args);
    int Phantom (COMMANDARGS& args);
    int Rename (COMMANDARGS& args);
    int Firmware (COMMANDARGS& args);
    int Watch (COMMANDARGS& args);
    int Save (COMMANDARGS& args);
    int Restore (COMMANDARGS& args);

    void LoadBoxes();
    int FindBoxes (juce::String const& strSpec, juce::Array<int>& aBoxes);
    int FindInputs (juce::String const& strSpec, juce::Array<int>& aInputs);
    juce::var BoxState (int nBox, bool bSnapshot);
    juce::String BoxLabel (int nBox) const;
    int Fail (int nCode, juce::String const& strMessage);
    int UsageError (juce::String const& strCommand, juce::String const& strMessage);

    ICtlOutput& m_Output;
    juce::OwnedArray<IIODevice> m_Devices;
    juce::OwnedArray<BOX> m_Boxes;   // in list order: usable boxes first, then those that cannot be opened

    static std::atomic<int> s_nInterrupts;
    static std::atomic<bool> s_bCatchInterrupts;

    JUCE_DECLARE_NON_COPYABLE (CPellixCtl)
};
