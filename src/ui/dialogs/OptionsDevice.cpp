// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/Options.h"
#include "ui/dialogs/ModalDialog.h"
#include "const.h"
#include <atomic>

namespace
{
std::atomic<int> gnFirmwareWrites { 0 };

// Runs the device's firmware update on a worker thread while a modal progress
// window keeps the program alive. The update holds the box's lock throughout and
// must not be cut short (a half-written image is worse than a finished one), so
// the window has no cancel button and this waits for the worker however the loop ends.
class CFirmwareUpdateRun : private juce::Thread,
                           private juce::Timer
{
public:
    CFirmwareUpdateRun (IIODevice& device, juce::String const& strPath)
        : juce::Thread ("FirmwareUpdate"),
          m_Device (device),
          m_strPath (strPath),
          m_nTotal (juce::File (strPath).existsAsFile() ? juce::File (strPath).getSize() : 0)
    {
    }

    ~CFirmwareUpdateRun() override
    {
        stopTimer();
        waitForThreadToExit (-1);
    }

    bool Run()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        m_pWindow.reset (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
            APPNAME, ProgressText (0), {}, {}, {}, juce::MessageBoxIconType::NoIcon, 0, nullptr));
        m_pWindow->setName (APPNAME);
        m_pWindow->setComponentID (PROGRESSWINDOWID);
        m_pWindow->setEscapeKeyCancels (false);
        m_pWindow->addProgressBarComponent (m_dProgress);

        m_nStart = juce::Time::getMillisecondCounter();
        // Without its worker nothing would ever end the loop below.
        if (! startThread())
        {
            m_pWindow.reset();
            return false;
        }
        // No message runs until the device says the update has begun (or it is already
        // over): a handler that skips a device under update must not miss this one.
        for (int i = 0; i < 2000 && ! m_Device.IsFirmwareUpdateRunning() && ! m_bFinished.load(); ++i)
            juce::Thread::sleep (1);
        startTimer (100);
        m_pWindow->enterModalState (true);

        while (! m_bFinished.load())
            if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (20))
                break; // quitting: still let the write finish below

        waitForThreadToExit (-1);
        stopTimer();
        m_pWindow->exitModalState (0);
        m_pWindow->setVisible (false);
        m_pWindow.reset();
        return m_bResult.load();
    }

    // True once the device's update has run to its end.
    bool Ran() const { return m_bFinished.load(); }

    static juce::String const PROGRESSWINDOWID;

private:
    void run() override
    {
        ++gnFirmwareWrites;
        m_bResult = m_Device.UpdateFirmware (m_strPath);
        --gnFirmwareWrites;
        m_bFinished = true;
    }

    // What the device reports it has written; a device that cannot tell is
    // estimated from the fixed pace of one 4-byte write every 10 ms.
    void timerCallback() override
    {
        int nDeviceWritten = 0, nDeviceTotal = 0;
        juce::int64 nWritten = 0;
        if (m_Device.GetFirmwareProgress (nDeviceWritten, nDeviceTotal) && nDeviceTotal == m_nTotal)
            nWritten = nDeviceWritten;
        else
            nWritten = juce::jmin (m_nTotal, juce::int64 (juce::Time::getMillisecondCounter() - m_nStart) / 10 * 4);
        m_dProgress = m_nTotal > 0 ? double (nWritten) / double (m_nTotal) : 0.0;
        m_pWindow->setMessage (ProgressText (nWritten));
    }

    juce::String ProgressText (juce::int64 nWritten) const
    {
        const juce::int64 nSeconds = (ExpectedMilliseconds() + 999) / 1000;
        return "Updating the device firmware. Do not disconnect the device.\n"
               "About " + juce::String (nWritten) + " of " + juce::String (m_nTotal) + " bytes written"
               " (expected duration " + juce::String (nSeconds) + " s).";
    }

    juce::int64 ExpectedMilliseconds() const { return (m_nTotal + 3) / 4 * 10; }

    IIODevice& m_Device;
    juce::String const m_strPath;
    juce::int64 const m_nTotal;
    juce::uint32 m_nStart = 0;
    double m_dProgress = 0.0;
    std::atomic<bool> m_bFinished { false };
    std::atomic<bool> m_bResult { false };
    std::unique_ptr<juce::AlertWindow> m_pWindow;
};

juce::String const CFirmwareUpdateRun::PROGRESSWINDOWID ("FirmwareProgress");
}

juce::String const COptionsDevice::BTNFIRMWARE ("Update");
juce::String const COptionsDevice::BTNBROWSE ("Browse");
juce::String const COptionsDevice::TXTFIRMWARE ("TxtFirmware");
juce::String const COptionsDevice::NOFILECHOSEN ("Choose a firmware file first (Browse)");

COptionsDevice::COptionsDevice (COptions& options, IIODevice* device)
    : m_pOptions (&options),
      m_pDevice (device)
{
}

COptionsDevice::~COptionsDevice()
{
    Clean();
    m_pDevice = nullptr;
}

void COptionsDevice::resized()
{
    Init();
}

void COptionsDevice::Init()
{
    if (! m_bNeedInit)
        return;
    m_bNeedInit = false;

    int const w = getWidth();
    bool const bDevice = m_pDevice != nullptr;

    auto* pGroup = new juce::GroupComponent ("FW", "Firmware");
    pGroup->setBounds (10, 10, w - 20, 80);
    addAndMakeVisible (pGroup);

    m_pTxtFirmware = new juce::TextEditor (TXTFIRMWARE, 0);
    m_pTxtFirmware->setBounds (20, 30, w - 115, 20);
    m_pTxtFirmware->setEnabled (bDevice);
    // The group's caption names it on screen only; a screen reader needs its own.
    m_pTxtFirmware->setTitle ("Firmware file");
    m_pTxtFirmware->addListener (this);
    addAndMakeVisible (m_pTxtFirmware);

    auto* pBrowse = new juce::TextButton (BTNBROWSE);
    pBrowse->setBounds (w - 90, 30, 70, 19);
    pBrowse->setEnabled (bDevice);
    pBrowse->addListener (this);
    addAndMakeVisible (pBrowse);

    // No box, no version: a made-up "0" would read as a box that exists.
    juce::String strVersion;
    if (bDevice)
        m_pDevice->GetFirmwareVersion (strVersion);
    auto* pLabel = new juce::Label ("Lbl", bDevice ? "Current Version: " + strVersion : juce::String());
    pLabel->setBounds (20, 60, 200, 20);
    addAndMakeVisible (pLabel);

    auto* pUpdate = new juce::TextButton (BTNFIRMWARE);
    pUpdate->setBounds (w - 90, 60, 70, 19);
    pUpdate->setEnabled (bDevice);
    pUpdate->addListener (this);
    addAndMakeVisible (pUpdate);
}

// The field keeps Escape from the dialog: close it here, as Escape does elsewhere in it.
// (While an update runs its progress window is modal and takes every key.)
void COptionsDevice::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    if (m_pOptions != nullptr)
        m_pOptions->Close();
}

void COptionsDevice::Clean()
{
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
        // Said in the empty field itself, where the focus goes (blanks would hide it).
        m_pTxtFirmware->clear();
        m_pTxtFirmware->setTextToShowWhenEmpty (NOFILECHOSEN, m_pTxtFirmware->findColour (juce::TextEditor::textColourId));
        m_pTxtFirmware->repaint();
        juce::AccessibilityHandler::postAnnouncement (NOFILECHOSEN, juce::AccessibilityHandler::AnnouncementPriority::high);
        m_pTxtFirmware->grabKeyboardFocus();
        juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound();
        return;
    }

    const CFocusReturn focus;
    // The image reaches the box's name record: the name the user gave the box goes with it.
    if (const juce::File file (strPath); file.existsAsFile() && IIODevice::ImageReplacesName (file.getSize()))
    {
        juce::String strName;
        m_pDevice->GetName (strName);
        if (! juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, APPNAME,
                                                  NameReplacedQuestion (strName), "Yes", "No"))
            return;
    }
    bool bOk = false, bRan = false;
    {
        CFirmwareUpdateRun update (*m_pDevice, strPath);
        bOk = update.Run();
        bRan = update.Ran();
    }
    juce::String strMessage ("The device firmware was successfully updated.");
    if (! bOk)
    {
        strMessage = "Failed to update the device firmware.";
        // The cause decides what the user does next: pick another file, or power-cycle and retry.
        // (Only when the update ran at all: the device's cause may be an older one.)
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        if (bRan)
            m_pDevice->GetLastFailure (eFailure);
        if (eFailure == IIODevice::FAILURE_NOTIMAGE)
            strMessage << " The file is not a firmware image for this device. Nothing was written.";
        else if (eFailure == IIODevice::FAILURE_NOANSWER || eFailure == IIODevice::FAILURE_UNPLUGGED)
            strMessage << " The device stopped answering during the update. Power-cycle it and run the update again.";
        else if (eFailure == IIODevice::FAILURE_BUSY)
            strMessage << " Another program is updating this device's firmware. Nothing was written. "
                          "Wait until that update has finished.";
        else if (eFailure == IIODevice::FAILURE_INUSE)
            strMessage << " Another program kept using this device for longer than the update waits. "
                          "Nothing was written. Run the update again.";
    }
    juce::AlertWindow::showMessageBox (bOk ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                                       APPNAME, strMessage, "OK");
    if (bOk && m_pOptions != nullptr)
        m_pOptions->SetNeedDevicePowerCycle();
}

juce::String COptionsDevice::NameReplacedQuestion (juce::String const& strName)
{
    return IIODevice::NameReplacedNotice (IIODevice::VisibleName (strName)) + "\n\nWrite it all the same?";
}

bool COptionsDevice::IsWritingFirmware()
{
    return gnFirmwareWrites.load() > 0;
}

juce::String COptionsDevice::GetProgressWindowID()
{
    return CFirmwareUpdateRun::PROGRESSWINDOWID;
}
