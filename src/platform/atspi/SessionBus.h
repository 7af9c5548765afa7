// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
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
    static constexpr std::size_t MAXLENGTH = 1 << 20;

    // The first argument when it is a string (an error's message).
    std::optional<std::string> FirstString() const;
    // The value of a body that is one variant holding a boolean (a property's Get).
    std::optional<bool> VariantBool() const;
};

// A private connection to a bus over a Unix socket. Blocking calls with a time
// limit; signals are kept for the caller, who waits on Fd() between them.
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
    // The signals that arrived so far (also during a Call), oldest first.
    std::vector<DBUSMESSAGE> TakeSignals();
    void Close();
    int Fd() const { return m_nFd; }

private:
    bool Authenticate (long long nDeadline, std::string& strError);
    bool Send (std::vector<std::uint8_t> const& aBytes, long long nDeadline);
    bool SendMessage (DBUSMESSAGE& msg, long long nDeadline);
    enum class ERead { DATA, NONE, GONE };
    // Reads once; with a deadline it first waits for bytes until then (NONE: none came).
    ERead ReadSome (long long nDeadline);
    // Moves every whole message out of the buffer: replies into m_aReplies, signals into
    // m_aSignals; calls to the program are refused. False when the bytes are no D-Bus.
    bool Sort();

    int m_nFd = -1;
    std::uint32_t m_nSerial = 0;
    std::vector<std::uint8_t> m_aIn;
    std::vector<DBUSMESSAGE> m_aReplies;
    std::vector<DBUSMESSAGE> m_aSignals;
};
