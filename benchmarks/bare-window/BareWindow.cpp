// SPDX-License-Identifier: GPL-3.0-or-later
// A DocumentWindow with an empty component and nothing else: what the framework
// costs on its own, idle.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class CBareWindow : public juce::DocumentWindow
{
public:
    CBareWindow()
        : juce::DocumentWindow ("Bare JUCE window", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        auto* pContent = new juce::Component();
        pContent->setSize (280, 250);
        // The window deletes the component from here on, and true makes it resize to fit the
        // content, so the content's size has to be set before this call.
        setContentOwned (pContent, true);
        // Passes back the size the window just took from its content, so only the position
        // changes.
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class CBareApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare JUCE window"; }
    const juce::String getApplicationVersion() override { return "7.0.5"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    // The window is made here and not in the constructor because the framework is running by now;
    // shutdown() deletes it before the framework goes down.
    void initialise (const juce::String&) override { m_pWindow = std::make_unique<CBareWindow>(); }
    void shutdown() override { m_pWindow = nullptr; }

private:
    std::unique_ptr<CBareWindow> m_pWindow;
};
}

START_JUCE_APPLICATION (CBareApp)
