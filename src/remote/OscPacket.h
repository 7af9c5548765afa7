// SPDX-License-Identifier: GPL-3.0-or-later
// OSC 1.0 packets, read strictly: whatever does not parse, or goes past the
// limits below, drops the whole packet. No allocation beyond the packet's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct COscArg
{
    char cType = 'N';
    std::int64_t nValue = 0; // i, h, c, r, m, t; T and F as 1 and 0
    double dValue = 0.0;     // f, d
    std::string strValue;    // s, S; b as its bytes
};

struct COscMessage
{
    std::string strAddress;
    std::vector<COscArg> args;
};

enum class EOscRead
{
    OK,
    MALFORMED,
    TOOLARGE,
    TOODEEP,
    TOOMANY
};

class COscReader
{
public:
    static constexpr std::size_t MAXPACKET = 8192;
    static constexpr int MAXDEPTH = 4;          // bundles within bundles
    static constexpr std::size_t MAXMESSAGES = 32;
    static constexpr std::size_t MAXARGS = 16;
    static constexpr std::size_t MAXADDRESS = 256;

    // Appends the packet's messages to out (bundles flattened); on anything but OK
    // out is left as it was.
    static EOscRead Read (const void* pData, std::size_t nSize, std::vector<COscMessage>& out);

private:
    static EOscRead ReadElement (const std::uint8_t* p, std::size_t n, int nDepth, std::vector<COscMessage>& out);
    static EOscRead ReadMessage (const std::uint8_t* p, std::size_t n, std::vector<COscMessage>& out);
};

// One message as a packet.
class COscWriter
{
public:
    explicit COscWriter (const std::string& strAddress);
    COscWriter& Int (std::int32_t n);
    COscWriter& Float (float f);
    COscWriter& String (const std::string& str);
    std::vector<std::uint8_t> Packet() const;

private:
    std::string m_strAddress;
    std::string m_strTags = ",";
    std::vector<std::uint8_t> m_aArgs;
};
