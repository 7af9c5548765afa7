// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionsDevice.h"
#include "Options.h"
#include "const.h"

// Builds a firmware page for one device and runs the update from it. The first layout creates the
// controls, and the buttons report back through buttonClicked(), which tells them apart by name.
// These constants are therefore both the captions and the keys of that dispatch. Browse() only
// fills the text box; Update() reads the path from there, so a typed path works as well. Without a
// device the page still appears, with its controls disabled.
juce::String const COptionsDevice::BTNFIRMWARE ("Update");
juce::String const COptionsDevice::BTNBROWSE ("Browse");
juce::String const COptionsDevice::TXTFIRMWARE ("TxtFirmware");

COptionsDevice::COptionsDevice (COptions& options, IIODevice* device)
    : m_pOptions (&options),
      m_pDevice (device)
{
}

COptionsDevice::~COptionsDevice()
{
    Clean();
    // The device is only let go here, not deleted.
    m_pDevice = nullptr;
}

void COptionsDevice::resized()
{
    Init();
}

void COptionsDevice::Init()
{
    // Layout can run many times, but the controls are built once, at the width of that moment.
    // Clean() sets the flag again.
    if (! m_bNeedInit)
        return;
    m_bNeedInit = false;

    int const w = getWidth();
    bool const bDevice = m_pDevice != nullptr;

    auto* pGroup = new juce::GroupComponent ("FW", "Firmware");
    pGroup->setBounds (10, 10, w - 20, 80);
    addAndMakeVisible (pGroup);

    // Kept as a member because Browse() and Update() need it later. With w = 400 the box spans 20
    // to 305 and the buttons 310 to 380, inside the group's 10 to 390.
    m_pTxtFirmware = new juce::TextEditor (TXTFIRMWARE, 0);
    m_pTxtFirmware->setBounds (20, 30, w - 115, 20);
    m_pTxtFirmware->setEnabled (bDevice);
    addAndMakeVisible (m_pTxtFirmware);

    auto* pBrowse = new juce::TextButton (BTNBROWSE);
    pBrowse->setBounds (w - 90, 30, 70, 19);
    pBrowse->setEnabled (bDevice);
    pBrowse->addListener (this);
    addAndMakeVisible (pBrowse);

    juce::String strVersion ("0");
    if (bDevice)
    {
        // Starts empty, so "0" stands only for having no device.
        strVersion = juce::String();
        m_pDevice->GetFirmwareVersion (strVersion);
    }
    auto* pLabel = new juce::Label ("Lbl", "Current Version: " + strVersion);
    pLabel->setBounds (20, 60, 200, 20);
    addAndMakeVisible (pLabel);

    auto* pUpdate = new juce::TextButton (BTNFIRMWARE);
    pUpdate->setBounds (w - 90, 60, 70, 19);
    pUpdate->setEnabled (bDevice);
    pUpdate->addListener (this);
    addAndMakeVisible (pUpdate);
}

void COptionsDevice::Clean()
{
    // Frees every control made in Init(), so the text box pointer must be cleared with them;
    // Browse() and Update() test it for null.
    deleteAllChildren();
    m_pTxtFirmware = nullptr;
    m_bNeedInit = true;
}

void COptionsDevice::buttonClicked (juce::Button* pButton)
{
    if (pButton == nullptr)
        return;
    if (pButton->getName() == BTNBROWSE)
        Browse();
    else if (pButton->getName() == BTNFIRMWARE)
        Update();
}

void COptionsDevice::Browse()
{
    if (m_pTxtFirmware == nullptr)
        return;
    juce::FileChooser chooser ("hi there", juce::File(), "*.bin", true);
    if (chooser.browseForFileToOpen())
        m_pTxtFirmware->setText (chooser.getResult().getFullPathName(), false);
}

void COptionsDevice::Update()
{
    if (m_pTxtFirmware == nullptr || m_pDevice == nullptr)
        return;

    juce::String const strPath = m_pTxtFirmware->getText().trim();
    if (strPath.isEmpty())
    {
        m_pTxtFirmware->grabKeyboardFocus();
        juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound();
        return;
    }

    bool const bOk = m_pDevice->UpdateFirmware (strPath);
    // Blocks until the user closes the box, so the power cycle is requested only after that, and
    // only on success.
    juce::AlertWindow::showMessageBox (bOk ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                                       APPNAME,
                                       bOk ? "The device firmware was successfully updated." : "Failed to update the device firmware.",
                                       "OK");
    if (bOk && m_pOptions != nullptr)
        m_pOptions->SetNeedDevicePowerCycle();
}
