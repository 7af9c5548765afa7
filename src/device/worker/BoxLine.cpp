// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/worker/BoxLine.h"
#include <algorithm>
#include <chrono>
#include <map>

// Carries out the feature report transfers of one box and remembers what it told or took, so that
// several device objects can share both. A job talks to the box under m_Lock and the box's lock,
// lets go of them, then records the result under m_StateMutex and passes it to the asker's
// mailbox. Other mailboxes hear only that something changed and have to look it up with GetTold.
// Locks nest from m_StateMutex to a mailbox's m_Mutex, never the other way, and m_StateMutex is
// not held during a transfer, so a slow box does not hold up GetTold.
CBoxLine::CBoxLine (HIDDEVICEREF pDevice, juce::String const& strSerial, juce::Array<int> aSteps)
    : m_pDevice (std::move (pDevice)),
      m_BoxLock (strSerial, m_pDevice != nullptr ? juce::String::fromUTF8 (m_pDevice->GetInfo().strPath.c_str()) : juce::String()),
      m_aSteps (std::move (aSteps))
{
}

std::shared_ptr<CBoxLine> CBoxLine::For (HIDDEVICEREF const& pDevice, juce::String const& strSerial, juce::Array<int> const& aSteps)
{
    // Without a handle there is no key to share under: each caller gets a line of its own, whose
    // transfers all fail.
    if (pDevice == nullptr)
        return std::make_shared<CBoxLine> (pDevice, strSerial, aSteps);
    // A line holds its handle: an entry whose line lives names a live handle, never a new
    // one at the same address. Never destroyed: workers may let go of a line during exit.
    static auto* pMutex = new std::mutex();
    static auto* pLines = new std::map<IHidDevice const*, std::weak_ptr<CBoxLine>>();
    const std::lock_guard<std::mutex> lock (*pMutex);
    for (auto it = pLines->begin(); it != pLines->end();)
        it = it->second.expired() ? pLines->erase (it) : std::next (it);
    // Indexing adds an empty entry for a new handle, which locks to null and is filled below. A
    // line found here keeps the serial and steps it was first made with.
    if (auto pLine = (*pLines)[pDevice.get()].lock())
        return pLine;
    auto pLine = std::make_shared<CBoxLine> (pDevice, strSerial, aSteps);
    (*pLines)[pDevice.get()] = pLine;
    return pLine;
}

bool CBoxLine::Transfer (bool bRead, juce::uint8* pReport, int nLength)
{
    // Taken first and so released last: the box's lock is taken and given back while the device
    // lock is held.
    const juce::ScopedLock lock (m_Lock);
    // A report between another program's memory writes could spoil its update.
    const CBoxLockHold boxLock (m_BoxLock, false);
    return ! boxLock.IsBusy() && RawTransfer (bRead, pReport, nLength);
}

bool CBoxLine::RawTransfer (bool bRead, juce::uint8* pReport, int nLength)
{
    // The report id is read from pReport[0] further down, so a null or empty buffer has to be
    // refused first.
    if (m_pDevice == nullptr || pReport == nullptr || nLength <= 0 || ! m_pDevice->Open())
        return false;
    if (! bRead)
        return m_pDevice->SendFeatureReport (pReport, size_t (nLength)) == nLength;
    // A short reply, or one under another report id, answers some other question.
    const juce::uint8 nID = pReport[0];
    return m_pDevice->GetFeatureReport (pReport, size_t (nLength)) >= nLength && pReport[0] == nID;
}

void CBoxLine::ReadBack (juce::uint32 nAsk, std::shared_ptr<CBoxMailbox> const& pMailbox)
{
    IIODevice::ANSWERPROBE answer;
    answer.nAsk = nAsk;
    // -1 stays wherever a read fails, and marks that value as not answered.
    answer.aSteps.insertMultiple (0, -1, CHANNELS);
    answer.aPhantom.insertMultiple (0, -1, CHANNELS);
    bool bFree = false;
    const auto read = [&] (int nKind, juce::uint8& nValue)
    {
        // Both locks are already held when the clock starts, so the time is the transfer's own and
        // not the wait for another program. Failed reads count towards the slowest too.
        const auto tStart = std::chrono::steady_clock::now();
        juce::uint8 aReport[2] = { juce::uint8 (nKind), 0 };
        const bool bRead = bFree && RawTransfer (true, aReport, 2);
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - tStart).count();
        answer.nSlowestMs = juce::jmax (answer.nSlowestMs, juce::uint32 (nMs));
        nValue = aReport[1];
        return bRead;
    };
    {
        // The three reads under one hold of the box's lock: an update of another program
        // waits for the read-back as a whole, and finds the lock free after it.
        const juce::ScopedLock lock (m_Lock);
        const CBoxLockHold boxLock (m_BoxLock, false);
        bFree = ! boxLock.IsBusy();
        juce::uint8 nValue = 0;
        // One byte holds both inputs, a bit each: the value 2 gives 0 for channel 0 and 1 for
        // channel 1.
        if (read (1, nValue))
            for (int nCh = 0; nCh < CHANNELS; ++nCh)
                answer.aPhantom.set (nCh, (nValue >> nCh) & 1);
        // Gain has a report per channel, ids 2 and 3.
        for (int nCh = 0; nCh < CHANNELS; ++nCh)
            // A step outside the table is no answer, as for the getters.
            if (read (2 + nCh, nValue) && m_aSteps.contains (int (nValue)))
                answer.aSteps.set (nCh, int (nValue));
    }

    const std::lock_guard<std::mutex> lock (m_StateMutex);
    bool bNews = false;
    for (int nCh = 0; nCh < CHANNELS; ++nCh)
    {
        // A failed read leaves the earlier value alone: with step 20 known, an answer of -1 keeps
        // 20 and is no news.
        if (answer.aSteps[nCh] >= 0 && answer.aSteps[nCh] != m_anStep[nCh])
        {
            m_anStep[nCh] = answer.aSteps[nCh];
            bNews = true;
        }
        if (answer.aPhantom[nCh] >= 0 && answer.aPhantom[nCh] != m_anPhantom[nCh])
        {
            m_anPhantom[nCh] = answer.aPhantom[nCh];
            bNews = true;
        }
    }
    // The asker is left out, as its own wake-up comes with PutReadBack.
    if (bNews)
        TellOthers (pMailbox.get());
    // An answer that changes nothing waits for the caller's next look: no wake-up for it.
    pMailbox->PutReadBack (std::move (answer), bNews);
}

void CBoxLine::WriteGain (juce::uint32 nAsk, int nChannel, int nStep, std::shared_ptr<CBoxMailbox> const& pMailbox)
{
    juce::uint8 aReport[2] = { juce::uint8 (2 + nChannel), juce::uint8 (nStep & 0xFF) };
    const bool bTaken = Transfer (false, aReport, 2);
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    // A refused write leaves the known step as it was, and a step the box already had is no news
    // to the others. The asker gets its outcome in either case.
    if (bTaken && m_anStep[nChannel] != nStep)
    {
        m_anStep[nChannel] = nStep;
        TellOthers (pMailbox.get());
    }
    pMailbox->AddOutcome ({ IIODevice::OUTCOME::KIND_GAIN, nAsk, nChannel, bTaken });
}

void CBoxLine::WritePhantom (juce::uint32 nAsk, int nChannel, bool bOn, std::shared_ptr<CBoxMailbox> const& pMailbox)
{
    // One report carries both inputs: the other one as the box last told or took it.
    juce::uint8 nBits = 0;
    {
        // The lock covers only the gathering of the bits and is dropped before the transfer, which
        // may take long.
        const std::lock_guard<std::mutex> lock (m_StateMutex);
        // Switching channel 0 on while channel 1 is known to be on gives 3. A channel still at -1
        // is sent as off.
        for (int nCh = 0; nCh < CHANNELS; ++nCh)
            if (nCh == nChannel ? bOn : m_anPhantom[nCh] == 1)
                nBits = juce::uint8 (nBits | (1u << nCh));
    }
    juce::uint8 aReport[2] = { 1, nBits };
    const bool bTaken = Transfer (false, aReport, 2);
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    if (bTaken)
    {
        bool bNews = false;
        for (int nCh = 0; nCh < CHANNELS; ++nCh)
        {
            // Compared before it is overwritten. A channel still at -1 differs from either bit, so
            // the first report taken is always news.
            bNews = bNews || m_anPhantom[nCh] != ((nBits >> nCh) & 1);
            m_anPhantom[nCh] = (nBits >> nCh) & 1;
        }
        if (bNews)
            TellOthers (pMailbox.get());
    }
    pMailbox->AddOutcome ({ IIODevice::OUTCOME::KIND_PHANTOM, nAsk, nChannel, bTaken });
}

void CBoxLine::AddMailbox (std::shared_ptr<CBoxMailbox> const& pMailbox)
{
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    // Mailboxes are held weakly, so a dropped device object leaves an expired entry behind; the
    // list is cleared of them whenever a new one joins.
    m_apMailboxes.erase (std::remove_if (m_apMailboxes.begin(), m_apMailboxes.end(),
                                         [] (std::weak_ptr<CBoxMailbox> const& p) { return p.expired(); }),
                         m_apMailboxes.end());
    m_apMailboxes.push_back (pMailbox);
}

void CBoxLine::TellOthers (CBoxMailbox const* pAsker)
{
    for (auto const& pWeak : m_apMailboxes)
        if (auto pMailbox = pWeak.lock(); pMailbox != nullptr && pMailbox.get() != pAsker)
            pMailbox->TellNews();
}

void CBoxLine::GetTold (int nChannel, int& nStep, int& nPhantom) const
{
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    const bool bChannel = juce::isPositiveAndBelow (nChannel, CHANNELS);
    // A channel out of range reads the same as one the box has told nothing about.
    nStep = bChannel ? m_anStep[nChannel] : -1;
    nPhantom = bChannel ? m_anPhantom[nChannel] : -1;
}

void CBoxLine::SetToldStep (int nChannel, int nStep)
{
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    // A step outside the table is ignored and the last known one stays.
    if (juce::isPositiveAndBelow (nChannel, CHANNELS) && m_aSteps.contains (nStep))
        m_anStep[nChannel] = nStep;
}

void CBoxLine::SetToldPhantom (int nChannel, bool bOn)
{
    const std::lock_guard<std::mutex> lock (m_StateMutex);
    if (juce::isPositiveAndBelow (nChannel, CHANNELS))
        m_anPhantom[nChannel] = bOn ? 1 : 0;
}

bool CBoxMailbox::TakeOutcome (IIODevice::OUTCOME& outcome)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    if (m_aOutcomes.isEmpty())
        return false;
    // Oldest first and one per call, so a caller empties the mailbox by asking until it gets
    // false.
    outcome = m_aOutcomes.removeAndReturn (0);
    return true;
}

void CBoxMailbox::AddOutcome (IIODevice::OUTCOME const& outcome)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    m_aOutcomes.add (outcome);
    Tell();
}

bool CBoxMailbox::StartReadBack()
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    // The flag falls when the answer is taken or the ask is withdrawn, not when the answer
    // arrives: an answer nobody has collected still blocks the next read-back.
    if (m_bReadBackAsked)
        return false;
    m_bReadBackAsked = true;
    m_bReadBackDone = false;
    return true;
}

void CBoxMailbox::EndReadBackAsk()
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    m_bReadBackAsked = false;
}

void CBoxMailbox::PutReadBack (IIODevice::ANSWERPROBE answer, bool bNews)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    m_ReadBack = std::move (answer);
    m_bReadBackDone = true;
    if (bNews)
        Tell();
}

bool CBoxMailbox::TakeReadBack (IIODevice::ANSWERPROBE& answer)
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    // An answer that arrives after the ask was withdrawn is not handed out.
    if (! m_bReadBackAsked || ! m_bReadBackDone)
        return false;
    answer = m_ReadBack;
    m_bReadBackAsked = false;
    m_bReadBackDone = false;
    return true;
}

void CBoxMailbox::SetListener (std::function<void()> fnReady)
{
    // Waits for a call to the old listener that is under way, so once this returns the old one is
    // no longer running.
    const std::lock_guard<std::mutex> lock (m_Mutex);
    m_fnReady = std::move (fnReady);
}

void CBoxMailbox::TellNews()
{
    const std::lock_guard<std::mutex> lock (m_Mutex);
    Tell();
}

// The listener runs under m_Mutex, and under the line's m_StateMutex when a job calls. Neither can
// be taken twice by one thread, so the listener must not call back into the mailbox or GetTold
// itself, but leave that for later or to another thread.
void CBoxMailbox::Tell()
{
    // Under the mailbox's lock: once the device has cleared the listener, nobody is called.
    if (m_fnReady)
        m_fnReady();
}
