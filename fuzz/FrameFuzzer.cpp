// SPDX-License-Identifier: GPL-3.0-or-later
// The link's frame reader fed a byte stream through a real pipe, split at
// points the input chooses: each piece is written only after the reader has
// taken everything before it, so it meets every split as a short read.
// Properties: the messages delivered are the well-formed frames before the
// first bad header, in order and intact (a bad header: another header number,
// a length of 0 or not below the limit); the reader allocates nothing for a
// header that has not passed, and nothing above the limit.
#include "FuzzCheck.h"
#include "link/PellixIOIPC.h"
#include "link/pipe/PipeConnection.h"
#include <sanitizer/allocator_interface.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr juce::uint32 HEADER = CPellixIOIPC::HEADERNUMBER;
// The link's own limit: a report is far shorter.
constexpr juce::uint32 LIMIT = CPellixIOIPC::MAXTEXTBYTES;
// What the reading thread may allocate besides a message: its callbacks.
constexpr size_t SMALLALLOCATION = 1024;
// Exactly these frames must arrive while so few are in flight; beyond, a bound
// on what is queued may drop some, but never reorder or forge one.
constexpr size_t EXACTFRAMES = 8;
constexpr size_t EXACTBYTES = 1024;

std::atomic<bool> gbTracking { false };
std::atomic<size_t> gnLargestOther { 0 };
pthread_t gMainThread;

void MallocHook (const volatile void*, size_t nSize)
{
    if (gbTracking.load (std::memory_order_relaxed) && ! pthread_equal (pthread_self(), gMainThread))
    {
        size_t nLargest = gnLargestOther.load (std::memory_order_relaxed);
        while (nSize > nLargest && ! gnLargestOther.compare_exchange_weak (nLargest, nSize))
        {
        }
    }
}

void FreeHook (const volatile void*) {}

class CFuzzPipe : public CPipeConnection
{
public:
    CFuzzPipe() : CPipeConnection (HEADER, LIMIT) {}
    ~CFuzzPipe() override { cancelCallbacks(); }

    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock& message) override
    {
        const auto* pBytes = static_cast<const juce::uint8*> (message.getData());
        m_aReceived.emplace_back (pBytes, pBytes + message.getSize());
    }

    std::vector<std::vector<juce::uint8>> m_aReceived;
};

CFuzzPipe* gpPipe = nullptr;
juce::String gstrName;
std::atomic<int> gnWriteFd { -1 };

// While set, a byte goes into the pipe every 100 us: a reader waiting for data
// sees its stop request at once instead of at its next poll slice.
// Never destroyed: the thread waits on them until the process ends.
std::mutex& gKickLock = *new std::mutex();
std::condition_variable& gKickChanged = *new std::condition_variable();
bool gbKick = false;

void Kicker()
{
    std::unique_lock<std::mutex> lock (gKickLock);
    for (;;)
    {
        gKickChanged.wait (lock, [] { return gbKick; });
        const juce::uint8 nByte = 0;
        if (gnWriteFd >= 0)
            (void) ::write (gnWriteFd, &nByte, 1);
        gKickChanged.wait_for (lock, std::chrono::microseconds (100));
    }
}

void SetKick (bool bOn)
{
    {
        const std::lock_guard<std::mutex> lock (gKickLock);
        gbKick = bOn;
    }
    gKickChanged.notify_all();
}

void Pump()
{
    // Everything posted so far has been delivered when this runs.
    auto pDone = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([pDone] { *pDone = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! *pDone)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        FUZZCHECK (std::chrono::steady_clock::now() < deadline, "the message thread's callbacks arrive");
    }
}

int BytesInPipe()
{
    int nBytes = 0;
    return ::ioctl (gnWriteFd, FIONREAD, &nBytes) == 0 ? nBytes : -1;
}

struct EXPECTED
{
    std::vector<std::vector<juce::uint8>> aFrames;
    size_t nFrameBytes = 0;
    size_t nLargestPassed = 0;   // largest length of a header that passed
};

EXPECTED Decode (const juce::uint8* pStream, size_t nSize)
{
    EXPECTED expected;
    size_t nPos = 0;
    while (nSize - nPos >= 8)
    {
        const auto nMagic = juce::ByteOrder::littleEndianInt (pStream + nPos);
        const auto nLength = juce::ByteOrder::littleEndianInt (pStream + nPos + 4);
        if (nMagic != HEADER || nLength == 0 || nLength >= LIMIT)
            break;
        expected.nLargestPassed = std::max (expected.nLargestPassed, size_t (nLength));
        if (nSize - nPos - 8 < nLength)
            break;
        expected.aFrames.emplace_back (pStream + nPos + 8, pStream + nPos + 8 + nLength);
        expected.nFrameBytes += nLength;
        nPos += 8 + nLength;
    }
    return expected;
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    // A write after the reader has gone must fail, not end the run.
    std::signal (SIGPIPE, SIG_IGN);
    gMainThread = pthread_self();
    juce::MessageManager::getInstance();
    gpPipe = new CFuzzPipe();
    gstrName = "PellixFuzzFrames" + juce::String (::getpid());
    __sanitizer_install_malloc_and_free_hooks (MallocHook, FreeHook);
    std::thread (Kicker).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    // Byte 0 chooses the split points; the rest is the stream.
    juce::uint32 nSeed = 0x9E3779B9u ^ pData[0];
    const size_t nMaxPiece = size_t (1) << (pData[0] & 7);
    const juce::uint8* pStream = pData + 1;
    const size_t nStream = nSize - 1;
    const auto expected = Decode (pStream, nStream);

    gpPipe->m_aReceived.clear();
    gnLargestOther = 0;
    gbTracking = true;
    FUZZCHECK (gpPipe->createPipe (gstrName, -1), "the pipe can be made");
    gnWriteFd = ::open (CPipeConnection::GetPipeFilePath (gstrName, "_in").toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    FUZZCHECK (gnWriteFd >= 0, "the pipe can be written");

    // At most 64 pieces, so that long streams stay quick.
    const size_t nMinPiece = std::max<size_t> (1, nStream / 64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    for (size_t nPos = 0; nPos < nStream && gpPipe->isConnected();)
    {
        nSeed ^= nSeed << 13;
        nSeed ^= nSeed >> 17;
        nSeed ^= nSeed << 5;
        const size_t nPiece = std::min (nStream - nPos, std::max (nMinPiece, 1 + nSeed % nMaxPiece));
        const ssize_t nWritten = ::write (gnWriteFd, pStream + nPos, nPiece);
        FUZZCHECK (nWritten == ssize_t (nPiece), "a piece fits the empty pipe");
        nPos += nPiece;
        // The reader takes everything it can before the next piece goes in;
        // after a bad header it stops reading (or empties the pipe).
        while (BytesInPipe() > 0 && gpPipe->isConnected())
        {
            FUZZCHECK (std::chrono::steady_clock::now() < deadline, "the reader takes what is written");
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    }

    // The frames whose bytes were all taken may still be on their way.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    Pump();
    while (gpPipe->m_aReceived.size() < expected.aFrames.size() && std::chrono::steady_clock::now() < waitUntil)
        Pump();

    SetKick (true);
    gpPipe->disconnect (4000, CPipeConnection::Notify::no);
    SetKick (false);
    ::close (gnWriteFd.exchange (-1));
    gbTracking = false;

    const auto& aGot = gpPipe->m_aReceived;
    if (expected.aFrames.size() <= EXACTFRAMES && expected.nFrameBytes <= EXACTBYTES)
    {
        FUZZCHECK (aGot == expected.aFrames, "exactly the well-formed frames before the first bad header, in order");
    }
    else
    {
        size_t nNext = 0;
        for (const auto& aMessage : aGot)
        {
            while (nNext < expected.aFrames.size() && expected.aFrames[nNext] != aMessage)
                ++nNext;
            FUZZCHECK (nNext < expected.aFrames.size(), "only well-formed frames before the first bad header, in order");
            ++nNext;
        }
    }

    const size_t nLargest = gnLargestOther;
    FUZZCHECK (nLargest < LIMIT, "nothing above the limit is allocated");
    FUZZCHECK (nLargest <= std::max (SMALLALLOCATION, expected.nLargestPassed),
               "nothing is allocated for a header that has not passed");

    // Callbacks posted before the stop must not count for the next input.
    Pump();
    return 0;
}
