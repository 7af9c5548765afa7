// SPDX-License-Identifier: GPL-3.0-or-later
// The main panel with simulated boxes, and a plain POSIX peer on the real FIFOs
// that reads what the panel reports.
#pragma once
#include "ui/AppComponent.h"
#include "../ipc/PosixPeer.h"
#include "SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

namespace reporttest
{
using namespace pipetest;

constexpr int WAITMS = 3000;

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override { RemovePipeFiles(); }
    void TearDown() override
    {
        m_pMain.reset();
        RemovePipeFiles();
    }

    // The main panel as the window makes it: first visibility runs the explicit scan.
    CAppComponent& Start()
    {
        m_pMain = std::make_unique<CAppComponent>();
        m_pMain->setVisible (true);
        m_pMain->visibilityChanged();
        return *m_pMain;
    }

    void PeerUp()
    {
        ASSERT_TRUE (m_Peer.CreateFiles());
        ASSERT_TRUE (m_Peer.OpenEnds());
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_pMain->GetIPC().IsConnected(); }, WAITMS));
    }

    // Reads texts until none arrives for a while.
    std::vector<std::string> Received (int nQuietMs = 900)
    {
        std::vector<std::string> texts;
        for (;;)
        {
            std::optional<CMessage> m;
            // The sending thread writes while the message loop runs.
            testutil::PumpUntil ([&] { return m_Peer.Pending() > 0; }, nQuietMs);
            if (m_Peer.Pending() <= 0 || ! (m = m_Peer.ReadMessage (WAITMS)))
                return texts;
            texts.push_back (m->strPayload);
        }
    }

    std::string Report (SIMBOXREF const& pBox, int nChannel)
    {
        const int nStep = pBox->m_State.anGain[nChannel];
        auto pDevice = m_Boxes.Device (pBox);
        const float fGain = pDevice->GetActualGains()[nStep];
        return juce::String::formatted ("1;\"%s\";%d;%f;%f", pBox->m_State.strProduct->c_str(), nChannel,
                                        (double) fGain, 1679.0)
            .toStdString();
    }

    CSimBoxes m_Boxes;
    CPosixPeer m_Peer;
    std::unique_ptr<CAppComponent> m_pMain;
};
}
