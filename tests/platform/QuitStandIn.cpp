// SPDX-License-Identifier: GPL-3.0-or-later
// An application around CQuitSignals for its test:
//   pellix-quit-stand-in <folder> responsive|stuck|hold [grace ms]
// It says "ready" once the signals are watched and "shutdown" on its way out.
// stuck: the message thread waits for <folder>/unstick before it runs its loop.
// hold: a quit is held (it says "held") until <folder>/release appears ("released").
#include <JuceHeader.h>
#include "platform/QuitSignals.h"
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
void Say (const char* pText)
{
    std::printf ("%s\n", pText);
    std::fflush (stdout);
}

class CStandIn : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "pellix-quit-stand-in"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        m_Dir = juce::File (args[0]);
        m_pQuitSignals = std::make_unique<CQuitSignals> (args.size() > 2 ? args[2].getIntValue() : CQuitSignals::GRACEMS);
        if (args[1] == "hold")
        {
            const juce::File release = m_Dir.getChildFile ("release");
            m_pQuitSignals->SetHold ([release, bReleased = false]() mutable
            {
                if (! bReleased && release.exists())
                {
                    bReleased = true;
                    Say ("released");
                }
                return ! bReleased;
            });
            startTimer (5);
        }
        Say ("ready");
        if (args[1] == "stuck")
            while (! m_Dir.getChildFile ("unstick").exists())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    void shutdown() override
    {
        m_pQuitSignals.reset();
        Say ("shutdown");
    }

private:
    void timerCallback() override
    {
        if (CQuitSignals::IsQuitHeld() && ! m_bSaidHeld)
        {
            m_bSaidHeld = true;
            Say ("held");
        }
    }

    juce::File m_Dir;
    std::unique_ptr<CQuitSignals> m_pQuitSignals;
    bool m_bSaidHeld = false;
};
}

int main (int argc, char* argv[])
{
    CQuitSignals::Block();
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new CStandIn(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
