// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/PellixIO.h"
#include "device/discovery/PellixDiscovery.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// While it lives, this thread's sleeps end as close to their deadline as the
// system allows: the kernel may otherwise add up to 50 us to each, which a
// firmware update of thousands of paced reports pays thousands of times.
class CPreciseSleeps
{
public:
    CPreciseSleeps()
    {
#ifdef PR_SET_TIMERSLACK
        const int nOld = ::prctl (PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (nOld > 1 && ::prctl (PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0)
            m_nOldSlack = nOld;
#endif
    }

    ~CPreciseSleeps()
    {
#ifdef PR_SET_TIMERSLACK
        if (m_nOldSlack > 0)
            ::prctl (PR_SET_TIMERSLACK, (unsigned long) m_nOldSlack, 0, 0, 0);
#endif
    }

    CPreciseSleeps (CPreciseSleeps const&) = delete;
    CPreciseSleeps& operator= (CPreciseSleeps const&) = delete;

private:
    int m_nOldSlack = 0;
};

// Calibrated gain of each step of model 1, in dB.
const float gaGainsModel1[] = {
     0.000000f,  1.102032f,  2.041423f,  2.923925f,  3.925893f,  5.030530f,  5.896590f,  6.932415f,
     7.911115f,  8.920790f,  9.926350f, 10.956978f, 11.968708f, 13.028312f, 13.908714f, 14.938504f,
    15.965879f, 17.032486f, 17.976288f, 18.981234f, 19.982059f, 20.985430f, 22.003242f, 22.978403f,
    23.984707f, 24.998745f, 25.890511f, 26.999531f, 27.914062f, 29.038637f, 29.953869f, 30.972944f,
    32.092957f, 33.066505f, 33.958485f, 34.887596f, 35.968143f, 37.057617f, 37.994514f, 38.991138f,
    40.051014f, 41.076256f, 42.058800f, 42.994408f, 44.007877f, 45.088840f, 46.003731f, 47.047432f,
    48.042042f, 49.028915f, 50.030315f
};

bool GetLongProperty (std::optional<long> const& property, long& nValue)
{
    return CPellixDiscovery::LongProperty (property, nValue);
}

juce::String GetStringProperty (std::optional<std::string> const& property)
{
    return CPellixDiscovery::StringProperty (property);
}

// The release number is BCD by convention: its hex digits read as decimal
// hundredths, up to the first digit that is not decimal.
juce::String VersionText (long nRelease)
{
    char acHex[16];
    std::snprintf (acHex, sizeof (acHex), "%x", static_cast<unsigned> (nRelease));
    long long nDecimal = 0;
    for (char const* p = acHex; *p >= '0' && *p <= '9'; ++p)
        nDecimal = nDecimal * 10 + (*p - '0');
    // Integer arithmetic: the same text as "%.2f" of nDecimal / 100, in any locale.
    return juce::String (nDecimal / 100) + "." + juce::String (nDecimal % 100).paddedLeft ('0', 2);
}

// Reads up to nMax bytes of a regular file. Anything else is refused before it
// is opened: opening a FIFO without a writer blocks for ever, and a device may
// never end. O_NONBLOCK and the second look cover a path swapped in between.
bool ReadRegularFile (juce::String const& strPath, std::vector<juce::uint8>& aData, std::size_t nMax)
{
    aData.clear();
    struct stat info {};
    if (::stat (strPath.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    const int nFile = ::open (strPath.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFile < 0)
        return false;

    bool bOk = ::fstat (nFile, &info) == 0 && S_ISREG (info.st_mode);
    while (bOk && aData.size() < nMax)
    {
        juce::uint8 aChunk[4096];
        const ssize_t nRead = ::read (nFile, aChunk, std::min (sizeof (aChunk), nMax - aData.size()));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
        {
            bOk = nRead == 0;
            break;
        }
        aData.insert (aData.end(), aChunk, aChunk + nRead);
    }
    ::close (nFile);
    return bOk;
}

// An image for this box: bytes 2 to 7 are 12 34, then our vendor and product id, most significant byte first.
bool HasFirmwareHeader (std::vector<juce::uint8> const& aImage)
{
    static const juce::uint8 aExpected[] = { 0x12, 0x34, 0x2B, 0x8E, 0x00, 0x01 };
    return aImage.size() >= 8 && std::memcmp (aImage.data() + 2, aExpected, sizeof (aExpected)) == 0;
}
}

namespace
{
// The steps of a model's gain table (the line's, known before the object's own tables are built).
juce::Array<int> StepsOf (int nModel)
{
    juce::Array<int> aSteps;
    if (nModel == CPellixIO::PRODUCTID)
        for (int i = 0; i < int (sizeof (gaGainsModel1) / sizeof (gaGainsModel1[0])); ++i)
            aSteps.add (i);
    return aSteps;
}

juce::String SerialOf (HIDDEVICEREF const& pDevice)
{
    return pDevice != nullptr ? GetStringProperty (pDevice->GetInfo().strSerial) : juce::String();
}
}

CPellixIO::CPellixIO (HIDDEVICEREF pDevice, int nModel)
    : m_pLine (CBoxLine::For (pDevice, SerialOf (pDevice), StepsOf (nModel))),
      m_Lock (m_pLine->m_Lock),
      m_pDevice (std::move (pDevice)),
      m_nModel (nModel),
      m_pBoxLock (&m_pLine->m_BoxLock)
{
    jassert (m_pDevice != nullptr);
    m_pLine->AddMailbox (m_pMailbox);
    Init();
}

CPellixIO::~CPellixIO()
{
    // Nothing is told once this object is gone. A transfer under way ends on the worker,
    // which holds the line (the handle with it): nobody here waits for a box that answers late.
    m_pMailbox->SetListener (nullptr);
    // The kept listing, the worker and the next scan's twin of this object may hold the
    // same open device: it closes when the last of them lets go.
    m_pDevice.reset();
}

bool CPellixIO::Init()
{
    m_Channels.clear (true);
    if (m_nModel == PRODUCTID)
    {
        m_fSensitivity = 1679.0f;
        m_Channels.add (new CHANNEL());
        m_Channels.add (new CHANNEL());
    }
    else
    {
        jassertfalse;
    }
    GetDeviceInfo();
    return InitGains();
}

bool CPellixIO::GetDeviceInfo()
{
    if (m_pDevice == nullptr || ! m_pDevice->Open())
        return false;

    HIDDEVICEINFO const& info = m_pDevice->GetInfo();
    long nVendorID = 0, nProductID = 0;
    GetLongProperty (info.nVendorID, nVendorID);
    GetLongProperty (info.nProductID, nProductID);
    if (nVendorID != VENDORID || nProductID != PRODUCTID)
        return false;

    m_strName = GetStringProperty (info.strProduct);
    m_strListedName = m_strName;
    m_strSerial = GetStringProperty (info.strSerial);

    long nRelease = 0;
    GetLongProperty (info.nRelease, nRelease);
    m_strFirmwareVersion = VersionText (nRelease);
    return true;
}

bool CPellixIO::IsValidDevice() const
{
    return m_pDevice != nullptr && m_strName.isNotEmpty() && m_strSerial.isNotEmpty()
        && m_strFirmwareVersion.isNotEmpty();
}

bool CPellixIO::GetName (juce::String& strName)
{
    strName = m_strName;
    return strName.isNotEmpty();
}

bool CPellixIO::IsNamePending()
{
    // As GetName: the name changes only on the thread that renames, never under a transfer.
    return m_strName != m_strListedName;
}

void CPellixIO::KeepPendingName (juce::String const& strName)
{
    if (strName.isNotEmpty() && strName != m_strListedName)
        m_strName = strName;
}

bool CPellixIO::GetSerial (juce::String& strSerial)
{
    strSerial = m_strSerial;
    return strSerial.isNotEmpty();
}

bool CPellixIO::GetFirmwareVersion (juce::String& strVersion)
{
    strVersion = m_strFirmwareVersion;
    return strVersion.isNotEmpty();
}

bool CPellixIO::MayHaveChangedElsewhere()
{
    return m_pDevice == nullptr || m_pDevice->NodeTouchedSinceLastAsked();
}

bool CPellixIO::StartAnswerProbe()
{
    if (m_pDevice == nullptr)
        return false;
    // One at a time: a probe that has not answered is the answer to come.
    if (! m_pMailbox->StartReadBack())
        return true;
    const juce::uint32 nAsk = ++m_nAsks;
    if (m_Worker.Post ([pLine = m_pLine, pMailbox = m_pMailbox, nAsk] { pLine->ReadBack (nAsk, pMailbox); }))
        return true;
    // No thread to be had: the caller reads on its own.
    m_pMailbox->EndReadBackAsk();
    return false;
}

bool CPellixIO::TakeAnswerProbe (ANSWERPROBE& answer)
{
    return m_pMailbox->TakeReadBack (answer);
}

bool CPellixIO::AskInputGainNominal (int nCh, int nGain, juce::uint32& nAsk)
{
    if (m_pDevice == nullptr || m_Channels[nCh] == nullptr || ! m_NominalGains.contains (nGain))
        return false;
    const juce::uint32 nThis = m_nAsks + 1;
    if (! m_Worker.Post ([pLine = m_pLine, pMailbox = m_pMailbox, nThis, nCh, nGain] { pLine->WriteGain (nThis, nCh, nGain, pMailbox); }))
        return false;
    nAsk = m_nAsks = nThis;
    return true;
}

bool CPellixIO::AskPhantom (int nCh, bool bOn, juce::uint32& nAsk)
{
    if (m_pDevice == nullptr || m_Channels[nCh] == nullptr || nCh >= CBoxLine::CHANNELS)
        return false;
    const juce::uint32 nThis = m_nAsks + 1;
    if (! m_Worker.Post ([pLine = m_pLine, pMailbox = m_pMailbox, nThis, nCh, bOn] { pLine->WritePhantom (nThis, nCh, bOn, pMailbox); }))
        return false;
    nAsk = m_nAsks = nThis;
    return true;
}

bool CPellixIO::TakeOutcome (OUTCOME& outcome)
{
    return m_pMailbox->TakeOutcome (outcome);
}

void CPellixIO::SetOutcomeListener (std::function<void()> fnReady)
{
    m_pMailbox->SetListener (std::move (fnReady));
}

bool CPellixIO::GetTold (int nCh, int& nGain, int& nPhantom)
{
    m_pLine->GetTold (nCh, nGain, nPhantom);
    return m_Channels[nCh] != nullptr;
}

void CPellixIO::TellLine (REPORT eKind)
{
    if (eKind == REPORT_PHANTOM)
    {
        for (int nCh = 0; nCh < m_Channels.size(); ++nCh)
            m_pLine->SetToldPhantom (nCh, m_Channels[nCh]->bPhantom);
    }
    else if (eKind == REPORT_GAIN_CH1 || eKind == REPORT_GAIN_CH2)
    {
        const int nCh = eKind == REPORT_GAIN_CH1 ? 0 : 1;
        if (auto* pCh = m_Channels[nCh])
            m_pLine->SetToldStep (nCh, pCh->nGain);
    }
}

bool CPellixIO::IsAttached()
{
    // A firmware update holds the lock for many seconds: the scan must not wait for it.
    const juce::ScopedTryLock lock (m_Lock);
    if (! lock.isLocked())
        return true;
    return m_pDevice != nullptr && m_pDevice->IsAttached();
}

bool CPellixIO::GetNumChsInput (int& nChs)
{
    nChs = m_Channels.size();
    return true;
}

//==============================================================================
// Transport

std::unique_ptr<juce::uint8[]> CPellixIO::AllocReport (int nSize)
{
    if (nSize <= 0)
        return nullptr;
    return std::unique_ptr<juce::uint8[]> (new (std::nothrow) juce::uint8[size_t (nSize)]());
}

bool CPellixIO::SetFeature (juce::uint8 const* pBuffer, int nLength)
{
    if (pBuffer == nullptr || nLength <= 0 || m_pDevice == nullptr)
        return false;
    if (! m_pDevice->Open())
        return false;
    return m_pDevice->SendFeatureReport (pBuffer, size_t (nLength)) == nLength;
}

bool CPellixIO::GetFeature (juce::uint8* pBuffer, int nLength)
{
    if (pBuffer == nullptr || nLength <= 0 || m_pDevice == nullptr)
        return false;
    if (! m_pDevice->Open())
        return false;
    // A short reply would otherwise be decoded from the zero-filled rest of the
    // buffer, and one under another report id answers some other question.
    const juce::uint8 nID = pBuffer[0];
    return m_pDevice->GetFeatureReport (pBuffer, size_t (nLength)) >= nLength && pBuffer[0] == nID;
}

//==============================================================================
// Codec

void CPellixIO::SetBit (juce::uint8& nByte, int nBit, bool bOn)
{
    // A shift past the width is undefined, and the processor would wrap it onto another bit.
    jassert (juce::isPositiveAndBelow (nBit, 8));
    if (! juce::isPositiveAndBelow (nBit, 8))
        return;
    if (bOn)
        nByte = juce::uint8 (nByte | (1u << nBit));
    else
        nByte = juce::uint8 (nByte & ~(1u << nBit));
}

bool CPellixIO::GetBit (juce::uint8 nByte, int nBit)
{
    jassert (juce::isPositiveAndBelow (nBit, 8));
    if (! juce::isPositiveAndBelow (nBit, 8))
        return false;
    return ((nByte >> nBit) & 1u) != 0;
}

bool CPellixIO::ReportWrite (juce::uint8* pBuffer, int nLength, REPORT eKind)
{
    if (pBuffer == nullptr || nLength < 1)
        return false;

    pBuffer[0] = juce::uint8 (eKind);
    switch (eKind)
    {
        case REPORT_PHANTOM:
            if (nLength < 2)
                return false;
            if (auto* pCh = m_Channels[0])
                pBuffer[1] = juce::uint8 (pCh->bPhantom ? (pBuffer[1] | 0x01) : (pBuffer[1] & ~0x01));
            if (auto* pCh = m_Channels[1])
                pBuffer[1] = juce::uint8 (pCh->bPhantom ? (pBuffer[1] | 0x02) : (pBuffer[1] & ~0x02));
            break;
        case REPORT_GAIN_CH1:
        case REPORT_GAIN_CH2:
            if (nLength < 2)
                return false;
            if (auto* pCh = m_Channels[eKind == REPORT_GAIN_CH1 ? 0 : 1])
                pBuffer[1] = juce::uint8 (pCh->nGain & 0xFF);
            break;
        case REPORT_UPDATE_STATUS:
            m_bUpdateDone = false;
            break;
        case REPORT_MEMORY_WRITE:
        default:
            jassertfalse;
            return false;
    }
    return true;
}

bool CPellixIO::ReportRead (juce::uint8 const* pBuffer, int nLength, REPORT eKind)
{
    if (pBuffer == nullptr || nLength < 1)
        return false;

    switch (eKind)
    {
        case REPORT_PHANTOM:
            if (nLength < 2)
                return false;
            if (auto* pCh = m_Channels[0])
                pCh->bPhantom = (pBuffer[1] & 0x01) != 0;
            if (auto* pCh = m_Channels[1])
                pCh->bPhantom = (pBuffer[1] & 0x02) != 0;
            break;
        case REPORT_GAIN_CH1:
        case REPORT_GAIN_CH2:
            if (nLength < 2)
                return false;
            // A step the box cannot have (0xFF from erased memory) is no reading:
            // stored, it would be shown on the slider and reported as 0 dB.
            if (! m_NominalGains.contains (pBuffer[1]))
                return false;
            if (auto* pCh = m_Channels[eKind == REPORT_GAIN_CH1 ? 0 : 1])
                pCh->nGain = pBuffer[1];
            break;
        case REPORT_UPDATE_STATUS:
            if (nLength < 2)
                return false;
            m_bUpdateDone = pBuffer[1] == 1;
            break;
        case REPORT_MEMORY_WRITE:
        default:
            jassertfalse;
            return false;
    }
    return true;
}

bool CPellixIO::Report (bool bRead, REPORT eKind)
{
    const juce::ScopedLock lock (m_Lock);
    // A report between another program's memory writes could spoil its update.
    const CBoxLockHold boxLock (*m_pBoxLock, false);
    if (boxLock.IsBusy())
        return false;

    auto pBuffer = AllocReport (2);
    if (pBuffer == nullptr)
        return false;

    if (bRead)
    {
        pBuffer[0] = juce::uint8 (eKind);
        // A box that refuses or is gone is an expected failure: the result says it, the caller shows it.
        if (! GetFeature (pBuffer.get(), 2) || ! ReportRead (pBuffer.get(), 2, eKind))
            return false;
        TellLine (eKind);
        return true;
    }

    if (! ReportWrite (pBuffer.get(), 2, eKind) || ! SetFeature (pBuffer.get(), 2))
        return false;
    TellLine (eKind);
    return true;
}

bool CPellixIO::FirmwareWrite (juce::uint8 const* pData, int nLength, juce::uint16 nStartAddress)
{
    if (pData == nullptr || nLength <= 0)
        return false;
    // The address is 16 bits wide: a longer block would wrap and overwrite the start of memory.
    if (int (nStartAddress) + nLength > MEMORYSIZE)
        return false;

    auto pBuffer = AllocReport (7);
    if (pBuffer == nullptr)
        return false;

    m_nFirmwareWritten = 0;
    m_nFirmwareTotal = nLength;
    const CPreciseSleeps preciseSleeps;

    juce::uint16 nAddress = nStartAddress;
    for (int nRemaining = nLength; nRemaining > 0; nRemaining -= 4)
    {
        std::memset (pBuffer.get(), 0, 7);
        pBuffer[0] = REPORT_MEMORY_WRITE;
        pBuffer[1] = juce::uint8 (nAddress & 0xFF);
        pBuffer[2] = juce::uint8 (nAddress >> 8);
        nAddress = juce::uint16 (nAddress + 4);

        const int nChunk = nRemaining >= 4 ? 4 : nRemaining;
        std::memcpy (pBuffer.get() + 3, pData, size_t (nChunk));
        pData += nChunk;

        if (! SetFeature (pBuffer.get(), 7))
            return false;
        // The box is never asked when a write is done; it gets 10 ms for each,
        // counted from the end of the transfer: sleep to that deadline, so the
        // bookkeeping in between is not added on top, and never wake before it.
        const auto tPauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (FIRMWAREPAUSEMS);
        m_nFirmwareWritten += nChunk;
        m_bUpdateDone = false;
        WaitWritePause (tPauseEnd);
    }
    return true;
}

void CPellixIO::WaitWritePause (std::chrono::steady_clock::time_point tEnd)
{
    // A sleeper wakes tens of microseconds late, hundreds on a busy machine, and a
    // 16 KiB image pays that 4096 times. Sleep to just short of the deadline, then
    // spin: a thread that has just woken keeps its core for that long, where a yield
    // would hand it to any busy process for a whole time slice. About 3 % of a core,
    // during an update only.
    constexpr auto SPINUS = std::chrono::microseconds (300);
    std::this_thread::sleep_until (tEnd - SPINUS);
    while (std::chrono::steady_clock::now() < tEnd)
        continue;
}

//==============================================================================
// Gains and phantom power

bool CPellixIO::InitGains()
{
    m_ActualGains.clearQuick();
    m_NominalGains.clearQuick();
    if (m_nModel == PRODUCTID)
    {
        for (float fGain : gaGainsModel1)
            m_ActualGains.add (fGain);
        for (int i = 0; i < m_ActualGains.size(); ++i)
            m_NominalGains.add (i);
    }
    else
    {
        jassertfalse;
    }

    if (! m_ActualGains.isEmpty() && m_ActualGains.size() == m_NominalGains.size())
        return true;
    m_ActualGains.clear();
    m_NominalGains.clear();
    return false;
}

float CPellixIO::GainNominal2Actual (int nGain) const
{
    return GetInputGain (m_NominalGains.indexOf (nGain));
}

int CPellixIO::GainActual2Nominal (float fGain) const
{
    const int nIndex = m_ActualGains.indexOf (fGain);
    return nIndex >= 0 ? m_NominalGains[nIndex] : 0;
}

float CPellixIO::GetInputGain (int nIndex) const
{
    return juce::isPositiveAndBelow (nIndex, m_ActualGains.size()) ? m_ActualGains.getUnchecked (nIndex) : 0.0f;
}

int CPellixIO::GetInputGainReport (int nCh) const
{
    if (m_nModel == PRODUCTID && nCh == 0)
        return REPORT_GAIN_CH1;
    if (m_nModel == PRODUCTID && nCh == 1)
        return REPORT_GAIN_CH2;
    jassertfalse;
    return 0;
}

bool CPellixIO::GetInputGainNominal (int nCh, int& nGain)
{
    nGain = 0;
    const bool bRead = Report (true, REPORT (GetInputGainReport (nCh)));
    CHANNEL* pCh = m_Channels[nCh];
    if (pCh == nullptr)
        return false;
    // A failed read still delivers the cached step.
    nGain = pCh->nGain;
    return bRead;
}

bool CPellixIO::GetInputGainActual (int nCh, float& fGain)
{
    fGain = 0.0f;
    const bool bRead = Report (true, REPORT (GetInputGainReport (nCh)));
    CHANNEL* pCh = m_Channels[nCh];
    if (pCh == nullptr)
        return false;
    fGain = GainNominal2Actual (pCh->nGain);
    return bRead;
}

bool CPellixIO::SetInputGainNominal (int nCh, int nGain)
{
    CHANNEL* pCh = m_Channels[nCh];
    if (pCh == nullptr)
        return false;

    const int nPrevious = pCh->nGain;
    pCh->nGain = nGain;
    if (Report (false, REPORT (GetInputGainReport (nCh))))
        return true;
    // The box did not take the step: keep claiming the one it has.
    pCh->nGain = nPrevious;
    return false;
}

bool CPellixIO::SetInputGainActual (int nCh, float fGain)
{
    if (m_Channels[nCh] == nullptr)
        return false;
    // Only a value of the table names a step; anything else would silently become 0 dB.
    if (! m_ActualGains.contains (fGain))
        return false;
    return SetInputGainNominal (nCh, GainActual2Nominal (fGain));
}

bool CPellixIO::GetPhantom (int nCh, bool& bOn)
{
    bOn = false;
    const bool bRead = Report (true, REPORT_PHANTOM);
    CHANNEL* pCh = m_Channels[nCh];
    if (pCh == nullptr)
        return false;
    bOn = pCh->bPhantom;
    return bRead;
}

bool CPellixIO::GetPhantomAll (juce::Array<bool>& aOn)
{
    aOn.clearQuick();
    const bool bRead = Report (true, REPORT_PHANTOM);
    for (auto const* pCh : m_Channels)
        aOn.add (pCh->bPhantom);
    return bRead && ! m_Channels.isEmpty();
}

bool CPellixIO::SetPhantom (int nCh, bool bOn)
{
    CHANNEL* pCh = m_Channels[nCh];
    if (pCh == nullptr)
        return false;

    const bool bPrevious = pCh->bPhantom;
    pCh->bPhantom = bOn;
    if (Report (false, REPORT_PHANTOM))
        return true;
    pCh->bPhantom = bPrevious;
    return false;
}

bool CPellixIO::GetInputGainRangeNominal (int nCh, int& nMin, int& nMax)
{
    juce::ignoreUnused (nCh);
    nMin = m_NominalGains.isEmpty() ? 0 : m_NominalGains.getFirst();
    nMax = m_NominalGains.isEmpty() ? 0 : m_NominalGains.getLast();
    return ! m_NominalGains.isEmpty();
}

bool CPellixIO::GetInputGainRangeActual (int nCh, float& fMin, float& fMax)
{
    juce::ignoreUnused (nCh);
    fMin = m_ActualGains.isEmpty() ? 0.0f : m_ActualGains.getFirst();
    fMax = m_ActualGains.isEmpty() ? 0.0f : m_ActualGains.getLast();
    return ! m_ActualGains.isEmpty();
}

bool CPellixIO::GetInputSensitivity (float& fSensitivity)
{
    fSensitivity = m_fSensitivity;
    return true;
}

juce::Array<int> CPellixIO::GetNominalGains()
{
    return m_NominalGains;
}

juce::Array<float> CPellixIO::GetActualGains()
{
    return m_ActualGains;
}

//==============================================================================
// Name and serial

bool CPellixIO::SetName (juce::String const& strNewName)
{
    // The name and its memory writes are the device's state like any report: a
    // firmware update or a transfer on another thread must not run in between.
    const juce::ScopedLock lock (m_Lock);
    m_eLastFailure = FAILURE_NONE;
    const CBoxLockHold boxLock (*m_pBoxLock, false);
    if (boxLock.IsBusy())
    {
        m_eLastFailure = FAILURE_BUSY;
        return false;
    }
    const juce::String strOldName = m_strName;
    const juce::String strName = strNewName.trim();

    // The record holds every UTF-16 code unit: a character outside the BMP counts twice.
    const int nUnits = int (juce::CharPointer_UTF16::getBytesRequiredFor (strName.getCharPointer()) / 2);
    juce::String strWhy;
    if (! CheckName (strName, strWhy) || strName == strOldName)
    {
        jassertfalse;
        return false;
    }

    m_strName = strName;
    const int nRecord = 2 + 2 * nUnits;
    auto pRecord = AllocReport (nRecord);
    if (pRecord == nullptr)
    {
        m_strName = strOldName;
        return false;
    }

    pRecord[0] = juce::uint8 (nRecord);
    pRecord[1] = 3;   // USB string descriptor
    auto pUnit = strName.toUTF16();
    for (int i = 0; i < nUnits; ++i)
    {
        const juce::uint16 nUnit = juce::uint16 (pUnit.getAddress()[i]);
        pRecord[2 + 2 * i] = juce::uint8 (nUnit & 0xFF);
        pRecord[3 + 2 * i] = juce::uint8 (nUnit >> 8);
    }

    if (FirmwareWrite (pRecord.get(), nRecord, NAMEADDRESS))
        return true;
    m_strName = strOldName;
    m_eLastFailure = IsListed() ? FAILURE_NOANSWER : FAILURE_UNPLUGGED;
    return false;
}

bool CPellixIO::SetSerial (juce::String const& strSerial)
{
    juce::ignoreUnused (strSerial);
    return false;
}

bool CPellixIO::EraseEPROM()
{
    return false;
}

//==============================================================================
// Firmware

bool CPellixIO::GetFirmwareProgress (int& nWritten, int& nTotal)
{
    nTotal = m_nFirmwareTotal;
    nWritten = m_nFirmwareWritten;
    return nTotal > 0;
}

bool CPellixIO::ValidateFirmware (juce::String const& strPath)
{
    std::vector<juce::uint8> aHeader;
    return ReadRegularFile (strPath, aHeader, 8) && HasFirmwareHeader (aHeader);
}

bool CPellixIO::IsFirmwareUpdateRunning() const
{
    // Our own update first: it needs no system call, and it is true before the lock is taken.
    return m_bFirmwareRunning.load() || m_pBoxLock->IsHeldExclusivelyElsewhere();
}

bool CPellixIO::UpdateFirmware (juce::String const& strPath)
{
    // Set before the lock is taken, so that it is true whenever the lock may be held for the update.
    m_bFirmwareRunning = true;
    struct CRunning
    {
        std::atomic<bool>& bFlag;
        ~CRunning() { bFlag = false; }
    } const running { m_bFirmwareRunning };
    const juce::ScopedLock lock (m_Lock);

    // Read once: the header test judges the very bytes that are copied. One byte
    // more than fits shows an image that would wrap the 16-bit address onto its own start.
    std::vector<juce::uint8> aImage;
    m_eLastFailure = FAILURE_NOTIMAGE;
    if (! ReadRegularFile (strPath, aImage, std::size_t (MEMORYSIZE) + 1) || ! HasFirmwareHeader (aImage))
        return false;
    if (aImage.size() > std::size_t (MEMORYSIZE))
        return false;

    // Every program of ours keeps off the box until the last write is through; a second
    // update from another program is refused before it sends anything.
    const CBoxLockHold boxLock (*m_pBoxLock, true);
    m_eLastFailure = boxLock.GetTake() == CBoxLock::TAKE_INUSE ? FAILURE_INUSE : FAILURE_BUSY;
    if (boxLock.IsBusy())
        return false;

    // Pulled or not, what to do is the same: power-cycle the box and write it again.
    m_eLastFailure = FAILURE_NOANSWER;
    if (! FirmwareWrite (aImage.data(), int (aImage.size()), 0))
        return false;
    m_eLastFailure = FAILURE_NONE;
    return true;
}

bool CPellixIO::GetLastFailure (FAILURE& eFailure)
{
    eFailure = m_eLastFailure;
    return eFailure != FAILURE_NONE;
}

bool CPellixIO::IsListed()
{
    return m_pDevice == nullptr || CPellixDiscovery::IsListed (m_pDevice->GetInfo().strPath);
}

bool CPellixIO::WaitForFirmwareUpdate (int nMilliseconds)
{
    m_bUpdateDone = false;
    for (int nLeft = nMilliseconds; nLeft > 0; nLeft -= 10)
        juce::Thread::sleep (10);
    return nMilliseconds > 0;
}

//==============================================================================
// Discovery

void CPellixIO::EnumerateDevices (juce::OwnedArray<IIODevice>& devices)
{
    CPellixDiscovery::EnumerateDevices (devices);
}

void CPellixIO::Release()
{
    CPellixDiscovery::Release();
}

bool CPellixIO::SawUnopenableDevice()
{
    return CPellixDiscovery::SawUnopenableDevice();
}

juce::Array<UNOPENABLEBOX> CPellixIO::GetUnopenableDevices()
{
    return CPellixDiscovery::GetUnopenableDevices();
}

juce::StringArray CPellixIO::GetDeniedDevices()
{
    return CPellixDiscovery::GetDeniedDevices();
}
