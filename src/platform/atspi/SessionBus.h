// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/socket.h>
#include <string>
#include <vector>

// Just enough of the D-Bus wire protocol to ask the session bus whether
// assistive technology is on and to hear when that changes, before the
// screen-reader module (and with it libdbus, which brings systemd's library
// and its compression and crypto libraries) is loaded. Plain C++ and POSIX.

// One message as it crossed the wire; header fields it does not carry stay empty.
struct DBUSMESSAGE
{
    enum EType : std::uint8_t { INVALID = 0, METHOD_CALL = 1, METHOD_RETURN = 2, ERROR = 3, SIGNAL = 4 };
    static constexpr std::uint8_t NO_REPLY_EXPECTED = 0x1;

    EType eType = INVALID;
    std::uint8_t nFlags = 0;
    bool bBigEndian = false;
    std::uint32_t nSerial = 0;
    std::uint32_t nReplySerial = 0;
    std::string strPath, strInterface, strMember, strErrorName, strDestination, strSender, strSignature;
    std::vector<std::uint8_t> aBody;

    // A method call whose arguments are all strings (signature "s" per argument).
    static DBUSMESSAGE MethodCall (std::string const& strDestination, std::string const& strPath,
                                   std::string const& strInterface, std::string const& strMember,
                                   std::vector<std::string> const& aArgs);
    // The error that answers a call.
    static DBUSMESSAGE ErrorFor (DBUSMESSAGE const& call, std::string const& strName, std::string const& strText);
    // The message, little-endian, with the header fields that are set.
    std::vector<std::uint8_t> Encode() const;
    // The length of the whole message at the start of the bytes, 0 while more bytes
    // are needed, -1 when they are not a D-Bus message (or a larger one than MAXLENGTH).
    static long Parse (std::uint8_t const* pData, std::size_t nLength, DBUSMESSAGE& msg);
    // The largest message Parse takes; larger ones are stepped over by their length.
    static constexpr std::size_t MAXLENGTH = 1 << 20;
    // The length of the message that starts at the bytes as its fixed header gives it
    // (up to the protocol's 128 MiB), 0 while fewer than 16 bytes are there, -1 when
    // they are not a D-Bus message.
    static long WholeLength (std::uint8_t const* pData, std::size_t nLength);

    // The first argument when it is a string (an error's message).
    std::optional<std::string> FirstString() const;
    // The string arguments at the start of the body (a signal's names).
    std::vector<std::string> LeadingStrings() const;
    // The value of a body that is one variant holding a boolean (a property's Get).
    std::optional<bool> VariantBool() const;
};

// A private connection to a bus over a Unix socket, for a worker thread: calls
// wait for their answer up to a time limit (or until the cancel descriptor is
// readable); nothing waits for the bus to read what is sent, except a call for its
// own message. Signals are kept for the caller, who waits in Pump() between them.
class CSessionBus
{
public:
    CSessionBus() = default;
    ~CSessionBus();
    CSessionBus (CSessionBus const&) = delete;
    CSessionBus& operator= (CSessionBus const&) = delete;

    // The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus
    // when that exists (never a bus started for the purpose); empty without either.
    static std::string SessionAddress();
    // The Unix sockets of an address list, in order; an abstract one starts with '\0'.
    // Transports other than unix: (and listening-only keys) are left out.
    static std::vector<std::string> SocketsOf (std::string const& strAddress);

    // Connects to the first socket that answers, authenticates as this user and says Hello.
    bool Connect (std::string const& strAddress, int nTimeoutMs, std::string& strError);
    // Calls a method with string arguments and waits for its answer. False on an error
    // reply (strError "name: message"), after nTimeoutMs, or when the connection breaks.
    bool Call (std::string const& strDestination, std::string const& strPath, std::string const& strInterface,
               std::string const& strMember, std::vector<std::string> const& aArgs, int nTimeoutMs,
               DBUSMESSAGE& reply, std::string& strError);
    // Takes in whatever has arrived, without waiting: false once the connection is gone.
    bool Receive();
    // Waits up to nTimeoutMs (for ever when negative) for bytes, then takes them in.
    // False once the connection is gone or the cancel descriptor became readable.
    bool Pump (int nTimeoutMs);
    // Every wait gives up once this descriptor is readable (a stop asked for).
    void SetCancelFd (int nFd) { m_nCancelFd = nFd; }
    // The signals that arrived so far (also during a Call), oldest first.
    std::vector<DBUSMESSAGE> TakeSignals();
    void Close();
    int Fd() const { return m_nFd; }

private:
    bool ConnectSocket (sockaddr const* pAddr, socklen_t nLength, long long nDeadline, std::string& strError);
    bool Authenticate (long long nDeadline, std::string& strError);
    // Numbers the message and puts it behind what is still unsent.
    void Queue (DBUSMESSAGE& msg);
    // Sends what the socket takes now; false when the connection is gone.
    bool Flush();
    enum class EWait { READY, TIMEOUT, CANCELLED, GONE };
    // Waits until nEvents, sending what is queued meanwhile; a negative deadline is none.
    EWait WaitFor (short nEvents, long long nDeadline);
    enum class ERead { DATA, NONE, GONE };
    // Reads what is there without waiting (NONE: nothing).
    ERead ReadSome();
    // Moves every whole message out of the buffer: replies into m_aReplies, signals into
    // m_aSignals; calls to the program are refused when that costs no wait; a message
    // over MAXLENGTH is skipped. False when the bytes are no D-Bus.
    bool Sort();

    int m_nFd = -1;
    int m_nCancelFd = -1;
    std::uint32_t m_nSerial = 0;
    std::vector<std::uint8_t> m_aIn;
    std::vector<std::uint8_t> m_aOut;
    std::size_t m_nSkip = 0;      // bytes of an oversize message still to come
    std::size_t m_nTaken = 0;     // bytes read so far, for Receive's budget
    std::vector<DBUSMESSAGE> m_aReplies;
    std::vector<DBUSMESSAGE> m_aSignals;
    std::vector<std::size_t> m_aSignalSizes;
    std::size_t m_nSignalBytes = 0;
};
