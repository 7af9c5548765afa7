// SPDX-License-Identifier: GPL-3.0-or-later
// The store the window and pellixctl share: two store objects on one folder stand for
// the two programs. What is checked is what each of them then reads and the file holds.
#include "inputs/InputStore.h"
#include "app/AppWindow.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// juce::String's constructor from a plain char pointer expects ASCII, so names and labels with
// other characters have to come through here.
juce::String Utf8 (char const* pText)
{
    return juce::String::fromUTF8 (pText);
}

// The configuration folder of one test, mode 0700 as the store wants it.
class InputStoreTest : public ::testing::Test
{
protected:
    // A folder below the temporary one, so that a test can change its mode or owner and still have
    // room beside it for files of its own.
    juce::File Folder() const { return m_Temp.m_Dir.getChildFile ("config"); }
    juce::File File() const { return Folder().getChildFile (CInputStore::FILENAME); }
    std::string Path() const { return File().getFullPathName().toStdString(); }

    // mkdir takes the mode at creation, so the folder does not exist with wider permissions even
    // for a moment.
    void SetUp() override { ASSERT_EQ (::mkdir (Folder().getFullPathName().toRawUTF8(), 0700), 0); }

    // As a person or another program writes it: in place, no lock.
    void WriteByHand (std::string const& strText) const
    {
        // O_TRUNC keeps an existing file's inode, unlike a replacement by rename. A symbolic link
        // at this path would be followed.
        const int nFile = ::open (Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE (nFile, 0);
        // One write call has to take the whole text; a short write ends the helper with a fatal
        // failure.
        ASSERT_EQ (::write (nFile, strText.data(), strText.size()), ssize_t (strText.size()));
        ::close (nFile);
    }

    std::string FileText() const { return File().loadFileAsString().toStdString(); }

    // What a program starting now reads from the file.
    inputsfile::ENTRIES OnDisk() const
    {
        // Reads past any store object, so a change that a store holds only in memory does not show
        // up here.
        const std::string strText = FileText();
        return inputsfile::Parse (strText.data(), strText.size()).aEntries;
    }

    testutil::CTempDir m_Temp;
};

// The store's lines on stderr while fn runs.
juce::StringArray LogOf (std::function<void()> const& fn)
{
    ::testing::internal::CaptureStderr();
    // The capture takes the whole process's stderr, and googletest allows one at a time, so calls
    // of LogOf must not be nested or overlap on two threads.
    fn();
    juce::StringArray aLines;
    aLines.addLines (juce::String (::testing::internal::GetCapturedStderr()));
    aLines.removeEmptyStrings();
    juce::StringArray aOurs;
    // Lines from elsewhere in the process are dropped, so the tests can count exactly what the
    // store said.
    for (auto const& strLine : aLines)
        if (strLine.startsWith ("CInputStore: "))
            aOurs.add (strLine);
    return aOurs;
}

// Another program in the middle of its read-modify-write.
class CHeldLock
{
public:
    // flock belongs to the open file description, not to the process. This descriptor therefore
    // conflicts with one opened separately on the same lock file, which lets a single test process
    // play both programs.
    explicit CHeldLock (juce::File const& folder)
        : m_nFile (::open (folder.getChildFile (CInputStore::LOCKFILENAME).getFullPathName().toRawUTF8(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // LOCK_NB makes a lock already taken show as m_bHeld == false instead of hanging the test.
        m_bHeld = m_nFile >= 0 && ::flock (m_nFile, LOCK_EX | LOCK_NB) == 0;
    }
    ~CHeldLock() { Release(); }
    // Closing the only descriptor drops the lock. The -1 makes a second call, such as the
    // destructor's after an early release, do nothing.
    void Release()
    {
        if (m_nFile >= 0)
            ::close (m_nFile);
        m_nFile = -1;
    }
    // How the attempt in the constructor went; Release does not reset it.
    bool m_bHeld = false;

private:
    int m_nFile;
};

// The label goes in unescaped, so a caller can put raw bytes into the file. Labels of equal length
// give files of equal size, which the tests of change detection build on.
std::string ValidText (char const* pszLabel)
{
    return std::string ("{ \"format\": 1, \"inputs\": [ { \"serial\": \"PX1\", \"input\": 1, \"label\": \"") + pszLabel
           + "\" } ] }";
}
}

TEST_F (InputStoreTest, WhatOneStoreSetsAFreshOneReads)
{
    // The folder does not exist yet: the first change makes it, the user's alone.
    const juce::File folder = Folder().getChildFile ("xdg").getChildFile ("Pellix I-O");
    juce::String strReason;
    {
        // This store is gone before the next one is made, so what the fresh store knows can only
        // have come from the file.
        CInputStore store (folder);
        EXPECT_EQ (store.Get ("PX1", 1), INPUTSETTINGS());
        // The blanks around the label are cut off: "  Kick In " is read back as "Kick In".
        EXPECT_TRUE (store.SetLabel ("PX1", 1, "  Kick In ", strReason)) << strReason;
        EXPECT_TRUE (store.SetPhantomLockedOff ("PX1", 2, true, strReason)) << strReason;
        EXPECT_TRUE (store.SetLabel ("PX1", 2, Utf8 ("Ribbon \xf0\x9f\x8e\x99"), strReason)) << strReason;
        EXPECT_TRUE (store.SetLabel (Utf8 ("B\xc3\xbchne 2"), 1, "Vox", strReason)) << strReason;
        EXPECT_EQ (store.Get ("PX1", 1), (INPUTSETTINGS { "Kick In", false }));
        EXPECT_FALSE (store.IsWritePending());
    }
    CInputStore fresh (folder);
    const auto aBox = fresh.GetBox ("PX1");
    // GetBox counts from 0 while inputs count from 1: aBox[0] is input 1.
    EXPECT_EQ (aBox[0], (INPUTSETTINGS { "Kick In", false }));
    EXPECT_EQ (aBox[1], (INPUTSETTINGS { Utf8 ("Ribbon \xf0\x9f\x8e\x99"), true }));
    EXPECT_EQ (fresh.Get (Utf8 ("B\xc3\xbchne 2"), 1), (INPUTSETTINGS { "Vox", false }));
    EXPECT_EQ (fresh.Get (Utf8 ("B\xc3\xbchne 2"), 2), INPUTSETTINGS());
    EXPECT_EQ (fresh.Get ("px1", 1), INPUTSETTINGS()); // serial numbers are told apart by case
    // Three inputs were given settings: PX1's two and the first of the other box. Asking for an
    // input that has none adds no entry.
    EXPECT_EQ (fresh.GetAll().size(), 3u);

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask 07777 strips the file type and keeps the set-id and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ (info.st_mode & 07777, 0700u);
    ASSERT_EQ (::stat (folder.getChildFile (CInputStore::FILENAME).getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);
}

TEST_F (InputStoreTest, AnInputWithNothingSetLeavesTheFile)
{
    CInputStore store (Folder());
    juce::String strReason;
    ASSERT_TRUE (store.SetLabel ("PX1", 1, "Kick", strReason));
    ASSERT_TRUE (store.SetPhantomLockedOff ("PX1", 1, true, strReason));
    ASSERT_TRUE (store.SetLabel ("PX1", 2, "Snare", strReason));

    ASSERT_TRUE (store.SetLabel ("PX1", 1, "   ", strReason)) << strReason; // blank clears
    // The label is gone but the phantom lock is still set, so the entry has to stay. It goes once
    // both settings are back at their defaults.
    EXPECT_EQ (OnDisk().at ({ "PX1", 1 }), (INPUTSETTINGS { "", true }));
    ASSERT_TRUE (store.SetPhantomLockedOff ("PX1", 1, false, strReason));
    EXPECT_EQ (OnDisk().count ({ "PX1", 1 }), 0u);
    EXPECT_EQ (store.Get ("PX1", 1), INPUTSETTINGS());
    ASSERT_TRUE (store.SetLabel ("PX1", 2, "", strReason));
    EXPECT_TRUE (OnDisk().empty());
    // Looks at the raw text as well, since the parsed entries alone would not show a leftover that
    // the parser skips.
    EXPECT_EQ (FileText().find ("PX1"), std::string::npos) << FileText();
}

TEST_F (InputStoreTest, RefusedChangesSayWhyAndChangeNothing)
{
    struct CASE
    {
        juce::String strSerial;
        int nInput;
        juce::String strLabel;
        char const* pszReason;
    };
    // The 33 characters of the first label are one more than the limit. The reasons are compared
    // word for word, so a change of wording in the store has to be made here too.
    const CASE aCases[] = {
        { "PX1", 1, juce::String::repeatedString ("x", 33), "A label holds at most 32 characters" },
        { "PX1", 1, "Kick \"In\"", "A label cannot hold a double quote" },
        { "PX1", 2, Utf8 ("Kick\xe2\x80\x8b"), "A label cannot hold the invisible character U+200B" },
        { "PX1", 0, "Kick", "The input must be 1 or 2" },
        { "PX1", 3, "Kick", "The input must be 1 or 2" },
        { "", 1, "Kick", "This box's serial number cannot be stored" },
        { "PX\n1", 1, "Kick", "This box's serial number cannot be stored" },
    };
    CInputStore store (Folder());
    for (auto const& c : aCases)
    {
        juce::String strReason;
        EXPECT_FALSE (store.SetLabel (c.strSerial, c.nInput, c.strLabel, strReason)) << c.pszReason;
        EXPECT_EQ (strReason, juce::String (c.pszReason));
        // Also asks with the refused serial numbers and with inputs 0 and 3: Get must answer these
        // with defaults rather than fail.
        EXPECT_EQ (store.Get (c.strSerial, c.nInput), INPUTSETTINGS()) << c.pszReason;
    }
    juce::String strReason;
    // The other setter checks the input number too.
    EXPECT_FALSE (store.SetPhantomLockedOff ("PX1", 5, true, strReason));
    EXPECT_EQ (strReason, "The input must be 1 or 2");
    // A refused change must not even create the file.
    EXPECT_FALSE (File().exists());
}

TEST_F (InputStoreTest, EachProgramSeesTheOthersChangeAtItsNextScan)
{
    CInputStore window (Folder());
    // The two stores differ in how they meet a held lock: window keeps the default, ctl waits a
    // short time for it.
    CInputStore ctl (Folder(), CInputStore::WAITING::BRIEFLY);
    EXPECT_FALSE (window.HasChangedSinceLastRead());
    EXPECT_FALSE (window.Poll());

    juce::String strReason;
    ASSERT_TRUE (ctl.SetLabel ("PX1", 1, "Kick", strReason)) << strReason;
    // HasChangedSinceLastRead only reports that the file is different. The settings shown stay as
    // they were until Poll reads it, and Poll returns true when there was something new to show.
    EXPECT_TRUE (window.HasChangedSinceLastRead());
    EXPECT_EQ (window.Get ("PX1", 1), INPUTSETTINGS()); // not read yet
    EXPECT_TRUE (window.Poll());
    EXPECT_EQ (window.Get ("PX1", 1), (INPUTSETTINGS { "Kick", false }));
    EXPECT_FALSE (window.HasChangedSinceLastRead());
    EXPECT_FALSE (window.Poll());

    ASSERT_TRUE (window.SetPhantomLockedOff ("PX1", 1, true, strReason)) << strReason;
    // The writer's own change is no news to it.
    EXPECT_FALSE (window.HasChangedSinceLastRead());
    EXPECT_TRUE (ctl.HasChangedSinceLastRead());
    EXPECT_TRUE (ctl.Poll());
    EXPECT_EQ (ctl.Get ("PX1", 1), (INPUTSETTINGS { "Kick", true }));

    // Two quick changes of equal size: the second is seen as well.
    ASSERT_TRUE (ctl.SetLabel ("PX1", 2, "aaaa", strReason));
    ASSERT_TRUE (window.Poll());
    // All three labels have four letters, so the file's size cannot give the change away. The
    // window last read "aaaa"; one Poll takes it past "bbbb" straight to "cccc".
    ASSERT_TRUE (ctl.SetLabel ("PX1", 2, "bbbb", strReason));
    ASSERT_TRUE (ctl.SetLabel ("PX1", 2, "cccc", strReason));
    EXPECT_TRUE (window.HasChangedSinceLastRead());
    EXPECT_TRUE (window.Poll());
    EXPECT_EQ (window.Get ("PX1", 2).strLabel, "cccc");
}

TEST_F (InputStoreTest, ChangesOfEveryKindAreSeen)
{
    // The cases run in order on one store, each starting from the file and folder the one before
    // it left, so they cannot be reordered or dropped singly.
    struct CASE
    {
        char const* pszWhat;
        std::function<void()> change;
        INPUTSETTINGS expected; // PX1, input 1, afterwards
    };
    const std::string strFolder = Folder().getFullPathName().toStdString();
    const CASE aCases[] = {
        { "rewritten in place, same size", [&] { WriteByHand (ValidText ("Two")); }, { "Two", false } },
        { "removed", [&] { ::unlink (Path().c_str()); }, {} },
        { "made again", [&] { WriteByHand (ValidText ("Six")); }, { "Six", false } },
        { "replaced by a link", [&] {
              ::unlink (Path().c_str());
              // The case after this one unlinks first, because writing by hand through the link
              // would send the text to /dev/null and leave the link in place.
              ASSERT_EQ (::symlink ("/dev/null", Path().c_str()), 0);
          }, {} },
        { "a file again", [&] { ::unlink (Path().c_str()); WriteByHand (ValidText ("Ten")); }, { "Ten", false } },
        { "the folder opened to the group", [&] { ::chmod (strFolder.c_str(), 0770); }, {} },
        { "the folder closed again", [&] { ::chmod (strFolder.c_str(), 0700); }, { "Ten", false } },
    };
    // "One" and the labels written later have three letters each, so the rewrite in the first case
    // leaves the size as it was.
    WriteByHand (ValidText ("One"));
    CInputStore store (Folder());
    ASSERT_EQ (store.Get ("PX1", 1).strLabel, "One");
    for (auto const& c : aCases)
    {
        // Shows that the Poll of the case before took in everything, so that the change reported
        // below is this case's own.
        EXPECT_FALSE (store.HasChangedSinceLastRead()) << c.pszWhat;
        LogOf (c.change);
        // In the two chmod cases the file itself is untouched, so the folder's state has to count
        // as a change as well.
        EXPECT_TRUE (store.HasChangedSinceLastRead()) << c.pszWhat;
        LogOf ([&] { EXPECT_TRUE (store.Poll()) << c.pszWhat; });
        EXPECT_EQ (store.Get ("PX1", 1), c.expected) << c.pszWhat;
    }
}

TEST_F (InputStoreTest, AFolderMadeAfterTheStoreIsStillWatched)
{
    const juce::File later = Folder().getChildFile ("later");
    // The folder does not exist yet, and a store on it must take that as having no settings, not
    // as a failure.
    CInputStore window (later);
    EXPECT_FALSE (window.HasChangedSinceLastRead());
    CInputStore ctl (later);
    juce::String strReason;
    ASSERT_TRUE (ctl.SetLabel ("PX1", 1, "Kick", strReason)) << strReason;
    EXPECT_TRUE (window.HasChangedSinceLastRead());
    EXPECT_TRUE (window.Poll());
    EXPECT_EQ (window.Get ("PX1", 1).strLabel, "Kick");
    // A second change, now that the folder exists, shows that the watch goes on after its first
    // appearance.
    ASSERT_TRUE (ctl.SetLabel ("PX1", 1, "Vox", strReason));
    EXPECT_TRUE (window.Poll());
    EXPECT_EQ (window.Get ("PX1", 1).strLabel, "Vox");
}

TEST_F (InputStoreTest, InterleavedChangesOfTwoProgramsAreAllKept)
{
    // Neither reads the other's changes before making its own: each change is a
    // read-modify-write of the file as it is then.
    CInputStore window (Folder());
    CInputStore ctl (Folder(), CInputStore::WAITING::BRIEFLY);
    juce::String strReason;
    for (int i = 0; i < 20; ++i)
    {
        // window writes PX1's first label and ctl its phantom lock, so two programs change
        // different halves of one entry. A store that wrote back its own older copy would undo the
        // other's half.
        ASSERT_TRUE (window.SetLabel ("PX1", 1, "W" + juce::String (i), strReason)) << strReason;
        ASSERT_TRUE (ctl.SetPhantomLockedOff ("PX1", 1, i % 2 == 0, strReason)) << strReason;
        ASSERT_TRUE (ctl.SetLabel ("PX1", 2, "C" + juce::String (i), strReason)) << strReason;
        ASSERT_TRUE (window.SetPhantomLockedOff ("PX2", 2, i % 2 == 1, strReason)) << strReason;
    }
    // The last round has i = 19: 19 % 2 == 0 is false, so PX1's input 1 ends unlocked, and 19 % 2
    // == 1 is true, so PX2's input 2 ends locked with an empty label.
    inputsfile::ENTRIES aExpected;
    aExpected[{ "PX1", 1 }] = { "W19", false };
    aExpected[{ "PX1", 2 }] = { "C19", false };
    aExpected[{ "PX2", 2 }] = { "", true };
    EXPECT_EQ (OnDisk(), aExpected);
    EXPECT_EQ (CInputStore (Folder()).GetAll(), aExpected);
    // Each store may still show the other's settings as of its own last read, so both catch up
    // before they are compared.
    window.Poll();
    ctl.Poll();
    EXPECT_EQ (window.GetAll(), aExpected);
    EXPECT_EQ (ctl.GetAll(), aExpected);
}

TEST_F (InputStoreTest, WritersOnTwoThreadsLoseNothing)
{
    // Per thread, so 300 read-modify-writes compete for one file.
    constexpr int NWRITES = 150;
    // Counted rather than asserted in the threads, and atomic because both add to it. A wait for
    // the lock that runs out counts as a failure too.
    std::atomic<int> nFailed { 0 };
    const auto writer = [&] (juce::String const& strSerial)
    {
        // Each thread has a store of its own, as two programs would; no store object is shared
        // between the threads.
        CInputStore store (Folder(), CInputStore::WAITING::BRIEFLY);
        juce::String strReason;
        for (int i = 0; i < NWRITES; ++i)
            if (! store.SetLabel (strSerial, 1 + i % 2, strSerial + " " + juce::String (i), strReason))
                ++nFailed;
    };
    std::thread one (writer, "ONE");
    std::thread two (writer, "TWO");
    one.join();
    two.join();
    EXPECT_EQ (nFailed.load(), 0);
    inputsfile::ENTRIES aExpected;
    for (juce::String strSerial : { "ONE", "TWO" })
    {
        // Even i go to input 1 and odd i to input 2, so of 0 to 149 the last label on input 1
        // carries 148 and the last on input 2 carries 149.
        aExpected[{ strSerial, 1 }] = { strSerial + " " + juce::String (NWRITES - 2), false };
        aExpected[{ strSerial, 2 }] = { strSerial + " " + juce::String (NWRITES - 1), false };
    }
    EXPECT_EQ (OnDisk(), aExpected);
}

TEST_F (InputStoreTest, TheWindowNeverWaitsForTheLock)
{
    WriteByHand (ValidText ("Kick"));
    CInputStore window (Folder());
    juce::String strReason;
    {
        // The inner scope is the time for which the other program holds the lock.
        CHeldLock other (Folder());
        ASSERT_TRUE (other.m_bHeld);
        // With the lock taken the call still succeeds: the change shows at once in this store and
        // waits in memory, and the file does not have it yet.
        EXPECT_TRUE (window.SetLabel ("PX1", 2, "Snare", strReason)) << strReason;
        EXPECT_TRUE (window.IsWritePending());
        EXPECT_EQ (window.Get ("PX1", 2).strLabel, "Snare");
        EXPECT_EQ (OnDisk().count ({ "PX1", 2 }), 0u);

        // The other program writes, then still holds the lock at the next scan.
        WriteByHand (ValidText ("Bass"));
        // True because input 1 went from "Kick" to "Bass". The waiting label for input 2 must
        // survive this reading, although the file just read does not contain it.
        EXPECT_TRUE (window.Poll());
        EXPECT_TRUE (window.IsWritePending());
        EXPECT_EQ (window.Get ("PX1", 1).strLabel, "Bass");
        EXPECT_EQ (window.Get ("PX1", 2).strLabel, "Snare");
        // The file is as it was at the last reading and the lock is still held, so there is
        // nothing to show and nothing could be written.
        EXPECT_FALSE (window.Poll());
    }
    // The scan after it let go.
    EXPECT_FALSE (window.Poll()); // nothing new to show: it was shown all along
    // The Poll just before did the writing, although it returned false.
    EXPECT_FALSE (window.IsWritePending());
    inputsfile::ENTRIES aExpected;
    // "Bass", not the "Kick" the store started from: the waiting change is applied to the file as
    // it is when the lock is free.
    aExpected[{ "PX1", 1 }] = { "Bass", false };
    aExpected[{ "PX1", 2 }] = { "Snare", false };
    EXPECT_EQ (OnDisk(), aExpected);
}

TEST_F (InputStoreTest, PellixctlGivesUpOnALockHeldTooLong)
{
    // Held to the end of the test, so the wait has to run out.
    CHeldLock other (Folder());
    ASSERT_TRUE (other.m_bHeld);
    CInputStore ctl (Folder(), CInputStore::WAITING::BRIEFLY);
    juce::String strReason;
    EXPECT_FALSE (ctl.SetPhantomLockedOff ("PX1", 1, true, strReason));
    EXPECT_EQ (strReason, "Another program is changing " + File().getFullPathName() + "; try again");
    // Unlike the window's store, this one keeps nothing in memory after a failure: the caller is
    // told, and no write is left waiting.
    EXPECT_EQ (ctl.Get ("PX1", 1), INPUTSETTINGS());
    EXPECT_FALSE (ctl.IsWritePending());
    EXPECT_FALSE (File().exists());
}

TEST_F (InputStoreTest, AChangeStillWaitingAtTheEndIsWrittenOrSaidLost)
{
    juce::String strReason;
    {
        CHeldLock other (Folder());
        // Held by pointer so that the test chooses when the destructor runs, here while the lock
        // is still taken.
        auto pWindow = std::make_unique<CInputStore> (Folder());
        ASSERT_TRUE (pWindow->SetLabel ("PX1", 1, "Kick", strReason));
        const juce::StringArray aLog = LogOf ([&] { pWindow.reset(); });
        // One line for the lost change; the destructor has no caller to return a reason to.
        ASSERT_EQ (aLog.size(), 1) << aLog.joinIntoString ("\n");
        EXPECT_TRUE (aLog[0].contains ("changes not stored in " + File().getFullPathName())) << aLog[0];
    }
    // Also the starting point of the second half: what is found on disk at the end can only come
    // from there.
    EXPECT_FALSE (File().exists());

    CHeldLock other (Folder());
    auto pWindow = std::make_unique<CInputStore> (Folder());
    ASSERT_TRUE (pWindow->SetLabel ("PX1", 1, "Kick", strReason));
    // The lock is let go before the store is destroyed and with no Poll in between, so it has to
    // be the destructor that writes the label.
    other.Release();
    pWindow.reset();
    EXPECT_EQ (OnDisk().at ({ "PX1", 1 }).strLabel, "Kick");
}

TEST_F (InputStoreTest, AWriteReplacesTheFileWhole)
{
    CInputStore store (Folder());
    juce::String strReason;
    ASSERT_TRUE (store.SetLabel ("PX1", 1, "Kick", strReason));
    const std::string strOld = FileText();
    // A reader in the middle of reading the old file.
    const int nReader = ::open (Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (nReader, 0);
    // The longest label allowed, so the new file is longer than the old one and a rewrite in place
    // would be noticed below.
    ASSERT_TRUE (store.SetLabel ("PX1", 2, juce::String::repeatedString ("y", 32), strReason));
    // Room for 100 bytes beyond the old text, so that a longer new text would show instead of
    // being cut off at the old length.
    std::string strSeen (strOld.size() + 100, '\0');
    // A failed read returns -1; clamped to 0 it gives an empty string, which fails the comparison,
    // instead of a huge size for resize.
    strSeen.resize (size_t (juce::jmax<ssize_t> (0, ::read (nReader, &strSeen[0], strSeen.size()))));
    ::close (nReader);
    // The open descriptor still refers to the old file after another took its name, so the reader
    // gets the old text complete.
    EXPECT_EQ (strSeen, strOld);
    EXPECT_EQ (OnDisk().size(), 2u);
    // Nothing of the write is left beside the file and its lock.
    juce::StringArray aNames;
    // These flags do not leave out hidden files, so a leftover temporary file with a leading dot
    // would be listed too.
    for (auto const& entry : juce::RangedDirectoryIterator (Folder(), false, "*", juce::File::findFilesAndDirectories))
        aNames.add (entry.getFile().getFileName());
    // A directory is listed in no fixed order; sorting makes the joined names comparable.
    aNames.sort (false);
    EXPECT_EQ (aNames.joinIntoString (" "), CInputStore::FILENAME + " " + CInputStore::LOCKFILENAME);
}

TEST_F (InputStoreTest, EntriesOfOtherBoxesAreKept)
{
    WriteByHand ("{ \"format\": 1, \"inputs\": [ { \"serial\": \"OLD\", \"input\": 2, \"label\": \"Far\", "
                 "\"phantomLockedOff\": true }, { \"serial\": \"PX1\", \"input\": 1, \"label\": \"Kick\" } ] }");
    CInputStore store (Folder());
    juce::String strReason;
    ASSERT_TRUE (store.SetLabel ("PX1", 2, "Snare", strReason));
    inputsfile::ENTRIES aExpected;
    // The other box's entry comes back with both its settings, although this store was never asked
    // about that box.
    aExpected[{ "OLD", 2 }] = { "Far", true };
    aExpected[{ "PX1", 1 }] = { "Kick", false };
    aExpected[{ "PX1", 2 }] = { "Snare", false };
    EXPECT_EQ (OnDisk(), aExpected);
}

TEST_F (InputStoreTest, HostileFilesLeaveDefaultsAndOneLine)
{
    struct CASE
    {
        char const* pszWhat;
        std::function<void()> make;
        char const* pszLogged;  // in the one line
        bool bReplaceable;      // a change replaces it; otherwise it stays and the change is refused
    };
    // Outside the configuration folder, so that following the link would mean reading or changing
    // a file that is not the store's.
    const juce::File elsewhere = m_Temp.m_Dir.getChildFile ("elsewhere.json");
    const std::string strValid = ValidText ("Kick");
    // The first case is valid JSON with 300 KiB of blanks behind it: at least 307200 bytes against
    // a limit of 262144, so size alone rules it out. The nested one is balanced, so only its depth
    // is wrong.
    const CASE aCases[] = {
        { "huge", [&] { WriteByHand (strValid + std::string (300 * 1024, ' ')); }, "larger than 256 KiB", true },
        { "nested", [&] { WriteByHand (std::string (100000, '[') + std::string (100000, ']')); }, "nested deeper", true },
        { "Latin-1", [&] { WriteByHand (ValidText ("B\xfchne")); }, "not UTF-8 text", true },
        { "wrong types", [&] { WriteByHand ("{ \"format\": 1, \"inputs\": { \"PX1\": \"Kick\" } }"); }, "no \"inputs\" list", true },
        { "not JSON", [&] { WriteByHand ("format=1\nPX1.1=Kick\n"); }, "not JSON", true },
        { "a FIFO", [&] { ASSERT_EQ (::mkfifo (Path().c_str(), 0600), 0); }, "not a regular file", false },
        { "a folder", [&] { ASSERT_EQ (::mkdir (Path().c_str(), 0700), 0); }, "not a regular file", false },
        { "a link to a valid file elsewhere", [&] {
              ASSERT_TRUE (elsewhere.replaceWithText (strValid));
              ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), Path().c_str()), 0);
          }, "a symbolic link", false },
    };
    for (auto const& c : aCases)
    {
        ::unlink (Path().c_str());
        ::rmdir (Path().c_str());
        // The two calls before clear whatever the last case left: unlink removes files, links and
        // FIFOs, rmdir the folder. One of them fails each time, which does not matter.
        c.make();
        // A FIFO must not hold the store: it is made on a thread of its own, and a
        // writer opened only if it stays stuck.
        std::unique_ptr<CInputStore> pStore;
        // pStore and aLog are plain variables written by the thread; the test reads them only
        // after the join.
        std::atomic<bool> bDone { false };
        juce::StringArray aLog;
        std::thread reader ([&] {
            aLog = LogOf ([&] { pStore = std::make_unique<CInputStore> (Folder()); });
            bDone = true;
        });
        // Opening a FIFO to read normally blocks until a writer comes. If the store is stuck
        // there, opening and closing the other end without blocking releases it.
        const bool bReturned = testutil::WaitUntil ([&] { return bDone.load(); });
        if (! bReturned)
            ::close (::open (Path().c_str(), O_WRONLY | O_NONBLOCK));
        // Joined before the assertion, since leaving the test with a joinable thread would end the
        // whole process.
        reader.join();
        ASSERT_TRUE (bReturned) << c.pszWhat << ": the read waited";

        EXPECT_EQ (pStore->Get ("PX1", 1), INPUTSETTINGS()) << c.pszWhat;
        EXPECT_TRUE (pStore->GetAll().empty()) << c.pszWhat;
        ASSERT_EQ (aLog.size(), 1) << c.pszWhat << ": " << aLog.joinIntoString ("\n");
        EXPECT_TRUE (aLog[0].contains (c.pszLogged)) << c.pszWhat << ": " << aLog[0];
        EXPECT_TRUE (aLog[0].contains (File().getFullPathName())) << c.pszWhat << ": " << aLog[0];
        // Nothing new since: nothing read again, nothing logged again.
        EXPECT_TRUE (LogOf ([&] { EXPECT_FALSE (pStore->Poll()) << c.pszWhat; }).isEmpty()) << c.pszWhat;

        juce::String strReason;
        // lstat looks at the link itself, so the comparison below is about what stands at the path
        // and not about the link's target.
        struct stat before {};
        ::lstat (Path().c_str(), &before);
        LogOf ([&] { EXPECT_EQ (pStore->SetLabel ("PX1", 2, "Snare", strReason), c.bReplaceable) << c.pszWhat; });
        if (c.bReplaceable)
        {
            // Just the new entry: nothing of the unusable file is carried over, not even the valid
            // "Kick" in the oversized one.
            EXPECT_EQ (OnDisk(), (inputsfile::ENTRIES { { { "PX1", 2 }, { "Snare", false } } })) << c.pszWhat;
        }
        else
        {
            // For the link too, although the line logged when reading calls it a symbolic link.
            EXPECT_EQ (strReason, File().getFullPathName() + " is not a regular file; nothing is stored") << c.pszWhat;
            EXPECT_EQ (pStore->Get ("PX1", 2), INPUTSETTINGS()) << c.pszWhat;
            struct stat after {};
            ::lstat (Path().c_str(), &after);
            // The same inode and mode mean that the object was neither replaced nor altered.
            EXPECT_EQ (after.st_ino, before.st_ino) << c.pszWhat;
            EXPECT_EQ (after.st_mode, before.st_mode) << c.pszWhat;
        }
        // Ends this store before the next case puts something else at the path.
        pStore.reset();
    }
    // Neither reading nor the refused change may have reached through the link.
    EXPECT_EQ (elsewhere.loadFileAsString().toStdString(), strValid);
}

TEST_F (InputStoreTest, BadEntriesAreLoggedOneLineEachUpToALimit)
{
    // Entry 1 is good. The loop adds entries 2 to 4 with inputs 3, 4 and 5, so the third logged
    // line is about entry 4.
    std::string strEntries = "{ \"serial\": \"PX1\", \"input\": 1, \"label\": \"Kick\" }";
    for (int i = 0; i < 3; ++i)
        strEntries += ", { \"serial\": \"PX1\", \"input\": " + std::to_string (3 + i) + " }";
    WriteByHand ("{ \"format\": 1, \"inputs\": [ " + strEntries + " ] }");
    juce::StringArray aLog = LogOf ([&] { EXPECT_EQ (CInputStore (Folder()).Get ("PX1", 1).strLabel, "Kick"); });
    EXPECT_EQ (aLog.size(), 3) << aLog.joinIntoString ("\n");
    EXPECT_TRUE (aLog[2].contains ("entry 4 left out: the input is not 1 or 2")) << aLog[2];

    for (int i = 0; i < 100; ++i)
        strEntries += ", 7";
    WriteByHand ("{ \"format\": 1, \"inputs\": [ " + strEntries + " ] }");
    aLog = LogOf ([&] { EXPECT_EQ (CInputStore (Folder()).Get ("PX1", 1).strLabel, "Kick"); });
    // The 3 bad entries from before and 100 bare numbers make 103. Ten get a line each and the
    // eleventh line sums up the other 93.
    ASSERT_EQ (aLog.size(), 11) << aLog.joinIntoString ("\n");
    EXPECT_TRUE (aLog[10].endsWith ("93 more such lines")) << aLog[10];
}

TEST_F (InputStoreTest, AFolderOthersMayChangeIsNeitherReadNorWritten)
{
    struct CASE
    {
        char const* pszWhat;
        mode_t nMode;
        uid_t nOwner;
        char const* pszReason;
    };
    // A sticky folder, like /tmp, keeps others from removing the user's files but still lets them
    // add their own, so it is refused as well.
    const CASE aCases[] = {
        { "group may write", 0770, ::geteuid(), "can be changed by other users" },
        { "others may write", 0707, ::geteuid(), "can be changed by other users" },
        { "everybody, sticky", 01777, ::geteuid(), "can be changed by other users" },
        { "another user's", 0700, 65534, "belongs to another user" },
    };
    const std::string strFolder = Folder().getFullPathName().toStdString();
    for (auto const& c : aCases)
    {
        if (c.nOwner != ::geteuid() && ::geteuid() != 0)
            continue; // only root can give a folder away
        ASSERT_EQ (::chown (strFolder.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ (::chmod (strFolder.c_str(), 0700), 0);
        WriteByHand (ValidText ("Kick"));
        // The file is written while the folder is still in order, and the mode is changed before
        // the owner, while the folder still belongs to this user.
        ASSERT_EQ (::chmod (strFolder.c_str(), c.nMode), 0);
        ASSERT_EQ (::chown (strFolder.c_str(), c.nOwner, ::getegid()), 0);
        const std::string strBefore = FileText();

        std::unique_ptr<CInputStore> pStore;
        juce::StringArray aLog = LogOf ([&] { pStore = std::make_unique<CInputStore> (Folder()); });
        EXPECT_EQ (pStore->Get ("PX1", 1), INPUTSETTINGS()) << c.pszWhat;
        ASSERT_EQ (aLog.size(), 1) << c.pszWhat << ": " << aLog.joinIntoString ("\n");
        EXPECT_TRUE (aLog[0].contains (c.pszReason)) << c.pszWhat << ": " << aLog[0];
        // The logged line without its prefix is the text GetFolderProblem gives, so a program can
        // show the same words as the log.
        EXPECT_EQ (pStore->GetFolderProblem(), aLog[0].fromFirstOccurrenceOf ("CInputStore: ", false, false));

        juce::String strReason;
        // The refusal reaches the caller through strReason; aLog is expected to stay empty, as the
        // folder was already reported when the store was made.
        aLog = LogOf ([&] { EXPECT_FALSE (pStore->SetLabel ("PX1", 2, "Snare", strReason)) << c.pszWhat; });
        EXPECT_TRUE (strReason.contains (c.pszReason)) << c.pszWhat << ": " << strReason;
        EXPECT_EQ (pStore->Get ("PX1", 2), INPUTSETTINGS()) << c.pszWhat;
        EXPECT_EQ (FileText(), strBefore) << c.pszWhat;
        // Said once: a change of the file read again says nothing more.
        WriteByHand (ValidText ("Bass"));
        aLog.addArray (LogOf ([&] { pStore->Poll(); }));
        EXPECT_TRUE (aLog.isEmpty()) << c.pszWhat << ": " << aLog.joinIntoString ("\n");
        EXPECT_EQ (pStore->Get ("PX1", 1), INPUTSETTINGS()) << c.pszWhat;

        // Made the user's alone again: seen at the next scan.
        ASSERT_EQ (::chown (strFolder.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ (::chmod (strFolder.c_str(), 0700), 0);
        // Owner and mode are all that changed since the last Poll, and that has to be enough for
        // the file to be read: the label is the "Bass" written while the folder was refused.
        EXPECT_TRUE (pStore->Poll()) << c.pszWhat;
        EXPECT_EQ (pStore->Get ("PX1", 1).strLabel, "Bass") << c.pszWhat;
        EXPECT_TRUE (pStore->GetFolderProblem().isEmpty()) << c.pszWhat;
        pStore.reset();
    }
}

TEST (InputStoreFolderTest, TheFolderIsTheSettingsFilesFolder)
{
    const char* pOld = std::getenv ("XDG_CONFIG_HOME");
    // A copy, because the pointer from getenv may not survive the setenv calls below.
    const std::string strOld = pOld != nullptr ? pOld : "";
    struct CASE
    {
        char const* pszValue; // null: unset
    };
    // Covers an absolute path, a relative one, an empty value, no value and a path with a blank.
    // Both functions must settle on the same folder for each.
    const CASE aCases[] = { { "/somewhere/config" }, { "relative/config" }, { "" }, { nullptr }, { "/with space/x" } };
    for (auto const& c : aCases)
    {
        if (c.pszValue != nullptr)
            ::setenv ("XDG_CONFIG_HOME", c.pszValue, 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
        EXPECT_EQ (CInputStore::DefaultFolder(), CAppWindow::GetSettingsFile().getParentDirectory())
            << (c.pszValue != nullptr ? c.pszValue : "(unset)");
    }
    // Puts the variable back, unset if it was unset, so that later tests in this process see the
    // environment they started with. pOld serves only as the null test here.
    if (pOld != nullptr)
        ::setenv ("XDG_CONFIG_HOME", strOld.c_str(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (CInputStore::DefaultFolderFor ("/a/b"), juce::File ("/a/b/Pellix I-O"));
    // A relative path is passed over in favour of ~/.config, as the XDG rules for base directories
    // ask; juce::File expands the leading ~ to the home folder.
    EXPECT_EQ (CInputStore::DefaultFolderFor ("a/b"), juce::File ("~/.config/Pellix I-O"));
}
