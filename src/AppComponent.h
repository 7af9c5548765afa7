// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "IODevice.h"

// The main content: the attached boxes, one panel each, kept in step with the bus.
class CAppComponent : public juce::Component,
                      public juce::Button::Listener,
                      public juce::MultiTimer
{
public:
    // The base classes are destroyed after m_Devices, so a panel that uses a box must be gone by
    // the end of the destructor body.
    CAppComponent();
    ~CAppComponent() override;

    void Init();

    void visibilityChanged() override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void timerCallback (int nId) override;

    void ScanForDevices (bool bExplicit);
    void SetupDeviceCtrls();
    void PopNoDevicesWarning();

    int GetPreferredWidth() const { return m_nWidth; }
    int GetPreferredHeight() const { return m_nHeight; }
    int GetNumDevices() const { return m_Devices.size(); }
    // An index out of range gives nullptr, as OwnedArray checks it. The box stays owned by
    // m_Devices, so a caller must not delete it or keep the pointer once the box leaves the array.
    IIODevice* GetDevice (int nIndex) const { return m_Devices[nIndex]; }
    juce::Component* GetDeviceCtrls() const { return m_pDeviceCtrls; }
    bool GetAlwaysOnTopTick() const { return m_bAlwaysOnTop; }
    bool GetHighContrastTick() const { return m_bHighContrast; }

    // MultiTimer runs several timers in one object and hands timerCallback() the id of the one
    // that fired. The ids must differ, as starting an id already in use restarts that timer.
    enum TIMERID
    {
        TIMERSCAN = 1,
        TIMERUNIQUENAMES = 2,
        TIMERNODEVICES = 3
    };

    static juce::String const VIEWPORT;

private:
    juce::CriticalSection m_csLock;
    juce::OwnedArray<IIODevice> m_Devices;
    juce::Viewport* m_pViewport;
    juce::Component* m_pDeviceCtrls;
    int m_nWidth;
    int m_nHeight;
    bool m_bAlwaysOnTop;
    bool m_bHighContrast;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAppComponent)
};
