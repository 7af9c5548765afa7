// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "remote/RemoteServer.h"

// The "Remote Control" dialog: on/off, the UDP port, other computers and 48V. OK
// applies the choices at once; a port that cannot be had is said here and the
// dialog stays open.
class CRemoteDlg : public juce::Component,
                   public juce::Button::Listener
{
public:
    // Applies the settings: empty when they took, else why not, as the user reads it.
    using Apply = std::function<juce::String (const SRemoteSettings&)>;

    CRemoteDlg (const SRemoteSettings& settings, Apply fnApply);
    ~CRemoteDlg() override;

    void buttonClicked (juce::Button* pButton) override;
    void OnOk();
    juce::String GetReason() const;

    static juce::String const BTNOK;
    static juce::String const BTNCANCEL;
    static juce::String const CHKENABLED;
    static juce::String const EDITPORT;
    static juce::String const CHKOTHERS;
    static juce::String const CHK48V;
    static juce::String const LBLREASON;

private:
    void ShowReason (juce::String const& strWhy);

    SRemoteSettings m_Settings;
    Apply m_fnApply;
    juce::ToggleButton* m_pEnabled = nullptr;
    juce::TextEditor* m_pPort = nullptr;
    juce::ToggleButton* m_pOthers = nullptr;
    juce::ToggleButton* m_p48V = nullptr;
    juce::Label* m_pReason = nullptr;

    JUCE_DECLARE_NON_COPYABLE (CRemoteDlg)
};
