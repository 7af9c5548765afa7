// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "JuceHeader.h"
#include "device/IODevice.h"

class COptions;

// The firmware page of the options dialog for one box (or none).
class COptionsDevice : public juce::Component,
                       public juce::Button::Listener,
                       private juce::TextEditor::Listener
{
public:
    COptionsDevice (COptions& options, IIODevice* device);
    ~COptionsDevice() override;

    void resized() override;
    void buttonClicked (juce::Button* pButton) override;

    void Init();
    void Clean();
    void Browse();
    void Update();

    // Component id of the progress window.
    static juce::String GetProgressWindowID();
    // What the page asks before it writes an image that also replaces the box's name.
    static juce::String NameReplacedQuestion (juce::String const& strName);
    // True while a firmware image is being written to a box: quitting waits for it. Any thread.
    static bool IsWritingFirmware();

    IIODevice* GetDevice() const { return m_pDevice; }
    juce::TextEditor* GetPathField() const { return m_pTxtFirmware; }

    static juce::String const BTNFIRMWARE;
    static juce::String const BTNBROWSE;
    static juce::String const TXTFIRMWARE;
    static juce::String const NOFILECHOSEN;

private:
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

    COptions* m_pOptions = nullptr;
    IIODevice* m_pDevice = nullptr;
    juce::TextEditor* m_pTxtFirmware = nullptr;
    bool m_bNeedInit = true;

    JUCE_DECLARE_NON_COPYABLE (COptionsDevice)
};
