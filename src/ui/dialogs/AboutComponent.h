// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"

// Content of the About box: icon, name, version, maker.
class AboutComponent : public juce::Component,
                       public juce::Button::Listener
{
public:
    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* pButton) override;

    void Init();
    void Exit();

    // Null if the icon could not be decoded; the component keeps ownership, so the pointer must
    // not outlive it.
    juce::Image const* GetImage() const { return m_pImage; }

private:
    bool m_bInit = false;
    // Owned: allocated in Init, deleted in the destructor.
    juce::Image* m_pImage = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AboutComponent)
};
