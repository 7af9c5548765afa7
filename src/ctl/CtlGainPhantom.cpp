// SPDX-License-Identifier: GPL-3.0-or-later
// gain and phantom: one setting of one or more inputs of one or more boxes.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"
#include "inputs/InputStore.h"

using namespace ctlformat;
using namespace ctltext;

namespace
{
// In hundredths of a dB, so 0.10 dB: 30 against 29.95 is 3000 against 2995, a difference of 5, and
// is accepted. A difference of exactly 10 still counts.
constexpr juce::int64 GAINTOLERANCEHUNDREDTHS = 10;
}

// Works in two passes over the boxes: the first turns the request into a step for each box, as
// their gain tables may differ, and the second sends the steps and reads them back.
int CPellixCtl::Gain (CTLARGS& args)
{
    // The option carries the number itself, so the VALUE word drops out and two words are left
    // instead of three.
    const bool bStep = args.aValues.containsKey ("--step");
    const bool bNearest = args.Has ("--nearest");
    if (args.aPositional.size() != (bStep ? 2 : 3))
        return UsageError (args.strCommand, bStep ? "gain takes BOX INPUT --step N" : "gain takes BOX INPUT VALUE");
    if (bStep && bNearest)
        return UsageError (args.strCommand, "--nearest goes with a value in dB, not with --step");

    // Holds indexes from 0, as the device calls take them; messages add 1, so index 1 is printed
    // as input 2.
    juce::Array<int> aInputs;
    if (! ctlargs::ParseInputs (args.aPositional[1], aInputs))
        return UsageError (args.strCommand, "INPUT must be 1, 2 or all, not " + Quoted (args.aPositional[1]));

    int nStepWanted = -1;
    double dWanted = 0.0;
    if (bStep)
    {
        if (! ctlargs::ParseInteger (args.aValues["--step"], nStepWanted))
            return UsageError (args.strCommand, "--step needs a whole number, not " + Quoted (args.aValues["--step"]));
    }
    else if (! ctlargs::ParseDecimal (args.aPositional[2], dWanted))
        return UsageError (args.strCommand, "VALUE must be a gain in dB such as 20.99, not " + Quoted (args.aPositional[2]));

    LoadBoxes (args.aPositional[0]);
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;

    // Every box's step is settled before the first transfer: a wrong value changes nothing anywhere.
    juce::Array<int> aSteps;
    for (int nBox : aBoxes)
    {
        IIODevice* pDevice = m_Boxes[nBox]->pDevice;
        if (pDevice == nullptr)
        {
            // A placeholder for a box without a device. aSteps has to stay in line with aBoxes,
            // because the second pass finds a step by the box's position; skipping the entry would
            // give later boxes their neighbour's step.
            aSteps.add (-1);
            continue;
        }
        // The code below relies on the gains rising with the step: the first and last entries
        // serve as the range, and the entry next to the nearest as the other neighbour.
        const juce::Array<float> aGains = pDevice->GetActualGains();
        int nStep = -1;
        if (bStep)
        {
            if (nStepWanted < aGains.size())
                nStep = nStepWanted;
            else
                return UsageError (args.strCommand, "the steps of box " + BoxLabel (nBox) + " are 0 to "
                                                        + juce::String (aGains.size() - 1));
        }
        else
        {
            // The steps in order of distance from the value: the nearest, and its neighbour on the other side.
            int nNearest = -1;
            // The strict comparison keeps the lower step on a tie: with gains of 10 and 20 dB, 15
            // selects step 0. An empty table leaves -1.
            for (int i = 0; i < aGains.size(); ++i)
                if (nNearest < 0 || std::abs (aGains[i] - dWanted) < std::abs (aGains[nNearest] - dWanted))
                    nNearest = i;
            // Needed for --nearest and for the wording of the error, but not for the tolerance.
            // With a highest gain of 60 dB, 60.05 is still taken as that step, while 70 is refused
            // even with --nearest.
            const bool bInRange = ! aGains.isEmpty() && Hundredths (dWanted) >= Hundredths (aGains.getFirst())
                                  && Hundredths (dWanted) <= Hundredths (aGains.getLast());
            // Within a tenth of a dB is that step, as the window takes "30" for 29.95 dB.
            if (nNearest >= 0 && std::abs (Hundredths (aGains[nNearest]) - Hundredths (dWanted)) <= GAINTOLERANCEHUNDREDTHS)
                nStep = nNearest;
            else if (bNearest && bInRange)
                nStep = nNearest;
            if (nStep < 0)
            {
                // Inside the range the message names the gains on both sides of the value; outside
                // it gives the range and the number of steps; with an empty table it has neither.
                juce::String strMessage = args.aPositional[2] + " dB is not a gain of box " + BoxLabel (nBox);
                if (bInRange)
                {
                    // Picks the neighbour on the far side of the value. With gains of 10, 20 and
                    // 30 dB and a value of 24, the nearest is step 1; 20 is below 24, so the other
                    // is step 2. For 26 the nearest is step 2 and the other step 1. The limit
                    // keeps the index inside the table.
                    const int nOther = juce::jlimit (0, aGains.size() - 1, aGains[nNearest] < dWanted ? nNearest + 1 : nNearest - 1);
                    // The nearest may be the upper or the lower of the two; sorting them prints
                    // the smaller gain first.
                    const int nLow = juce::jmin (nNearest, nOther), nHigh = juce::jmax (nNearest, nOther);
                    strMessage << ": the nearest are " << Decibels (aGains[nLow]) << " dB (step " << nLow << ") and "
                               << Decibels (aGains[nHigh]) << " dB (step " << nHigh << "); --nearest takes the closest";
                }
                else if (! aGains.isEmpty())
                    strMessage << " (" << Decibels (aGains.getFirst()) << " to " << Decibels (aGains.getLast()) << " dB in "
                               << aGains.size() << " steps)";
                return UsageError (args.strCommand, strMessage);
            }
        }
        // One entry per pass of the loop, in the order of aBoxes.
        aSteps.add (nStep);
    }

    return ForUsableBoxes (aBoxes, [&] (int nBox, IIODevice& device)
    {
        // The callback gets the box's number, not its place in the selection, so the place is
        // looked up to find the step settled above.
        const int nStep = aSteps[aBoxes.indexOf (nBox)];
        const juce::Array<float> aGains = device.GetActualGains();
        return ForInputs (device, aInputs, [&] (int nCh) -> int
        {
            int nBefore = 0, nAfter = -1;
            // Read before the write, because the line printed at the end shows the old gain next
            // to the new one.
            device.GetInputGainNominal (nCh, nBefore);
            // What the box reports afterwards is what counts, not what was asked.
            if (! device.SetInputGainNominal (nCh, nStep) || ! device.GetInputGainNominal (nCh, nAfter) || nAfter != nStep)
                return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " input " + juce::String (nCh + 1)
                                              + ": the box did not take the gain " + Decibels (aGains[nStep]) + " dB");
            // Prints the step read back from the box, which the test above has shown to equal the
            // one asked for.
            m_Output.Out (BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": gain " + Decibels (aGains[nBefore])
                          + " dB -> " + Decibels (aGains[nAfter]) + " dB (step " + juce::String (nAfter) + ")\n");
            return EXITOK;
        });
    });
}

// One command with two targets: lock and unlock change a stored setting for the input, on and off
// switch the box itself. The stored lock is consulted when 48V is to be switched on.
int CPellixCtl::Phantom (CTLARGS& args)
{
    if (args.aPositional.size() != 3)
        return UsageError (args.strCommand, "phantom takes BOX INPUT on|off|lock|unlock");
    juce::Array<int> aInputs;
    if (! ctlargs::ParseInputs (args.aPositional[1], aInputs))
        return UsageError (args.strCommand, "INPUT must be 1, 2 or all, not " + Quoted (args.aPositional[1]));
    // Lower case first, so "ON" and "Lock" work too.
    const juce::String strState = args.aPositional[2].toLowerCase();
    if (strState != "on" && strState != "off" && strState != "lock" && strState != "unlock")
        return UsageError (args.strCommand, "the state must be on, off, lock or unlock, not " + Quoted (args.aPositional[2]));
    // Also false for lock and unlock, which return before it is read.
    const bool bOn = strState == "on";

    LoadBoxes (args.aPositional[0]);
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;

    // Handled ahead of ForUsableBoxes, since a serial number is enough here and no device pointer
    // is used.
    if (strState == "lock" || strState == "unlock")
    {
        // Stored by serial number and input: the box itself is not touched.
        const bool bLock = strState == "lock";
        // A refusal for one input does not stop the others; the highest exit code met is returned
        // at the end.
        int nExit = EXITOK;
        for (int nBox : aBoxes)
            for (int nCh : aInputs)
            {
                const juce::String strInput = BoxLabel (nBox) + " input " + juce::String (nCh + 1);
                // Filled in by the store when it refuses, and shown to the user as the reason.
                juce::String strWhy;
                if (! Inputs().SetPhantomLockedOff (m_Boxes[nBox]->strSerial, nCh + 1, bLock, strWhy))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + strInput + ": " + strWhy));
                else
                    m_Output.Out (strInput + ": 48V " + (bLock ? "locked off" : "unlocked") + "\n");
            }
        return nExit;
    }

    // The lock is tested for each input just before switching, and only for "on": a locked input
    // can still be switched off. With "all", one input may be locked and the other not.
    return ForUsableBoxes (aBoxes, [&] (int nBox, IIODevice& device)
    {
        return ForInputs (device, aInputs, [&] (int nCh) -> int
        {
            if (bOn && IsPhantomLockedOff (nBox, nCh))
                return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " input " + juce::String (nCh + 1)
                                              + ": 48V is locked off for this input");
            // bAfter starts as the opposite of what was asked, so it can match only if the box's
            // answer sets it.
            bool bBefore = false, bAfter = ! bOn;
            // The old state has to be read before the switch; it appears only in the line printed
            // on success.
            device.GetPhantom (nCh, bBefore);
            if (! device.SetPhantom (nCh, bOn) || ! device.GetPhantom (nCh, bAfter) || bAfter != bOn)
                return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " input " + juce::String (nCh + 1)
                                              + ": the box did not switch 48V " + OnOff (bOn));
            m_Output.Out (BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": 48V " + OnOff (bBefore) + " -> "
                          + OnOff (bAfter) + "\n");
            return EXITOK;
        });
    });
}
