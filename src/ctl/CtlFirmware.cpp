// SPDX-License-Identifier: GPL-3.0-or-later
// firmware: an image written into one box, with progress, that Ctrl+C does not cut short.
#include "ctl/PellixCtl.h"
#include "device/BoxLock.h"
#include "ctl/CtlArgs.h"
#include "device/PellixIO.h"
#include <csignal>
#include <pthread.h>
#include <thread>

using namespace ctlformat;
using namespace ctltext;

namespace
{
// Also the longest a finished write or a press of Ctrl+C goes unnoticed by the loop in
// WriteFirmware, give or take the scheduler.
constexpr int PROGRESSINTERVALMS = 100;
constexpr int PROGRESSBARWIDTH = 30;
}

// Checks go from the command's words to the file to the boxes, so a bad call or a bad file ends
// the command before LoadBoxes runs. The one box found is then handed to WriteFirmware through
// ForUsableBoxes.
int CPellixCtl::Firmware (CTLARGS& args)
{
    if (args.aPositional.size() != 2)
        return UsageError (args.strCommand, "firmware takes BOX FILE");
    if (args.aPositional[0].equalsIgnoreCase ("all"))
        return UsageError (args.strCommand, "firmware works on one box at a time");
    const juce::String strPath = args.aPositional[1].trim();
    // An empty name would resolve to the working directory itself below and be reported as "not a
    // file", which hides the real mistake.
    if (strPath.isEmpty())
        return UsageError (args.strCommand, "FILE is empty");
    // A relative path counts from the directory the command was started in; an absolute one is
    // taken as it stands.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (strPath);

    // The same test the update makes, before any box is touched.
    if (! file.existsAsFile())
        return Fail (EXITBADFILE, file.getFullPathName() + " is not a file");
    if (! CPellixIO::ValidateFirmware (file.getFullPathName()))
        return Fail (EXITBADFILE, file.getFullPathName() + " is not a firmware image for this box");
    // An image of exactly MEMORYSIZE bytes still passes.
    if (file.getSize() > CPellixIO::MEMORYSIZE)
        return Fail (EXITBADFILE, file.getFullPathName() + " is larger than the box's memory ("
                                      + juce::String (CPellixIO::MEMORYSIZE) + " bytes)");

    LoadBoxes (args.aPositional[0]);
    juce::Array<int> aBoxes;
    if (const int nFound = FindBoxes (args.aPositional[0], aBoxes); nFound != EXITOK)
        return nFound;
    return ForUsableBoxes (aBoxes, [&] (int nBox, IIODevice& device)
    {
        // The name the user gave the box would go without a word otherwise.
        if (IIODevice::ImageReplacesName (file.getSize()))
        {
            // With --yes the notice goes to the error output and the write goes on. Without it the
            // user has to agree, and where nobody can be asked the command refuses. Both refusals
            // return before WriteFirmware is entered.
            const juce::String strNotice = IIODevice::NameReplacedNotice (Visible (m_Boxes[nBox]->strName));
            if (args.Has ("--yes"))
                m_Output.Err (PROGRAMNAME + ": note: " + strNotice + "\n");
            else if (! m_Output.CanAsk())
                return Fail (EXITUSAGE, strNotice + " Give --yes to write it all the same (nothing was written)");
            else if (! m_Output.Ask (PROGRAMNAME + ": " + strNotice + " Write it all the same? [y/N] "))
                return Fail (EXITUSAGE, "nothing was written");
        }
        return WriteFirmware (nBox, device, file);
    }, " (nothing was written)");
}

// The transfer runs on a thread of its own while this one polls it, draws the progress and answers
// Ctrl+C. The writer works on this function's locals by reference, so no path may return between
// starting the thread and joining it.
int CPellixCtl::WriteFirmware (int nBox, IIODevice& device, juce::File const& file)
{
    IIODevice* pDevice = &device;
    const juce::int64 nTotal = file.getSize();
    // From the first line on: a reader that goes away (| head -1) must not end the write.
    s_bHoldSignals = true;
    m_Output.Out ("Updating the firmware of box " + BoxLabel (nBox) + " from " + file.getFullPathName()
                  + ". Do not disconnect the box.\n");

    // Shared by both threads, hence atomic. The writer sets bResult before bDone, so whoever sees
    // bDone also sees the final result.
    std::atomic<bool> bDone { false };
    std::atomic<bool> bResult { false };
    // The count has to start at zero for each update: the loop below takes 1 as a warning and 2 as
    // an abort.
    s_nInterrupts = 0;
    s_bCatchInterrupts = true;
    // The writer thread takes no signals: one landing in it would cut a transfer short (EINTR).
    sigset_t held, previous;
    // A new thread inherits the signal mask of the thread that creates it, so the signals are
    // blocked here first, the writer is started, and then this thread gets its own mask back.
    sigemptyset (&held);
    for (int nSignal : { SIGINT, SIGHUP, SIGTERM, SIGPIPE })
        sigaddset (&held, nSignal);
    pthread_sigmask (SIG_BLOCK, &held, &previous);
    std::thread writer ([&] {
        bResult = pDevice->UpdateFirmware (file.getFullPathName());
        bDone = true;
    });
    // Restores the earlier mask rather than unblocking the four signals, so one that was blocked
    // before stays blocked. From here on they can reach this thread again, including any that
    // arrived meanwhile.
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    const bool bTerminal = m_Output.IsTerminal();
    // No real percentage equals -1, so the first call prints 0%.
    int nShownPercent = -1;
    int nWarned = 0;
    bool bAborted = false;
    // Prints only when the whole percentage changes. A terminal gets one bar redrawn in place; a
    // pipe or file gets one short line per new percentage.
    auto ShowProgress = [&] (juce::int64 nWritten)
    {
        // Rounded down, in 64 bits so the product cannot overflow: 5000 of 65536 bytes gives
        // 500000 / 65536 = 7%, and the bar then has 7 * 30 / 100 = 2 marks. An empty file would
        // divide by zero, hence the test.
        const int nPercent = nTotal > 0 ? int (nWritten * 100 / nTotal) : 0;
        if (nPercent == nShownPercent)
            return;
        nShownPercent = nPercent;
        if (! bTerminal)
        {
            m_Output.Out (juce::String (nPercent) + "%\n");
            return;
        }
        const int nFilled = nPercent * PROGRESSBARWIDTH / 100;
        m_Output.Out ("\r[" + juce::String::repeatedString ("#", nFilled)
                      + juce::String::repeatedString (" ", PROGRESSBARWIDTH - nFilled) + "] "
                      + juce::String (nPercent).paddedLeft (' ', 3) + "%  " + juce::String (nWritten) + " of "
                      + juce::String (nTotal) + " bytes");
    };

    ShowProgress (0);
    while (! bDone.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (PROGRESSINTERVALMS));
        int nWritten = 0, nDeviceTotal = 0;
        // A report whose total differs from this image's size is not shown. bDone is read again
        // because the write may have ended during the sleep.
        if (pDevice->GetFirmwareProgress (nWritten, nDeviceTotal) && nDeviceTotal == nTotal && ! bDone.load())
            ShowProgress (nWritten);

        // Read once, so both branches judge the same number. Two presses within one interval take
        // it from 0 to 2 and abort without the warning.
        const int nInterrupts = s_nInterrupts.load();
        if (nInterrupts >= 2 && ! bAborted)
        {
            // Keeps the message and the abort call to one each, since the loop goes on until the
            // writer has returned.
            bAborted = true;
            m_Output.Err ((bTerminal ? "\n" : "") + PROGRAMNAME
                          + ": firmware update stopped; the box may not start until an update is completed\n");
            m_fnAbortUpdate();
        }
        else if (nInterrupts > nWarned && nInterrupts < 2)
        {
            // The count stays at 1 over many polls; remembering it gives one warning per press
            // instead of one every interval.
            nWarned = nInterrupts;
            m_Output.Err ((bTerminal ? "\n" : "") + PROGRAMNAME
                          + ": the firmware is being written; stopping now can leave the box unusable. "
                            "Press Ctrl+C again to stop anyway.\n");
        }
    }
    // The signal flags are dropped only after the writer has ended, so the whole transfer is
    // covered.
    writer.join();
    s_bCatchInterrupts = false;
    s_bHoldSignals = false;
    // An abort decides the exit code, whatever result the writer left.
    if (bAborted)
        return EXITINTERRUPTED;

    if (! bResult.load())
    {
        // The bar has no line end of its own; without this the error would start on the bar's
        // line.
        if (bTerminal)
            m_Output.Out ("\n");
        // Another program kept reading or writing the box for longer than the update waits
        // (a box that answers late): nothing was written, and nothing is wrong with the box.
        IIODevice::FAILURE eFailure = IIODevice::FAILURE_NONE;
        pDevice->GetLastFailure (eFailure);
        if (eFailure == IIODevice::FAILURE_INUSE)
            return Fail (EXITREFUSED, "Failed to update the device firmware: box " + BoxLabel (nBox)
                                          + " was in use by another program: waited "
                                          + juce::String (CBoxLock::TRANSFERWAITMS / 1000)
                                          + " s for its transfers to the box to end (nothing was written)");
        // Another program's update began between the look above and this one's start.
        if (RefusedAsBusy (device))
            return Fail (EXITREFUSED, "Failed to update the device firmware: box " + BoxLabel (nBox) + UPDATINGELSEWHERE
                                          + " (nothing was written)");
        // Reached when neither of the two causes above applies.
        return Fail (EXITREFUSED, "Failed to update the device firmware: box " + BoxLabel (nBox)
                                      + " refused a memory write (the image is only partly written)");
    }
    // The last poll may have come well before the end, so the full count is drawn here; if 100% is
    // already showing, nothing is printed.
    ShowProgress (nTotal);
    if (bTerminal)
        m_Output.Out ("\n");
    m_Output.Out ("The device firmware was successfully updated.\n" + IIODevice::PowerCycleNotice() + "\n");
    return EXITOK;
}

