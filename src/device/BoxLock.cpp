// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/BoxLock.h"
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::String const LOCKPREFIX ("pellix-io-");
juce::String const LOCKSUFFIX (".lock");
// Longer serial numbers are cut and told apart by their hash.
constexpr int MAXPLAINSERIAL = 64;
// Another program's transfer holds the lock shared for one report: a few milliseconds,
// unless the box stalls. An update holds it for seconds.
constexpr int EXCLUSIVEWAITMS = 200;
constexpr int EXCLUSIVERETRYMS = 2;

// FNV-1a: the same number in every program and every build, unlike std::hash.
juce::uint64 StableHash (juce::String const& strText)
{
    juce::uint64 nHash = 14695981039346656037ull;
    for (char const* p = strText.toRawUTF8(); *p != 0; ++p)
    {
        nHash ^= juce::uint8 (*p);
        nHash *= 1099511628211ull;
    }
    return nHash;
}

bool IsPlain (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int Flock (int nFile, int nOperation)
{
    int nResult;
    do
        nResult = ::flock (nFile, nOperation);
    while (nResult != 0 && errno == EINTR);
    return nResult;
}
}

CBoxLock::CBoxLock (juce::String const& strSerial, juce::String const& strNode)
    : m_strSerial (strSerial), m_strNode (strNode)
{
}

CBoxLock::~CBoxLock()
{
    if (m_nHeldFile >= 0)
        ::close (m_nHeldFile);
    if (const int nProbe = m_nProbeFile.load(); nProbe >= 0)
        ::close (nProbe);
}

juce::String CBoxLock::PathFor (juce::String const& strSerial)
{
    // Only the user's runtime folder will do: it is the user's alone (mode 0700), so
    // nobody else can plant a file there or hold a box's lock. A shared folder such as
    // /tmp would let any user of the machine keep every program of ours off every box.
    // Without such a folder there is no lock, and programs are not kept apart.
    const char* pFolder = std::getenv ("XDG_RUNTIME_DIR");
    if (pFolder == nullptr || pFolder[0] != '/' || strSerial.isEmpty())
        return {};
    struct stat info {};
    if (::stat (pFolder, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};

    // The serial number is the box's own text: it must not name another folder.
    juce::String strName;
    bool bChanged = strSerial.length() > MAXPLAINSERIAL;
    for (auto p = strSerial.getCharPointer(); ! p.isEmpty() && strName.length() < MAXPLAINSERIAL; ++p)
    {
        const bool bPlain = IsPlain (*p);
        strName << (bPlain ? juce::String::charToString (*p) : juce::String ("_"));
        bChanged = bChanged || ! bPlain;
    }
    // Two serial numbers that differ only in what was replaced keep apart by their hash.
    if (bChanged)
        strName << "-" << juce::String::toHexString (juce::int64 (StableHash (strSerial))).paddedLeft ('0', 16);

    juce::String strFolder (pFolder);
    while (strFolder.length() > 1 && strFolder.endsWithChar ('/'))
        strFolder = strFolder.dropLastCharacters (1);
    return strFolder + (strFolder.endsWithChar ('/') ? "" : "/") + LOCKPREFIX + strName + LOCKSUFFIX;
}

int CBoxLock::OpenNode() const
{
    if (! m_strNode.startsWithChar ('/'))
        return -1;
    // Read-only is enough for flock, and takes nothing from the HID layer's own handle.
    // O_NONBLOCK: whatever the path names, the open must not wait.
    const int nFile = ::open (m_strNode.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (nFile < 0)
        return -1;
    struct stat info {};
    // A character device, or the plain file a simulated box stands in with.
    if (::fstat (nFile, &info) != 0 || ! (S_ISCHR (info.st_mode) || S_ISREG (info.st_mode)))
    {
        ::close (nFile);
        return -1;
    }
    return nFile;
}

int CBoxLock::OpenFile() const
{
    if (const int nNode = OpenNode(); nNode >= 0)
        return nNode;
    const juce::String strPath = PathFor (m_strSerial);
    if (strPath.isEmpty())
        return -1;
    // A link is never followed: whatever it points at would be created or locked in its
    // place. O_NONBLOCK: a FIFO put there must not hang the open.
    const int nFile = ::open (strPath.toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (nFile < 0)
    {
        juce::Logger::outputDebugString ("CBoxLock: cannot open " + strPath + ": " + juce::String (std::strerror (errno))
                                         + "; the box is used without its lock");
        return -1;
    }
    struct stat info {};
    if (::fstat (nFile, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        juce::Logger::outputDebugString ("CBoxLock: " + strPath + " is not a lock file of ours; the box is used without its lock");
        ::close (nFile);
        return -1;
    }
    return nFile;
}

CBoxLock::TAKE CBoxLock::TakeExclusive (int nTransferWaitMs)
{
    if (m_nHeldFile == NOTOPENED)
        m_nHeldFile = OpenFile();
    if (m_nHeldFile < 0)
        return TAKE_NOLOCK;

    const auto tStart = std::chrono::steady_clock::now();
    const auto tUpdateEnd = tStart + std::chrono::milliseconds (EXCLUSIVEWAITMS);
    const auto tTransfersEnd = tStart + std::chrono::milliseconds (nTransferWaitMs);
    for (;;)
    {
        if (Flock (m_nHeldFile, LOCK_EX | LOCK_NB) == 0)
            return TAKE_HELD;
        if (errno != EWOULDBLOCK)
            return TAKE_NOLOCK;
        // Who holds it: a shared hold we can join means transfers, which end; otherwise an update.
        const auto tNow = std::chrono::steady_clock::now();
        const bool bUpdate = IsHeldExclusivelyElsewhere();
        if (bUpdate && tNow >= tUpdateEnd)
            return TAKE_BUSY;
        if (! bUpdate && tNow >= tTransfersEnd)
            return TAKE_INUSE;
        std::this_thread::sleep_for (std::chrono::milliseconds (EXCLUSIVERETRYMS));
    }
}

CBoxLock::TAKE CBoxLock::TakeShared()
{
    if (m_nHeldFile == NOTOPENED)
        m_nHeldFile = OpenFile();
    if (m_nHeldFile < 0)
        return TAKE_NOLOCK;
    if (Flock (m_nHeldFile, LOCK_SH | LOCK_NB) == 0)
        return TAKE_HELD;
    return errno == EWOULDBLOCK ? TAKE_BUSY : TAKE_NOLOCK;
}

void CBoxLock::Release()
{
    if (m_nHeldFile >= 0)
        Flock (m_nHeldFile, LOCK_UN);
}

bool CBoxLock::IsHeldExclusivelyElsewhere() const
{
    int nFile = m_nProbeFile.load();
    if (nFile == NOTOPENED)
    {
        // Two first probes at once: one file is kept, the other closed.
        const int nOpened = OpenFile();
        int nExpected = NOTOPENED;
        if (m_nProbeFile.compare_exchange_strong (nExpected, nOpened))
            nFile = nOpened;
        else
        {
            if (nOpened >= 0)
                ::close (nOpened);
            nFile = nExpected;
        }
    }
    if (nFile < 0)
        return false;
    // The probe's own open file: a shared lock taken and dropped here never touches
    // what the holder's file holds. Probes on other threads share this file; the
    // first one to drop ends the others' too, which costs nothing but the moment.
    if (Flock (nFile, LOCK_SH | LOCK_NB) == 0)
    {
        Flock (nFile, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}
