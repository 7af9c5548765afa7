// SPDX-License-Identifier: GPL-3.0-or-later
// The far end of the gain-report link written with plain POSIX calls, so the
// tests see the bytes on the wire and do not trust our own transport.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pipetest
{
extern const char* const INPATH;  // the utility writes, the peer reads
extern const char* const OUTPATH; // the peer writes, the utility reads
constexpr std::uint32_t MAGIC = 0x4269766F;

// Removes whatever is at either path.
void RemovePipeFiles();

// Builds header (magic, length, little-endian) and payload.
std::vector<std::uint8_t> Frame (const std::string& payload, std::uint32_t magic = MAGIC);
std::vector<std::uint8_t> Frame (const std::string& payload, std::uint32_t magic, std::uint32_t length);

struct CMessage
{
    std::vector<std::uint8_t> aHeader;
    std::string strPayload;
};

class CPosixPeer
{
public:
    CPosixPeer() = default;
    ~CPosixPeer();
    CPosixPeer (const CPosixPeer&) = delete;
    CPosixPeer& operator= (const CPosixPeer&) = delete;

    // mkfifo for the chosen files (mode 0600).
    bool CreateFiles (bool in = true, bool out = true);
    // Opens the peer's ends: reads INPATH, writes OUTPATH.
    bool OpenEnds();
    void CloseEnds();

    // Reads exactly n bytes within timeoutMs.
    std::optional<std::vector<std::uint8_t>> ReadBytes (size_t n, int timeoutMs);
    // One framed message; the header is returned raw for the test to check.
    std::optional<CMessage> ReadMessage (int timeoutMs);
    // Bytes waiting in the pipe the utility writes.
    int Pending() const;
    // Bytes the peer wrote that the utility has not read yet.
    int Unread() const;

    // A restarted peer: fresh FIFOs put in place of the old files in one step
    // each (the paths never go missing), then its ends opened on them.
    bool ReplaceFiles();

    bool Write (const std::vector<std::uint8_t>& bytes);

private:
    int m_nInFd = -1;
    int m_nOutFd = -1;
};
}
