// SPDX-License-Identifier: GPL-3.0-or-later
#include "PosixPeer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pipetest
{
// Plays the far side of a link made of two FIFOs, one for each direction. The files must exist
// before OpenEnds, made by CreateFiles or swapped in by ReplaceFiles, which opens the ends itself.
// ReadMessage builds on ReadBytes, and Write sends what Frame has laid out. Both descriptors are
// non-blocking, so reading polls against a deadline and writing retries. A closed end is -1, which
// makes CloseEnds harmless to repeat.
const char* const INPATH = "/tmp/PellixIOPipe_in";
const char* const OUTPATH = "/tmp/PellixIOPipe_out";

void RemovePipeFiles()
{
    ::unlink (INPATH);
    ::unlink (OUTPATH);
}

// Length is given apart from the payload, so a test can send a header that does not match what
// follows.
std::vector<std::uint8_t> Frame (const std::string& payload, std::uint32_t magic, std::uint32_t length)
{
    std::vector<std::uint8_t> bytes;
    // Shifting puts the lowest byte first whatever the host's byte order: a length of 300 becomes
    // 2c 01 00 00.
    for (const auto value : { magic, length })
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) (value >> (8 * i)));
    bytes.insert (bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> Frame (const std::string& payload, std::uint32_t magic)
{
    return Frame (payload, magic, (std::uint32_t) payload.size());
}

CPosixPeer::~CPosixPeer()
{
    CloseEnds();
}

bool CPosixPeer::CreateFiles (bool in, bool out)
{
    // mkfifo fails if anything is already at the path, so leftovers must be removed first.
    return (! in || ::mkfifo (INPATH, 0600) == 0) && (! out || ::mkfifo (OUTPATH, 0600) == 0);
}

bool CPosixPeer::OpenEnds()
{
    CloseEnds();
    m_nInFd = ::open (INPATH, O_RDONLY | O_NONBLOCK);
    // Read-write, so that opening does not depend on the utility reading yet.
    m_nOutFd = ::open (OUTPATH, O_RDWR | O_NONBLOCK);
    return m_nInFd >= 0 && m_nOutFd >= 0;
}

void CPosixPeer::CloseEnds()
{
    for (int* fd : { &m_nInFd, &m_nOutFd })
    {
        if (*fd >= 0)
            ::close (*fd);
        *fd = -1;
    }
}

std::optional<std::vector<std::uint8_t>> CPosixPeer::ReadBytes (size_t n, int timeoutMs)
{
    using CClock = std::chrono::steady_clock;
    // One deadline covers all n bytes. On a timeout the bytes already taken are dropped; n of 0
    // succeeds at once.
    const auto deadline = CClock::now() + std::chrono::milliseconds (timeoutMs);
    std::vector<std::uint8_t> bytes (n);
    size_t done = 0;
    while (done < n)
    {
        const ssize_t got = ::read (m_nInFd, bytes.data() + done, n - done);
        if (got > 0)
        {
            done += (size_t) got;
            continue;
        }
        // A result of 0 means no writer at present, which is waited out like an empty pipe.
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - CClock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd pfd { m_nInFd, POLLIN, 0 };
        // With no writer the pipe reports end of file at once: do not spin.
        if (::poll (&pfd, 1, (int) std::min<long long> (left, 20)) > 0 && (pfd.revents & POLLIN) == 0)
            ::usleep (5000);
    }
    return bytes;
}

std::optional<CMessage> CPosixPeer::ReadMessage (int timeoutMs)
{
    // Header and payload each get the full timeout, so a call may take twice as long.
    auto header = ReadBytes (8, timeoutMs);
    if (! header)
        return std::nullopt;
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow int.
    const std::uint32_t length = (std::uint32_t) (*header)[4] | ((std::uint32_t) (*header)[5] << 8)
                                 | ((std::uint32_t) (*header)[6] << 16) | ((std::uint32_t) (*header)[7] << 24);
    // Refuses more than 1 MiB before allocating. The payload stays in the pipe.
    if (length > 1u << 20)
        return std::nullopt;
    auto payload = ReadBytes (length, timeoutMs);
    if (! payload)
        return std::nullopt;
    return CMessage { *header, std::string (payload->begin(), payload->end()) };
}

int CPosixPeer::Pending() const
{
    int bytes = 0;
    return ::ioctl (m_nInFd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

int CPosixPeer::Unread() const
{
    // A FIFO has a single buffer, so the writing end can ask for its fill level too. A closed end
    // gives -1.
    int bytes = 0;
    return ::ioctl (m_nOutFd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

bool CPosixPeer::ReplaceFiles()
{
    CloseEnds();
    for (const char* path : { INPATH, OUTPATH })
    {
        // mkfifo would fail on a leftover from an earlier run.
        const std::string fresh = std::string (path) + ".new";
        ::unlink (fresh.c_str());
        if (::mkfifo (fresh.c_str(), 0600) != 0 || ::rename (fresh.c_str(), path) != 0)
            return false;
    }
    return OpenEnds();
}

bool CPosixPeer::Write (const std::vector<std::uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // A full pipe is retried without a time limit, so this returns only once a reader has made
        // room or an error occurs.
        const ssize_t written = ::write (m_nOutFd, bytes.data() + done, bytes.size() - done);
        if (written > 0)
            done += (size_t) written;
        else if (errno != EAGAIN && errno != EINTR)
            return false;
        else
            ::usleep (1000);
    }
    return true;
}
}
