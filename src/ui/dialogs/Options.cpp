// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/Options.h"
#include "ui/dialogs/ModalDialog.h"
#include "ui/dialogs/OptionsDevice.h"
#include "ui/dialogs/RenameDeviceDlg.h"
#include "const.h"

// Lets the user pick a device from a combo box, shows a settings page for it and renames it. The
// selected index drives everything: a new choice in the box changes it, and the page is then
// rebuilt for the device at that index. Renaming runs as a chain of blocking dialogs, from the new
// name through a shared-name question to the result. A successful rename ends with the power-cycle
// notice and closes the whole dialog.
juce::String const COptions::BTNOK ("OK");
juce::String const COptions::BTNRENAME ("Rename");
juce::String const COptions::CBODEVICE ("CboDevice");

namespace
{
juce::String const NAMESETOK ("The device name was successfully set.");
juce::String const NAMESETFAILED ("Failed to set device name. Ensure you have administrator permissions and try again.");
juce::String const NAMESETUNPLUGGED ("Failed to set device name. The device was unplugged.");
juce::String const NAMESETBUSY ("Failed to set device name. Another program is updating the device's firmware; "
                                "try again when that update has finished.");
juce::String const POWERCYCLE (IIODevice::PowerCycleNotice());
}

// The size must be set before Init, which computes its positions from the width and height. The
// device array is borrowed, so it must outlive this component. With an empty array the index
// becomes 0, where OwnedArray returns nullptr.
COptions::COptions (juce::OwnedArray<IIODevice>& devices, int device)
    : m_pDevices (&devices),
      m_nDevice (device)
{
    setSize (m_nWidth, m_nHeight);
    m_nDevice = juce::jlimit (0, devices.size(), m_nDevice);
    Init();
}

COptions::~COptions()
{
    // The children were made with plain new and are owned here; this deletes the combo box and the
    // page too, so their pointers are only cleared afterwards.
    deleteAllChildren();
    m_pCboDevice = nullptr;
    m_pDevicePage = nullptr;
}

void COptions::Init()
{
    int const w = getWidth();
    int const h = getHeight();

    auto* pGroup = new juce::GroupComponent ("Grp", "Device");
    pGroup->setBounds (10, 10, w - 20, 53);
    addAndMakeVisible (pGroup);

    m_pCboDevice = new juce::ComboBox (CBODEVICE);
    m_pCboDevice->setBounds (20, 30, w - 115, 20);
    addAndMakeVisible (m_pCboDevice);

    auto* pRename = new juce::TextButton (BTNRENAME);
    pRename->setBounds (w - 90, 30, 70, 19);
    // Nothing to rename without a box.
    pRename->setEnabled ((*m_pDevices)[m_nDevice] != nullptr);
    addAndMakeVisible (pRename);

    auto* pOk = new juce::TextButton (BTNOK);
    pOk->setBounds (w / 2 - 25, h - 29, 50, 19);
    addAndMakeVisible (pOk);

    // The page fills the band from the group's bottom edge (10 + 53 = 63) to 10 pixels above the
    // OK button, which starts at h - 29.
    m_nPageTop = 63;
    m_nPageBottom = h - 39;

    m_pCboDevice->addListener (this);
    pRename->addListener (this);
    pOk->addListener (this);

    UpdateDeviceInfo();
}

void COptions::UpdateDeviceInfo()
{
    if (m_pCboDevice != nullptr)
    {
        // Refilling is silent, otherwise comboBoxChanged would be called for a change the user did
        // not make.
        m_pCboDevice->clear (juce::dontSendNotification);
        for (int i = 0; i < m_pDevices->size(); ++i)
        {
            if (IIODevice* pDevice = (*m_pDevices)[i])
            {
                juce::String strName;
                pDevice->GetName (strName);
                // Ids are the array index plus one, since JUCE reserves 0 for "nothing selected".
                // An empty slot is skipped without shifting the others: devices at 0 and 2 get ids
                // 1 and 3.
                m_pCboDevice->addItem (IIODevice::VisibleName (strName), i + 1);
            }
        }
        m_pCboDevice->setSelectedId (m_nDevice + 1, juce::dontSendNotification);
    }

    if (m_pDevicePage != nullptr)
    {
        removeChildComponent (m_pDevicePage);
        delete m_pDevicePage;
        m_pDevicePage = nullptr;
    }

    // The page gets its device at construction, so a change of device needs a new page; the
    // pointer is nullptr when there is no device at the index.
    m_pDevicePage = new COptionsDevice (*this, (*m_pDevices)[m_nDevice]);
    m_pDevicePage->setBounds (0, m_nPageTop, getWidth(), m_nPageBottom - m_nPageTop);
    addAndMakeVisible (m_pDevicePage);
}

void COptions::comboBoxChanged (juce::ComboBox* pBox)
{
    if (pBox == nullptr || pBox != m_pCboDevice)
        return;
    int const nId = pBox->getSelectedId();
    // Picking the entry with id 3 while index 0 is shown makes the index 2 and rebuilds the page;
    // picking the current entry again leaves the page as it is.
    if (nId != m_nDevice + 1)
    {
        m_nDevice = nId - 1;
        UpdateDeviceInfo();
    }
}

void COptions::buttonClicked (juce::Button* pButton)
{
    if (pButton == nullptr)
        return;
    // A TextButton's name is also its label, so the same constants serve as caption and as key
    // here.
    if (pButton->getName() == BTNOK)
        Close();
    else if (pButton->getName() == BTNRENAME)
        Rename();
}

void COptions::Rename()
{
    IIODevice* pDevice = (*m_pDevices)[m_nDevice];
    if (pDevice == nullptr)
        return;

    // Declared first so that it is destroyed last, on each way out, after the dialogs below have
    // gone.
    const CFocusReturn focus;
    juce::String strName;
    {
        // The inner scope ends the name dialog before a message box opens; the name is copied out
        // first.
        CRenameDevice dlg (this);
        if (! dlg.DoModal())
            return;
        strName = dlg.m_strNewName;
    }

    // Reports stop while two boxes share a name: the user hears it before the name is written.
    for (auto* pOther : *m_pDevices)
    {
        juce::String strOther, strSerial;
        // Case is ignored, so "Stage" and "stage" count as shared. A device whose name cannot be
        // read is passed over.
        if (pOther == nullptr || pOther == pDevice || ! pOther->GetName (strOther) || ! strOther.equalsIgnoreCase (strName))
            continue;
        pOther->GetSerial (strSerial);
        if (! juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, APPNAME,
                                                  SharedNameQuestion (strOther, strSerial), "Yes", "No"))
            return;
        // One clash is enough to ask about; further devices with the same name raise no second
        // question.
        break;
    }

    bool const bOk = pDevice->SetName (strName);
    // Starts as no failure, so a cause that is not reported falls through to the general message.
    IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
    if (! bOk)
        pDevice->GetLastFailure (eFailure);
    // A pulled cable or another program's update is not a matter of permissions.
    juce::String const strFailed = eFailure == IIODevice::FAILURE_UNPLUGGED ? NAMESETUNPLUGGED
                                 : eFailure == IIODevice::FAILURE_BUSY      ? NAMESETBUSY
                                                                            : NAMESETFAILED;
    juce::AlertWindow::showMessageBox (bOk ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                                       APPNAME, bOk ? NAMESETOK : strFailed, "OK");
    if (bOk)
        SetNeedDevicePowerCycle();
}

juce::String COptions::SharedNameQuestion (juce::String const& strOther, juce::String const& strSerial)
{
    return "The box \"" + IIODevice::VisibleName (strOther) + "\" (serial " + IIODevice::VisibleName (strSerial)
         + ") has this name too; " + IIODevice::SharedNameNote() + ".\n\nGive this box the name all the same?";
}

void COptions::SetNeedDevicePowerCycle()
{
    // The box blocks until it is dismissed, so the notice is read before the options dialog
    // closes.
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, APPNAME, POWERCYCLE, "OK");
    Close();
}

void COptions::Close()
{
    // Hides the enclosing dialog window and ends its modal loop, which lets CModalDialog::Run
    // continue; without such a window nothing happens.
    CModalDialog::CloseEnclosing (*this);
}
