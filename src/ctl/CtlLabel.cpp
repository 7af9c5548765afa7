// SPDX-License-Identifier: GPL-3.0-or-later
// label: the user's name for an input, kept on this computer (the inputs file), not in the box.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"
#include "inputs/InputStore.h"

using namespace ctlformat;
using namespace ctltext;

CInputStore& CPellixCtl::Inputs()
{
    // Waits a little for the window's lock: a command may not leave a change half-kept.
    if (m_pInputs == nullptr)
        m_pInputs = std::make_unique<CInputStore> (CInputStore::DefaultFolder(), CInputStore::WAITING::BRIEFLY);
    return *m_pInputs;
}

int CPellixCtl::Label (CTLARGS& args)
{
    if (args.aPositional.size() != 3)
        return UsageError (args.strCommand, "label takes BOX INPUT TEXT (put a label with spaces in quotes; \"\" removes it)");
    juce::Array<int> aInputs;
    if (! ctlargs::ParseInputs (args.aPositional[1], aInputs))
        return UsageError (args.strCommand, "INPUT must be 1, 2 or all, not " + Quoted (args.aPositional[1]));
    const juce::String strLabel = inputlabel::Normalised (args.aPositional[2]);
    juce::String strWhy;
    if (! inputlabel::Check (strLabel, strWhy))
        return Fail (EXITUSAGE, "cannot use " + Quoted (args.aPositional[2]) + " as a label: " + strWhy);

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;
    // No transfer: a box that cannot be opened, or is being updated, is labelled all the same.
    int nExit = EXITOK;
    for (int nBox : aBoxes)
        for (int nCh : aInputs)
        {
            const juce::String strInput = BoxLabel (nBox) + " input " + juce::String (nCh + 1);
            if (! Inputs().SetLabel (m_Boxes[nBox]->strSerial, nCh + 1, strLabel, strWhy))
                nExit = juce::jmax (nExit, Fail (EXITUSAGE, strInput + ": the label was not kept: " + strWhy));
            else
                m_Output.Out (strInput + (strLabel.isEmpty() ? juce::String (": no label\n") : ": label " + Quoted (strLabel) + "\n"));
        }
    return nExit;
}
