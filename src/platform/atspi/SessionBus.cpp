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
// Speaks the client side of D-Bus over a Unix socket, from finding the bus address to sorting what
// arrives. Connect tries each socket, authenticates and says Hello; afterwards Call, Pump and
// Receive drive the same non-blocking descriptor. Outgoing messages are encoded by CWriter into
// m_aOut and leave through Flush. Incoming bytes go from ReadSome into m_aIn, where Sort cuts them
// into messages, checked through CReader, and files them as replies or signals. Deadlines are
// absolute, so steps of one operation share its time limit.
enum EField : std::uint8_t { PATH = 1, INTERFACE = 2, MEMBER = 3, ERROR_NAME = 4, REPLY_SERIAL = 5,
                             DESTINATION = 6, SENDER = 7, SIGNATURE = 8 };
// Containers nest at most this deep (D-Bus allows 32 of each kind).
constexpr int MAXDEPTH = 64;
// Signals nobody takes are dropped, oldest first, beyond this many bytes: the bus cannot
// make the program grow.
constexpr std::size_t MAXSIGNALBYTES = 1 << 20;
// Refusals of calls to the program wait for no one: beyond this much unsent, none is sent.
constexpr std::size_t MAXOUTBYTES = 64 << 10;
// The largest message the protocol allows; anything longer is no D-Bus.
constexpr std::size_t PROTOCOLMAX = std::size_t (1) << 27;
// One Receive takes in at most this much, so that a peer that never stops sending
// cannot keep its caller (and a request to stop) waiting.
constexpr std::size_t RECEIVEBUDGET = 4 << 20;
constexpr std::uint8_t CRLF[] = { '\r', '\n' };

// Taken from the steady clock, so setting the system time neither stretches nor cuts a deadline.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

//------------------------------------------------------------------------------ writing

class CWriter
{
public:
    // Pads with zeros, counted from the start of this buffer. At size 5, Align (4) adds three
    // bytes to reach 8. A body written in a buffer of its own stays aligned because Encode places
    // it at a multiple of 8.
    void Align (std::size_t n)
    {
        while (m_aBytes.size() % n != 0)
            m_aBytes.push_back (0);
    }
    void Byte (std::uint8_t n) { m_aBytes.push_back (n); }
    // Puts the lowest byte first whatever the host's order, matching the 'l' mark that Encode
    // writes.
    void U32 (std::uint32_t n)
    {
        Align (4);
        for (int i = 0; i < 4; ++i)
            m_aBytes.push_back (std::uint8_t (n >> (8 * i)));
    }
    // The length leaves out the closing nul: "ab" becomes 2 0 0 0 'a' 'b' 0.
    void String (std::string const& str)
    {
        U32 (std::uint32_t (str.size()));
        m_aBytes.insert (m_aBytes.end(), str.begin(), str.end());
        m_aBytes.push_back (0);
    }
    // Unlike String this has a one-byte length and no alignment, so the text must not exceed 255
    // bytes.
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
    // Overwrites four bytes that were written before; it neither aligns nor grows the buffer, so
    // nAt + 4 must lie within it.
    void PutU32At (std::size_t nAt, std::uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            m_aBytes[nAt + std::size_t (i)] = std::uint8_t (n >> (8 * i));
    }
    std::size_t Size() const { return m_aBytes.size(); }
    // Handed out for change so that finished bytes can be moved away instead of copied; the writer
    // is done with after that.
    std::vector<std::uint8_t>& Bytes() { return m_aBytes; }

private:
    std::vector<std::uint8_t> m_aBytes;
};

//------------------------------------------------------------------------------ reading

// Positions count from the start of the message, as D-Bus aligns them.
class CReader
{
public:
    // Keeps the pointer only, so the bytes must outlive the reader. The position never passes
    // nLength, which lets the checks below subtract the two without wrapping.
    CReader (std::uint8_t const* pData, std::size_t nLength, std::size_t nAt, bool bBigEndian)
        : m_pData (pData), m_nLength (nLength), m_nAt (nAt), m_bBig (bBigEndian)
    {
    }

    // Padding has to be zero, as the protocol demands; other bytes fail the read. After a failure
    // the position may have moved, so callers give up on the message.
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
        // Compared with what is left rather than added to the position, so a huge n cannot
        // overflow the sum.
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
        // The bytes 0 0 0 5 read as 5 in big-endian order and as 0x05000000 in little-endian
        // order.
        n = m_bBig ? (std::uint32_t (p[0]) << 24 | std::uint32_t (p[1]) << 16 | std::uint32_t (p[2]) << 8 | p[3])
                   : (std::uint32_t (p[3]) << 24 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[1]) << 8 | p[0]);
        m_nAt += 4;
        return true;
    }
    // Text of nLength bytes followed by its nul, with no nul inside.
    bool Text (std::size_t nLength, std::string& str)
    {
        // Equality fails too, since the nul needs a byte of its own: with 5 bytes left the text
        // can be at most 4 long. This test must come first, as the two after it read up to that
        // nul.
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
        // The depth is counted through variants as well. A variant brings its signature in the
        // data, so the outer signature alone would not bound the recursion.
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
                // A variant holds exactly one complete type. With "ii" inside, nInner stops at 1
                // while the size is 2, and the value is refused.
                if (! Signature (str) || ! SkipValue (str, nInner, nDepth + 1))
                    return false;
                return nInner == str.size();
            }
            case 'a':
            {
                std::uint32_t nBytes = 0;
                // The padding before the first element is not part of nBytes and is present even
                // when the array is empty, so it is stepped over before the end is worked out.
                if (! U32 (nBytes) || nSig >= strSig.size() || ! Align (AlignmentOf (strSig[nSig])))
                    return false;
                const std::size_t nElement = nSig;
                if (nBytes > m_nLength - m_nAt)
                    return false;
                const std::size_t nEnd = m_nAt + nBytes;
                // The end of the element type comes from the signature, because an empty array has
                // no element whose reading would move past it.
                std::size_t nAfter = EndOfType (strSig, nElement, 0);
                if (nAfter == std::string::npos)
                    return false;
                // Each element starts again at the same place in the signature. Every accepted
                // type takes at least one byte, so the loop ends; an element that runs past nEnd
                // is caught by the comparison after it.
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
                // Structs and dictionary entries start at a multiple of 8 whatever they hold, and
                // an empty one such as "()" is no valid type.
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

    // Variants and signatures fall under the default of 1, as both begin with a one-byte length.
    // Strings and arrays begin with a 32-bit length, hence 4.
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
        // An array is the letter and one complete type, so its end is the end of that type: "a"
        // with nothing after it gives npos.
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
            // For "(si)" at 0, n stops at the bracket at 3 and the result is 4. The test against
            // nAt + 1 refuses "()", and the one against the size refuses a bracket left open.
            return n < strSig.size() && n > nAt + 1 ? n + 1 : std::string::npos;
        }
        // strchr would also match a nul, but signatures come here through Text, which admits none.
        return std::strchr ("ynqbiuxtdhsogv", c) != nullptr ? nAt + 1 : std::string::npos;
    }

private:
    std::uint8_t const* m_pData;
    std::size_t m_nLength;
    std::size_t m_nAt;
    bool m_bBig;
};

// Bytes outside the plain set become %xx, so a comma, semicolon or equals sign in a path is not
// taken for the address's own punctuation. "/run/a b" becomes "/run/a%20b".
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
        // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" fails.
        if (i + 2 >= strValue.size())
            return std::nullopt;
        const std::string strHex = strValue.substr (i + 1, 2);
        // Checked by hand because strtol would accept a sign or a space and stop quietly at a bad
        // digit.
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
    // The serial is not set here: Queue gives it when the call is put in line.
    DBUSMESSAGE msg;
    msg.eType = METHOD_CALL;
    msg.strDestination = strDestination;
    msg.strPath = strPath;
    msg.strInterface = strInterface;
    msg.strMember = strMember;
    CWriter body;
    for (auto const& str : aArgs)
        body.String (str);
    // Every argument is a string, so the signature is one 's' for each; without arguments both
    // signature and body stay empty.
    msg.strSignature = std::string (aArgs.size(), 's');
    msg.aBody = std::move (body.Bytes());
    return msg;
}

// The caller finds its answer by the serial of its call, so that goes into nReplySerial, and its
// bus name becomes the destination. Flagged as expecting no reply, since an error is itself the
// end of an exchange.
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

// Writes the 16 fixed bytes, the header fields, padding to a multiple of 8 and then the body. The
// serial must already be set, because a zero serial makes the message invalid.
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
    // Empty texts are left out, as a field that is present must hold a valid value. The reply
    // serial is a number and so is written apart.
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
    // The length stands at offset 12, just before the fields at 16. It is taken before the next
    // Align because the padding in front of the body does not count as fields.
    msg.PutU32At (nFieldsAt - 4, std::uint32_t (msg.Size() - nFieldsAt));
    msg.Align (8);
    msg.Bytes().insert (msg.Bytes().end(), aBody.begin(), aBody.end());
    return std::move (msg.Bytes());
}

// Returns the message's whole length, 0 when more bytes are needed, or -1 when the bytes are no
// acceptable message. Parameter msg is changed on success only.
long DBUSMESSAGE::Parse (std::uint8_t const* pData, std::size_t nLength, DBUSMESSAGE& msg)
{
    // The first four bytes are judged as soon as they are there, so a peer that speaks something
    // else is refused without waiting for a full header.
    if (nLength >= 1 && pData[0] != 'l' && pData[0] != 'B')
        return -1;
    if (nLength >= 4 && (pData[1] == INVALID || pData[3] != 1))
        return -1;
    if (nLength < 16)
        return 0;
    const bool bBig = pData[0] == 'B';
    CReader head (pData, nLength, 4, bBig);
    std::uint32_t nBody = 0, nSerial = 0, nFields = 0;
    // These reads need no check: 16 bytes are present and offsets 4, 8 and 12 are aligned.
    head.U32 (nBody);
    head.U32 (nSerial);
    head.U32 (nFields);
    if (nSerial == 0 || nBody > MAXLENGTH || nFields > MAXLENGTH)
        return -1;
    // The fields are padded to a multiple of 8 before the body: with nFields = 45 they end at 61
    // and the body starts at 64. The sum is made in size_t after both parts were bounded.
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
    // The reader ends with the fields, so a wrong length inside one cannot make it run into the
    // padding or the body.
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
        // A known field with another type refuses the whole message; reading it by the expected
        // type would misplace all that follows.
        if (cWanted != 0 && strType != std::string (1, cWanted))
            return -1;
        bool bRead = false;
        if (nCode == REPLY_SERIAL)
            bRead = fields.U32 (out.nReplySerial);
        else if (pText != nullptr)
            bRead = cWanted == 'g' ? fields.Signature (*pText) : fields.String (*pText);
        else
        {
            // An unknown field must still hold one complete type, otherwise the start of the next
            // field could not be found.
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
    // A body without a signature could not be interpreted, so it is refused as well.
    if (! bComplete || (nBody != 0 && out.strSignature.empty()))
        return -1;
    out.aBody.assign (pData + nHeader, pData + nTotal);
    msg = std::move (out);
    return long (nTotal);
}

// Tells how long a message will be from its first 16 bytes, before the rest has come; 0 means
// those 16 are not there yet. It allows lengths up to the protocol's limit, beyond what Parse
// takes, so that Sort can step over a large message and keep the connection.
long DBUSMESSAGE::WholeLength (std::uint8_t const* pData, std::size_t nLength)
{
    if (nLength >= 1 && pData[0] != 'l' && pData[0] != 'B')
        return -1;
    if (nLength >= 4 && (pData[1] == INVALID || pData[3] != 1))
        return -1;
    if (nLength < 16)
        return 0;
    CReader head (pData, nLength, 4, pData[0] == 'B');
    std::uint32_t nBody = 0, nSerial = 0, nFields = 0;
    head.U32 (nBody);
    head.U32 (nSerial);
    head.U32 (nFields);
    // Header fields are an array, which D-Bus limits to 64 MiB, half of the limit for a whole
    // message.
    if (nSerial == 0 || nBody > PROTOCOLMAX || nFields > PROTOCOLMAX / 2)
        return -1;
    const std::size_t nTotal = ((16 + std::size_t (nFields) + 7) & ~std::size_t (7)) + nBody;
    return nTotal > PROTOCOLMAX ? -1 : long (nTotal);
}

// Stops at the first argument that is not a string, so "ssu" gives two. A string that cannot be
// read ends the list too, and those before it are kept.
std::vector<std::string> DBUSMESSAGE::LeadingStrings() const
{
    std::vector<std::string> aOut;
    CReader body (aBody.data(), aBody.size(), 0, bBigEndian);
    for (std::size_t i = 0; i < strSignature.size() && strSignature[i] == 's'; ++i)
    {
        std::string str;
        if (! body.String (str))
            break;
        aOut.push_back (std::move (str));
    }
    return aOut;
}

// Looks only at the first argument and ignores later ones. An empty string is a value; nullopt
// means there is no readable string.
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

// The body must be one variant holding a boolean: 1 'b' 0, a padding byte, then the 32-bit value.
// D-Bus booleans are 0 or 1, so other numbers give nullopt instead of true.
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

// A set, non-empty variable wins and is returned unchecked. Otherwise the socket in the runtime
// folder is used if something exists at that path; empty means that no session bus was found.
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
    // Escaped here because SocketsOf undoes escapes in every address it is given.
    return "unix:path=" + Escaped (strPath);
}

// Turns an address list into socket names in the order given, where a leading nul marks an
// abstract name. "unix:path=/tmp/x,guid=1;unix:abstract=y" gives /tmp/x and a nul followed by y.
// Entries that are broken or of another transport are passed over, so a later one can still serve.
std::vector<std::string> CSessionBus::SocketsOf (std::string const& strAddress)
{
    std::vector<std::string> aSockets;
    std::size_t nStart = 0;
    // After the last entry nStart is one past the size, which ends the loop. An empty address
    // yields one empty entry, and the prefix test drops it.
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
        // Keys begin after the five characters of "unix:".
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
            // Values of unknown keys are unescaped too, then ignored; a broken escape in one still
            // spoils its entry.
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

namespace
{
// Hands back after nTimeoutMs, or at once when the descriptor is readable (a stop
// was asked for): false then.
bool Pause (int nCancelFd, long long nTimeoutMs)
{
    // Without a cancel descriptor the count passed to poll is 0, which makes it a plain sleep.
    pollfd p { nCancelFd, POLLIN, 0 };
    const int nReady = ::poll (&p, nCancelFd >= 0 ? 1 : 0, int (std::max (0LL, nTimeoutMs)));
    return ! (nReady > 0 && (p.revents & POLLIN) != 0);
}
} // namespace

// All sockets share one deadline, so a slow first one leaves less time for the next. On failure
// strError holds the reason of the last attempt; on success the connection is ready for calls.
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
        // Equality is refused as well, which keeps room for the nul that ends a path.
        if (strSocket.size() >= sizeof (addr.sun_path))
        {
            strError = "socket name too long";
            continue;
        }
        std::memcpy (addr.sun_path, strSocket.data(), strSocket.size());
        // An abstract name is exactly its bytes; a path ends at its nul.
        const socklen_t nLength = socklen_t (offsetof (sockaddr_un, sun_path) + strSocket.size() + (strSocket[0] == 0 ? 0 : 1));
        // Non-blocking before connecting: a listener whose backlog is full would
        // otherwise hold connect() for ever.
        m_nFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_nFd < 0)
        {
            strError = std::strerror (errno);
            continue;
        }
        DBUSMESSAGE reply;
        // The order is the protocol's: the bus takes messages only after authentication, and Hello
        // must be the first of them, since it gives the connection its name.
        if (ConnectSocket (reinterpret_cast<sockaddr const*> (&addr), nLength, nDeadline, strError)
            && Authenticate (nDeadline, strError)
            && Call ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {},
                     int (std::max (0LL, nDeadline - NowMs())), reply, strError))
            return true;
        // Also empties the buffers, so that half an exchange with this socket is not sent to the
        // next one.
        Close();
    }
    return false;
}

// Returns true once m_nFd is connected. An interrupted connect is tried again, one in progress is
// waited for, and a full backlog is tried again until the deadline.
bool CSessionBus::ConnectSocket (sockaddr const* pAddr, socklen_t nLength, long long nDeadline, std::string& strError)
{
    for (;;)
    {
        if (::connect (m_nFd, pAddr, nLength) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS)
        {
            const EWait eWait = WaitFor (POLLOUT, nDeadline);
            int nError = 0;
            socklen_t nSize = sizeof (nError);
            // Becoming writable says only that the attempt is over; SO_ERROR tells whether it
            // succeeded.
            if (eWait == EWait::READY && ::getsockopt (m_nFd, SOL_SOCKET, SO_ERROR, &nError, &nSize) == 0 && nError == 0)
                return true;
            strError = eWait == EWait::READY ? std::strerror (nError)
                     : eWait == EWait::GONE ? "the bus refused the connection"
                     : eWait == EWait::CANCELLED ? "given up" : "the bus did not take the connection in time";
            return false;
        }
        if (errno != EAGAIN)
        {
            strError = std::strerror (errno);
            return false;
        }
        // A Unix listener with a full backlog refuses at once and never says when
        // it has room again: try again now and then until the deadline.
        const long long nLeft = nDeadline - NowMs();
        // Waits at most 20 ms at a time, or what is left if less, and stops early when the cancel
        // descriptor becomes readable.
        if (nLeft <= 0 || ! Pause (m_nCancelFd, std::min (nLeft, 20LL)))
        {
            strError = "the bus did not take the connection in time";
            return false;
        }
    }
}

// Queues the credentials and waits for one line of answer, which must begin with "OK ". User id
// 1000 is sent as 31303030, the hex codes of its four digits.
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
    m_aOut.insert (m_aOut.end(), strAuth.begin(), strAuth.end());
    auto lineEnd = [this] { return std::search (m_aIn.begin(), m_aIn.end(), CRLF, CRLF + 2); };
    while (lineEnd() == m_aIn.end())
    {
        // An answer that reaches 4096 bytes without a line end counts as a lost connection, which
        // bounds the buffer before any message is read.
        const EWait eWait = Flush() && m_aIn.size() < 4096 ? WaitFor (POLLIN, nDeadline) : EWait::GONE;
        const ERead eRead = eWait == EWait::READY ? ReadSome() : ERead::NONE;
        if (eWait == EWait::GONE || eWait == EWait::CANCELLED || eRead == ERead::GONE)
        {
            strError = eWait == EWait::CANCELLED ? "given up" : "the bus closed the connection";
            return false;
        }
        if (eWait == EWait::TIMEOUT)
        {
            strError = "no answer to authentication";
            return false;
        }
    }
    const auto itEnd = lineEnd();
    const std::string strLine (m_aIn.begin(), itEnd);
    // Only the line and its CR LF are removed, so bytes that came after it stay for Sort.
    m_aIn.erase (m_aIn.begin(), itEnd + 2);
    if (strLine.compare (0, 3, "OK ") != 0)
    {
        strError = "authentication refused (" + strLine + ")";
        return false;
    }
    static const std::string BEGIN = "BEGIN\r\n";
    // The bus expects messages after this line. What Flush cannot send now stays at the front of
    // m_aOut, ahead of the Hello that Connect queues next.
    m_aOut.insert (m_aOut.end(), BEGIN.begin(), BEGIN.end());
    if (! Flush())
    {
        strError = "the bus closed the connection";
        return false;
    }
    return true;
}

// Gives the message its serial and appends its bytes; sending is left to Flush. The serial is
// written back into msg so that Call can match the answer, and 0 is skipped on wrapping because
// D-Bus forbids it.
void CSessionBus::Queue (DBUSMESSAGE& msg)
{
    if (++m_nSerial == 0)
        ++m_nSerial;
    msg.nSerial = m_nSerial;
    const std::vector<std::uint8_t> aBytes = msg.Encode();
    m_aOut.insert (m_aOut.end(), aBytes.begin(), aBytes.end());
}

// Sends a call and waits for the answer with its serial; signals that arrive meanwhile are kept
// for TakeSignals. A timeout or a cancel leaves the connection open, while a lost or malformed
// stream closes it.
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
    Queue (call);
    for (;;)
    {
        for (auto it = m_aReplies.begin(); it != m_aReplies.end(); ++it)
        {
            if (it->nReplySerial != call.nSerial)
                continue;
            // An error answer is handed over in reply as well, so the caller can read its name
            // apart from strError.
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
        // Bytes that Flush could not place are sent by WaitFor while it waits for the answer.
        const EWait eWait = Flush() ? WaitFor (POLLIN, nDeadline) : EWait::GONE;
        if (eWait == EWait::TIMEOUT || eWait == EWait::CANCELLED)
        {
            strError = eWait == EWait::TIMEOUT ? "org.freedesktop.DBus.Error.NoReply: no answer to " + strMember
                                               : "org.freedesktop.DBus.Error.NoReply: given up";
            return false;
        }
        // A read that finds nothing is no failure: Sort then has nothing new and the loop waits
        // again.
        if (eWait == EWait::GONE || ReadSome() == ERead::GONE || ! Sort())
        {
            strError = DISCONNECTED;
            Close();
            return false;
        }
    }
}

// Takes in what is there without waiting. False means that the connection is closed; true may also
// mean that nothing came or that the budget was used up with more still to read.
bool CSessionBus::Receive()
{
    if (m_nFd < 0)
        return false;
    bool bGone = ! Flush();
    // m_nTaken counts bytes over all reads, so its growth since the start is what this call has
    // taken. One read may carry it slightly past the budget.
    for (std::size_t nTaken = m_nTaken; ! bGone && m_nTaken - nTaken < RECEIVEBUDGET;)
    {
        const ERead eRead = ReadSome();
        if (eRead == ERead::NONE)
            break;
        bGone = eRead == ERead::GONE || ! Sort();
    }
    if (bGone)
    {
        Close();
        return false;
    }
    return true;
}

// A negative timeout waits without limit. Running out of time is no failure and goes on to
// Receive. False can mean a cancel, which leaves the connection open, so it does not by itself say
// that the bus is gone.
bool CSessionBus::Pump (int nTimeoutMs)
{
    if (m_nFd < 0)
        return false;
    const EWait eWait = Flush() ? WaitFor (POLLIN, nTimeoutMs < 0 ? -1 : NowMs() + nTimeoutMs) : EWait::GONE;
    if (eWait == EWait::CANCELLED)
        return false;
    if (eWait == EWait::GONE)
    {
        Close();
        return false;
    }
    return Receive();
}

// Empties the list together with its sizes and byte total; Sort relies on the three agreeing when
// it drops old signals.
std::vector<DBUSMESSAGE> CSessionBus::TakeSignals()
{
    std::vector<DBUSMESSAGE> aOut;
    aOut.swap (m_aSignals);
    m_aSignalSizes.clear();
    m_nSignalBytes = 0;
    return aOut;
}

// May be called repeatedly. Signals already sorted are left alone, so they can still be taken
// after the connection is lost.
void CSessionBus::Close()
{
    if (m_nFd >= 0)
        ::close (m_nFd);
    m_nFd = -1;
    m_aIn.clear();
    m_aOut.clear();
    m_aReplies.clear();
    // A new connection must not lose its first bytes to a message that was being skipped on the
    // old one.
    m_nSkip = 0;
}

// Sends what the socket takes without waiting. True means that the connection holds, not that
// everything has gone: the rest stays in m_aOut in order. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a SIGPIPE that would end the program.
bool CSessionBus::Flush()
{
    std::size_t nSent = 0;
    while (nSent < m_aOut.size())
    {
        const ssize_t n = ::send (m_nFd, m_aOut.data() + nSent, m_aOut.size() - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            nSent += std::size_t (n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            return false;
    }
    m_aOut.erase (m_aOut.begin(), m_aOut.begin() + std::ptrdiff_t (nSent));
    return true;
}

// Waits for nEvents, the cancel descriptor or the deadline, where a negative deadline means none.
// A deadline already past gives TIMEOUT without a look at the socket. A cancel wins over data that
// is ready at the same moment.
CSessionBus::EWait CSessionBus::WaitFor (short nEvents, long long nDeadline)
{
    if (m_nFd < 0)
        return EWait::GONE;
    for (;;)
    {
        // What is still unsent goes out while waiting for the answer.
        const short nWanted = short (nEvents | (m_aOut.empty() ? 0 : POLLOUT));
        pollfd aPoll[2] = { { m_nFd, nWanted, 0 }, { m_nCancelFd, POLLIN, 0 } };
        const long long nLeft = nDeadline < 0 ? -1 : nDeadline - NowMs();
        if (nDeadline >= 0 && nLeft <= 0)
            return EWait::TIMEOUT;
        const int nReady = ::poll (aPoll, m_nCancelFd >= 0 ? 2 : 1, int (nLeft));
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady < 0)
            return EWait::GONE;
        if ((aPoll[1].revents & POLLIN) != 0)
            return EWait::CANCELLED;
        if ((aPoll[0].revents & (POLLERR | POLLNVAL)) != 0)
            return EWait::GONE;
        // A hang-up counts as ready because the peer may have left data behind; once that is read,
        // recv returns 0 and ReadSome reports GONE.
        if ((aPoll[0].revents & (nEvents | POLLHUP)) != 0)
            return EWait::READY;
        // Reached when the socket is merely writable: the waiting bytes go out and the wait
        // continues with the time that remains.
        if ((aPoll[0].revents & POLLOUT) != 0 && ! Flush())
            return EWait::GONE;
    }
}

// Does one successful read of at most 64 KiB. DATA may add nothing to m_aIn when all of it
// belonged to a skipped message; a return of 0 from recv is the peer's close.
CSessionBus::ERead CSessionBus::ReadSome()
{
    if (m_nFd < 0)
        return ERead::GONE;
    std::uint8_t acBuffer[64 << 10];
    for (;;)
    {
        const ssize_t n = ::recv (m_nFd, acBuffer, sizeof (acBuffer), MSG_DONTWAIT);
        if (n > 0)
        {
            m_nTaken += std::size_t (n);
            // The rest of a message too large to keep goes by unread.
            const std::size_t nSkipped = std::min (m_nSkip, std::size_t (n));
            // With 70000 bytes to skip, a read of 65536 keeps nothing and leaves 4464; a following
            // read of 5000 then keeps its last 536.
            m_nSkip -= nSkipped;
            m_aIn.insert (m_aIn.end(), acBuffer + nSkipped, acBuffer + n);
            return ERead::DATA;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ERead::NONE : ERead::GONE;
    }
}

// Cuts the whole messages off the front of m_aIn and files each by its kind; an incomplete one
// stays for the next read. False means that the stream can no longer be followed or the socket has
// failed, and callers then close the connection.
bool CSessionBus::Sort()
{
    std::size_t nAt = 0;
    for (;;)
    {
        const long nWhole = DBUSMESSAGE::WholeLength (m_aIn.data() + nAt, m_aIn.size() - nAt);
        if (nWhole < 0)
            return false;
        if (nWhole == 0)
            break;
        if (std::size_t (nWhole) > DBUSMESSAGE::MAXLENGTH)
        {
            // Nothing this client asks for comes this large: step over it by its length.
            const std::size_t nHere = std::min (std::size_t (nWhole), m_aIn.size() - nAt);
            // What has arrived of it is passed over here, and ReadSome discards the rest as it
            // comes, so the message is never held whole in memory.
            nAt += nHere;
            m_nSkip = std::size_t (nWhole) - nHere;
            continue;
        }
        if (m_aIn.size() - nAt < std::size_t (nWhole))
            break;
        DBUSMESSAGE msg;
        // The length is known and the bytes are all here, so any other result means malformed
        // contents.
        if (DBUSMESSAGE::Parse (m_aIn.data() + nAt, m_aIn.size() - nAt, msg) != nWhole)
            return false;
        nAt += std::size_t (nWhole);
        if (msg.eType == DBUSMESSAGE::METHOD_RETURN || msg.eType == DBUSMESSAGE::ERROR)
            m_aReplies.push_back (std::move (msg));
        else if (msg.eType == DBUSMESSAGE::SIGNAL)
        {
            m_nSignalBytes += std::size_t (nWhole);
            m_aSignals.push_back (std::move (msg));
            m_aSignalSizes.push_back (std::size_t (nWhole));
            std::size_t nDrop = 0;
            // The newest signal is kept even if it alone exceeds the limit. Sizes of 600000 and
            // 500000 make 1100000, above 1048576, so the first is dropped and 500000 remains.
            while (m_nSignalBytes > MAXSIGNALBYTES && nDrop + 1 < m_aSignals.size())
                m_nSignalBytes -= m_aSignalSizes[nDrop++];
            m_aSignals.erase (m_aSignals.begin(), m_aSignals.begin() + std::ptrdiff_t (nDrop));
            m_aSignalSizes.erase (m_aSignalSizes.begin(), m_aSignalSizes.begin() + std::ptrdiff_t (nDrop));
        }
        else if (msg.eType == DBUSMESSAGE::METHOD_CALL && (msg.nFlags & DBUSMESSAGE::NO_REPLY_EXPECTED) == 0)
        {
            // The program offers nothing on this connection: its caller hears so when
            // that costs no wait, else it hears nothing (and its own time limit ends it).
            DBUSMESSAGE error = DBUSMESSAGE::ErrorFor (msg, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no objects on this connection");
            // The 256 bytes cover the fixed parts of the refusal, and the sender's name, its one
            // variable part, is added to them.
            if (m_aOut.size() + 256 + msg.strSender.size() <= MAXOUTBYTES)
                Queue (error);
        }
    }
    // Erased once after the loop, not per message, so the remaining bytes are moved only one time.
    m_aIn.erase (m_aIn.begin(), m_aIn.begin() + std::ptrdiff_t (nAt));
    // Sends the refusals queued above, as far as the socket takes them now.
    return Flush();
}
