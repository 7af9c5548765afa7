// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "app/AppWindow.h"
#include "const.h"
#include "platform/QuitSignals.h"
#include "platform/atspi/AtspiBridge.h"
#include "ui/dialogs/OptionsDevice.h"

// Brings the program up in initialise() and takes it down in shutdown(), in the opposite order.
// The quit signal handling exists before the window and outlives it, while the bridge lives only
// as long as there is a window.
CApp::CApp()
    : m_pAppWindow (nullptr)
{
}

CApp::~CApp() = default;

void CApp::initialise (const juce::String&)
{
    m_pQuitSignals = std::make_unique<CQuitSignals>();
    // A half-written firmware image may leave a box that does not boot.
    m_pQuitSignals->SetHold ([] { return COptionsDevice::IsWritingFirmware(); });
    m_pAppWindow = new CAppWindow();
    m_pAppWindow->setVisible (true);
    m_pAtspiBridge = std::make_unique<CAtspiBridge>();
}

void CApp::shutdown()
{
    m_pAtspiBridge.reset();
    // The window is still null if initialise() never got as far as creating it.
    if (m_pAppWindow != nullptr)
    {
        m_pAppWindow->setVisible (false);
        delete m_pAppWindow;
    }
    m_pAppWindow = nullptr;
    m_pQuitSignals.reset();
}

const juce::String CApp::getApplicationName() { return APPNAME; }
const juce::String CApp::getApplicationVersion() { return APPVERSION; }
bool CApp::moreThanOneInstanceAllowed() { return true; }
