// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/road/ChangeRoad.h"
#include <atomic>

// Carries gain and 48V changes between those who ask for them, the boxes' panels (lanes) and the
// listeners, and keeps the undo history. Window changes arrive after the panel has acted and are
// only recorded and told; remote and scene changes go through SetExactly, which checks them,
// writes to the lanes and pushes one step. Undo and redo share Apply, which moves a step from one
// deque to the other while writing its values. m_bOpen ties these paths together: only while it is
// set may a new window gain change grow the last step. Lanes and entries count channels from 0,
// changes told to listeners count inputs from 1.
juce::String const CChangeRoad::PHANTOMLOCKEDOFF ("48V is locked off for this input");
juce::String const CChangeRoad::PHANTOMONLYASKED ("48V goes on only from its toggle, after the question");

namespace
{
// Atomic, so the flag can be read on one thread while another sets it.
std::atomic<bool> g_bControlsLocked { false };

juce::String What (CChangeRoad::KIND eKind)
{
    return eKind == CChangeRoad::KIND::GAIN ? "Gain Change" : "48V Change";
}
}

CChangeRoad::CChangeRoad() {}
CChangeRoad::~CChangeRoad() {}

// Only the pointer is kept, so a lane has to be removed with RemoveLane before it is destroyed.
void CChangeRoad::AddLane (IRoadLane* pLane)
{
    m_aLanes.addIfNotAlreadyThere (pLane);
}

void CChangeRoad::RemoveLane (IRoadLane* pLane)
{
    m_aLanes.removeFirstMatchingValue (pLane);
}

// Upper and lower case are treated alike, and InputKey lowers the serial to match. The result is
// null when the box has no lane, which callers must expect because history outlives the boxes.
IRoadLane* CChangeRoad::FindLane (juce::String const& strSerial) const
{
    for (auto* pLane : m_aLanes)
        if (pLane != nullptr && pLane->GetLaneSerial().equalsIgnoreCase (strSerial))
            return pLane;
    return nullptr;
}

// Whatever clock is set must count in milliseconds, as Record compares differences with GROUPMS.
juce::uint32 CChangeRoad::Now() const
{
    return m_fnClock != nullptr ? m_fnClock() : juce::Time::getMillisecondCounter();
}

void CChangeRoad::SetControlsLocked (bool bLocked)
{
    g_bControlsLocked = bLocked;
}

bool CChangeRoad::AreControlsLocked()
{
    return g_bControlsLocked;
}

// Unlike the static SetControlsLocked, which only sets the flag, this also closes the open step
// and tells the listeners.
void CChangeRoad::SetLocked (bool bLocked)
{
    SetControlsLocked (bLocked);
    // Nothing made under the lock may join a step made before it.
    m_bOpen = false;
    TellState();
}

// The panel has already asked the box for the value, so nothing is written here. The change is put
// in the history first and then told, so listeners that ask for the undo name get the new one.
void CChangeRoad::WindowChangedStep (IRoadLane* pLane, int nChannel, int nBefore, int nAfter)
{
    if (pLane == nullptr)
        return;
    Record ({ pLane->GetLaneSerial(), pLane->GetLaneName(), nChannel, KIND::GAIN, nBefore, nAfter });
    Tell ({ pLane->GetLaneSerial(), nChannel + 1, KIND::GAIN, nAfter, SOURCE::WINDOW });
}

void CChangeRoad::WindowChangedPhantom (IRoadLane* pLane, int nChannel, bool bBefore, bool bAfter)
{
    if (pLane == nullptr)
        return;
    // A click is a step of its own, whatever came just before.
    m_bOpen = false;
    Record ({ pLane->GetLaneSerial(), pLane->GetLaneName(), nChannel, KIND::PHANTOM, bBefore ? 1 : 0, bAfter ? 1 : 0 });
    // Record leaves the step it pushed open, so it is closed again here.
    m_bOpen = false;
    Tell ({ pLane->GetLaneSerial(), nChannel + 1, KIND::PHANTOM, bAfter ? 1 : 0, SOURCE::WINDOW });
}

// The box already holds the value, so listeners get RoadChange and RoadTaken together. Nothing is
// recorded, so undo cannot take back another program's change.
void CChangeRoad::SeenOnBox (IRoadLane* pLane, int nChannel, KIND eKind, int nValue)
{
    if (pLane == nullptr)
        return;
    const CHANGE change { pLane->GetLaneSerial(), nChannel + 1, eKind, nValue, SOURCE::ELSEWHERE };
    Tell (change);
    // Runs backwards and checks the index again because a listener may remove itself or others
    // while being told. With three listeners, if the one at index 2 removes two, index 1 is
    // skipped and index 0 is still told.
    for (int i = m_aListeners.size(); --i >= 0;)
        if (i < m_aListeners.size())
            m_aListeners.getUnchecked (i)->RoadTaken (change);
}

void CChangeRoad::TakenByBox (IRoadLane* pLane, int nChannel, KIND eKind, int nValue)
{
    if (pLane == nullptr)
        return;
    CHANGE change { pLane->GetLaneSerial(), nChannel + 1, eKind, nValue, SOURCE::WINDOW };
    // The panel does not know who asked, so the source comes from what Tell last stored for this
    // input and kind. With nothing stored it stays WINDOW.
    const auto it = m_aLastSource.find (InputKey (change.strSerial, change.nInput, eKind));
    if (it != m_aLastSource.end())
        change.eSource = it->second;
    for (int i = m_aListeners.size(); --i >= 0;)
        if (i < m_aListeners.size())
            m_aListeners.getUnchecked (i)->RoadTaken (change);
}

// Serial "AB12", input 1 gives "ab12/1g" for gain and "ab12/1p" for 48V, so the two kinds keep
// separate sources.
juce::String CChangeRoad::InputKey (juce::String const& strSerial, int nInput, KIND eKind)
{
    return strSerial.toLowerCase() + "/" + juce::String (nInput) + (eKind == KIND::GAIN ? "g" : "p");
}

// Adds a window change to the history, either by growing the last step or by pushing a new one. A
// drag told as 10 to 11 and then 11 to 12 ends as one entry, 10 to 12.
void CChangeRoad::Record (ENTRY const& entry)
{
    const juce::uint32 nNow = Now();
    if (m_bOpen && ! m_aUndo.empty() && entry.eKind == KIND::GAIN)
    {
        STEP& last = m_aUndo.back();
        bool bSameInput = false, bHeld = false;
        for (auto const& other : last.aEntries)
        {
            if (other.eKind != KIND::GAIN)
                break;
            if (other.strSerial.equalsIgnoreCase (entry.strSerial) && other.nChannel == entry.nChannel)
                bSameInput = true;
            // One held input keeps the whole step open, so a slider held still for longer than
            // GROUPMS does not split its drag.
            if (auto* pLane = FindLane (other.strSerial))
                bHeld = bHeld || pLane->IsLaneInputHeld (other.nChannel);
        }
        const bool bGain = ! last.aEntries.empty() && last.aEntries.front().eKind == KIND::GAIN && ! last.bScene;
        const bool bLinked = m_fnLinked != nullptr && m_fnLinked();
        // The time runs from the last change, not from the start of the step: changes at 0, 500
        // and 1000 ms join, and one at 1601 ms starts a new step unless an input is held. The
        // unsigned subtraction stays right when the counter wraps: from 4294967200 to 100 is 196
        // ms.
        if (bGain && (bSameInput || bLinked) && (bHeld || nNow - m_nLastMs <= GROUPMS))
        {
            // The redo deque needs no clearing on this path. A step is open only after Record
            // pushed it, which emptied redo, and Apply closes it before it can fill redo again.
            m_nLastMs = nNow;
            for (auto& other : last.aEntries)
                if (other.strSerial.equalsIgnoreCase (entry.strSerial) && other.nChannel == entry.nChannel)
                {
                    // Only the end value moves. nBefore keeps what the input held before the first
                    // change, which is where undo must return to.
                    other.nAfter = entry.nAfter;
                    TellState();
                    return;
                }
            // Another input moved by linking joins with its own before and after values, so one
            // undo puts all of them back.
            last.aEntries.push_back (entry);
            TellState();
            return;
        }
    }
    STEP step;
    step.aEntries.push_back (entry);
    Push (std::move (step));
    m_bOpen = true;
    m_nLastMs = nNow;
}

void CChangeRoad::Push (STEP step)
{
    // The newest step is at the back and the oldest is dropped from the front: the 201st push
    // removes the first step.
    m_aUndo.push_back (std::move (step));
    while ((int) m_aUndo.size() > HISTORYSTEPS)
        m_aUndo.pop_front();
    // A new change ends what could be redone, as everywhere.
    m_aRedo.clear();
    TellState();
}

// The box name comes from the entry, copied when the change was made, so a step can still be named
// after its box is gone.
juce::String CChangeRoad::StepName (STEP const& step)
{
    if (step.aEntries.empty())
        return {};
    if (step.bScene)
        return "Scene Recall";
    ENTRY const& first = step.aEntries.front();
    if (step.aEntries.size() > 1)
        return "Linked " + What (first.eKind);
    return What (first.eKind) + " (" + first.strName + ", input " + juce::String (first.nChannel + 1) + ")";
}

juce::String CChangeRoad::GetUndoName() const
{
    return m_aUndo.empty() ? juce::String ("Undo") : "Undo " + StepName (m_aUndo.back());
}

juce::String CChangeRoad::GetRedoName() const
{
    return m_aRedo.empty() ? juce::String ("Redo") : "Redo " + StepName (m_aRedo.back());
}

bool CChangeRoad::Undo (juce::String& strSaid)
{
    return Apply (m_aUndo, m_aRedo, true, strSaid);
}

bool CChangeRoad::Redo (juce::String& strSaid)
{
    return Apply (m_aRedo, m_aUndo, false, strSaid);
}

// Takes steps off "from" until one could be put back at least in part or was refused for a reason
// the user must hear. A step that yields neither is dropped from both histories. What was said
// about gone boxes is collected over all the steps tried.
bool CChangeRoad::Apply (std::deque<STEP>& from, std::deque<STEP>& to, bool bUndo, juce::String& strSaid)
{
    strSaid.clear();
    m_bOpen = false;
    juce::StringArray aSaid;
    while (! from.empty())
    {
        STEP step = std::move (from.back());
        from.pop_back();
        juce::StringArray aGone, aRefused;
        int nApplied = 0;
        const SOURCE eSource = bUndo ? SOURCE::UNDO : SOURCE::REDO;
        // Back in the reverse order of the changes: a later one of the same input wins.
        for (size_t i = 0; i < step.aEntries.size(); ++i)
        {
            // If one input has the entries 5 to 8 and 8 to 3, undo writes 8 and then 5, ending
            // where it began; in forward order it would end at 8. Redo runs forward and ends at 3.
            ENTRY const& entry = bUndo ? step.aEntries[step.aEntries.size() - 1 - i] : step.aEntries[i];
            const int nValue = bUndo ? entry.nBefore : entry.nAfter;
            IRoadLane* pLane = FindLane (entry.strSerial);
            if (pLane == nullptr)
            {
                aGone.addIfNotAlreadyThere (entry.strName);
                continue;
            }
            bool bDone = false;
            // Gains and 48V off are written; 48V on is refused in either direction. Undoing a
            // switch-on writes 0, but redoing it, or undoing a switch-off, would need 1.
            if (entry.eKind == KIND::GAIN)
                bDone = pLane->PutStep (entry.nChannel, nValue);
            else if (nValue == 1 && IsPhantomLockedOff (entry.strSerial, entry.nChannel + 1))
                aRefused.add (entry.strName + ", input " + juce::String (entry.nChannel + 1) + ": " + PHANTOMLOCKEDOFF);
            // One stray Ctrl+Z or Ctrl+Y would switch it on without the question.
            else if (nValue == 1)
                aRefused.add (entry.strName + ", input " + juce::String (entry.nChannel + 1) + ": " + PHANTOMONLYASKED);
            else
                bDone = pLane->PutPhantom (entry.nChannel, nValue == 1);
            if (bDone)
            {
                ++nApplied;
                Tell ({ entry.strSerial, entry.nChannel + 1, entry.eKind, nValue, eSource });
            }
        }
        const juce::String strWhat = StepName (step);
        for (auto const& strGone : aGone)
            aSaid.add ("\"" + strGone + "\" is gone: its part of the " + strWhat + " was skipped");
        aSaid.addArray (aRefused);
        if (nApplied == 0 && aRefused.isEmpty())
            continue;   // nothing of it is left to put back: on to the one before
        aSaid.insert (0, (bUndo ? "Undone: " : "Redone: ") + strWhat);
        // A step that was only refused moves across too, so it does not block the steps before it.
        to.push_back (std::move (step));
        while ((int) to.size() > HISTORYSTEPS)
            to.pop_front();
        strSaid = aSaid.joinIntoString ("; ");
        Say (strSaid);
        TellState();
        return true;
    }
    if (aSaid.isEmpty())
        aSaid.add (bUndo ? "Nothing to undo" : "Nothing to redo");
    strSaid = aSaid.joinIntoString ("; ");
    Say (strSaid);
    TellState();
    return false;
}

bool CChangeRoad::SetStep (juce::String const& strSerial, int nInput, int nStep, SOURCE eSource, juce::String& strWhy)
{
    strWhy.clear();
    IRoadLane* pLane = FindLane (strSerial);
    const int nChannel = nInput - 1;
    int nMin = 0, nMax = 0, nNow = 0;
    // The order of the tests matters: the lane must exist before it is asked, and the channel must
    // be valid before it is passed on. The last test also fills nNow, which linking needs.
    if (pLane == nullptr)
        strWhy = "no box with serial number " + strSerial;
    else if (! juce::isPositiveAndBelow (nChannel, 2))
        strWhy = "no input " + juce::String (nInput);
    else if (! pLane->GetLaneStep (nChannel, nNow))
        strWhy = "the box has not told this input's gain yet";
    if (strWhy.isNotEmpty())
        return false;
    pLane->GetLaneRange (nMin, nMax);
    if (nStep < nMin || nStep > nMax)
    {
        strWhy = "the step is out of range (" + juce::String (nMin) + " to " + juce::String (nMax) + ")";
        return false;
    }

    // Linking as a slider's move: every known input moves by the same number of steps,
    // as far as the one nearest its end allows.
    std::vector<CHANGE> aChanges;
    if (m_fnLinked != nullptr && m_fnLinked())
    {
        int nDelta = nStep - nNow;
        struct INPUT { IRoadLane* pLane; int nChannel; int nStep; int nMin; int nMax; };
        std::vector<INPUT> aInputs;
        for (auto* pOther : m_aLanes)
            for (int nCh = 0; nCh < 2; ++nCh)
            {
                int nOtherStep = 0, nLo = 0, nHi = 0;
                // The asked input is left out because it is added on its own below. Inputs with an
                // unknown gain are passed over, as a relative move needs a starting value.
                if ((pOther == pLane && nCh == nChannel) || ! pOther->GetLaneStep (nCh, nOtherStep))
                    continue;
                pOther->GetLaneRange (nLo, nHi);
                aInputs.push_back ({ pOther, nCh, nOtherStep, nLo, nHi });
            }
        // Each input narrows the shared move to what its own range leaves. Asked to go from 10 to
        // 15, with a linked input at 58 in a range of 0 to 60, the move shrinks from 5 to 2: the
        // inputs end at 12 and 60 and keep their distance.
        for (auto const& input : aInputs)
            nDelta = juce::jlimit (input.nMin - input.nStep, input.nMax - input.nStep, nDelta);
        aChanges.push_back ({ strSerial, nInput, KIND::GAIN, nNow + nDelta, eSource });
        // When a linked input already stands at its end the move becomes 0. Then only the asked
        // input is sent, with the value it already has, which leaves no step in the history.
        for (auto const& input : aInputs)
            if (nDelta != 0)
                aChanges.push_back ({ input.pLane->GetLaneSerial(), input.nChannel + 1, KIND::GAIN, input.nStep + nDelta, eSource });
    }
    else
        aChanges.push_back ({ strSerial, nInput, KIND::GAIN, nStep, eSource });
    return SetExactly (aChanges, eSource, strWhy);
}

// Goes straight to SetExactly, so linking never carries 48V to another input.
bool CChangeRoad::Set48V (juce::String const& strSerial, int nInput, bool bOn, SOURCE eSource, juce::String& strWhy)
{
    return SetExactly ({ { strSerial, nInput, KIND::PHANTOM, bOn ? 1 : 0, eSource } }, eSource, strWhy);
}

// Handles each change on its own: a refused one adds its reason to strWhy and the rest still go
// ahead. The result can therefore be true with strWhy filled, when one input was changed and
// another refused. All changes that altered a value become one step.
bool CChangeRoad::SetExactly (std::vector<CHANGE> const& aChanges, SOURCE eSource, juce::String& strWhy)
{
    strWhy.clear();
    STEP step;
    step.bScene = eSource == SOURCE::SCENE;
    juce::StringArray aWhy;
    for (auto const& change : aChanges)
    {
        IRoadLane* pLane = FindLane (change.strSerial);
        const int nChannel = change.nInput - 1;
        const juce::String strInput = change.strSerial + ", input " + juce::String (change.nInput) + ": ";
        if (pLane == nullptr)
        {
            aWhy.add (strInput + "no such box");
            continue;
        }
        if (! juce::isPositiveAndBelow (nChannel, 2))
        {
            aWhy.add (strInput + "no such input");
            continue;
        }
        // The serial is taken from the lane and not from the caller, so the history holds the
        // box's own spelling.
        ENTRY entry { pLane->GetLaneSerial(), pLane->GetLaneName(), nChannel, change.eKind, 0, change.nValue };
        bool bDone = false;
        if (change.eKind == KIND::GAIN)
        {
            int nMin = 0, nMax = 0;
            pLane->GetLaneRange (nMin, nMax);
            // The old value has to be read before PutStep, because the control shows the new one
            // from then on and undo would have nothing to return to.
            if (! pLane->GetLaneStep (nChannel, entry.nBefore))
                aWhy.add (strInput + "the gain is not known yet");
            else if (change.nValue < nMin || change.nValue > nMax)
                aWhy.add (strInput + "the step is out of range");
            else
                bDone = pLane->PutStep (nChannel, change.nValue);
        }
        else
        {
            bool bWas = false;
            if (! pLane->GetLanePhantom (nChannel, bWas))
                aWhy.add (strInput + "48V is not known yet");
            else if (change.nValue == 1 && IsPhantomLockedOff (entry.strSerial, change.nInput))
                aWhy.add (strInput + PHANTOMLOCKEDOFF);
            else
            {
                entry.nBefore = bWas ? 1 : 0;
                bDone = pLane->PutPhantom (nChannel, change.nValue == 1);
            }
        }
        if (! bDone)
            continue;
        // Setting what is already set, such as 48V off while it is off, makes no undo step, but
        // listeners are still told.
        if (entry.nBefore != entry.nAfter)
            step.aEntries.push_back (entry);
        Tell ({ entry.strSerial, change.nInput, change.eKind, change.nValue, eSource });
    }
    strWhy = aWhy.joinIntoString ("; ");
    if (aWhy.size() > 0)
        Say (strWhy);
    const bool bAny = ! step.aEntries.empty();
    if (bAny)
    {
        // Push does not open the step, so two remote moves 100 ms apart stay two steps, and a
        // window drag that follows starts its own.
        m_bOpen = false;
        Push (std::move (step));
    }
    return aWhy.isEmpty() || bAny;
}

void CChangeRoad::Tell (CHANGE const& change)
{
    // Stored before the listeners are told. ELSEWHERE is not stored, so a change seen on the box
    // does not hide who last asked from this program when TakenByBox looks it up.
    if (change.eSource != SOURCE::ELSEWHERE)
        m_aLastSource[InputKey (change.strSerial, change.nInput, change.eKind)] = change.eSource;
    for (int i = m_aListeners.size(); --i >= 0;)
        if (i < m_aListeners.size())
            m_aListeners.getUnchecked (i)->RoadChange (change);
}

void CChangeRoad::TellState()
{
    for (int i = m_aListeners.size(); --i >= 0;)
        if (i < m_aListeners.size())
            m_aListeners.getUnchecked (i)->RoadStateChanged();
}

// The prefix goes only to the debug output; the announcer gets the plain text.
void CChangeRoad::Say (juce::String const& strText)
{
    juce::Logger::outputDebugString ("CChangeRoad: " + strText);
    if (m_fnAnnounce != nullptr)
        m_fnAnnounce (strText);
}
