// SPDX-License-Identifier: GPL-3.0-or-later
// The box codec behind a box that answers anything: a sequence of gain and
// phantom operations, raw codec calls and identity reads. Properties: no
// out-of-bounds access or undefined behaviour (the sanitizers); a successful
// read delivers what the box sent and only a step the gain table knows; a
// setter that fails leaves the cached state as it was; a setter that succeeds
// sent exactly its value and the box took the whole report.
#include "fakes/FakeHidDevice.h"
#include "FuzzCheck.h"
#include "device/PellixIO.h"
#include <cmath>

namespace
{
// Highest gain step of model 1. Steps start at 0, so it is also the last valid index into the
// table from GetActualGains().
constexpr int MAXSTEP = 50;

// What the cache would put on the wire for the phantom and both gain reports.
std::vector<juce::uint8> EncodedCache (CPellixIO& device)
{
    // The result is six bytes: phantom id and bits at 0 and 1, channel 0's id and step at 2 and 3,
    // channel 1's at 4 and 5. The checks below index into this layout, so the order of the kinds
    // matters.
    std::vector<juce::uint8> aBytes;
    for (auto eKind : { CPellixIO::REPORT_PHANTOM, CPellixIO::REPORT_GAIN_CH1, CPellixIO::REPORT_GAIN_CH2 })
    {
        juce::uint8 aReport[2] = { 0, 0 };
        // The return value is not needed: a report that is not encoded leaves its zeros, and two
        // snapshots can still be compared.
        device.ReportWrite (aReport, 2, eKind);
        aBytes.insert (aBytes.end(), aReport, aReport + 2);
    }
    return aBytes;
}

juce::String FuzzedText (FuzzedDataProvider& fuzz, size_t nMaxChars)
{
    // The HID layer's own conversion of the host's wide strings.
    std::vector<wchar_t> aWide;
    const size_t nChars = fuzz.ConsumeIntegralInRange<size_t> (0, nMaxChars);
    // The cast binds before the remainder. With a signed 32-bit wchar_t the units run from
    // -0x11000F to 0x11000F, so negative values, surrogates and numbers just past 0x10FFFF, the
    // last code point, all reach the conversion. A zero may also come up in the middle of the
    // text.
    for (size_t i = 0; i < nChars; ++i)
        aWide.push_back ((wchar_t) fuzz.ConsumeIntegral<std::uint32_t>() % 0x110010);
    // The conversion gets a bare pointer and no length, so the text has to be terminated, even
    // when no character was drawn.
    aWide.push_back (0);
    const std::string strUtf8 = HidWideToUtf8 (aWide.data());
    // Checked before the next line, because fromUTF8 expects valid UTF-8.
    FUZZCHECK (juce::CharPointer_UTF8::isValidString (strUtf8.c_str(), (int) strUtf8.size()),
               "the HID layer's string conversion gives valid UTF-8");
    return juce::String::fromUTF8 (strUtf8.c_str(), (int) strUtf8.size());
}

bool IsVersionText (const juce::String& strVersion)
{
    // For "1.05" the point is at 1 and the length is 4, which is 1 + 3. A missing point gives -1
    // and a leading one 0, and both are refused.
    const int nPoint = strVersion.indexOfChar ('.');
    return nPoint > 0 && strVersion.length() == nPoint + 3
        && strVersion.removeCharacters (".").containsOnly ("0123456789");
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    FuzzedDataProvider fuzz (pData, nSize);

    HIDDEVICEINFO info;
    info.strPath = "/dev/hidraw-fuzz";
    // Bits 1, 4, 16, 32 and 64 leave the vendor, product id, release, product text and serial as
    // the struct sets them; bits 2 and 8 swap the fixed ids for arbitrary ones; bit 128 frees the
    // model. A value of 0 gives vendor 0x2B8E, product 1 and model 1, with fuzzed release and
    // texts.
    const auto nIdentity = fuzz.ConsumeIntegral<std::uint8_t>();
    if ((nIdentity & 1) == 0)
        info.nVendorID = (nIdentity & 2) ? long (fuzz.ConsumeIntegral<std::int32_t>()) : 0x2B8E;
    if ((nIdentity & 4) == 0)
        info.nProductID = (nIdentity & 8) ? long (fuzz.ConsumeIntegral<std::int32_t>()) : 1;
    if ((nIdentity & 16) == 0)
        info.nRelease = long (fuzz.ConsumeIntegral<std::int64_t>());
    if ((nIdentity & 32) == 0)
        info.strProduct = FuzzedText (fuzz, 16).toStdString();
    if ((nIdentity & 64) == 0)
        info.strSerial = FuzzedText (fuzz, 16).toStdString();
    // Chosen apart from nProductID, so the model and the id the box reports may disagree.
    const int nModel = (nIdentity & 128) ? fuzz.ConsumeIntegralInRange<int> (-1, 3) : 1;

    // Shared with the device, so that the test can still look at the reports sent and the replies
    // given.
    auto pFake = std::make_shared<CFakeHidDevice> (info, fuzz);
    CUnpacedPellixIO device (pFake, nModel);

    juce::String strVersion;
    if (device.GetFirmwareVersion (strVersion))
        FUZZCHECK (IsVersionText (strVersion), "the firmware version is digits, a point and two digits");

    // The call's result is not checked, but the value is: a model without channels must still
    // overwrite the -1 with 0.
    int nChannels = -1;
    device.GetNumChsInput (nChannels);
    FUZZCHECK (nChannels == (nModel == 1 ? 2 : 0), "model 1 has two channels, others none");

    // Ends for every input, since drawing nCh takes at least one byte. Once the data runs out,
    // draws give the low end of their range, so a last lone byte leads to operation 0.
    while (fuzz.remaining_bytes() > 0)
    {
        // -1 and 2 lie just outside the two valid channels.
        const int nCh = fuzz.ConsumeIntegralInRange<int> (-1, 2);
        const bool bChannel = nCh == 0 || nCh == 1;
        // Taken afresh for each operation, so the checks judge only what this one changed.
        const auto aCacheBefore = EncodedCache (device);
        const size_t nSentBefore = pFake->m_aSent.size();
        const int nGetsBefore = pFake->m_nGets;

        // Gain reads and gain setters have two numbers each, which makes them twice as likely as
        // the other operations.
        switch (fuzz.ConsumeIntegralInRange<int> (0, 8))
        {
            case 0:
            case 1:
            {
                const bool bNominal = fuzz.ConsumeBool();
                // No valid step is -7, so a read that reports success without storing a step is
                // caught.
                int nGain = -7;
                float fGain = -7.0f;
                const bool bOk = bNominal ? device.GetInputGainNominal (nCh, nGain)
                                          : device.GetInputGainActual (nCh, fGain);
                if (! bOk)
                    break;
                FUZZCHECK (nModel == 1 && bChannel, "only a channel of model 1 reads");
                // Two bytes are the report id and its value. A shorter reply has to end as a
                // failed read.
                FUZZCHECK (pFake->m_nGets == nGetsBefore + 1 && pFake->m_nLastGet >= 2,
                           "a successful read took a whole reply");
                const int nReplied = pFake->m_aLastReply[1];
                FUZZCHECK (nReplied <= MAXSTEP, "a gain reply outside the table is a failed read");
                if (bNominal)
                    FUZZCHECK (nGain == nReplied, "the step read is the step the box replied");
                else if (nReplied <= MAXSTEP)
                    FUZZCHECK (fGain == device.GetActualGains()[nReplied], "the gain read is the table's entry for the reply");
                break;
            }
            case 2:
            case 3:
            {
                const bool bNominal = fuzz.ConsumeBool();
                // About half the draws are valid steps; the rest are any int, negative and huge
                // ones included.
                const int nGain = fuzz.ConsumeBool() ? fuzz.ConsumeIntegralInRange<int> (0, MAXSTEP)
                                                     : fuzz.ConsumeIntegral<int>();
                const auto aTable = device.GetActualGains();
                // A valid step becomes its exact table entry; anything else gives an arbitrary
                // float, which need not be in the table.
                const float fGain = juce::isPositiveAndBelow (nGain, aTable.size()) ? aTable[nGain]
                                                                                    : fuzz.ConsumeFloatingPoint<float>();
                const bool bOk = bNominal ? device.SetInputGainNominal (nCh, nGain)
                                          : device.SetInputGainActual (nCh, fGain);
                if (! bOk)
                {
                    // Only the cache is compared: the setter may have failed because the box
                    // refused a report, and a refused report is recorded in m_aSent too.
                    FUZZCHECK (EncodedCache (device) == aCacheBefore, "a failed gain setter leaves the cache as it was");
                    break;
                }
                FUZZCHECK (nModel == 1 && bChannel, "only a channel of model 1 is set");
                FUZZCHECK (pFake->m_aSent.size() == nSentBefore + 1, "a gain setter sends one report");
                const auto& sent = pFake->m_aSent.back();
                // For an actual gain the expected step comes from the device's own conversion, so
                // this tests that the setter agrees with it, not that the conversion is right.
                const int nStep = bNominal ? nGain : device.GainActual2Nominal (fGain);
                FUZZCHECK (sent.nResult == 2 && sent.aBytes.size() == 2, "the box took the whole report");
                // Channel 0 uses report 2 and channel 1 report 3.
                FUZZCHECK (sent.aBytes[0] == 2 + nCh && sent.aBytes[1] == juce::uint8 (nStep & 0xFF),
                           "the report carries the channel's step");
                // The index picks the channel's step out of the six bytes: 3 for channel 0, 5 for
                // channel 1.
                FUZZCHECK (EncodedCache (device)[size_t (2 + 2 * nCh + 1)] == juce::uint8 (nStep & 0xFF),
                           "the cache holds the step sent");
                break;
            }
            case 4:
            {
                bool bOn = false;
                if (! device.GetPhantom (nCh, bOn))
                    break;
                FUZZCHECK (nModel == 1 && bChannel, "only a channel of model 1 reads");
                FUZZCHECK (pFake->m_nLastGet >= 2, "a successful read took a whole reply");
                // One byte holds both channels: a reply of 0x02 reads as off for channel 0 and on
                // for channel 1.
                FUZZCHECK (bOn == ((pFake->m_aLastReply[1] >> nCh) & 1), "phantom read is the channel's bit of the reply");
                break;
            }
            case 5:
            {
                const bool bOn = fuzz.ConsumeBool();
                if (! device.SetPhantom (nCh, bOn))
                {
                    FUZZCHECK (EncodedCache (device) == aCacheBefore, "a failed phantom setter leaves the cache as it was");
                    break;
                }
                FUZZCHECK (pFake->m_aSent.size() == nSentBefore + 1, "a phantom setter sends one report");
                const auto& sent = pFake->m_aSent.back();
                FUZZCHECK (sent.nResult == 2 && sent.aBytes.size() == 2 && sent.aBytes[0] == 1,
                           "the box took the whole phantom report");
                // Mask 0xFC demands that bits 2 to 7 are clear. The other channel's bit may have
                // either value: turning channel 1 on passes with 0x02 and with 0x03.
                FUZZCHECK (((sent.aBytes[1] >> nCh) & 1) == (bOn ? 1 : 0) && (sent.aBytes[1] & 0xFC) == 0,
                           "the phantom report carries the new state and nothing else");
                const auto aCacheAfter = EncodedCache (device);
                FUZZCHECK (aCacheAfter[1] == sent.aBytes[1], "the cache holds what was sent");
                break;
            }
            case 6:
            {
                // Transfers of any kind, the ones no operation uses included.
                const bool bRead = fuzz.ConsumeBool();
                const auto eKind = CPellixIO::REPORT (fuzz.ConsumeIntegralInRange<int> (-1, 7));
                device.Report (bRead, eKind);
                // Reads of other kinds are left out, because they may store the reply in the
                // cache.
                if (! bRead || eKind == CPellixIO::REPORT_UPDATE_STATUS)
                    FUZZCHECK (EncodedCache (device) == aCacheBefore, "a write or status transfer leaves the cache as it was");
                break;
            }
            case 7:
            {
                // The codec on buffers of any length: exactly as long as said, so
                // that any access past the end is seen.
                const int nLength = fuzz.ConsumeIntegralInRange<int> (0, 3);
                const auto eKind = CPellixIO::REPORT (fuzz.ConsumeIntegralInRange<int> (-1, 7));
                auto aBuffer = fuzz.ConsumeBytes<juce::uint8> (size_t (nLength));
                // ConsumeBytes returns fewer bytes when the input runs short; the gap is filled
                // with zeros so that the copy below has nLength bytes to read.
                aBuffer.resize (size_t (nLength));
                // A heap block of exactly nLength bytes, since a vector may own spare capacity
                // that would hide an overrun. Length 0 passes a null pointer.
                std::unique_ptr<juce::uint8[]> pBuffer (nLength > 0 ? new juce::uint8[size_t (nLength)] : nullptr);
                if (nLength > 0)
                    std::memcpy (pBuffer.get(), aBuffer.data(), aBuffer.size());
                // Decoding may change the cache, which is fine: the next round takes a new
                // snapshot. Encoding must fail for length 0, as success leads to reading
                // pBuffer[0].
                if (fuzz.ConsumeBool())
                    device.ReportRead (pBuffer.get(), nLength, eKind);
                else if (device.ReportWrite (pBuffer.get(), nLength, eKind))
                    FUZZCHECK (pBuffer[0] == juce::uint8 (eKind), "an encoded report starts with its id");
                break;
            }
            case 8:
            {
                int nMin = -1, nMax = -1;
                float fMin = -1.0f, fMax = -1.0f;
                const bool bNominal = device.GetInputGainRangeNominal (nCh, nMin, nMax);
                const bool bActual = device.GetInputGainRangeActual (nCh, fMin, fMax);
                // The outcome depends on the model alone, so channels -1 and 2 are expected to
                // succeed on model 1 as well.
                FUZZCHECK (bNominal == (nModel == 1) && bActual == bNominal, "only model 1 has a gain table");
                // Neighbouring floats near 50 are about 4e-6 apart, so the 1e-6 tolerance admits
                // only the float nearest to 50.030315.
                if (bNominal)
                    FUZZCHECK (nMin == 0 && nMax == MAXSTEP && fMin == 0.0f && std::abs (fMax - 50.030315f) < 1e-6f,
                               "model 1 spans steps 0 to 50, 0 to 50.030315 dB");
                break;
            }
            default:
                break;
        }
    }
    return 0;
}
