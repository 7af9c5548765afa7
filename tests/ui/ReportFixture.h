// SPDX-License-Identifier: GPL-3.0-or-later
// The main panel with simulated boxes, and a plain POSIX peer on the real FIFOs
// that reads what the panel reports.
#pragma once
#include "ui/AppComponent.h"
#include "PosixPeer.h"
#include "simlayer/SimBoxes.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

namespace reporttest
{
using namespace pipetest;

constexpr int WAITMS = testutil::DEADLINEMS;
// After the expected texts: longer than a report takes to leave (the control's
// window and one pass of the sending thread), so that an extra one shows.
constexpr int QUIETMS = 800;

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
        // The boxes tell their gains on their own workers, each in its own time: the tests
        // start from panels that show what the boxes hold (a box that never answers is let be).
        testutil::PumpUntil ([this]
        {
            for (int i = 0; i < m_pMain->GetNumDevices(); ++i)
                if (auto* pPanel = m_pMain->GetDevicePanel (i); pPanel != nullptr && pPanel->IsWaitingForTheBox())
                    return false;
            return true;
        }, WAITMS);
        return *m_pMain;
    }

    void PeerUp()
    {
        ASSERT_TRUE (m_Peer.CreateFiles());
        ASSERT_TRUE (m_Peer.OpenEnds());
        ASSERT_TRUE (testutil::PumpUntil ([this] { return m_pMain->GetIPC().IsConnected(); }, WAITMS));
    }

    // Reads texts until nExpected have come, then through a quiet window in which
    // none more may come; returns every text read.
    std::vector<std::string> Received (size_t nExpected)
    {
        std::vector<std::string> texts;
        const auto readOne = [&] (int nMs)
        {
            // The sending thread writes while the message loop runs.
            if (! testutil::PumpUntil ([&] { return m_Peer.Pending() > 0; }, nMs))
                return false;
            const auto m = m_Peer.ReadMessage (WAITMS);
            if (m)
                texts.push_back (m->strPayload);
            return m.has_value();
        };
        while (texts.size() < nExpected && readOne (WAITMS))
        {
        }
        while (readOne (QUIETMS))
        {
        }
        return texts;
    }

    // The report of a box's channel; under its product name unless strName is given.
    // The panel of the box of that name; null while there is none.
    CDeviceComponent* PanelNamed (juce::String const& strName) const
    {
        for (int i = 0; m_pMain != nullptr && i < m_pMain->GetNumDevices(); ++i)
            if (auto* pPanel = m_pMain->GetDevicePanel (i); pPanel != nullptr && pPanel->GetName() == strName)
                return pPanel;
        return nullptr;
    }

    std::string Report (SIMBOXREF const& pBox, int nChannel, juce::String strName = {})
    {
        const int nStep = pBox->m_State.anGain[nChannel];
        auto pDevice = m_Boxes.Device (pBox);
        const float fGain = pDevice->GetActualGains()[nStep];
        if (strName.isEmpty())
            strName = juce::String (pBox->m_State.strProduct->c_str());
        return juce::String::formatted ("1;\"%s\";%d;%f;%f", strName.toRawUTF8(), nChannel, (double) fGain, 1679.0)
            .toStdString();
    }

    CSimBoxes m_Boxes;
    CPosixPeer m_Peer;
    std::unique_ptr<CAppComponent> m_pMain;
};
}
