// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PellixIOIPC.h"
#include "text/NameChars.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace
{

// The link's numbers are written and read as in the C locale, whatever locale
// the process (or a library it loads) has set.
locale_t CLocale()
{
    static const locale_t gCLocale = newlocale (LC_ALL_MASK, "C", (locale_t) 0);
    return gCLocale;
}

juce::String FormatFixed6 (double value)
{
    char buffer[400];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 6);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// Leading white space, an optional minus sign, decimal digits up to the first
// other character; no digits read as 0. Out-of-range values saturate.
int ReadInt (const juce::String& field)
{
    auto p = field.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin (value * 10 + (long long) (*p - '0'), (long long) INT_MAX + 1);
    value = negative ? -value : value;
    return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
}

// The leading number of the field as strtod reads it in the C locale; 0 if none.
float ReadFloat (const juce::String& field)
{
    if (const auto cLocale = CLocale())
        return (float) strtod_l (field.toRawUTF8(), nullptr, cLocale);

    // No locale object to be had: the same number read without any locale
    // (only hexadecimal forms are not read).
    const auto text = field.trimStart().toStdString();
    const char* begin = text.c_str();
    if (begin[0] == '+' && begin[1] != '-' && begin[1] != '+')
        ++begin;
    double value = 0.0;
    std::from_chars (begin, text.c_str() + text.size(), value);
    return (float) value;
}

// Fields at every ";" outside a double-quoted stretch; the quotes stay in the field.
juce::StringArray SplitFields (const juce::String& text)
{
    juce::StringArray fields;
    if (text.isEmpty())
        return fields;

    bool quoted = false;
    auto start = text.getCharPointer();
    for (auto p = start; ! p.isEmpty(); ++p)
    {
        if (*p == '"')
            quoted = ! quoted;
        else if (*p == ';' && ! quoted)
        {
            fields.add (juce::String (start, p));
            start = p + 1;
        }
    }
    fields.add (juce::String (start));
    return fields;
}

// UTF-8 as RFC 3629 has it. The framework's own test lets overlong forms and
// surrogates through, and an overlong form decodes to a character the bytes
// never showed (C0 A2 becomes a double quote).
bool IsStrictUtf8 (const juce::uint8* bytes, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        const juce::uint8 lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        juce::uint32 lowest = 0, code = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, lowest = 0x80, code = lead & 0x1Fu;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, lowest = 0x800, code = lead & 0x0Fu;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, lowest = 0x10000, code = lead & 0x07u;
        else
            return false;
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
}

const juce::String CPellixIOIPC::NAME ("PellixIOPipe");

//==============================================================================
CMsgThread::CMsgThread (CPellixIOIPC& owner) : juce::Thread ("CMsgThread"), m_Owner (owner) {}

CMsgThread::~CMsgThread()
{
    stopThread (4000);
}

void CMsgThread::SendMsg (const juce::String& text)
{
    {
        const juce::ScopedLock lock (m_csQueue);
        m_aQueue.add (text);
    }
    if (! isThreadRunning())
        startThread();
    // The text leaves now, not at the next connection check.
    notify();
}

void CMsgThread::run()
{
    while (! threadShouldExit())
    {
        juce::StringArray texts;
        {
            const juce::ScopedLock lock (m_csQueue);
            texts.swapWith (m_aQueue);
        }

        // Texts queued while there was no connection are dropped here, also
        // when this pass makes one.
        const bool wasConnected = m_Owner.IsConnected();
        if (! wasConnected)
            m_Owner.Connect();

        if (wasConnected && ! texts.isEmpty() && m_Owner.IsConnected())
        {
            for (const auto& text : texts)
            {
                if (threadShouldExit())
                    break;
                if (text.isEmpty())
                    continue;
                // Nobody reads (files left by a peer that died, or a peer that
                // has stopped reading): every further text would wait its full
                // message time too, so the rest of this pass is lost as well.
                // A peer that has gone for good is noticed by its files.
                bool nobodyReads = false, timedOut = false;
                m_Owner.sendMessage (CPellixIOIPC::TextToPayload (text), &nobodyReads, &timedOut);
                if (nobodyReads || timedOut)
                    break;
            }
        }

        if (threadShouldExit())
            break;
        wait (CPellixIOIPC::PASSMS);
    }
}

//==============================================================================
CNotifyThread::CNotifyThread (CPellixIOIPC& owner) : juce::Thread ("CNotifyThread"), m_Owner (owner) {}

CNotifyThread::~CNotifyThread()
{
    stopThread (4000);
}

void CNotifyThread::SendNotify (const juce::String& text)
{
    {
        const juce::ScopedLock lock (m_csQueue);
        if (m_aQueue.size() >= MAXQUEUEDTEXTS)
        {
            ++m_nDropped;
            return;
        }
        m_aQueue.add (text);
    }
    if (! isThreadRunning())
        startThread();
    notify();
}

void CNotifyThread::run()
{
    while (! threadShouldExit())
    {
        juce::StringArray texts;
        juce::uint64 dropped = 0;
        {
            const juce::ScopedLock lock (m_csQueue);
            texts.swapWith (m_aQueue);
            std::swap (dropped, m_nDropped);
        }
        if (dropped > 0)
            juce::Logger::outputDebugString ("CNotifyThread: " + juce::String (dropped) + " received texts dropped");

        for (const auto& text : texts)
        {
            const auto trimmed = text.trim();
            if (trimmed.isNotEmpty())
                m_Owner.NotifyListeners (trimmed);
        }

        // Nothing to do until a text arrives (SendNotify) or the thread is stopped.
        wait (-1);
    }
}

//==============================================================================
CPellixIOIPC::CPellixIOIPC (bool server) : CPipeConnection (HEADERNUMBER, MAXTEXTBYTES), m_bServer (server)
{
    Init();
}

CPellixIOIPC::~CPellixIOIPC()
{
    Disconnect();
    // Nothing may reach this object once its members start to go.
    cancelCallbacks();

    CNotifyThread* notifyThread = nullptr;
    {
        const juce::ScopedLock lock (m_csListeners);
        std::swap (notifyThread, m_pNotifyThread);
    }
    if (notifyThread != nullptr)
    {
        notifyThread->stopThread (4000);
        delete notifyThread;
    }
}

void CPellixIOIPC::Init()
{
    if (m_pMsgThread != nullptr)
    {
        m_pMsgThread->stopThread (1000);
        delete m_pMsgThread;
        m_pMsgThread = nullptr;
    }

    if (! m_bServer)
    {
        m_pMsgThread = new CMsgThread (*this);
        m_pMsgThread->startThread();
    }
    else
    {
        Connect();
    }
}

void CPellixIOIPC::Connect()
{
    const juce::ScopedLock lock (m_csConnection);
    if (IsConnected())
        return;

    if (m_bServer)
        createPipe (NAME, -1);
    else if (AllowConnect())
        connectToPipe (NAME, -1);
}

bool CPellixIOIPC::IsConnected()
{
    const juce::ScopedLock lock (m_csConnection);
    if (! isConnected())
        return false;
    if (AllowConnect() && PipeFilesUnchanged())
        return true;

    // A pipe file has gone, or is another file now: the peer has closed its
    // end (and may have opened a new one, which gets a connection of its own).
    disconnect();
    return false;
}

bool CPellixIOIPC::AllowConnect()
{
    // A file that is not our own FIFO counts as absent.
    return IsSafePipeFile (GetPipeFilePath (NAME, "_in")) && IsSafePipeFile (GetPipeFilePath (NAME, "_out"));
}

bool CPellixIOIPC::PipeFilesRefused() const
{
    return IsRefusedPipeFile (GetPipeFilePath (NAME, "_in")) || IsRefusedPipeFile (GetPipeFilePath (NAME, "_out"));
}

void CPellixIOIPC::Disconnect()
{
    // Not under the connection lock: the sending thread takes it in every pass.
    if (m_pMsgThread != nullptr)
    {
        m_pMsgThread->stopThread (5000);
        delete m_pMsgThread;
        m_pMsgThread = nullptr;
    }

    const juce::ScopedLock lock (m_csConnection);
    disconnect();
}

void CPellixIOIPC::AddListener (IIOIPCListener* listener)
{
    const juce::ScopedLock lock (m_csListeners);
    if (listener != nullptr)
        m_apListeners.add (listener);
    if (! m_apListeners.isEmpty() && m_pNotifyThread == nullptr)
        m_pNotifyThread = new CNotifyThread (*this);
}

void CPellixIOIPC::RemoveListener (IIOIPCListener* listener)
{
    CNotifyThread* notifyThread = nullptr;
    {
        const juce::ScopedLock lock (m_csListeners);
        if (listener != nullptr)
            m_apListeners.removeFirstMatchingValue (listener);
        if (m_apListeners.isEmpty())
            std::swap (notifyThread, m_pNotifyThread);
    }

    // Not under the listeners lock: the notification thread takes it for every text.
    if (notifyThread != nullptr)
    {
        notifyThread->stopThread (4000);
        delete notifyThread;
    }
}

bool CPellixIOIPC::SendMessage (const juce::String& text)
{
    if (m_pMsgThread == nullptr)
        return false;
    m_pMsgThread->SendMsg (text);
    return true;
}

juce::String CPellixIOIPC::FormatGainChange (const juce::String& name, int channel, float gain, float sensitivity)
{
    const auto tail = "\";" + juce::String (channel) + ";" + FormatFixed6 ((double) gain) + ";"
                      + FormatFixed6 ((double) sensitivity);
    return juce::String (1) + ";\"" + name + tail;
}

bool CPellixIOIPC::IsReportableName (const juce::String& name)
{
    // An invisible character would make the peer file the gains under a name that
    // looks like another box's (or, for the bidirectional ones, like other text).
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"' || namechars::IsControlChar (char32_t (c)) || namechars::IsInvisibleChar (char32_t (c)))
            return false;
    }
    return true;
}

bool CPellixIOIPC::SendGainChange (const juce::String& name, int channel, float gain, float sensitivity)
{
    if (! IsReportableName (name))
    {
        juce::Logger::outputDebugString ("CPellixIOIPC::SendGainChange(): no report for a box whose name holds "
                                         "a double quote, a control or an invisible character");
        return false;
    }
    return SendMessage (FormatGainChange (name, channel, gain, sensitivity));
}

bool CPellixIOIPC::NotifyListeners (const juce::String& text)
{
    const juce::ScopedLock lock (m_csListeners);
    if (m_apListeners.isEmpty())
        return false;

    const auto fields = SplitFields (text);
    if (fields.isEmpty())
        return false;

    if (ReadInt (fields[0]) != 1)
    {
        jassertfalse; // no other message type is expected
        return false;
    }
    if (fields.size() != 5)
        return false;

    auto name = fields[1];
    if (name.startsWithChar ('"') || name.startsWithChar ('\''))
        name = name.substring (1);
    if (name.endsWithChar ('"') || name.endsWithChar ('\''))
        name = name.dropLastCharacters (1);

    const int channel = ReadInt (fields[2]);
    const float gain = ReadFloat (fields[3]);
    const float sensitivity = ReadFloat (fields[4]);
    if (name.isEmpty())
        return false;

    CallListeners ([&] (IIOIPCListener& listener) { listener.IOIPCGainChange (name, channel, gain, sensitivity); });
    return true;
}

juce::MemoryBlock CPellixIOIPC::TextToPayload (const juce::String& text)
{
    // 7-bit ASCII travels as those bytes; other characters as UTF-8, counted in bytes.
    const auto utf8 = text.toRawUTF8();
    return juce::MemoryBlock (utf8, text.getNumBytesAsUTF8());
}

juce::String CPellixIOIPC::PayloadToText (const juce::MemoryBlock& payload)
{
    const auto* bytes = static_cast<const char*> (payload.getData());
    size_t length = 0;
    while (length < payload.getSize() && bytes[length] != 0)
        ++length;
    // Bytes that are not UTF-8 give no text, which nothing accepts.
    if (length == 0 || ! IsStrictUtf8 (reinterpret_cast<const juce::uint8*> (bytes), length))
        return {};
    return juce::String::fromUTF8 (bytes, (int) length);
}

//==============================================================================
void CPellixIOIPC::connectionMade()
{
    juce::Logger::outputDebugString ("CPellixIOIPC::connectionMade()");

    CallListeners ([] (IIOIPCListener& listener) { listener.IOIPCConnectionMade(); });
}

void CPellixIOIPC::connectionLost()
{
    juce::Logger::outputDebugString ("CPellixIOIPC::connectionLost()");

    if (! m_bServer)
    {
        // The sending thread may have connected again before this loss was
        // delivered; that new connection must stay.
        const juce::ScopedLock lock (m_csConnection);
        if (! isConnected())
            disconnect();
    }

    // Only after the connection lock is released: never both at once.
    CallListeners ([] (IIOIPCListener& listener) { listener.IOIPCConnectionLost(); });
}

void CPellixIOIPC::messageReceived (const juce::MemoryBlock& message)
{
    const juce::ScopedLock lock (m_csListeners);
    if (m_pNotifyThread != nullptr)
        m_pNotifyThread->SendNotify (PayloadToText (message));
}
