// SPDX-License-Identifier: GPL-3.0-or-later
// The remote-control packet reader, on any bytes.
// Properties: no sanitizer report; a refused packet leaves the output as it was; a
// read one stays within the reader's limits, every address starts with "/", and
// messages of integers, floats and strings written out again read back the same.
#include "FuzzCheck.h"
#include "remote/OscPacket.h"
#include <cstring>

// Reads the input behind a message that is already in the output, checks what was appended against
// the reader's limits, then passes each message through COscWriter and the reader a second time.
// Empty input goes to the reader as well.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    // Element 0 is a marker, so a reader that clears or overwrites its output is noticed. What was
    // read starts at index 1, and its count is size() - 1.
    std::vector<COscMessage> out (1);
    out[0].strAddress = "/sentinel";
    const EOscRead r = COscReader::Read (pData, nSize, out);
    FUZZCHECK (out.size() >= 1 && out[0].strAddress == "/sentinel", "the messages before were kept");
    if (r != EOscRead::OK)
    {
        FUZZCHECK (out.size() == 1, "a refused packet added messages");
        return 0;
    }
    FUZZCHECK (nSize <= COscReader::MAXPACKET, "a packet over the limit was read");
    FUZZCHECK (out.size() - 1 <= COscReader::MAXMESSAGES, "more messages than the limit");
    // Summed over all messages, to be held against the packet's size at the end.
    std::size_t nBytes = 0;
    for (std::size_t m = 1; m < out.size(); ++m)
    {
        const COscMessage& msg = out[m];
        FUZZCHECK (! msg.strAddress.empty() && msg.strAddress[0] == '/', "an address not starting with /");
        FUZZCHECK (msg.strAddress.size() <= COscReader::MAXADDRESS, "an address over the limit");
        FUZZCHECK (msg.strAddress.find ('\0') == std::string::npos, "a NUL inside an address");
        FUZZCHECK (msg.args.size() <= COscReader::MAXARGS, "more arguments than the limit");
        nBytes += msg.strAddress.size();
        // Cleared by any argument type other than i, f or s. The loop still runs to its end, so
        // the text of such a message counts in nBytes although its round trip is skipped.
        bool bPlain = true;
        COscWriter w (msg.strAddress);
        for (const auto& a : msg.args)
        {
            nBytes += a.strValue.size();
            if (a.cType == 'i')
                w.Int (std::int32_t (a.nValue));
            else if (a.cType == 'f')
                w.Float (float (a.dValue));
            else if (a.cType == 's')
                w.String (a.strValue);
            else
                bPlain = false;
        }
        if (! bPlain)
            continue;
        const auto packet = w.Packet();
        std::vector<COscMessage> again;
        FUZZCHECK (COscReader::Read (packet.data(), packet.size(), again) == EOscRead::OK, "a written message did not read back");
        FUZZCHECK (again.size() == 1 && again[0].strAddress == msg.strAddress && again[0].args.size() == msg.args.size(),
                   "a message read back differently");
        for (std::size_t i = 0; i < msg.args.size(); ++i)
        {
            const auto& a = msg.args[i];
            const auto& b = again[0].args[i];
            // The double is compared by its bits: with == a NaN would differ from itself, and 0.0
            // would pass for -0.0.
            FUZZCHECK (a.cType == b.cType && a.nValue == b.nValue && a.strValue == b.strValue
                           && std::memcmp (&a.dValue, &b.dValue, sizeof (double)) == 0,
                       "an argument read back differently");
        }
    }
    // Fails if the reader gives the same packet bytes out as text more than once: two 12-character
    // addresses cannot come from a 20-byte packet.
    FUZZCHECK (nBytes <= nSize, "more text than the packet held");
    return 0;
}
