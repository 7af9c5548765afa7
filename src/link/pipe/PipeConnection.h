// SPDX-License-Identifier: GPL-3.0-or-later
// A framed two-way connection over a pair of named pipes (FIFO files in /tmp),
// shaped like juce::InterprocessConnection but safe against what its pipe
// transport does wrong for us: no open or write waits without limit, incoming
// lengths are bounded before anything is allocated, and only our own FIFOs are
// ever opened (the files live in a folder every user can write).
#pragma once
#include <juce_events/juce_events.h>
#include <atomic>
#include <chrono>
#include <memory>

class CPipeConnection
{
public:
    // Longest time one message may take to be written (opening the write end
    // included); a message not written by then is lost.
    static constexpr int MESSAGETIMEOUTMS = 2000;
    // Payloads must be shorter than this (10 MiB), unless the connection is
    // made with a lower limit.
    static constexpr juce::uint32 MAXMESSAGEBYTES = 10u * 1024u * 1024u;
    // Received messages handed to the message thread and not yet delivered, in
    // number and in payload bytes (or two of the longest messages, if that is
    // more); a message over either is dropped and counted in the debug log,
    // the connection stays.
    static constexpr int MAXPENDINGMESSAGES = 32;
    static constexpr size_t MAXPENDINGBYTES = 32 * 1024;
    // After a refused frame, at most this much of what follows it is read and
    // thrown away, so that the next connection starts at a frame boundary.
    static constexpr size_t MAXDRAINBYTES = 1024 * 1024;

    // Callbacks (made, lost, received) are always delivered on the message thread.
    // Payloads of maxMessageBytes or more are refused in both directions.
    explicit CPipeConnection (juce::uint32 magicMessageHeaderNumber, juce::uint32 maxMessageBytes = MAXMESSAGEBYTES);
    virtual ~CPipeConnection();

    // Opens the existing pipe files /tmp/<name>_in (written) and /tmp/<name>_out
    // (read). Fails without waiting if they are absent or not safe to use.
    // pipeMessageTimeoutMs bounds the writing of one message; a negative value
    // or one above MESSAGETIMEOUTMS means MESSAGETIMEOUTMS.
    bool connectToPipe (const juce::String& pipeName, int pipeMessageTimeoutMs);

    // Makes the pipe files with mode 0600 (an existing safe FIFO is reused),
    // reads /tmp/<name>_in and writes /tmp/<name>_out. Both files are deleted
    // again when the connection is closed.
    bool createPipe (const juce::String& pipeName, int pipeMessageTimeoutMs, bool mustNotExist = false);

    enum class Notify { no, yes };

    // Closes the pipe, waiting at most timeoutMs for the reading thread; reports
    // the loss (if a connection had been reported made) when notify is yes.
    void disconnect (int timeoutMs = 4000, Notify notify = Notify::yes);

    // True while a pipe is open and its reading thread runs.
    bool isConnected() const;

    // Writes one framed message; false if not connected, if the payload is
    // empty or too long, or if it could not be written within the timeout.
    // A message written only in part ends the connection (reported lost).
    // nobodyReads, if given, is set when it failed because no process has the
    // pipe open for reading (files left by a peer that died, or a peer that
    // has closed its end): a following message would wait its full time too.
    // timedOut, if given, is set when the message time ran out with nothing of
    // the message written: the reader is not taking what we write.
    bool sendMessage (const juce::MemoryBlock& message, bool* nobodyReads = nullptr, bool* timedOut = nullptr);

    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& message) = 0;

    // The path of a pipe file: /tmp/<legal file name of pipeName><suffix>.
    static juce::String GetPipeFilePath (const juce::String& pipeName, const char* suffix);

    // True if path names a FIFO (not a symbolic link) owned by us or by root
    // that other users may not write (group write is allowed).
    static bool IsSafePipeFile (const juce::String& path);
    // True if something is at path but IsSafePipeFile refuses it.
    static bool IsRefusedPipeFile (const juce::String& path);

    // Test seams, never called by the program. The folder of the pipe files in
    // place of /tmp (empty: /tmp), so that test runs share no files with each
    // other or with a running program; the message time in place of
    // MESSAGETIMEOUTMS (0: MESSAGETIMEOUTMS), so that tests can tell "gave up at
    // once" from "waited out the message time" with wide margins.
    static void SetPipeFolderForTesting (const juce::String& folder);
    static void SetMessageTimeForTesting (int ms);
    // The message time in force.
    static int GetMessageTimeMs();

    // True while the pipe files' paths still name the files this connection
    // opened: a peer that deleted them and made new ones is a new peer.
    bool PipeFilesUnchanged() const;

protected:
    // Drops every callback not yet delivered, for good, and waits for one being
    // delivered. Derived classes call it in their destructors, before their
    // members go away.
    void cancelCallbacks();

private:
    class CReaderThread;
    struct CCallbackGate;
    struct CPipeFile
    {
        juce::String strPath;
        unsigned long long nDev = 0, nIno = 0;
    };

    bool OpenPipe (const juce::String& pipeName, int timeoutMs, bool create, bool mustNotExist);
    bool WriteCancelled() const;
    int OpenWriteEnd (std::chrono::steady_clock::time_point deadline, bool& nobodyReads);
    void PostConnectionMade();
    void PostConnectionLost();
    bool PostMessage (juce::MemoryBlock&& message);
    void ReaderEnded (bool stopRequested);

    const juce::uint32 m_nMagic;
    const juce::uint32 m_nMaxMessageBytes;
    std::shared_ptr<CCallbackGate> m_pGate;

    // Serialises connecting and disconnecting; held while the reading thread is
    // stopped, which takes no lock of ours.
    juce::CriticalSection m_csConnection;
    // Guards the write end; held for the whole writing of one message.
    juce::CriticalSection m_csWrite;

    std::unique_ptr<CReaderThread> m_pReader;
    int m_nReadFd = -1;
    int m_nWriteFd = -1;
    bool m_bCreator = false;
    int m_nTimeoutMs = MESSAGETIMEOUTMS;
    CPipeFile m_ReadFile, m_WriteFile;

    std::atomic<bool> m_bOpen { false };
    std::atomic<bool> m_bReaderRunning { false };
    std::atomic<bool> m_bCancelWrite { false };
    std::atomic<bool> m_bMadeReported { false };

    JUCE_DECLARE_NON_COPYABLE (CPipeConnection)
};
