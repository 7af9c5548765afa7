// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "inputs/InputsFile.h"
#include <array>
#include <vector>

// The labels and 48V locks of every input, in one file per user that the window and
// pellixctl share: inputs.json (see InputsFile.h) in the program's configuration
// folder, beside the settings file.
//
// Reading takes no lock and never waits: the file is only ever replaced whole (a
// temporary file in the same folder, synced, renamed over), so a reader sees the old
// text or the new. A text that cannot be used leaves no entries (defaults) and one log
// line; an entry that cannot be used is left out with one line of its own. Nothing is
// read from or written to a folder that another user may change (one log line).
//
// Each change is a read-modify-write under an flock on inputs.lock in the same folder,
// so that two programs never lose each other's change. A store that may not wait
// (the window's, on the message thread) tries the lock once; while another program
// holds it the change is kept here, shown by Get, and written by the next Poll.
//
// One thread uses a store object; two objects on one folder act as two programs.
class CInputStore
{
public:
    enum class WAITING
    {
        NEVER,    // the window: the lock is tried once, a busy one retried by Poll
        BRIEFLY,  // pellixctl: waits up to LOCKWAITMS for the lock, then refuses
    };

    static constexpr int NUMINPUTS = 2;
    static constexpr int LOCKWAITMS = 2000;
    static juce::String const FILENAME;
    static juce::String const LOCKFILENAME;

    explicit CInputStore (juce::File const& folder, WAITING eWaiting = WAITING::NEVER);
    ~CInputStore();
    CInputStore (CInputStore const&) = delete;
    CInputStore& operator= (CInputStore const&) = delete;

    // The folder the settings file lives in: $XDG_CONFIG_HOME (absolute only, as the
    // base directory rules say) or ~/.config, then "Pellix I-O".
    static juce::File DefaultFolder();
    static juce::File DefaultFolderFor (juce::String const& strConfigHome);

    juce::File GetFile() const { return m_folder.getChildFile (FILENAME); }

    // What is known now: the file as last read, with the changes not yet written.
    // An input outside 1..2 or an unknown box has the defaults.
    INPUTSETTINGS Get (juce::String const& strSerial, int nInput) const;
    // Input 1 at [0], input 2 at [1].
    std::array<INPUTSETTINGS, NUMINPUTS> GetBox (juce::String const& strSerial) const;
    // Every input that has a label or a lock, by serial and input.
    inputsfile::ENTRIES GetAll() const { return m_aView; }

    // strLabel is kept without spaces at either end; empty clears. On false nothing
    // changed and strReason says why, as the user reads it.
    bool SetLabel (juce::String const& strSerial, int nInput, juce::String const& strLabel, juce::String& strReason);
    bool SetPhantomLockedOff (juce::String const& strSerial, int nInput, bool bLockedOff, juce::String& strReason);

    // A cheap look whether the file may have changed since this store last read it:
    // the folder's change events (inotify, read without waiting), and a stat of the
    // folder and an lstat of the file, for when there are no events (a folder made
    // after the store). The events also catch two writes within one clock tick that
    // leave the same size, times and (reused) inode. Never waits.
    bool HasChangedSinceLastRead();

    // For the window's scan (every 500 ms): writes the changes waiting for the lock and
    // reads the file again if it changed. Never waits. True when Get may now answer
    // otherwise than before.
    bool Poll();

    // Changes made here that still wait for another program to release the lock.
    bool IsWritePending() const { return ! m_aPending.empty(); }

    // The folder is refused (another user may change it): nothing is read or stored.
    juce::String GetFolderProblem() const { return m_strFolderProblem; }

private:
    struct CHANGE
    {
        inputsfile::KEY key;
        bool bLabel = false;  // else the lock
        juce::String strLabel;
        bool bLockedOff = false;
    };

    // What a change of the file is seen by when there are no change events.
    struct SIGNATURE
    {
        bool bFolder = false, bFile = false;
        juce::uint64 nFolderDev = 0, nFolderIno = 0, nFolderUid = 0, nFolderMode = 0;
        juce::uint64 nDev = 0, nIno = 0, nMode = 0;
        juce::int64 nSize = 0, nMtimeSec = 0, nMtimeNsec = 0, nCtimeSec = 0, nCtimeNsec = 0;
        bool operator== (SIGNATURE const& other) const;
    };

    enum class WRITE
    {
        DONE,
        BUSY,
        FAILED,
    };

    bool Change (CHANGE const& change, juce::String& strReason);
    WRITE WritePending (juce::String& strReason);
    void Read();
    SIGNATURE LookAtFile() const;
    int OpenFolder (bool bCreate, juce::String& strReason);
    void DrainEvents();
    void WatchFolder();
    void Rebuild();

    juce::File const m_folder;
    WAITING const m_eWaiting;
    inputsfile::ENTRIES m_aRead;  // the file as last read or written
    inputsfile::ENTRIES m_aView;  // with m_aPending applied
    std::vector<CHANGE> m_aPending;
    SIGNATURE m_signature;
    juce::String m_strFolderProblem;
    juce::String m_strLastLogged;
    juce::Random m_random;  // temporary file names
    int m_nInotify = -1;
    int m_nWatch = -1;
    bool m_bEvent = false;
};
