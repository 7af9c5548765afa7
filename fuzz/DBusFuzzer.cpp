// SPDX-License-Identifier: GPL-3.0-or-later
// What the session bus (or whoever sits at its address) sends the program before a
// screen reader is on, through the small D-Bus client's reader. Properties: no
// undefined behaviour or memory fault; a message taken is no longer than the bytes and
// as long as its fixed header says,
// and written out again it reads back whole with the same header and body.
#include "FuzzCheck.h"
#include "platform/atspi/SessionBus.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    DBUSMESSAGE msg;
    const long nLength = DBUSMESSAGE::Parse (pData, nSize, msg);
    FUZZCHECK (nLength >= -1 && nLength <= long (nSize), "the length taken is within the bytes");
    // The fixed header alone gives the length a whole message takes.
    const long nWhole = DBUSMESSAGE::WholeLength (pData, nSize);
    FUZZCHECK (nLength <= 0 || nWhole == nLength, "a message taken is as long as its fixed header says");
    FUZZCHECK (nLength != -1 || nWhole == -1 || nSize < 16 || std::size_t (nWhole) > DBUSMESSAGE::MAXLENGTH
                   || std::size_t (nWhole) <= nSize,
               "a message refused but not too large is whole in the bytes");
    if (nLength <= 0)
        return 0;
    (void) msg.FirstString();
    (void) msg.VariantBool();

    const std::vector<std::uint8_t> aAgain = msg.Encode();
    DBUSMESSAGE back;
    FUZZCHECK (DBUSMESSAGE::Parse (aAgain.data(), aAgain.size(), back) == long (aAgain.size()),
               "a message read, written out again, reads back whole");
    FUZZCHECK (back.eType == msg.eType && back.nFlags == msg.nFlags && back.nSerial == msg.nSerial
               && back.nReplySerial == msg.nReplySerial && back.strPath == msg.strPath
               && back.strInterface == msg.strInterface && back.strMember == msg.strMember
               && back.strErrorName == msg.strErrorName && back.strDestination == msg.strDestination
               && back.strSender == msg.strSender && back.strSignature == msg.strSignature && back.aBody == msg.aBody,
               "the same header and body");
    return 0;
}
