// SPDX-License-Identifier: GPL-3.0-or-later
#include "inputs/InputStore.h"
#include "const.h"
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Keeps the labels and 48V locks in memory and carries them to and from a JSON file in one folder.
// A setter appends a change to m_aPending, Rebuild lays the pending changes over the last read
// entries to make m_aView, and WritePending merges them into the file under a lock. The getters
// answer from m_aView alone, so they never touch the disk. Poll retries what a busy lock held
// back, then reads the file again if inotify events or a differing signature say it changed. Each
// read and each finished write resets the event flag and the signature, which is what the next
// comparison rests on.
juce::String const CInputStore::FILENAME ("inputs.json");
juce::String const CInputStore::LOCKFILENAME ("inputs.lock");

namespace
{
juce::String const LOGPREFIX ("CInputStore: ");
// Lines about single entries per read; a file full of bad entries gets a count instead.
constexpr int MAXSKIPLINES = 10;
// The pause between two tries for the lock: with LOCKWAITMS at 2000, a waiting store makes about
// 200 tries before it gives up.
constexpr int LOCKRETRYMS = 10;
constexpr int TEMPATTEMPTS = 100;
// IN_CLOSE_WRITE reports a program that rewrites the file in place, IN_MOVED_TO one that renames a
// new file over it, as WritePending does. The two SELF events tell that the watched folder itself
// is gone or renamed. IN_ONLYDIR makes adding the watch fail if the path is not a directory.
constexpr uint32_t WATCHMASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB
                               | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void Log (juce::String const& strLine)
{
    juce::Logger::outputDebugString (LOGPREFIX + strLine);
}

juce::String ErrorText (int nError)
{
    return juce::String (std::strerror (nError));
}

// Owns one descriptor and closes it when the scope ends, so the many early returns below need no
// cleanup. Copying is deleted because two owners would close the same number twice, perhaps after
// it was given out again. Descriptor 0 is valid; only negative values mean not open.
class CFile
{
public:
    explicit CFile (int nFile = -1) : m_nFile (nFile) {}
    ~CFile()
    {
        if (m_nFile >= 0)
            ::close (m_nFile);
    }
    CFile (CFile const&) = delete;
    CFile& operator= (CFile const&) = delete;
    int Get() const { return m_nFile; }
    bool IsOpen() const { return m_nFile >= 0; }

private:
    int m_nFile;
};

// A single write may take only part of the text, so it goes on from nDone until all is out. A
// signal before the first byte (EINTR) is no failure. On false, part of the text may already be in
// the file, and the caller has to discard it.
bool WriteAll (int nFile, std::string const& strText)
{
    size_t nDone = 0;
    while (nDone < strText.size())
    {
        const ssize_t n = ::write (nFile, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += size_t (n);
    }
    return true;
}

// The file in the opened folder, read through the one descriptor that was checked.
inputsfile::PARSED ReadAt (int nFolder, bool& bExists)
{
    inputsfile::PARSED parsed;
    bExists = false;
    // O_NOFOLLOW: a link would read whatever it points at. O_NONBLOCK: a FIFO put there
    // must not hold the open until a writer comes.
    const CFile file (::openat (nFolder, CInputStore::FILENAME.toRawUTF8(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (! file.IsOpen())
    {
        // Kept at once, since building the strings below may change errno. An absent file is no
        // refusal: strRefused stays empty and bExists false, whereas any other failure counts as a
        // file that is there but cannot be used.
        const int nError = errno;
        bExists = nError != ENOENT;
        if (nError == ELOOP)
            parsed.strRefused = "a symbolic link";
        else if (nError != ENOENT)
            parsed.strRefused = "cannot be opened: " + ErrorText (nError);
        return parsed;
    }
    bExists = true;
    // Asked of the open descriptor, not of the name, so the file checked is the file read even if
    // another is renamed into its place meanwhile.
    struct stat info {};
    if (::fstat (file.Get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        parsed.strRefused = "not a regular file";
        return parsed;
    }
    if (info.st_size > (off_t) inputsfile::MAXBYTES)
    {
        parsed.strRefused = "larger than " + juce::String ((juce::int64) inputsfile::MAXBYTES / 1024) + " KiB";
        return parsed;
    }
    // One byte more than allowed: the file may have grown since fstat.
    std::vector<char> aText (inputsfile::MAXBYTES + 1);
    size_t nRead = 0;
    while (nRead < aText.size())
    {
        const ssize_t n = ::read (file.Get(), aText.data() + nRead, aText.size() - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            parsed.strRefused = "cannot be read: " + ErrorText (errno);
            return parsed;
        }
        if (n == 0)
            break;
        nRead += size_t (n);
    }
    // If the extra byte was filled, Parse refuses the text for its size instead of taking a cut
    // one.
    return inputsfile::Parse (aText.data(), nRead);
}

// Changes one of the two settings and leaves the other as it is. The index operator makes a
// default entry for a new key, and an entry left with neither label nor lock is erased, so such
// entries don't pile up. For example, clearing the label of an input that is also locked keeps the
// entry, while clearing it on an unlocked one removes it. The reference is dead after the erase.
void Apply (inputsfile::ENTRIES& aEntries, inputsfile::KEY const& key, bool bLabel, juce::String const& strLabel,
            bool bLockedOff)
{
    INPUTSETTINGS& settings = aEntries[key];
    if (bLabel)
        settings.strLabel = strLabel;
    else
        settings.bPhantomLockedOff = bLockedOff;
    if (settings.IsEmpty())
        aEntries.erase (key);
}
}

// The folder's owner and mode count too, because they decide in OpenFolder whether the file is
// used at all: a chmod of the folder alone must lead to a new read. A field added to SIGNATURE
// must be compared here as well, or its changes go unnoticed.
bool CInputStore::SIGNATURE::operator== (SIGNATURE const& other) const
{
    return bFolder == other.bFolder && bFile == other.bFile && nFolderDev == other.nFolderDev
           && nFolderIno == other.nFolderIno && nFolderUid == other.nFolderUid && nFolderMode == other.nFolderMode
           && nDev == other.nDev && nIno == other.nIno && nMode == other.nMode && nSize == other.nSize
           && nMtimeSec == other.nMtimeSec && nMtimeNsec == other.nMtimeNsec && nCtimeSec == other.nCtimeSec
           && nCtimeNsec == other.nCtimeNsec;
}

CInputStore::CInputStore (juce::File const& folder, WAITING eWaiting)
    : m_folder (folder), m_eWaiting (eWaiting)
{
    // A generator of its own: the framework's shared one is no thread's alone.
    m_random.setSeed (juce::Time::getHighResolutionTicks() ^ (juce::int64) (juce::pointer_sized_int) this
                      ^ ((juce::int64) ::getpid() << 32));
    // The watch comes before the first Read, so a change made between the two still leaves an
    // event. Should inotify be unavailable, the descriptor stays negative and the signature alone
    // shows changes.
    m_nInotify = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    WatchFolder();
    Read();
}

// A last try for changes that still wait for the lock. A store that never waits tries once here
// too. A busy lock gives no reason text, hence the substitute in the log line; after that the
// changes are lost with the object.
CInputStore::~CInputStore()
{
    if (! m_aPending.empty())
    {
        juce::String strReason;
        if (WritePending (strReason) != WRITE::DONE)
            Log ("changes not stored in " + GetFile().getFullPathName() + ": "
                 + (strReason.isNotEmpty() ? strReason : juce::String ("another program holds its lock")));
    }
    if (m_nInotify >= 0)
        ::close (m_nInotify);
}

// "/tmp/cfg" gives the APPNAME folder inside /tmp/cfg, while "cfg" or an empty text gives the one
// inside ~/.config.
juce::File CInputStore::DefaultFolderFor (juce::String const& strConfigHome)
{
    // Only an absolute path counts; anything else means the default.
    return (strConfigHome.startsWithChar ('/') ? juce::File (strConfigHome) : juce::File ("~/.config"))
        .getChildFile (APPNAME);
}

juce::File CInputStore::DefaultFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    return DefaultFolderFor (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (APPNAME);
   #endif
}

INPUTSETTINGS CInputStore::Get (juce::String const& strSerial, int nInput) const
{
    // A lookup by find adds nothing to the view for an unknown key, as the index operator would.
    const auto found = m_aView.find ({ strSerial, nInput });
    return found != m_aView.end() ? found->second : INPUTSETTINGS();
}

std::array<INPUTSETTINGS, CInputStore::NUMINPUTS> CInputStore::GetBox (juce::String const& strSerial) const
{
    std::array<INPUTSETTINGS, NUMINPUTS> aBox;
    for (int i = 0; i < NUMINPUTS; ++i)
        aBox[size_t (i)] = Get (strSerial, i + 1);
    return aBox;
}

// The label is normalised before it is checked, so spaces at the ends don't count towards the
// limit, and the text checked is the very text that is stored.
bool CInputStore::SetLabel (juce::String const& strSerial, int nInput, juce::String const& strLabel,
                            juce::String& strReason)
{
    CHANGE change;
    change.key = { strSerial, nInput };
    change.bLabel = true;
    change.strLabel = inputlabel::Normalised (strLabel);
    if (! inputlabel::Check (change.strLabel, strReason))
        return false;
    return Change (change, strReason);
}

bool CInputStore::SetPhantomLockedOff (juce::String const& strSerial, int nInput, bool bLockedOff,
                                       juce::String& strReason)
{
    CHANGE change;
    change.key = { strSerial, nInput };
    change.bLockedOff = bLockedOff;
    return Change (change, strReason);
}

// The path both setters share. The change shows in the view before the write is tried, and a busy
// lock counts as success because the change stays pending. Only a failed write takes it back,
// together with the earlier changes that were still waiting.
bool CInputStore::Change (CHANGE const& change, juce::String& strReason)
{
    strReason = juce::String();
    if (! inputserial::IsStorable (change.key.first))
    {
        strReason = "This box's serial number cannot be stored";
        return false;
    }
    if (change.key.second < 1 || change.key.second > NUMINPUTS)
    {
        strReason = "The input must be 1 or 2";
        return false;
    }
    m_aPending.push_back (change);
    Rebuild();
    if (WritePending (strReason) != WRITE::FAILED)
        return true;
    // What waited with it would fail the same way.
    m_aPending.clear();
    Rebuild();
    return false;
}

// A watch that could not be set, or that was lost with its folder, is tried again here first.
// Asking does not use up the answer: m_bEvent stays set until Read or a finished WritePending
// clears it.
bool CInputStore::HasChangedSinceLastRead()
{
    if (m_nWatch < 0)
        WatchFolder();
    DrainEvents();
    return m_bEvent || ! (LookAtFile() == m_signature);
}

bool CInputStore::Poll()
{
    // Copied before anything else, so the result covers all that can alter the view below: a
    // merged write, dropped changes or a new read. A file rewritten with the same entries gives
    // false.
    const inputsfile::ENTRIES aBefore = m_aView;
    if (! m_aPending.empty())
    {
        juce::String strReason;
        if (WritePending (strReason) == WRITE::FAILED)
        {
            Log ("changes not stored in " + GetFile().getFullPathName() + ": " + strReason);
            m_aPending.clear();
            Rebuild();
        }
    }
    // Also while the lock is busy: the other program's changes show beneath ours.
    if (HasChangedSinceLastRead())
        Read();
    return aBefore != m_aView;
}

// Returns a descriptor the caller must close, or -1. Read passes bCreate false and gets an empty
// reason for a missing folder; WritePending passes true and has the folder made. The callers reach
// the files through this descriptor with the *at calls, so they work in the very folder that was
// checked here, even if its path is renamed.
int CInputStore::OpenFolder (bool bCreate, juce::String& strReason)
{
    const juce::String strPath = m_folder.getFullPathName();
    int nFolder = ::open (strPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFolder < 0 && errno == ENOENT && bCreate)
    {
        // The folder's parents as the framework makes them; the folder itself is the user's alone.
        m_folder.getParentDirectory().createDirectory();
        // EEXIST means another program made the folder in between, which serves as well. It is
        // then opened and checked like any other.
        if (::mkdir (strPath.toRawUTF8(), 0700) == 0 || errno == EEXIST)
            nFolder = ::open (strPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (nFolder < 0)
    {
        const int nError = errno;
        // No folder (yet): nothing stored, nothing to say.
        if (nError == ENOENT)
            m_strFolderProblem = juce::String();
        if (nError != ENOENT || bCreate)
            strReason = "Cannot open the folder " + strPath + ": " + ErrorText (nError);
        return -1;
    }
    // The folder must belong to the effective user and be writable by neither group nor others.
    // Mode 0755 passes; 0775 is refused, since 0775 & 0022 leaves 0020.
    struct stat info {};
    juce::String strProblem;
    if (::fstat (nFolder, &info) != 0)
        strProblem = "Cannot look at the folder " + strPath + ": " + ErrorText (errno);
    else if (info.st_uid != ::geteuid())
        strProblem = "The folder " + strPath + " belongs to another user: labels and 48V locks are neither read nor stored";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        strProblem = "The folder " + strPath + " can be changed by other users: labels and 48V locks are neither read nor stored";
    // Logged only when the problem differs from the last one, as Poll may come here over and over
    // with the same finding.
    if (strProblem != m_strFolderProblem && strProblem.isNotEmpty())
        Log (strProblem);
    m_strFolderProblem = strProblem;
    if (strProblem.isNotEmpty())
    {
        ::close (nFolder);
        strReason = strProblem;
        return -1;
    }
    // One made since the store began gets its watch now.
    WatchFolder();
    return nFolder;
}

void CInputStore::Read()
{
    DrainEvents();
    m_bEvent = false;
    // Taken before the file is read. If the file changes in between, the next comparison differs
    // and leads to another read; a signature taken afterwards would hide that change.
    m_signature = LookAtFile();
    // Cleared up front, so a folder that is missing or refused leaves no entries from an earlier
    // read. The pending changes are kept and laid on top again by Rebuild.
    m_aRead.clear();
    juce::String strReason;
    const CFile folder (OpenFolder (false, strReason));
    if (folder.IsOpen())
    {
        bool bExists = false;
        inputsfile::PARSED parsed = ReadAt (folder.Get(), bExists);
        const juce::String strPath = GetFile().getFullPathName();
        if (parsed.strRefused.isNotEmpty())
            Log (strPath + " is not used (" + parsed.strRefused + "): no labels or 48V locks are read from it");
        // With 13 skipped entries, the first 10 get a line each and the last line counts 3 more.
        for (int i = 0; i < juce::jmin (parsed.aSkipped.size(), MAXSKIPLINES); ++i)
            Log (strPath + ": " + parsed.aSkipped[i]);
        if (parsed.aSkipped.size() > MAXSKIPLINES)
            Log (strPath + ": " + juce::String (parsed.aSkipped.size() - MAXSKIPLINES) + " more such lines");
        m_aRead = std::move (parsed.aEntries);
    }
    else if (strReason.isNotEmpty() && m_strFolderProblem.isEmpty())
        Log (strReason);
    Rebuild();
}

// Merges the pending changes into what the file holds now, not into m_aRead, which may be out of
// date. DONE empties the pending list; BUSY and FAILED leave it as it was, and the caller decides
// what becomes of it. strReason is filled on FAILED only.
CInputStore::WRITE CInputStore::WritePending (juce::String& strReason)
{
    if (m_aPending.empty())
        return WRITE::DONE;
    const CFile folder (OpenFolder (true, strReason));
    if (! folder.IsOpen())
        return WRITE::FAILED;
    const juce::String strPath = GetFile().getFullPathName();
    // The lock is on a file of its own because inputs.json is replaced by rename: a lock on that
    // would stay with the old file, and the next program would lock the new one at the same time.
    // Closing the descriptor at any return releases the lock.
    const CFile lock (::openat (folder.Get(), LOCKFILENAME.toRawUTF8(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat info {};
    if (! lock.IsOpen() || ::fstat (lock.Get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        strReason = "Cannot use the lock file " + m_folder.getChildFile (LOCKFILENAME).getFullPathName()
                    + (lock.IsOpen() ? juce::String (": not a regular file") : ": " + ErrorText (errno));
        return WRITE::FAILED;
    }
    // The steady clock is not moved by changes of the system time, so the wait cannot be stretched
    // or cut short.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (LOCKWAITMS);
    for (;;)
    {
        if (::flock (lock.Get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
        {
            strReason = "Cannot lock " + m_folder.getChildFile (LOCKFILENAME).getFullPathName() + ": " + ErrorText (errno);
            return WRITE::FAILED;
        }
        if (m_eWaiting == WAITING::NEVER)
            return WRITE::BUSY;
        if (std::chrono::steady_clock::now() >= giveUpAt)
        {
            strReason = "Another program is changing " + strPath + "; try again";
            return WRITE::FAILED;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (LOCKRETRYMS));
    }

    // Only a regular file is replaced: whatever else stands there was put there by hand.
    if (::fstatat (folder.Get(), FILENAME.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISREG (info.st_mode))
    {
        strReason = strPath + " is not a regular file; nothing is stored";
        return WRITE::FAILED;
    }
    bool bExists = false;
    // Read under the lock, so that no program using the same lock can write between this and the
    // rename. A refused text has no entries, so the new file then holds the pending changes alone.
    const inputsfile::PARSED current = ReadAt (folder.Get(), bExists);
    inputsfile::ENTRIES aEntries = current.aEntries;
    // In the order they were made, so the last change to the same setting of an input wins.
    for (auto const& change : m_aPending)
        Apply (aEntries, change.key, change.bLabel, change.strLabel, change.bLockedOff);

    // Changes that alter nothing, such as locking an input that is locked already, leave a usable
    // file untouched. A missing or refused file is written even then.
    if (! bExists || current.strRefused.isNotEmpty() || aEntries != current.aEntries)
    {
        const std::string strText = inputsfile::Write (aEntries);
        if (strText.size() > inputsfile::MAXBYTES)
        {
            strReason = strPath + " would grow beyond " + juce::String ((juce::int64) inputsfile::MAXBYTES / 1024) + " KiB";
            return WRITE::FAILED;
        }
        if (current.strRefused.isNotEmpty())
            Log (strPath + " was not used (" + current.strRefused + ") and is replaced");

        // As mkstemp, but in the folder that was checked.
        juce::String strTemp;
        int nTemp = -1;
        // O_EXCL makes the open fail if the name is taken, and only then is another name tried.
        // Any other error would come back each time, so it ends the loop with errno still set for
        // the message.
        for (int i = 0; i < TEMPATTEMPTS && nTemp < 0; ++i)
        {
            strTemp = "." + FILENAME + "-" + juce::String::toHexString (m_random.nextInt64());
            nTemp = ::openat (folder.Get(), strTemp.toRawUTF8(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
            if (nTemp < 0 && errno != EEXIST)
                break;
        }
        if (nTemp < 0)
        {
            strReason = "Cannot write in " + m_folder.getFullPathName() + ": " + ErrorText (errno);
            return WRITE::FAILED;
        }
        // The text is synced before the rename; otherwise a crash could leave the new name on a
        // file whose content never reached the disk. The error is saved before close can change
        // errno, and close stands first in its condition so that it runs after a failed write too.
        bool bWritten = WriteAll (nTemp, strText) && ::fsync (nTemp) == 0;
        int nError = errno;
        bWritten = ::close (nTemp) == 0 && bWritten;
        if (bWritten && ::renameat (folder.Get(), strTemp.toRawUTF8(), folder.Get(), FILENAME.toRawUTF8()) != 0)
        {
            nError = errno;
            bWritten = false;
        }
        if (! bWritten)
        {
            ::unlinkat (folder.Get(), strTemp.toRawUTF8(), 0);
            strReason = "Cannot write " + strPath + ": " + ErrorText (nError);
            return WRITE::FAILED;
        }
        // The rename itself lasts once the folder is synced.
        ::fsync (folder.Get());
    }

    // Still under the lock: what the folder reports now is this write (or, for an
    // unchanged file, what was just read).
    DrainEvents();
    // Draining has taken in the events of this store's own rename. With the flag cleared and the
    // signature renewed, the next Poll does not read back what was just written.
    m_bEvent = false;
    m_signature = LookAtFile();
    m_aRead = std::move (aEntries);
    m_aPending.clear();
    Rebuild();
    return WRITE::DONE;
}

// The folder is looked at through a link, as OpenFolder opens it, but the file with lstat, as
// ReadAt follows no link there. Whatever is missing keeps its zeros and a false flag, so appearing
// and vanishing both count as a change.
CInputStore::SIGNATURE CInputStore::LookAtFile() const
{
    SIGNATURE signature;
    struct stat info {};
    if (::stat (m_folder.getFullPathName().toRawUTF8(), &info) == 0)
    {
        signature.bFolder = true;
        signature.nFolderDev = juce::uint64 (info.st_dev);
        signature.nFolderIno = juce::uint64 (info.st_ino);
        signature.nFolderUid = juce::uint64 (info.st_uid);
        signature.nFolderMode = juce::uint64 (info.st_mode);
    }
    if (::lstat (GetFile().getFullPathName().toRawUTF8(), &info) == 0)
    {
        signature.bFile = true;
        signature.nDev = juce::uint64 (info.st_dev);
        signature.nIno = juce::uint64 (info.st_ino);
        signature.nMode = juce::uint64 (info.st_mode);
        signature.nSize = juce::int64 (info.st_size);
        signature.nMtimeSec = juce::int64 (info.st_mtim.tv_sec);
        signature.nMtimeNsec = juce::int64 (info.st_mtim.tv_nsec);
        signature.nCtimeSec = juce::int64 (info.st_ctim.tv_sec);
        signature.nCtimeNsec = juce::int64 (info.st_ctim.tv_nsec);
    }
    return signature;
}

// Does nothing while a watch stands, so it can be called freely. If the folder does not exist yet,
// m_nWatch stays negative and a later call tries again.
void CInputStore::WatchFolder()
{
    if (m_nInotify < 0 || m_nWatch >= 0)
        return;
    m_nWatch = ::inotify_add_watch (m_nInotify, m_folder.getFullPathName().toRawUTF8(), WATCHMASK);
}

// Reads until the queue is empty, which the non-blocking descriptor reports as an error instead of
// waiting. It only ever sets m_bEvent; clearing is left to the callers.
void CInputStore::DrainEvents()
{
    if (m_nInotify < 0)
        return;
    alignas (struct inotify_event) char aBuffer[4096];
    for (;;)
    {
        const ssize_t n = ::read (m_nInotify, aBuffer, sizeof (aBuffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i + ssize_t (sizeof (struct inotify_event)) <= n;)
        {
            struct inotify_event event;
            std::memcpy (&event, aBuffer + i, sizeof (event));
            char const* pName = aBuffer + i + sizeof (event);
            // Moved on before the checks, so that continue cannot stay on the same event. The
            // length covers the name with its padding: "inputs.json" takes 11 bytes and is padded
            // to 16, which with the 16-byte header makes 32. The padding is also why the name is
            // measured with strnlen.
            i += ssize_t (sizeof (event) + event.len);
            // Events were lost, perhaps one about this file, so a change is assumed.
            if ((event.mask & IN_Q_OVERFLOW) != 0)
                m_bEvent = true;
            // Passes over events left from an earlier watch, such as the IN_IGNORED that follows
            // its removal.
            if (event.wd != m_nWatch)
                continue;
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
            {
                // The folder went: a new one of that name gets a watch of its own.
                m_bEvent = true;
                // A renamed folder would still be watched under its new name, so its watch is
                // removed. After IN_IGNORED the kernel has already dropped it.
                if ((event.mask & IN_IGNORED) == 0)
                    ::inotify_rm_watch (m_nInotify, m_nWatch);
                m_nWatch = -1;
            }
            else if (event.len > 0 && FILENAME == juce::String::fromUTF8 (pName, (int) ::strnlen (pName, event.len)))
                m_bEvent = true;
        }
    }
}

// Must follow every change to m_aRead or m_aPending, since the getters see only the view. It
// starts anew from m_aRead, so dropping the pending changes undoes them without a trace.
void CInputStore::Rebuild()
{
    m_aView = m_aRead;
    for (auto const& change : m_aPending)
        Apply (m_aView, change.key, change.bLabel, change.strLabel, change.bLockedOff);
}
