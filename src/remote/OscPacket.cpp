// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/OscPacket.h"
#include <cstring>

namespace
{
// Turns OSC packets into messages and builds packets from arguments. Read checks the size and
// hands the bytes to ReadElement, which passes a message on to ReadMessage and walks a bundle by
// calling itself for each element. Results gather in a local list that reaches the caller once the
// whole packet has parsed. Numbers are big-endian and strings are padded to four bytes. COscWriter
// collects type tags and argument bytes side by side, and Packet joins them behind the address.
std::uint32_t ReadBE32 (const std::uint8_t* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
}

std::uint64_t ReadBE64 (const std::uint8_t* p)
{
    return (std::uint64_t (ReadBE32 (p)) << 32) | ReadBE32 (p + 4);
}

void PutBE32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back (std::uint8_t (v >> 24));
    out.push_back (std::uint8_t (v >> 16));
    out.push_back (std::uint8_t (v >> 8));
    out.push_back (std::uint8_t (v));
}

void PutPaddedString (std::vector<std::uint8_t>& out, const std::string& str)
{
    out.insert (out.end(), str.begin(), str.end());
    // One to four zeros, so a terminator is there even when the length is a multiple of four:
    // "abc" gets 1, "abcd" gets 4.
    const std::size_t nPad = 4 - (str.size() % 4);
    out.insert (out.end(), nPad, 0);
}

// A string from *pPos: its terminator within the packet and padding to four
// bytes of zeros. Advances *pPos past the padding.
bool ReadString (const std::uint8_t* p, std::size_t n, std::size_t* pPos, std::string* pOut)
{
    const std::size_t nStart = *pPos;
    if (nStart >= n)
        return false;
    const void* pEnd = std::memchr (p + nStart, 0, n - nStart);
    if (pEnd == nullptr)
        return false;
    const std::size_t nLen = std::size_t (static_cast<const std::uint8_t*> (pEnd) - (p + nStart));
    // Mirrors PutPaddedString: length 3 steps 4 bytes, length 4 steps 8, since the terminator
    // needs a place too.
    const std::size_t nNext = nStart + ((nLen / 4) + 1) * 4;
    if (nNext > n)
        return false;
    for (std::size_t i = nStart + nLen; i < nNext; ++i)
        if (p[i] != 0)
            return false;
    pOut->assign (reinterpret_cast<const char*> (p + nStart), nLen);
    *pPos = nNext;
    return true;
}
}

EOscRead COscReader::Read (const void* pData, std::size_t nSize, std::vector<COscMessage>& out)
{
    if (nSize > MAXPACKET)
        return EOscRead::TOOLARGE;
    // Starts empty, so MAXMESSAGES counts this packet alone, whatever out already holds.
    std::vector<COscMessage> got;
    const EOscRead r = ReadElement (static_cast<const std::uint8_t*> (pData), nSize, 0, got);
    if (r != EOscRead::OK)
        return r;
    for (auto& m : got)
        out.push_back (std::move (m));
    return EOscRead::OK;
}

EOscRead COscReader::ReadElement (const std::uint8_t* p, std::size_t n, int nDepth, std::vector<COscMessage>& out)
{
    // This also refuses a zero-length element inside a bundle.
    if (n == 0 || n % 4 != 0)
        return EOscRead::MALFORMED;
    if (p[0] == '/')
        return ReadMessage (p, n, out);
    static const char BUNDLE[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    // Eight bytes of tag and eight of time. Exactly 16 bytes is an empty bundle: OK, with no
    // messages.
    if (n < 16 || std::memcmp (p, BUNDLE, 8) != 0)
        return EOscRead::MALFORMED;
    // The outermost bundle has depth 0, so four levels pass and a fifth is refused. Messages
    // branch off above, so the fourth level can still hold them.
    if (nDepth >= MAXDEPTH)
        return EOscRead::TOODEEP;
    // The time tag is ignored: everything acts on arrival.
    std::size_t nPos = 16;
    while (nPos < n)
    {
        if (n - nPos < 4)
            return EOscRead::MALFORMED;
        const std::uint32_t nLen = ReadBE32 (p + nPos);
        nPos += 4;
        // Compared with what is left instead of being added to nPos, so a huge length cannot wrap
        // around.
        if (nLen > n - nPos)
            return EOscRead::MALFORMED;
        const EOscRead r = ReadElement (p + nPos, nLen, nDepth + 1, out);
        if (r != EOscRead::OK)
            return r;
        nPos += nLen;
    }
    return EOscRead::OK;
}

EOscRead COscReader::ReadMessage (const std::uint8_t* p, std::size_t n, std::vector<COscMessage>& out)
{
    if (out.size() >= MAXMESSAGES)
        return EOscRead::TOOMANY;
    COscMessage msg;
    std::size_t nPos = 0;
    if (! ReadString (p, n, &nPos, &msg.strAddress))
        return EOscRead::MALFORMED;
    if (msg.strAddress.size() > MAXADDRESS)
        return EOscRead::TOOLARGE;
    // OSC 1.0 allows a message without type tags; it carries no arguments then.
    std::string strTags;
    if (nPos < n)
    {
        if (! ReadString (p, n, &nPos, &strTags) || strTags.empty() || strTags[0] != ',')
            return EOscRead::MALFORMED;
    }
    // The comma takes one place, so 17 characters are 16 arguments.
    if (strTags.size() > MAXARGS + 1)
        return EOscRead::TOOMANY;
    // Starts past the comma; without a tag string the loop does not run.
    for (std::size_t t = 1; t < strTags.size(); ++t)
    {
        COscArg arg;
        arg.cType = strTags[t];
        switch (arg.cType)
        {
            case 'i': case 'c': case 'r': case 'm': case 'f':
            {
                if (n - nPos < 4)
                    return EOscRead::MALFORMED;
                // The same four bytes serve all five tags: ff ff ff ff becomes -1 for 'i' but
                // 4294967295 for 'c', 'r' and 'm', while 'f' takes the bits as a float.
                const std::uint32_t v = ReadBE32 (p + nPos);
                nPos += 4;
                if (arg.cType == 'f')
                {
                    float f;
                    std::memcpy (&f, &v, 4);
                    arg.dValue = f;
                }
                else
                    arg.nValue = arg.cType == 'i' ? std::int64_t (std::int32_t (v)) : std::int64_t (v);
                break;
            }
            case 'h': case 't': case 'd':
            {
                if (n - nPos < 8)
                    return EOscRead::MALFORMED;
                const std::uint64_t v = ReadBE64 (p + nPos);
                nPos += 8;
                if (arg.cType == 'd')
                    std::memcpy (&arg.dValue, &v, 8);
                else
                    arg.nValue = std::int64_t (v);
                break;
            }
            case 's': case 'S':
                if (! ReadString (p, n, &nPos, &arg.strValue))
                    return EOscRead::MALFORMED;
                break;
            case 'b':
            {
                if (n - nPos < 4)
                    return EOscRead::MALFORMED;
                const std::uint32_t nLen = ReadBE32 (p + nPos);
                nPos += 4;
                // Rounds up to four: 5 bytes take 8. The plain length is checked as well, because
                // rounding one near 2^32 could wrap where size_t has 32 bits.
                const std::size_t nPadded = (std::size_t (nLen) + 3) / 4 * 4;
                if (nLen > n - nPos || nPadded > n - nPos)
                    return EOscRead::MALFORMED;
                arg.strValue.assign (reinterpret_cast<const char*> (p + nPos), nLen);
                nPos += nPadded;
                break;
            }
            case 'T': arg.nValue = 1; break;
            // These take no bytes from the packet; nValue stays 0 and cType tells them apart.
            case 'F': case 'N': case 'I': break;
            default:
                // Arrays and types OSC 1.0 does not name.
                return EOscRead::MALFORMED;
        }
        msg.args.push_back (std::move (arg));
    }
    // The arguments must use up the element exactly; bytes that no tag accounts for are refused.
    if (nPos != n)
        return EOscRead::MALFORMED;
    out.push_back (std::move (msg));
    return EOscRead::OK;
}

COscWriter::COscWriter (const std::string& strAddress) : m_strAddress (strAddress) {}

// Adds a tag and its bytes together, so the order of the calls is the order of the arguments.
// Returning *this lets calls be chained.
COscWriter& COscWriter::Int (std::int32_t n)
{
    m_strTags += 'i';
    PutBE32 (m_aArgs, std::uint32_t (n));
    return *this;
}

COscWriter& COscWriter::Float (float f)
{
    m_strTags += 'f';
    std::uint32_t v;
    std::memcpy (&v, &f, 4);
    PutBE32 (m_aArgs, v);
    return *this;
}

COscWriter& COscWriter::String (const std::string& str)
{
    m_strTags += 's';
    // A NUL inside would end the string early for every reader.
    PutPaddedString (m_aArgs, str.substr (0, str.find ('\0')));
    return *this;
}

// Leaves the writer unchanged, so it can be called again. Address "/a" with Int (1) gives "/a" and
// 2 zeros, ",i" and 2 zeros, then 00 00 00 01: 12 bytes.
std::vector<std::uint8_t> COscWriter::Packet() const
{
    std::vector<std::uint8_t> out;
    PutPaddedString (out, m_strAddress);
    PutPaddedString (out, m_strTags);
    out.insert (out.end(), m_aArgs.begin(), m_aArgs.end());
    return out;
}
