// SPDX-License-Identifier: GPL-3.0-or-later
// rename: a new name into one box's name record.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"

using namespace ctlformat;
using namespace ctltext;

// Checks the new name, finds the one box it is meant for and writes the name to it. Arguments are
// checked before LoadBoxes, so a bad name is refused without looking for boxes. A name shared with
// another box only brings a note on standard error, and the write goes ahead.
int CPellixCtl::Rename (CTLARGS& args)
{
    if (args.aPositional.size() != 2)
        return UsageError (args.strCommand, "rename takes BOX NAME (put a name with spaces in quotes)");
    const juce::String strName = args.aPositional[1].trim();
    juce::String strWhy;
    if (! IIODevice::CheckName (strName, strWhy))
        return UsageError (args.strCommand, "cannot use " + Quoted (args.aPositional[1]) + " as a name: " + strWhy);
    if (args.aPositional[0].equalsIgnoreCase ("all"))
        return UsageError (args.strCommand, "rename works on one box at a time");

    LoadBoxes();
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;
    return ForUsableBoxes (aBoxes, [&] (int nBox, IIODevice& device)
    {
        // This comparison minds case and the one below does not: "Desk" to "desk" is a real
        // change, but a box called "DESK" still brings the note.
        if (strName == m_Boxes[nBox]->strName)
            return UsageError (args.strCommand, "box " + BoxLabel (nBox) + " already has that name");
        for (int i = 0; i < m_Boxes.size(); ++i)
            if (i != nBox && m_Boxes[i]->strName.equalsIgnoreCase (strName))
                m_Output.Err (PROGRAMNAME + ": note: box " + BoxLabel (i) + " has this name too; "
                              + IIODevice::SharedNameNote() + "\n");
        // The reason is asked for only after the write has failed, to tell a box being updated
        // from a failed write.
        if (! device.SetName (strName))
            return Fail (EXITREFUSED, "box " + BoxLabel (nBox) + (RefusedAsBusy (device) ? UPDATINGELSEWHERE
                                                                                           : juce::String (" did not take the name: writing the name record failed")));
        m_Output.Out ("The device name was successfully set.\n" + IIODevice::PowerCycleNotice() + "\n");
        return int (EXITOK);
    });
}
