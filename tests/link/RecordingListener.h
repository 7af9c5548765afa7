// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "link/PellixIOIPC.h"

#include <atomic>
#include <vector>

// Records every call of the link and whether it came on the expected thread.
class CRecordingListener : public IIOIPCListener
{
public:
    struct CGain
    {
        juce::String strName;
        int nChannel;
        float fGain;
        float fSensitivity;
    };

    void IOIPCConnectionMade() override
    {
        // Made and lost are expected on the message thread, gain changes on any other.
        CheckThread (true);
        ++m_nMade;
    }

    void IOIPCConnectionLost() override
    {
        CheckThread (true);
        ++m_nLost;
    }

    void IOIPCGainChange (const juce::String& name, int channel, float gain, float sensitivity) override
    {
        CheckThread (false);
        // Gains are added off the message thread while a test may be reading them.
        const juce::ScopedLock lock (m_csGains);
        m_aGains.push_back ({ name, channel, gain, sensitivity });
    }

    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<CGain> Gains() const
    {
        const juce::ScopedLock lock (m_csGains);
        return m_aGains;
    }

    std::atomic<int> m_nMade { 0 };
    std::atomic<int> m_nLost { 0 };
    // Stays true after the first call on a wrong thread, so one check at the end of a test covers
    // them all.
    std::atomic<bool> m_bWrongThread { false };

private:
    void CheckThread (bool messageThread)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread() != messageThread)
            m_bWrongThread = true;
    }

    juce::CriticalSection m_csGains;
    std::vector<CGain> m_aGains;
};
