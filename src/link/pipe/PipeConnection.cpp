// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/pipe/PipeConnection.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using CClock = std::chrono::steady_clock;

// Longest single wait inside a read or write loop: the loops notice a request
// to stop at least this often.
constexpr int POLLSLICEMS = 20;
// Pause between attempts to open a write end that has no reader yet.
constexpr int OPENRETRYMS = 10;

// The descriptor that wakes a sleeping reader to stop. Elsewhere than Linux there
// is none, and the reader polls in slices of POLLSLICEMS instead.
int MakeStopFd()
{
#ifdef __linux__
    return ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
    return -1;
#endif
}

int RemainingMs (CClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - CClock::now()).count();
    return left > 0 ? (int) left : 0;
}

// Test seams (see SetPipeFolderForTesting): set before any connection is made.
std::atomic<int> gMessageTimeForTestingMs { 0 };
juce::SpinLock gPipeFolderLock;
juce::String gPipeFolderForTesting;

// A FIFO of ours (or root's) that no other user may write into: anyone could
// otherwise inject messages. Group write stays allowed, for the many systems
// that give each user a private group and a umask of 002.
bool IsAcceptedFifo (const struct stat& st)
{
    return S_ISFIFO (st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0;
}

bool IsSameFile (const struct stat& st, unsigned long long dev, unsigned long long ino)
{
    return (unsigned long long) st.st_dev == dev && (unsigned long long) st.st_ino == ino;
}

// Opens a pipe file without ever blocking and without following a link, and
// makes sure that what was opened is the safe FIFO the path named (and, if
// expected is given, the very file recorded there).
int OpenFifo (const juce::String& path, int flags, const struct stat* expected = nullptr)
{
    struct stat before {};
    if (::lstat (path.toRawUTF8(), &before) != 0)
        return -1;
    if (! IsAcceptedFifo (before)
        || (expected != nullptr && (before.st_dev != expected->st_dev || before.st_ino != expected->st_ino)))
    {
        errno = EPERM;
        return -1;
    }

    const int fd = ::open (path.toRawUTF8(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;

    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! IsAcceptedFifo (opened)
        || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
    {
        ::close (fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

void PutLittleEndian32 (juce::uint8* dest, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        dest[i] = (juce::uint8) (value >> (8 * i));
}

void CloseFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// A write to a pipe nobody reads any more must fail with EPIPE, not end the
// process. SIGPIPE is blocked on this thread only while writing, and one raised
// by the write is taken back: ignoring it process-wide would be inherited by
// every program we start.
class CSigPipeBlock
{
public:
    CSigPipeBlock()
    {
        sigset_t pipeSet;
        sigemptyset (&pipeSet);
        sigaddset (&pipeSet, SIGPIPE);
        m_bBlocked = ::pthread_sigmask (SIG_BLOCK, &pipeSet, &m_OldMask) == 0;
        sigset_t pending;
        m_bWasPending = ::sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1;
    }

    ~CSigPipeBlock()
    {
        if (! m_bBlocked)
            return;
        if (m_bRaised && ! m_bWasPending)
        {
            sigset_t pipeSet;
            sigemptyset (&pipeSet);
            sigaddset (&pipeSet, SIGPIPE);
            const timespec noWait { 0, 0 };
            while (::sigtimedwait (&pipeSet, nullptr, &noWait) < 0 && errno == EINTR)
            {
            }
        }
        ::pthread_sigmask (SIG_SETMASK, &m_OldMask, nullptr);
    }

    void Raised() { m_bRaised = true; }

private:
    sigset_t m_OldMask {};
    bool m_bBlocked = false;
    bool m_bWasPending = false;
    bool m_bRaised = false;
};
}

//==============================================================================
// Callbacks are posted to the message thread with a shared gate, so that one
// still queued when the connection object has gone is dropped.
struct CPipeConnection::CCallbackGate
{
    CCallbackGate (CPipeConnection& owner, size_t maxPendingBytes) : m_Owner (owner), m_nMaxPendingBytes (maxPendingBytes) {}

    template <typename Fn>
    void Deliver (Fn&& fn)
    {
        const juce::ScopedLock lock (m_csGate);
        if (m_bOpen)
            fn (m_Owner);
    }

    void Close()
    {
        const juce::ScopedLock lock (m_csGate);
        m_bOpen = false;
    }

    // Reserves room for one more received message on its way to the message
    // thread; false if the limits are reached.
    bool Reserve (size_t bytes)
    {
        const juce::ScopedLock lock (m_csPending);
        if (m_nPendingMessages >= MAXPENDINGMESSAGES || m_nPendingBytes + bytes > m_nMaxPendingBytes)
            return false;
        ++m_nPendingMessages;
        m_nPendingBytes += bytes;
        return true;
    }

    void Release (size_t bytes)
    {
        const juce::ScopedLock lock (m_csPending);
        --m_nPendingMessages;
        m_nPendingBytes -= bytes;
    }

    CPipeConnection& m_Owner;
    juce::CriticalSection m_csGate;
    bool m_bOpen = true;
    // Not m_csGate: that one is held while a message is delivered.
    juce::CriticalSection m_csPending;
    const size_t m_nMaxPendingBytes;
    int m_nPendingMessages = 0;
    size_t m_nPendingBytes = 0;
};

//==============================================================================
// Sleeps in poll until the peer writes or the thread is asked to stop (an event
// on a second descriptor), so an idle connection costs no wake-ups.
class CPipeConnection::CReaderThread : public juce::Thread, private juce::Thread::Listener
{
public:
    CReaderThread (CPipeConnection& owner, int fd, juce::uint32 magic, juce::uint32 maxMessageBytes)
        : juce::Thread ("CPipeReader"), m_Owner (owner), m_nFd (fd), m_nMagic (magic), m_nMaxMessageBytes (maxMessageBytes),
          m_nStopFd (MakeStopFd())
    {
        addListener (this);
    }

    ~CReaderThread() override
    {
        stopThread (4000);
        removeListener (this);
        CloseFd (m_nStopFd);
    }

    void run() override
    {
        while (! threadShouldExit() && ReadMessage())
        {
        }
        LogDropped();
        m_Owner.ReaderEnded (threadShouldExit());
    }

private:
    enum class EResult { ok, stopped, failed };

    void exitSignalSent() override
    {
        const std::uint64_t one = 1;
        if (m_nStopFd >= 0)
            juce::ignoreUnused (::write (m_nStopFd, &one, sizeof (one)));
    }

    // Reads exactly n bytes; without a deadline it waits until asked to stop.
    EResult ReadFully (juce::uint8* dest, size_t n, const CClock::time_point* deadline)
    {
        size_t done = 0;
        while (done < n)
        {
            if (threadShouldExit())
                return EResult::stopped;

            const ssize_t got = ::read (m_nFd, dest + done, n - done);
            if (got > 0)
            {
                done += (size_t) got;
                continue;
            }
            if (got == 0)
                return EResult::failed;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return EResult::failed;

            // Without the stop event (no descriptor to be had) the wait is sliced.
            int waitMs = m_nStopFd >= 0 ? -1 : POLLSLICEMS;
            if (deadline != nullptr)
            {
                const int left = RemainingMs (*deadline);
                if (left == 0)
                    return EResult::failed;
                waitMs = waitMs < 0 ? left : juce::jmin (waitMs, left);
            }
            pollfd pfds[2] { { m_nFd, POLLIN, 0 }, { m_nStopFd, POLLIN, 0 } };
            ::poll (pfds, m_nStopFd >= 0 ? 2 : 1, waitMs);
        }
        return EResult::ok;
    }

    // False when the connection is to end: stop request, read error, a message
    // that does not arrive in time, or a header that is not ours.
    bool ReadMessage()
    {
        juce::uint8 header[8];
        if (ReadFully (header, 1, nullptr) != EResult::ok)
            return false;

        // Once a message has begun, all of it must follow within the message time.
        const auto deadline = CClock::now() + std::chrono::milliseconds (GetMessageTimeMs());
        auto result = ReadFully (header + 1, sizeof (header) - 1, &deadline);
        if (result != EResult::ok)
            return Refused (result);

        const auto magic = juce::ByteOrder::littleEndianInt (header);
        const auto length = juce::ByteOrder::littleEndianInt (header + 4);
        if (magic != m_nMagic || length == 0 || length >= m_nMaxMessageBytes)
            return Refused (EResult::failed);

        juce::MemoryBlock message ((size_t) length, false);
        result = ReadFully (static_cast<juce::uint8*> (message.getData()), (size_t) length, &deadline);
        if (result != EResult::ok)
            return Refused (result);

        if (m_Owner.PostMessage (std::move (message)))
            LogDropped();
        else if (m_nDropped++ == 0)
            juce::Logger::outputDebugString ("CPipeConnection: incoming messages dropped, the receiver is behind");
        return true;
    }

    // The stream is out of step after a refused or broken frame: whatever of it
    // is still in the pipe would be read as headers, 8 bytes per reconnection.
    // Throw away what is pending (and what follows at once) so that one bad
    // frame costs one reconnection.
    bool Refused (EResult result)
    {
        if (result == EResult::stopped)
            return false;

        juce::uint8 buffer[4096];
        size_t drained = 0;
        const auto deadline = CClock::now() + std::chrono::milliseconds (MESSAGETIMEOUTMS);
        while (drained < MAXDRAINBYTES && ! threadShouldExit())
        {
            const ssize_t got = ::read (m_nFd, buffer, juce::jmin (sizeof (buffer), MAXDRAINBYTES - drained));
            if (got > 0)
            {
                drained += (size_t) got;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            // Empty: the rest of a frame being written may follow within moments.
            const int left = RemainingMs (deadline);
            pollfd pfd { m_nFd, POLLIN, 0 };
            if (left == 0 || ::poll (&pfd, 1, juce::jmin (left, POLLSLICEMS)) <= 0)
                break;
        }
        return false;
    }

    void LogDropped()
    {
        if (m_nDropped > 0)
            juce::Logger::outputDebugString ("CPipeConnection: " + juce::String (m_nDropped)
                                             + " incoming messages dropped");
        m_nDropped = 0;
    }

    CPipeConnection& m_Owner;
    const int m_nFd;
    const juce::uint32 m_nMagic;
    const juce::uint32 m_nMaxMessageBytes;
    int m_nStopFd;
    juce::uint64 m_nDropped = 0;
};

//==============================================================================
CPipeConnection::CPipeConnection (juce::uint32 magicMessageHeaderNumber, juce::uint32 maxMessageBytes)
    : m_nMagic (magicMessageHeaderNumber),
      m_nMaxMessageBytes (juce::jlimit (1u, MAXMESSAGEBYTES, maxMessageBytes)),
      m_pGate (std::make_shared<CCallbackGate> (*this, juce::jmax (MAXPENDINGBYTES, 2 * (size_t) m_nMaxMessageBytes)))
{
}

CPipeConnection::~CPipeConnection()
{
    cancelCallbacks();
    disconnect (4000, Notify::no);
}

void CPipeConnection::cancelCallbacks()
{
    m_pGate->Close();
}

juce::String CPipeConnection::GetPipeFilePath (const juce::String& pipeName, const char* suffix)
{
    juce::String folder ("/tmp");
    {
        const juce::SpinLock::ScopedLockType lock (gPipeFolderLock);
        if (gPipeFolderForTesting.isNotEmpty())
            folder = gPipeFolderForTesting;
    }
    return folder + "/" + juce::File::createLegalFileName (pipeName) + suffix;
}

void CPipeConnection::SetPipeFolderForTesting (const juce::String& folder)
{
    const juce::SpinLock::ScopedLockType lock (gPipeFolderLock);
    gPipeFolderForTesting = folder;
}

void CPipeConnection::SetMessageTimeForTesting (int ms)
{
    gMessageTimeForTestingMs = ms > 0 ? ms : 0;
}

int CPipeConnection::GetMessageTimeMs()
{
    const int ms = gMessageTimeForTestingMs;
    return ms > 0 ? ms : MESSAGETIMEOUTMS;
}

bool CPipeConnection::IsSafePipeFile (const juce::String& path)
{
    struct stat st {};
    return ::lstat (path.toRawUTF8(), &st) == 0 && IsAcceptedFifo (st);
}

bool CPipeConnection::IsRefusedPipeFile (const juce::String& path)
{
    struct stat st {};
    return ::lstat (path.toRawUTF8(), &st) == 0 && ! IsAcceptedFifo (st);
}

bool CPipeConnection::PipeFilesUnchanged() const
{
    const juce::ScopedLock lock (m_csConnection);
    if (! m_bOpen)
        return false;
    for (const auto* file : { &m_ReadFile, &m_WriteFile })
    {
        struct stat st {};
        if (::lstat (file->strPath.toRawUTF8(), &st) != 0 || ! IsSameFile (st, file->nDev, file->nIno))
            return false;
    }
    return true;
}

bool CPipeConnection::connectToPipe (const juce::String& pipeName, int pipeMessageTimeoutMs)
{
    return OpenPipe (pipeName, pipeMessageTimeoutMs, false, false);
}

bool CPipeConnection::createPipe (const juce::String& pipeName, int pipeMessageTimeoutMs, bool mustNotExist)
{
    return OpenPipe (pipeName, pipeMessageTimeoutMs, true, mustNotExist);
}

bool CPipeConnection::OpenPipe (const juce::String& pipeName, int timeoutMs, bool create, bool mustNotExist)
{
    disconnect();

    const juce::ScopedLock lock (m_csConnection);
    const auto inPath = GetPipeFilePath (pipeName, "_in");
    const auto outPath = GetPipeFilePath (pipeName, "_out");
    // The creating side reads "_in" and writes "_out"; the connecting side the reverse.
    const auto& readPath = create ? inPath : outPath;
    const auto& writePath = create ? outPath : inPath;

    bool createdIn = false, createdOut = false;
    const auto removeCreated = [&]
    {
        if (createdIn)
            ::unlink (inPath.toRawUTF8());
        if (createdOut)
            ::unlink (outPath.toRawUTF8());
    };

    if (create)
    {
        const auto makeFifo = [mustNotExist] (const juce::String& path, bool& created)
        {
            if (::mkfifo (path.toRawUTF8(), 0600) == 0)
                return created = true;
            return errno == EEXIST && ! mustNotExist && IsSafePipeFile (path);
        };
        if (! makeFifo (inPath, createdIn) || ! makeFifo (outPath, createdOut))
        {
            removeCreated();
            return false;
        }
    }
    else if (! IsSafePipeFile (inPath) || ! IsSafePipeFile (outPath))
    {
        return false;
    }

    // The write end may be opened later: record now which file it must be.
    const int readFd = OpenFifo (readPath, O_RDWR);
    struct stat readSt {}, writeSt {};
    if (readFd < 0 || ::fstat (readFd, &readSt) != 0
        || ::lstat (writePath.toRawUTF8(), &writeSt) != 0 || ! IsAcceptedFifo (writeSt))
    {
        if (readFd >= 0)
            ::close (readFd);
        removeCreated();
        return false;
    }

    {
        const juce::ScopedLock writeLock (m_csWrite);
        m_nReadFd = readFd;
        m_bCreator = create;
        const int messageTimeMs = GetMessageTimeMs();
        m_nTimeoutMs = (timeoutMs < 0 || timeoutMs > messageTimeMs) ? messageTimeMs : timeoutMs;
        m_ReadFile = { readPath, (unsigned long long) readSt.st_dev, (unsigned long long) readSt.st_ino };
        m_WriteFile = { writePath, (unsigned long long) writeSt.st_dev, (unsigned long long) writeSt.st_ino };
        m_bCancelWrite = false;
        // A peer that already reads gets its write end now; otherwise the
        // first message opens it, within its own time.
        m_nWriteFd = OpenFifo (writePath, O_WRONLY, &writeSt);
        m_bReaderRunning = true;
        m_bOpen = true;
    }

    PostConnectionMade();
    m_pReader = std::make_unique<CReaderThread> (*this, readFd, m_nMagic, m_nMaxMessageBytes);
    if (! m_pReader->startThread())
        ReaderEnded (false);
    return true;
}

void CPipeConnection::disconnect (int timeoutMs, Notify notify)
{
    const juce::ScopedLock lock (m_csConnection);
    m_bCancelWrite = true;

    if (m_pReader != nullptr)
    {
        m_pReader->stopThread (timeoutMs);
        m_pReader.reset();
    }
    m_bReaderRunning = false;

    {
        const juce::ScopedLock writeLock (m_csWrite);
        CloseFd (m_nWriteFd);
        CloseFd (m_nReadFd);
        if (m_bOpen.exchange (false) && m_bCreator)
        {
            // The creating side deletes its files, but only if they are still
            // the ones it opened.
            for (const auto* file : { &m_ReadFile, &m_WriteFile })
            {
                struct stat st {};
                if (::lstat (file->strPath.toRawUTF8(), &st) == 0 && S_ISFIFO (st.st_mode)
                    && (unsigned long long) st.st_dev == file->nDev && (unsigned long long) st.st_ino == file->nIno)
                    ::unlink (file->strPath.toRawUTF8());
            }
        }
    }

    if (notify == Notify::yes)
        PostConnectionLost();
    else
        m_bMadeReported = false;
}

bool CPipeConnection::isConnected() const
{
    return m_bOpen && m_bReaderRunning;
}

bool CPipeConnection::sendMessage (const juce::MemoryBlock& message, bool* nobodyReads, bool* timedOut)
{
    bool noReader = false;
    if (nobodyReads != nullptr)
        *nobodyReads = false;
    if (timedOut != nullptr)
        *timedOut = false;

    const auto size = message.getSize();
    if (size == 0 || size >= m_nMaxMessageBytes)
        return false;

    bool partlyWritten = false;
    {
        const juce::ScopedLock writeLock (m_csWrite);
        if (! m_bOpen || m_bCancelWrite)
            return false;

        const auto deadline = CClock::now() + std::chrono::milliseconds (m_nTimeoutMs);
        if (m_nWriteFd < 0)
            m_nWriteFd = OpenWriteEnd (deadline, noReader);
        if (m_nWriteFd < 0)
        {
            if (nobodyReads != nullptr)
                *nobodyReads = noReader;
            return false;
        }

        // Header and payload in one write: up to the pipe's atomic size a message
        // is never split between writers, and a full pipe takes all of it or nothing.
        juce::MemoryBlock frame (8 + size, false);
        auto* bytes = static_cast<juce::uint8*> (frame.getData());
        PutLittleEndian32 (bytes, m_nMagic);
        PutLittleEndian32 (bytes + 4, (juce::uint32) size);
        std::memcpy (bytes + 8, message.getData(), size);

        size_t done = 0;
        while (done < frame.getSize())
        {
            ssize_t written = 0;
            int error = 0;
            {
                CSigPipeBlock sigPipeBlock;
                written = ::write (m_nWriteFd, bytes + done, frame.getSize() - done);
                error = written < 0 ? errno : 0;
                if (error == EPIPE)
                    sigPipeBlock.Raised();
            }
            if (written > 0)
            {
                done += (size_t) written;
                continue;
            }
            if (error == EINTR)
                continue;
            if (written < 0 && error != EAGAIN && error != EWOULDBLOCK)
            {
                // The reader has gone (EPIPE): a new peer needs a new write end.
                noReader = error == EPIPE;
                CloseFd (m_nWriteFd);
                break;
            }
            const int left = RemainingMs (deadline);
            if (left == 0)
            {
                if (timedOut != nullptr)
                    *timedOut = done == 0;
                break;
            }
            if (WriteCancelled())
                break;
            pollfd pfd { m_nWriteFd, POLLOUT, 0 };
            ::poll (&pfd, 1, juce::jmin (left, POLLSLICEMS));
        }
        if (done == frame.getSize())
            return true;
        if (nobodyReads != nullptr)
            *nobodyReads = noReader;

        // The reader would take whatever we write next for the rest of this
        // frame: the stream is out of step, so the connection ends here (unless
        // a disconnect is already under way).
        partlyWritten = done > 0 && ! m_bCancelWrite;
        if (partlyWritten)
            CloseFd (m_nWriteFd);
    }
    if (partlyWritten)
        disconnect();
    return false;
}

bool CPipeConnection::WriteCancelled() const
{
    // Also when the writing thread itself is asked to stop: its owner must not
    // wait the whole message time for it.
    return m_bCancelWrite || juce::Thread::currentThreadShouldExit();
}

int CPipeConnection::OpenWriteEnd (CClock::time_point deadline, bool& nobodyReads)
{
    for (;;)
    {
        struct stat expected {};
        expected.st_dev = (dev_t) m_WriteFile.nDev;
        expected.st_ino = (ino_t) m_WriteFile.nIno;
        // Only the file opened at connection: a new file there is a new peer,
        // which must get its connection made first.
        const int fd = OpenFifo (m_WriteFile.strPath, O_WRONLY, &expected);
        if (fd >= 0)
            return fd;
        // ENXIO: the file is there but nobody reads it yet; anything else
        // (absent, unsafe) will not change while we wait.
        if (errno != ENXIO || WriteCancelled())
            return -1;
        const int left = RemainingMs (deadline);
        if (left == 0)
        {
            nobodyReads = true;
            return -1;
        }
        juce::Thread::sleep (juce::jmin (left, OPENRETRYMS));
    }
}

void CPipeConnection::ReaderEnded (bool stopRequested)
{
    m_bReaderRunning = false;
    if (! stopRequested)
        PostConnectionLost();
}

void CPipeConnection::PostConnectionMade()
{
    if (! m_bMadeReported.exchange (true))
    {
        auto gate = m_pGate;
        juce::MessageManager::callAsync ([gate] { gate->Deliver ([] (CPipeConnection& c) { c.connectionMade(); }); });
    }
}

void CPipeConnection::PostConnectionLost()
{
    if (m_bMadeReported.exchange (false))
    {
        auto gate = m_pGate;
        juce::MessageManager::callAsync ([gate] { gate->Deliver ([] (CPipeConnection& c) { c.connectionLost(); }); });
    }
}

bool CPipeConnection::PostMessage (juce::MemoryBlock&& message)
{
    const auto bytes = message.getSize();
    if (! m_pGate->Reserve (bytes))
        return false;
    auto gate = m_pGate;
    if (! juce::MessageManager::callAsync ([gate, bytes, data = std::move (message)]
        {
            gate->Release (bytes);
            gate->Deliver ([&data] (CPipeConnection& c) { c.messageReceived (data); });
        }))
        m_pGate->Release (bytes);
    return true;
}
