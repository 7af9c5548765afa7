// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atspi/SessionBus.h"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
enum EField : std::uint8_t { PATH = 1, INTERFACE = 2, MEMBER = 3, ERROR_NAME = 4, REPLY_SERIAL = 5,
                             DESTINATION = 6, SENDER = 7, SIGNATURE = 8 };
// Containers nest at most this deep (D-Bus allows 32 of each kind).
constexpr int MAXDEPTH = 64;
// Signals nobody takes are dropped beyond this many: the bus cannot make the program grow.
constexpr std::size_t MAXSIGNALS = 64;
constexpr std::uint8_t CRLF[] = { '\r', '\n' };

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

//------------------------------------------------------------------------------ writing

class CWriter
{
public:
    void Align (std::size_t n)
    {
        while (m_aBytes.size() % n != 0)
            m_aBytes.push_back (0);
    }
    void Byte (std::uint8_t n) { m_aBytes.push_back (n); }
    void U32 (std::uint32_t n)
    {
        Align (4);
        for (int i = 0; i < 4; ++i)
            m_aBytes.push_back (std::uint8_t (n >> (8 * i)));
    }
    void String (std::string const& str)
    {
        U32 (std::uint32_t (str.size()));
        m_aBytes.insert (m_aBytes.end(), str.begin(), str.end());
        m_aBytes.push_back (0);
    }
    void Signature (std::string const& str)
    {
        Byte (std::uint8_t (str.size()));
        m_aBytes.insert (m_aBytes.end(), str.begin(), str.end());
        m_aBytes.push_back (0);
    }
    // A header field: (code, variant of a string-like type).
    void Field (std::uint8_t nCode, char cType, std::string const& str)
    {
        Align (8);
        Byte (nCode);
        Signature (std::string (1, cType));
        if (cType == 'g')
            Signature (str);
        else
            String (str);
    }
    void PutU32At (std::size_t nAt, std::uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            m_aBytes[nAt + std::size_t (i)] = std::uint8_t (n >> (8 * i));
    }
    std::size_t Size() const { return m_aBytes.size(); }
    std::vector<std::uint8_t>& Bytes() { return m_aBytes; }

private:
    std::vector<std::uint8_t> m_aBytes;
};

//------------------------------------------------------------------------------ reading

// Positions count from the start of the message, as D-Bus aligns them.
class CReader
{
public:
    CReader (std::uint8_t const* pData, std::size_t nLength, std::size_t nAt, bool bBigEndian)
        : m_pData (pData), m_nLength (nLength), m_nAt (nAt), m_bBig (bBigEndian)
    {
    }

    bool Align (std::size_t n)
    {
        while (m_nAt % n != 0)
        {
            if (m_nAt >= m_nLength || m_pData[m_nAt] != 0)
                return false;
            ++m_nAt;
        }
        return true;
    }
    bool Skip (std::size_t n)
    {
        if (n > m_nLength - m_nAt)
            return false;
        m_nAt += n;
        return true;
    }
    bool Byte (std::uint8_t& n)
    {
        if (m_nAt >= m_nLength)
            return false;
        n = m_pData[m_nAt++];
        return true;
    }
    bool U32 (std::uint32_t& n)
    {
        if (! Align (4) || m_nLength - m_nAt < 4)
            return false;
        std::uint8_t const* p = m_pData + m_nAt;
        n = m_bBig ? (std::uint32_t (p[0]) << 24 | std::uint32_t (p[1]) << 16 | std::uint32_t (p[2]) << 8 | p[3])
                   : (std::uint32_t (p[3]) << 24 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[1]) << 8 | p[0]);
        m_nAt += 4;
        return true;
    }
    // Text of nLength bytes followed by its nul, with no nul inside.
    bool Text (std::size_t nLength, std::string& str)
    {
        if (nLength >= m_nLength - m_nAt || m_pData[m_nAt + nLength] != 0
            || std::memchr (m_pData + m_nAt, 0, nLength) != nullptr)
            return false;
        str.assign (reinterpret_cast<char const*> (m_pData + m_nAt), nLength);
        m_nAt += nLength + 1;
        return true;
    }
    bool String (std::string& str)
    {
        std::uint32_t n = 0;
        return U32 (n) && Text (n, str);
    }
    bool Signature (std::string& str)
    {
        std::uint8_t n = 0;
        return Byte (n) && Text (n, str);
    }
    std::size_t At() const { return m_nAt; }

    // Steps over one value of the complete type that starts at strSig[nSig].
    bool SkipValue (std::string const& strSig, std::size_t& nSig, int nDepth)
    {
        if (nDepth > MAXDEPTH || nSig >= strSig.size())
            return false;
        const char c = strSig[nSig++];
        std::string str;
        switch (c)
        {
            case 'y': return Skip (1);
            case 'n': case 'q': return Align (2) && Skip (2);
            case 'b': case 'i': case 'u': case 'h': return Align (4) && Skip (4);
            case 'x': case 't': case 'd': return Align (8) && Skip (8);
            case 's': case 'o': return String (str);
            case 'g': return Signature (str);
            case 'v':
            {
                std::size_t nInner = 0;
                if (! Signature (str) || ! SkipValue (str, nInner, nDepth + 1))
                    return false;
                return nInner == str.size();
            }
            case 'a':
            {
                std::uint32_t nBytes = 0;
                if (! U32 (nBytes) || nSig >= strSig.size() || ! Align (AlignmentOf (strSig[nSig])))
                    return false;
                const std::size_t nElement = nSig;
                if (nBytes > m_nLength - m_nAt)
                    return false;
                const std::size_t nEnd = m_nAt + nBytes;
                std::size_t nAfter = EndOfType (strSig, nElement, 0);
                if (nAfter == std::string::npos)
                    return false;
                while (m_nAt < nEnd)
                {
                    std::size_t n = nElement;
                    if (! SkipValue (strSig, n, nDepth + 1))
                        return false;
                }
                nSig = nAfter;
                return m_nAt == nEnd;
            }
            case '(': case '{':
            {
                const char cClose = c == '(' ? ')' : '}';
                if (! Align (8) || nSig >= strSig.size() || strSig[nSig] == cClose)
                    return false;
                while (nSig < strSig.size() && strSig[nSig] != cClose)
                    if (! SkipValue (strSig, nSig, nDepth + 1))
                        return false;
                if (nSig >= strSig.size())
                    return false;
                ++nSig;
                return true;
            }
            default: return false;
        }
    }

    static std::size_t AlignmentOf (char c)
    {
        switch (c)
        {
            case 'n': case 'q': return 2;
            case 'b': case 'i': case 'u': case 'h': case 's': case 'o': case 'a': return 4;
            case 'x': case 't': case 'd': case '(': case '{': return 8;
            default: return 1;
        }
    }

    // Where the complete type starting at nAt ends, npos when it is not one.
    static std::size_t EndOfType (std::string const& strSig, std::size_t nAt, int nDepth)
    {
        if (nDepth > MAXDEPTH || nAt >= strSig.size())
            return std::string::npos;
        const char c = strSig[nAt];
        if (c == 'a')
            return EndOfType (strSig, nAt + 1, nDepth + 1);
        if (c == '(' || c == '{')
        {
            const char cClose = c == '(' ? ')' : '}';
            std::size_t n = nAt + 1;
            while (n < strSig.size() && strSig[n] != cClose)
            {
                n = EndOfType (strSig, n, nDepth + 1);
                if (n == std::string::npos)
                    return n;
            }
            return n < strSig.size() && n > nAt + 1 ? n + 1 : std::string::npos;
        }
        return std::strchr ("ynqbiuxtdhsogv", c) != nullptr ? nAt + 1 : std::string::npos;
    }

private:
    std::uint8_t const* m_pData;
    std::size_t m_nLength;
    std::size_t m_nAt;
    bool m_bBig;
};

std::string Escaped (std::string const& strValue)
{
    std::string strOut;
    for (unsigned char c : strValue)
    {
        if (std::isalnum (c) || std::strchr ("-_/.\\*", c) != nullptr)
            strOut += char (c);
        else
        {
            char ac[4];
            std::snprintf (ac, sizeof (ac), "%%%02x", c);
            strOut += ac;
        }
    }
    return strOut;
}

// An address value with its %xx escapes undone; nullopt when an escape is broken.
std::optional<std::string> Unescaped (std::string const& strValue)
{
    std::string strOut;
    for (std::size_t i = 0; i < strValue.size(); ++i)
    {
        if (strValue[i] != '%')
        {
            strOut += strValue[i];
            continue;
        }
        if (i + 2 >= strValue.size())
            return std::nullopt;
        const std::string strHex = strValue.substr (i + 1, 2);
        if (! std::isxdigit ((unsigned char) strHex[0]) || ! std::isxdigit ((unsigned char) strHex[1]))
            return std::nullopt;
        strOut += char (std::strtol (strHex.c_str(), nullptr, 16));
        i += 2;
    }
    return strOut;
}
} // namespace

//------------------------------------------------------------------------------ DBUSMESSAGE

DBUSMESSAGE DBUSMESSAGE::MethodCall (std::string const& strDestination, std::string const& strPath,
                                     std::string const& strInterface, std::string const& strMember,
                                     std::vector<std::string> const& aArgs)
{
    DBUSMESSAGE msg;
    msg.eType = METHOD_CALL;
    msg.strDestination = strDestination;
    msg.strPath = strPath;
    msg.strInterface = strInterface;
    msg.strMember = strMember;
    CWriter body;
    for (auto const& str : aArgs)
        body.String (str);
    msg.strSignature = std::string (aArgs.size(), 's');
    msg.aBody = std::move (body.Bytes());
    return msg;
}

DBUSMESSAGE DBUSMESSAGE::ErrorFor (DBUSMESSAGE const& call, std::string const& strName, std::string const& strText)
{
    DBUSMESSAGE msg;
    msg.eType = ERROR;
    msg.nFlags = NO_REPLY_EXPECTED;
    msg.nReplySerial = call.nSerial;
    msg.strDestination = call.strSender;
    msg.strErrorName = strName;
    CWriter body;
    body.String (strText);
    msg.strSignature = "s";
    msg.aBody = std::move (body.Bytes());
    return msg;
}

std::vector<std::uint8_t> DBUSMESSAGE::Encode() const
{
    CWriter msg;
    msg.Byte ('l');
    msg.Byte (eType);
    msg.Byte (nFlags);
    msg.Byte (1);
    msg.U32 (std::uint32_t (aBody.size()));
    msg.U32 (nSerial);
    msg.U32 (0);   // the header fields' length, filled in below
    const std::size_t nFieldsAt = msg.Size();
    for (auto const& field : { std::make_pair (PATH, &strPath), std::make_pair (INTERFACE, &strInterface),
                               std::make_pair (MEMBER, &strMember), std::make_pair (ERROR_NAME, &strErrorName),
                               std::make_pair (DESTINATION, &strDestination), std::make_pair (SENDER, &strSender),
                               std::make_pair (SIGNATURE, &strSignature) })
        if (! field.second->empty())
            msg.Field (field.first, field.first == PATH ? 'o' : field.first == SIGNATURE ? 'g' : 's', *field.second);
    if (nReplySerial != 0)
    {
        msg.Align (8);
        msg.Byte (REPLY_SERIAL);
        msg.Signature ("u");
        msg.U32 (nReplySerial);
    }
    msg.PutU32At (nFieldsAt - 4, std::uint32_t (msg.Size() - nFieldsAt));
    msg.Align (8);
    msg.Bytes().insert (msg.Bytes().end(), aBody.begin(), aBody.end());
    return std::move (msg.Bytes());
}

long DBUSMESSAGE::Parse (std::uint8_t const* pData, std::size_t nLength, DBUSMESSAGE& msg)
{
    if (nLength >= 1 && pData[0] != 'l' && pData[0] != 'B')
        return -1;
    if (nLength >= 4 && (pData[1] == INVALID || pData[3] != 1))
        return -1;
    if (nLength < 16)
        return 0;
    const bool bBig = pData[0] == 'B';
    CReader head (pData, nLength, 4, bBig);
    std::uint32_t nBody = 0, nSerial = 0, nFields = 0;
    head.U32 (nBody);
    head.U32 (nSerial);
    head.U32 (nFields);
    if (nSerial == 0 || nBody > MAXLENGTH || nFields > MAXLENGTH)
        return -1;
    const std::size_t nHeader = (16 + std::size_t (nFields) + 7) & ~std::size_t (7);
    const std::size_t nTotal = nHeader + nBody;
    if (nTotal > MAXLENGTH)
        return -1;
    if (nLength < nTotal)
        return 0;

    DBUSMESSAGE out;
    out.eType = EType (pData[1]);
    out.nFlags = pData[2];
    out.bBigEndian = bBig;
    out.nSerial = nSerial;
    CReader fields (pData, 16 + nFields, 16, bBig);
    while (fields.At() < 16 + nFields)
    {
        std::uint8_t nCode = 0;
        std::string strType;
        if (! fields.Align (8) || ! fields.Byte (nCode) || ! fields.Signature (strType))
            return -1;
        std::string* pText = nullptr;
        char cWanted = 's';
        switch (nCode)
        {
            case PATH: pText = &out.strPath; cWanted = 'o'; break;
            case INTERFACE: pText = &out.strInterface; break;
            case MEMBER: pText = &out.strMember; break;
            case ERROR_NAME: pText = &out.strErrorName; break;
            case DESTINATION: pText = &out.strDestination; break;
            case SENDER: pText = &out.strSender; break;
            case SIGNATURE: pText = &out.strSignature; cWanted = 'g'; break;
            case REPLY_SERIAL: cWanted = 'u'; break;
            default: cWanted = 0; break;   // unknown fields are skipped, as the protocol asks
        }
        if (cWanted != 0 && strType != std::string (1, cWanted))
            return -1;
        bool bRead = false;
        if (nCode == REPLY_SERIAL)
            bRead = fields.U32 (out.nReplySerial);
        else if (pText != nullptr)
            bRead = cWanted == 'g' ? fields.Signature (*pText) : fields.String (*pText);
        else
        {
            std::size_t nSig = 0;
            bRead = fields.SkipValue (strType, nSig, 0) && nSig == strType.size();
        }
        if (! bRead)
            return -1;
    }
    if (fields.At() != 16 + nFields)
        return -1;
    // Each kind of message carries what it must (kinds added later need nothing here).
    const bool bComplete = out.eType == METHOD_CALL ? ! out.strPath.empty() && ! out.strMember.empty()
                         : out.eType == SIGNAL ? ! out.strPath.empty() && ! out.strInterface.empty() && ! out.strMember.empty()
                         : out.eType == ERROR ? ! out.strErrorName.empty() && out.nReplySerial != 0
                         : out.eType == METHOD_RETURN ? out.nReplySerial != 0
                         : true;
    if (! bComplete || (nBody != 0 && out.strSignature.empty()))
        return -1;
    out.aBody.assign (pData + nHeader, pData + nTotal);
    msg = std::move (out);
    return long (nTotal);
}

std::optional<std::string> DBUSMESSAGE::FirstString() const
{
    if (strSignature.empty() || strSignature[0] != 's')
        return std::nullopt;
    // The body starts 8-aligned: its own offsets align as the message's do.
    CReader body (aBody.data(), aBody.size(), 0, bBigEndian);
    std::string str;
    if (! body.String (str))
        return std::nullopt;
    return str;
}

std::optional<bool> DBUSMESSAGE::VariantBool() const
{
    if (strSignature != "v")
        return std::nullopt;
    CReader body (aBody.data(), aBody.size(), 0, bBigEndian);
    std::string strType;
    std::uint32_t n = 0;
    if (! body.Signature (strType) || strType != "b" || ! body.U32 (n) || n > 1)
        return std::nullopt;
    return n == 1;
}

//------------------------------------------------------------------------------ CSessionBus

CSessionBus::~CSessionBus()
{
    Close();
}

std::string CSessionBus::SessionAddress()
{
    if (const char* sz = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); sz != nullptr && *sz != 0)
        return sz;
    const char* szRuntime = std::getenv ("XDG_RUNTIME_DIR");
    if (szRuntime == nullptr || *szRuntime == 0)
        return {};
    const std::string strPath = std::string (szRuntime) + "/bus";
    struct stat st {};
    if (::stat (strPath.c_str(), &st) != 0)
        return {};
    return "unix:path=" + Escaped (strPath);
}

std::vector<std::string> CSessionBus::SocketsOf (std::string const& strAddress)
{
    std::vector<std::string> aSockets;
    std::size_t nStart = 0;
    while (nStart <= strAddress.size())
    {
        std::size_t nEnd = strAddress.find (';', nStart);
        if (nEnd == std::string::npos)
            nEnd = strAddress.size();
        const std::string strOne = strAddress.substr (nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strOne.compare (0, 5, "unix:") != 0)
            continue;
        std::optional<std::string> strPath, strAbstract;
        bool bRuntime = false, bBroken = false;
        std::size_t nKey = 5;
        while (nKey < strOne.size() && ! bBroken)
        {
            std::size_t nComma = strOne.find (',', nKey);
            if (nComma == std::string::npos)
                nComma = strOne.size();
            const std::string strPair = strOne.substr (nKey, nComma - nKey);
            nKey = nComma + 1;
            const std::size_t nEquals = strPair.find ('=');
            if (nEquals == std::string::npos)
            {
                bBroken = true;
                break;
            }
            const std::string strName = strPair.substr (0, nEquals);
            const std::optional<std::string> strValue = Unescaped (strPair.substr (nEquals + 1));
            if (! strValue)
                bBroken = true;
            else if (strName == "path")
                strPath = strValue;
            else if (strName == "abstract")
                strAbstract = strValue;
            else if (strName == "runtime")
                bRuntime = *strValue == "yes";
        }
        if (bBroken)
            continue;
        // Exactly one way to name the socket, as libdbus insists.
        if (int (strPath.has_value()) + int (strAbstract.has_value()) + int (bRuntime) != 1)
            continue;
        if (strPath && ! strPath->empty())
            aSockets.push_back (*strPath);
        else if (strAbstract && ! strAbstract->empty())
            aSockets.push_back (std::string (1, '\0') + *strAbstract);
        else if (bRuntime)
            if (const char* sz = std::getenv ("XDG_RUNTIME_DIR"); sz != nullptr && *sz == '/')
                aSockets.push_back (std::string (sz) + "/bus");
    }
    return aSockets;
}

bool CSessionBus::Connect (std::string const& strAddress, int nTimeoutMs, std::string& strError)
{
    Close();
    const long long nDeadline = NowMs() + nTimeoutMs;
    const std::vector<std::string> aSockets = SocketsOf (strAddress);
    if (aSockets.empty())
    {
        strError = "no Unix socket in the address \"" + strAddress + "\"";
        return false;
    }
    for (auto const& strSocket : aSockets)
    {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (strSocket.size() >= sizeof (addr.sun_path))
        {
            strError = "socket name too long";
            continue;
        }
        std::memcpy (addr.sun_path, strSocket.data(), strSocket.size());
        // An abstract name is exactly its bytes; a path ends at its nul.
        const socklen_t nLength = socklen_t (offsetof (sockaddr_un, sun_path) + strSocket.size() + (strSocket[0] == 0 ? 0 : 1));
        m_nFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nFd < 0 || ::connect (m_nFd, reinterpret_cast<sockaddr const*> (&addr), nLength) != 0)
        {
            strError = std::strerror (errno);
            Close();
            continue;
        }
        ::fcntl (m_nFd, F_SETFL, ::fcntl (m_nFd, F_GETFL) | O_NONBLOCK);
        DBUSMESSAGE reply;
        if (Authenticate (nDeadline, strError)
            && Call ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {},
                     int (std::max (0LL, nDeadline - NowMs())), reply, strError))
            return true;
        Close();
    }
    return false;
}

bool CSessionBus::Authenticate (long long nDeadline, std::string& strError)
{
    // The credentials byte, then EXTERNAL with the user id in hex-encoded decimal.
    std::string strAuth (1, '\0');
    strAuth += "AUTH EXTERNAL ";
    for (char c : std::to_string (::getuid()))
    {
        char ac[3];
        std::snprintf (ac, sizeof (ac), "%02x", (unsigned char) c);
        strAuth += ac;
    }
    strAuth += "\r\n";
    if (! Send (std::vector<std::uint8_t> (strAuth.begin(), strAuth.end()), nDeadline))
    {
        strError = "the bus closed the connection";
        return false;
    }
    auto lineEnd = [this] { return std::search (m_aIn.begin(), m_aIn.end(), CRLF, CRLF + 2); };
    while (lineEnd() == m_aIn.end())
    {
        const ERead eRead = m_aIn.size() < 4096 ? ReadSome (nDeadline) : ERead::GONE;
        if (eRead == ERead::NONE && NowMs() < nDeadline)
            continue;
        if (eRead != ERead::DATA)
        {
            strError = eRead == ERead::NONE ? "no answer to authentication" : "the bus closed the connection";
            return false;
        }
    }
    const auto itEnd = lineEnd();
    const std::string strLine (m_aIn.begin(), itEnd);
    m_aIn.erase (m_aIn.begin(), itEnd + 2);
    if (strLine.compare (0, 3, "OK ") != 0)
    {
        strError = "authentication refused (" + strLine + ")";
        return false;
    }
    static const std::string BEGIN = "BEGIN\r\n";
    if (! Send (std::vector<std::uint8_t> (BEGIN.begin(), BEGIN.end()), nDeadline))
    {
        strError = "the bus closed the connection";
        return false;
    }
    return true;
}

bool CSessionBus::SendMessage (DBUSMESSAGE& msg, long long nDeadline)
{
    if (++m_nSerial == 0)
        ++m_nSerial;
    msg.nSerial = m_nSerial;
    return Send (msg.Encode(), nDeadline);
}

bool CSessionBus::Call (std::string const& strDestination, std::string const& strPath, std::string const& strInterface,
                        std::string const& strMember, std::vector<std::string> const& aArgs, int nTimeoutMs,
                        DBUSMESSAGE& reply, std::string& strError)
{
    static const std::string DISCONNECTED = "org.freedesktop.DBus.Error.Disconnected: the bus closed the connection";
    if (m_nFd < 0)
    {
        strError = DISCONNECTED;
        return false;
    }
    const long long nDeadline = NowMs() + nTimeoutMs;
    DBUSMESSAGE call = DBUSMESSAGE::MethodCall (strDestination, strPath, strInterface, strMember, aArgs);
    if (! SendMessage (call, nDeadline))
    {
        strError = DISCONNECTED;
        Close();
        return false;
    }
    for (;;)
    {
        for (auto it = m_aReplies.begin(); it != m_aReplies.end(); ++it)
        {
            if (it->nReplySerial != call.nSerial)
                continue;
            reply = std::move (*it);
            m_aReplies.erase (it);
            if (reply.eType == DBUSMESSAGE::ERROR)
            {
                strError = reply.strErrorName + ": " + reply.FirstString().value_or ("");
                return false;
            }
            return true;
        }
        // Answers to calls given up on are of no use any more.
        m_aReplies.clear();
        const ERead eRead = ReadSome (nDeadline);
        if (eRead == ERead::NONE && NowMs() < nDeadline)
            continue;
        if (eRead == ERead::NONE)
        {
            strError = "org.freedesktop.DBus.Error.NoReply: no answer to " + strMember;
            return false;
        }
        if (eRead == ERead::GONE || ! Sort())
        {
            strError = DISCONNECTED;
            Close();
            return false;
        }
    }
}

bool CSessionBus::Receive()
{
    if (m_nFd < 0)
        return false;
    ERead eRead = ERead::DATA;
    while (eRead == ERead::DATA)
        eRead = ReadSome (0);
    if (eRead == ERead::GONE || ! Sort())
    {
        Close();
        return false;
    }
    return true;
}

std::vector<DBUSMESSAGE> CSessionBus::TakeSignals()
{
    std::vector<DBUSMESSAGE> aOut;
    aOut.swap (m_aSignals);
    return aOut;
}

void CSessionBus::Close()
{
    if (m_nFd >= 0)
        ::close (m_nFd);
    m_nFd = -1;
    m_aIn.clear();
    m_aReplies.clear();
}

bool CSessionBus::Send (std::vector<std::uint8_t> const& aBytes, long long nDeadline)
{
    std::size_t nSent = 0;
    while (nSent < aBytes.size())
    {
        const ssize_t n = ::send (m_nFd, aBytes.data() + nSent, aBytes.size() - nSent, MSG_NOSIGNAL);
        if (n > 0)
        {
            nSent += std::size_t (n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const long long nLeft = nDeadline - NowMs();
            pollfd p { m_nFd, POLLOUT, 0 };
            if (nLeft > 0 && ::poll (&p, 1, int (nLeft)) >= 0)
                continue;
        }
        return false;
    }
    return true;
}

CSessionBus::ERead CSessionBus::ReadSome (long long nDeadline)
{
    if (m_nFd < 0)
        return ERead::GONE;
    if (nDeadline > 0)
    {
        for (;;)
        {
            const long long nLeft = nDeadline - NowMs();
            if (nLeft <= 0)
                return ERead::NONE;
            pollfd p { m_nFd, POLLIN, 0 };
            const int nReady = ::poll (&p, 1, int (nLeft));
            if (nReady > 0)
                break;
            if (nReady < 0 && errno != EINTR)
                return ERead::GONE;
        }
    }
    std::uint8_t acBuffer[4096];
    for (;;)
    {
        const ssize_t n = ::recv (m_nFd, acBuffer, sizeof (acBuffer), 0);
        if (n > 0)
        {
            m_aIn.insert (m_aIn.end(), acBuffer, acBuffer + n);
            // More than a whole message of the largest size taken, and still no end to it.
            return m_aIn.size() <= 2 * DBUSMESSAGE::MAXLENGTH ? ERead::DATA : ERead::GONE;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ERead::NONE : ERead::GONE;
    }
}

bool CSessionBus::Sort()
{
    std::size_t nAt = 0;
    for (;;)
    {
        DBUSMESSAGE msg;
        const long nLength = DBUSMESSAGE::Parse (m_aIn.data() + nAt, m_aIn.size() - nAt, msg);
        if (nLength < 0)
            return false;
        if (nLength == 0)
            break;
        nAt += std::size_t (nLength);
        if (msg.eType == DBUSMESSAGE::METHOD_RETURN || msg.eType == DBUSMESSAGE::ERROR)
            m_aReplies.push_back (std::move (msg));
        else if (msg.eType == DBUSMESSAGE::SIGNAL)
        {
            if (m_aSignals.size() >= MAXSIGNALS)
                m_aSignals.erase (m_aSignals.begin());
            m_aSignals.push_back (std::move (msg));
        }
        else if (msg.eType == DBUSMESSAGE::METHOD_CALL && (msg.nFlags & DBUSMESSAGE::NO_REPLY_EXPECTED) == 0)
        {
            // The program offers nothing on this connection: its caller hears so at once.
            DBUSMESSAGE error = DBUSMESSAGE::ErrorFor (msg, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no objects on this connection");
            SendMessage (error, NowMs() + 100);
        }
    }
    m_aIn.erase (m_aIn.begin(), m_aIn.begin() + std::ptrdiff_t (nAt));
    return true;
}
