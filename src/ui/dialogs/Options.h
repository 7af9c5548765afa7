// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "device/IODevice.h"

// Declares the dialog content that ties a device list to a chooser and a firmware page. The page
// calls back into it to close the dialog or announce a power cycle.
class COptionsDevice;

// Content of the options dialog: choose a box, rename it, and (through its
// firmware page) load a new image into it.
class COptions : public juce::Component,
                 public juce::Button::Listener,
                 public juce::ComboBox::Listener
{
public:
    // Keeps a pointer to the array, which must therefore outlive this component.
    COptions (juce::OwnedArray<IIODevice>& devices, int device);
    ~COptions() override;

    void Init();
    void UpdateDeviceInfo();
    void comboBoxChanged (juce::ComboBox* pBox) override;
    void buttonClicked (juce::Button* pButton) override;
    void Rename();
    // Asked before a box is given the name of another (strOther, serial strSerial).
    static juce::String SharedNameQuestion (juce::String const& strOther, juce::String const& strSerial);
    void SetNeedDevicePowerCycle();
    void Close();

    juce::ComboBox* GetDeviceChooser() const { return m_pCboDevice; }
    COptionsDevice* GetDevicePage() const { return m_pDevicePage; }
    int GetDeviceIndex() const { return m_nDevice; }

    static juce::String const BTNOK;
    static juce::String const BTNRENAME;
    static juce::String const CBODEVICE;

private:
    int m_nWidth = 300;
    int m_nHeight = 190;
    int m_nPageTop = 0;
    int m_nPageBottom = 0;
    juce::OwnedArray<IIODevice>* m_pDevices = nullptr;
    // Index into the array, one less than the chooser's item id.
    int m_nDevice = 0;
    juce::ComboBox* m_pCboDevice = nullptr;
    // Owned as a child and replaced on each device change, so a pointer from GetDevicePage() does
    // not outlast the next UpdateDeviceInfo().
    COptionsDevice* m_pDevicePage = nullptr;

    JUCE_DECLARE_NON_COPYABLE (COptions)
};
