// SPDX-License-Identifier: GPL-3.0-or-later
// The stored window-state text, as a hand-edited or damaged settings file may
// hold it, through the path the main window takes at start (the stored
// position with the preferred size, the four-number test, the framework's
// restore) and at close (the framework's text made storable). Property: no
// undefined behaviour or memory fault anywhere on that path, the framework's
// rectangle arithmetic included. Needs a display (Xvfb will do).
#include "FuzzCheck.h"
#include "app/AppWindow.h"
#include <fuzzer/FuzzedDataProvider.h>

namespace
{
juce::ScopedJuceInitialiser_GUI* gpFramework = nullptr;
juce::DocumentWindow* gpWindow = nullptr;

}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QuietAssertions();
    gpFramework = new juce::ScopedJuceInitialiser_GUI();
    // Not on the desktop: the restore still takes the displays into account.
    gpWindow = new juce::DocumentWindow ("fuzz", juce::Colours::grey, juce::DocumentWindow::closeButton, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* pData, size_t nSize)
{
    FuzzedDataProvider fuzz (pData, nSize);
    // The preferred size: 140 pixels per box, 250 high.
    const int nWidth = 140 * fuzz.ConsumeIntegralInRange<int> (1, 64);
    const int nHeight = 250;
    const auto aText = fuzz.ConsumeRemainingBytes<juce::uint8>();
    const juce::String strStored = BytesToText (aText.data(), aText.size());

    // At close: whatever text the framework gives is made storable.
    const juce::String strStorable = CAppWindow::StorableWindowState (strStored);
    FUZZCHECK (! strStorable.containsChar ('\n'), "a storable state is one line");

    // At start.
    const juce::String strState = CAppWindow::RestorableWindowState (strStored, nWidth, nHeight);
    FUZZCHECK (strState.endsWith (" " + juce::String (nWidth) + " " + juce::String (nHeight)),
               "the size always comes from the boxes attached now");
    if (! CAppWindow::IsFourNumberState (strState))
        return 0;
    if (gpWindow->restoreWindowStateFromString (strState))
        CAppWindow::StorableWindowState (gpWindow->getWindowStateAsString());
    return 0;
}
