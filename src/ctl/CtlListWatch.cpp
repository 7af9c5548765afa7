// SPDX-License-Identifier: GPL-3.0-or-later
// list and watch: what the boxes hold now, and what changes on them.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"
#include "device/IODevices.h"
#include "inputs/InputStore.h"
#include <map>
#include <thread>

using namespace ctlformat;
using namespace ctltext;

namespace
{
// Reports boxes in two ways: List takes one look and prints it, while Watch keeps looking and
// prints what differs from the look before. List turns each box into a JSON value, through
// BoxState unless the box is being updated, and writes its text form from those same values, so
// both forms come from one reading. Watch opens the boxes itself at each look and compares them
// with its own record of what it last saw, so it needs neither BoxState nor m_Boxes. In both, a
// box that cannot be opened is still reported, with the reason.
juce::String const READFAILED ("the box did not answer when its gains were read");
}

// Name, gains and 48V of one box as read from it now: the list entry, or a snapshot entry.
juce::var CPellixCtl::BoxState (int nBox, bool bSnapshot)
{
    auto const* pBox = m_Boxes[nBox];
    auto* pObject = new juce::DynamicObject();
    // The var takes a counted reference at once: the object is freed if a return drops it, and
    // pObject stays usable for as long as state lives.
    juce::var state (pObject);
    if (! bSnapshot)
    {
        pObject->setProperty ("position", nBox + 1);
        pObject->setProperty ("serial", pBox->strSerial);
    }
    pObject->setProperty ("name", pBox->strName);
    // Nothing can be asked of a box without a handle, so the entry ends here. This holds for a
    // snapshot too, which can therefore contain an entry with accessible false.
    if (pBox->pDevice == nullptr)
    {
        pObject->setProperty ("accessible", false);
        pObject->setProperty ("error", pBox->strWhy);
        pObject->setProperty ("hint", NOACCESSHINT);
        return state;
    }

    IIODevice& device = *pBox->pDevice;
    if (! bSnapshot)
    {
        juce::String strVersion;
        device.GetFirmwareVersion (strVersion);
        pObject->setProperty ("accessible", true);
        pObject->setProperty ("firmware", strVersion);
    }

    int nChannels = 0;
    device.GetNumChsInput (nChannels);
    const juce::Array<float> aGains = device.GetActualGains();
    juce::Array<juce::var> aInputs;
    juce::Array<bool> aPhantoms;
    // The 48V states come in one call for all inputs, so a failure or a short answer makes phantom
    // null on every input, while gains are read one by one and can fail singly. The size check
    // also keeps aPhantoms[nCh] in range below.
    const bool bPhantomsRead = device.GetPhantomAll (aPhantoms) && aPhantoms.size() >= nChannels;
    bool bRead = bPhantomsRead;
    for (int nCh = 0; nCh < nChannels; ++nCh)
    {
        int nStep = 0;
        // The step is an index into aGains: with 3 gains, steps 0 to 2 pass and 3 counts as not
        // read.
        const bool bStepRead = device.GetInputGainNominal (nCh, nStep) && juce::isPositiveAndBelow (nStep, aGains.size());
        bRead = bRead && bStepRead;
        // A value that was not read is null: the last one the program knew is not the box's.
        auto* pInput = new juce::DynamicObject();
        pInput->setProperty ("input", nCh + 1);
        pInput->setProperty ("step", bStepRead ? juce::var (nStep) : juce::var());
        pInput->setProperty ("gain_db", bStepRead ? TableDecibels (aGains[nStep]) : juce::var());
        pInput->setProperty ("phantom", bPhantomsRead ? juce::var (bool (aPhantoms[nCh])) : juce::var());
        // Kept on this computer, not in the box: null is none.
        const juce::String strLabel = Inputs().Get (pBox->strSerial, nCh + 1).strLabel;
        pInput->setProperty ("label", strLabel.isEmpty() ? juce::var() : juce::var (strLabel));
        // A choice of this machine's, not the box's state: never in a snapshot.
        if (! bSnapshot)
            pInput->setProperty ("phantomLockedOff", IsPhantomLockedOff (nBox, nCh));
        aInputs.add (juce::var (pInput));
    }
    pObject->setProperty ("inputs", aInputs);
    // A snapshot is whole or nothing: one value that was not read gives a void result, which the
    // caller has to test for.
    if (! bRead && bSnapshot)
        return {};
    // The error stands beside accessible true, and List tells a failed reading from an unopenable
    // box by that pair.
    if (! bRead)
        pObject->setProperty ("error", READFAILED);
    return state;
}

//==============================================================================
// list

int CPellixCtl::List (CTLARGS& args)
{
    if (! args.aPositional.isEmpty())
        return UsageError (args.strCommand, "list takes no arguments");

    LoadBoxes();
    juce::Array<juce::var> aEntries;
    int nExit = EXITOK;
    for (int i = 0; i < m_Boxes.size(); ++i)
    {
        // Every box is listed: one that cannot be opened, is being updated or does not
        // answer with the reason, and the values it could not give as null.
        if (m_Boxes[i]->pDevice != nullptr && UsableBox (i, nExit) == nullptr)
        {
            // Built by hand, because BoxState would start reading a box that is being updated.
            // Inputs is null and not an empty array: its values are unknown, which is not the same
            // as having no inputs.
            auto* pBusy = new juce::DynamicObject();
            pBusy->setProperty ("position", i + 1);
            pBusy->setProperty ("serial", m_Boxes[i]->strSerial);
            pBusy->setProperty ("name", m_Boxes[i]->strName);
            pBusy->setProperty ("accessible", true);
            pBusy->setProperty ("firmware", juce::var());
            pBusy->setProperty ("inputs", juce::var());
            // The message is worded to follow a box label directly, as Rename uses it; without its
            // first two characters it stands alone.
            pBusy->setProperty ("error", UPDATINGELSEWHERE.substring (2));
            aEntries.add (juce::var (pBusy));
            continue;
        }
        juce::var entry = BoxState (i, false);
        // An unopenable box has an error too, but with accessible false, so it does not raise the
        // exit code here. substring (7) cuts "the box" and leaves " did not answer when its gains
        // were read" to follow the label. jmax keeps the highest code so far, so a later box that
        // answers does not hide the failure.
        if (bool (entry["accessible"]) && entry.hasProperty ("error"))
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (i) + READFAILED.substring (7)));
        aEntries.add (entry);
    }

    // This comes before the test for an empty list, so with no boxes a JSON reader gets an empty
    // "boxes" array and not the sentence below.
    if (args.Has ("--json"))
    {
        auto* pRoot = new juce::DynamicObject();
        juce::var root (pRoot);
        pRoot->setProperty ("boxes", aEntries);
        m_Output.Out (Json (root, false) + "\n");
        return nExit;
    }

    if (aEntries.isEmpty() && nExit == EXITOK)
    {
        m_Output.Out ("No devices were found. Please connect a device.\n");
        return nExit;
    }

    juce::String strText;
    for (auto const& entry : aEntries)
    {
        strText << juce::String (int (entry["position"])).paddedRight (' ', 3) << Visible (entry["name"].toString())
                << "  serial " << Visible (entry["serial"].toString());
        if (! bool (entry["accessible"]))
        {
            strText << "  not accessible: " << entry["error"].toString() << "\n   " << entry["hint"].toString() << "\n";
            continue;
        }
        strText << "  firmware " << (entry["firmware"].isVoid() ? juce::String ("?") : Visible (entry["firmware"].toString()));
        if (entry.hasProperty ("error"))
            strText << "  error: " << entry["error"].toString();
        strText << "\n";
        // getArray gives null for the null inputs of a box being updated, so its entry ends after
        // the line with the error.
        if (auto const* pInputs = entry["inputs"].getArray())
            for (auto const& input : *pInputs)
                strText << "   input " << input["input"].toString() << "  "
                        << (input["gain_db"].isVoid() ? juce::String ("?") : Decibels (float (double (input["gain_db"])))).paddedLeft (' ', 5)
                        << " dB (step " << (input["step"].isVoid() ? juce::String ("?") : input["step"].toString()) << ")  48V "
                        << (input["phantom"].isVoid() ? juce::String ("?") : OnOff (input["phantom"]))
                        << (bool (input["phantomLockedOff"]) ? "  (locked off)" : "")
                        << (input["label"].isString() ? "  label " + Quoted (input["label"].toString()) : juce::String()) << "\n";
    }
    m_Output.Out (strText);
    return nExit;
}

//==============================================================================
// watch

int CPellixCtl::Watch (CTLARGS& args)
{
    if (! args.aPositional.isEmpty())
        return UsageError (args.strCommand, "watch takes no arguments");
    const bool bJson = args.Has ("--json");

    // What the last successful reading of a box gave: the baseline that the next look is compared
    // with. Both arrays are indexed by input from 0, and they stay empty while pDevice is null.
    struct SEEN
    {
        juce::String strSerial;
        juce::String strName;
        std::unique_ptr<IIODevice> pDevice;   // null for a box that cannot be opened
        juce::Array<int> aSteps;
        juce::Array<bool> aPhantoms;
    };
    std::vector<std::unique_ptr<SEEN>> aSeen;

    // Emit takes over pDetails in both modes: the values are copied into the event, then the last
    // reference goes and the object is freed. Callers therefore pass a fresh object, or null, and
    // must not touch it afterwards.
    auto Emit = [&] (juce::String const& strEvent, SEEN const& seen, juce::DynamicObject* pDetails, juce::String const& strText)
    {
        if (bJson)
        {
            auto* pObject = new juce::DynamicObject();
            juce::var event (pObject);
            pObject->setProperty ("event", strEvent);
            pObject->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
            pObject->setProperty ("serial", seen.strSerial);
            pObject->setProperty ("name", seen.strName);
            if (pDetails != nullptr)
                for (auto const& property : pDetails->getProperties())
                    pObject->setProperty (property.name, property.value);
            m_Output.Out (Json (event, true) + "\n");
        }
        else
        {
            m_Output.Out (strEvent + " " + Quoted (seen.strName) + " (" + Visible (seen.strSerial) + ")" + strText + "\n");
        }
        const juce::var release (pDetails);   // the details are not kept in text mode
    };

    // Reads the box; false when it did not answer (it may have just been pulled).
    auto Read = [] (IIODevice& device, juce::Array<int>& aSteps, juce::Array<bool>& aPhantoms)
    {
        // Both arrays are refilled from the start, and on false they may be partly filled, so
        // callers use them only after true. True means there is a phantom state for each step,
        // which the loops over aSteps rely on when they index aPhantoms.
        aSteps.clear();
        aPhantoms.clear();
        int nChannels = 0;
        device.GetNumChsInput (nChannels);
        if (! device.GetPhantomAll (aPhantoms) || aPhantoms.size() < nChannels)
            return false;
        for (int nCh = 0; nCh < nChannels; ++nCh)
        {
            int nStep = 0;
            if (! device.GetInputGainNominal (nCh, nStep))
                return false;
            aSteps.add (nStep);
        }
        return true;
    };

    // The object returned has no owner yet: it has to go into a var or to Emit, or it leaks.
    auto GainDetails = [] (IIODevice& device, int nCh, int nStep)
    {
        auto* pDetails = new juce::DynamicObject();
        pDetails->setProperty ("input", nCh + 1);
        pDetails->setProperty ("step", nStep);
        pDetails->setProperty ("gain_db", TableDecibels (device.GetActualGains()[nStep]));
        return pDetails;
    };

    // Cleared before catching is switched on, so a count left from earlier does not end the watch
    // before its first look.
    s_nInterrupts = 0;
    s_bCatchInterrupts = true;
    // With m_nWatchPolls at 0 the loop runs until an interrupt; another value limits the number of
    // looks.
    for (int nPoll = 0; (m_nWatchPolls == 0 || nPoll < m_nWatchPolls) && s_nInterrupts.load() == 0; ++nPoll)
    {
        // The first look comes at once. The wait is cut into slices so that an interrupt is
        // noticed within about 20 ms: an interval of 50 sleeps 20, 20 and then 10.
        if (nPoll > 0)
            for (int nSlept = 0; nSlept < m_nWatchIntervalMs && s_nInterrupts.load() == 0; nSlept += 20)
                std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (20, m_nWatchIntervalMs - nSlept)));
        // An interrupt during the wait ends the watch here, before the boxes are opened once more.
        if (s_nInterrupts.load() != 0)
            break;

        juce::OwnedArray<IIODevice> fresh;
        CIODevices::EnumerateDevices (fresh);
        const juce::Array<UNOPENABLEBOX> aUnusable = CIODevices::GetUnopenableBoxes();

        // Openable and unopenable boxes both count as present, so a known box that can no longer
        // be opened is not reported as unplugged. Serials are lowered on both sides because
        // contains compares case.
        juce::StringArray aPresent;
        for (auto* pDevice : fresh)
        {
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            aPresent.add (strSerial.toLowerCase());
        }
        for (auto const& unusable : aUnusable)
            aPresent.add (unusable.strSerial.toLowerCase());

        // Gone since the last look.
        for (auto it = aSeen.begin(); it != aSeen.end();)
        {
            if (aPresent.contains ((*it)->strSerial.toLowerCase()))
            {
                ++it;
                continue;
            }
            // The event reads the entry, so it has to go out before the erase, which destroys the
            // entry and its handle.
            Emit ("unplugged", **it, nullptr, {});
            it = aSeen.erase (it);
        }

        // The pointer survives a push_back, because the vector holds the entries through
        // unique_ptr, but not the erase of its entry.
        auto Find = [&aSeen] (juce::String const& strSerial) -> SEEN*
        {
            for (auto& pSeen : aSeen)
                if (pSeen->strSerial.equalsIgnoreCase (strSerial))
                    return pSeen.get();
            return nullptr;
        };

        // Opened since the last look; the object seen first stays in use while it answers.
        // A box power-cycled between two looks keeps its place on the bus but not its
        // handle: the fresh one stands by for it.
        std::map<juce::String, std::unique_ptr<IIODevice>> aStandBy;
        // Each handle leaves the array for a unique_ptr, so one that ends up neither in an entry
        // nor in aStandBy is closed at the end of its turn. Those left in aStandBy are closed when
        // this look ends.
        while (! fresh.isEmpty())
        {
            std::unique_ptr<IIODevice> pDevice (fresh.removeAndReturn (0));
            juce::String strSerial;
            pDevice->GetSerial (strSerial);
            SEEN* pSeen = Find (strSerial);
            if (pSeen != nullptr && pSeen->pDevice != nullptr)
            {
                aStandBy[strSerial.toLowerCase()] = std::move (pDevice);
                continue;
            }
            if (pSeen != nullptr)   // could not be opened before: seen as unplugged, then plugged
            {
                Emit ("unplugged", *pSeen, nullptr, {});
                aSeen.erase (std::find_if (aSeen.begin(), aSeen.end(), [pSeen] (auto const& p) { return p.get() == pSeen; }));
            }
            auto pNew = std::make_unique<SEEN>();
            pNew->strSerial = strSerial;
            pDevice->GetName (pNew->strName);
            if (! Read (*pDevice, pNew->aSteps, pNew->aPhantoms))
                continue;   // not answering: try again at the next look
            // Moved in only after a full reading, so an entry with a handle always has a baseline.
            // GainDetails below already reads through pNew->pDevice, so the move has to come
            // first.
            pNew->pDevice = std::move (pDevice);

            auto* pDetails = new juce::DynamicObject();
            pDetails->setProperty ("accessible", true);
            juce::Array<juce::var> aInputs;
            juce::String strText = ":";
            for (int nCh = 0; nCh < pNew->aSteps.size(); ++nCh)
            {
                auto* pInput = GainDetails (*pNew->pDevice, nCh, pNew->aSteps[nCh]);
                pInput->setProperty ("phantom", pNew->aPhantoms[nCh]);
                aInputs.add (juce::var (pInput));
                // The text grows from the colon, with a comma before each input but the first, as
                // in ": input 1 30.00 dB (step 3) 48V off, input 2 ...".
                strText << (nCh > 0 ? "," : "") << " input " << (nCh + 1) << " "
                        << Decibels (pNew->pDevice->GetActualGains()[pNew->aSteps[nCh]]) << " dB (step "
                        << pNew->aSteps[nCh] << ") 48V " << OnOff (pNew->aPhantoms[nCh]);
            }
            pDetails->setProperty ("inputs", aInputs);
            Emit ("plugged", *pNew, pDetails, strText);
            aSeen.push_back (std::move (pNew));
        }
        for (auto const& unusable : aUnusable)
        {
            // Already recorded, with or without a handle: this keeps an unopenable box from being
            // announced again at each look.
            if (Find (unusable.strSerial) != nullptr)
                continue;
            auto pNew = std::make_unique<SEEN>();
            pNew->strSerial = unusable.strSerial;
            pNew->strName = unusable.strName;
            auto* pDetails = new juce::DynamicObject();
            pDetails->setProperty ("accessible", false);
            pDetails->setProperty ("error", unusable.strWhy);
            pDetails->setProperty ("hint", NOACCESSHINT);
            Emit ("plugged", *pNew, pDetails, ": not accessible: " + unusable.strWhy);
            aSeen.push_back (std::move (pNew));
        }

        // Changes on the boxes already known, by anyone.
        for (auto& pSeen : aSeen)
        {
            if (pSeen->pDevice == nullptr)
                continue;
            juce::Array<int> aSteps;
            juce::Array<bool> aPhantoms;
            // Boxes added in this same look are read again here too, so a change made since their
            // plugged event is reported now and not one look later.
            if (! Read (*pSeen->pDevice, aSteps, aPhantoms))
            {
                // The handle died (a power cycle): the fresh one replaces it, as the window reopens.
                auto standBy = aStandBy.find (pSeen->strSerial.toLowerCase());
                // With no replacement the baseline stays as it was, and the next look tries again.
                // Changes made in the meantime are then reported against the old values.
                if (standBy == aStandBy.end() || standBy->second == nullptr)
                    continue;
                pSeen->pDevice = std::move (standBy->second);
                if (! Read (*pSeen->pDevice, aSteps, aPhantoms))
                    continue;
            }
            // Bounded by both readings, since a replaced handle may give another number of inputs
            // than the baseline has.
            for (int nCh = 0; nCh < aSteps.size() && nCh < pSeen->aSteps.size(); ++nCh)
            {
                auto const& aGains = pSeen->pDevice->GetActualGains();
                if (aSteps[nCh] != pSeen->aSteps[nCh])
                    Emit ("gain", *pSeen, GainDetails (*pSeen->pDevice, nCh, aSteps[nCh]),
                          " input " + juce::String (nCh + 1) + ": " + Decibels (aGains[pSeen->aSteps[nCh]]) + " dB -> "
                              + Decibels (aGains[aSteps[nCh]]) + " dB (step " + juce::String (aSteps[nCh]) + ")");
                if (aPhantoms[nCh] != pSeen->aPhantoms[nCh])
                {
                    auto* pDetails = new juce::DynamicObject();
                    pDetails->setProperty ("input", nCh + 1);
                    pDetails->setProperty ("phantom", aPhantoms[nCh]);
                    Emit ("phantom", *pSeen, pDetails,
                          " input " + juce::String (nCh + 1) + ": 48V " + OnOff (pSeen->aPhantoms[nCh]) + " -> " + OnOff (aPhantoms[nCh]));
                }
            }
            // The baseline moves only after all inputs were compared, so a change is reported
            // once.
            pSeen->aSteps = aSteps;
            pSeen->aPhantoms = aPhantoms;
        }
    }
    // Reached both after the last look and after an interrupt. An interrupt is the usual way to
    // end a watch, so it still gives EXITOK.
    s_bCatchInterrupts = false;
    return EXITOK;
}

