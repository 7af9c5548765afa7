// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <juce_core/juce_core.h>
#include <deque>
#include <functional>
#include <map>
#include <vector>

// One box's panel as the road sees it. The panel owns the box's write and its
// report; the road only says what to set.
class IRoadLane
{
public:
    virtual ~IRoadLane() = default;
    virtual juce::String GetLaneSerial() = 0;
    // The name as the window shows it, for what the user reads ("Box A").
    virtual juce::String GetLaneName() = 0;
    // What the input's control shows; false while it is not known.
    virtual bool GetLaneStep (int nChannel, int& nStep) = 0;
    virtual bool GetLanePhantom (int nChannel, bool& bOn) = 0;
    virtual void GetLaneRange (int& nMin, int& nMax) = 0;
    // Set exactly, no linking: shown now, written to the box, reported once it took it.
    virtual bool PutStep (int nChannel, int nStep) = 0;
    virtual bool PutPhantom (int nChannel, bool bOn) = 0;
    // The user is still making a change of this input (a slider held down).
    virtual bool IsLaneInputHeld (int nChannel) = 0;
};

// Every change of a gain or of 48V made from this program, whatever asked for it, and
// what the box changed by other hands (seen by the read-back: told, never in the history).
class CChangeRoad
{
public:
    enum class SOURCE
    {
        WINDOW,     // mouse, wheel, keys, screen reader
        REMOTE,
        SCENE,
        UNDO,
        REDO,
        ELSEWHERE,  // another program, seen by the read-back
    };
    enum class KIND { GAIN, PHANTOM };

    // Inputs are numbered as users see them: 1 and 2.
    struct CHANGE
    {
        juce::String strSerial;
        int nInput = 0;
        KIND eKind = KIND::GAIN;
        int nValue = 0;   // the step, or 1 / 0 for 48V on / off
        SOURCE eSource = SOURCE::WINDOW;
    };

    class IListener
    {
    public:
        virtual ~IListener() = default;
        // A change on its way to the box (or seen on it): shown by whoever shows it.
        virtual void RoadChange (CHANGE const& change) = 0;
        // The box holds it now (it took the write, or the read-back found it): eSource is
        // the last source that asked for that input, ELSEWHERE for another program's.
        virtual void RoadTaken (CHANGE const& change) { juce::ignoreUnused (change); }
        // What Undo and Redo would do has changed, or the lock.
        virtual void RoadStateChanged() {}
    };

    CChangeRoad();
    ~CChangeRoad();

    void AddLane (IRoadLane* pLane);
    void RemoveLane (IRoadLane* pLane);
    void AddListener (IListener* pListener) { m_aListeners.addIfNotAlreadyThere (pListener); }
    void RemoveListener (IListener* pListener) { m_aListeners.removeFirstMatchingValue (pListener); }

    // The window's own changes, told by the panel that has just asked the box for them.
    // nBefore: what the input held before the move. A drag, a held key and a linked move
    // each make one step of the history.
    void WindowChangedStep (IRoadLane* pLane, int nChannel, int nBefore, int nAfter);
    void WindowChangedPhantom (IRoadLane* pLane, int nChannel, bool bBefore, bool bAfter);
    // What the read-back found changed on the box: told to the listeners only.
    void SeenOnBox (IRoadLane* pLane, int nChannel, KIND eKind, int nValue);
    // The box took a write of the road's (told by the panel once the outcome came).
    void TakenByBox (IRoadLane* pLane, int nChannel, KIND eKind, int nValue);

    // For remote control and scenes. SetStep moves the linked inputs with it (when linking
    // is on) as a slider's move does; SetExactly sets each input as given, as one step.
    // False with strWhy when nothing was set (an unknown box, a gain not known yet, a step
    // out of range, 48V locked off for the input); what could be set is set.
    bool SetStep (juce::String const& strSerial, int nInput, int nStep, SOURCE eSource, juce::String& strWhy);
    bool Set48V (juce::String const& strSerial, int nInput, bool bOn, SOURCE eSource, juce::String& strWhy);
    bool SetExactly (std::vector<CHANGE> const& aChanges, SOURCE eSource, juce::String& strWhy);

    // The history: at least HISTORYSTEPS steps while the program runs.
    static constexpr int HISTORYSTEPS = 200;
    // Changes of one input (or of the linked inputs) less than this apart are one step.
    static constexpr juce::uint32 GROUPMS = 600;
    bool CanUndo() const { return ! m_aUndo.empty(); }
    bool CanRedo() const { return ! m_aRedo.empty(); }
    // "Undo Gain Change (Box A, input 1)", "Redo 48V Change (...)", "Undo Linked Gain Change"; plain "Undo" when empty.
    juce::String GetUndoName() const;
    juce::String GetRedoName() const;
    // Puts the values back through the lanes. A step whose boxes are all gone is skipped,
    // and the next one taken; strSaid is what the user is told (also announced).
    bool Undo (juce::String& strSaid);
    bool Redo (juce::String& strSaid);
    int GetUndoSteps() const { return (int) m_aUndo.size(); }
    int GetRedoSteps() const { return (int) m_aRedo.size(); }

    // The show lock: the window's mouse, wheel and keys change nothing while it is on.
    // Process-wide, as the controls that ask it are.
    static void SetControlsLocked (bool bLocked);
    static bool AreControlsLocked();
    void SetLocked (bool bLocked);

    // Hooks of the window: whether linking is on, the per-input 48V lock, what to
    // announce; and the clock the steps are grouped by (tests give their own).
    void SetLinkedQuery (std::function<bool()> fn) { m_fnLinked = std::move (fn); }
    void SetPhantomLockQuery (std::function<bool (juce::String const&, int)> fn) { m_fnLockedOff = std::move (fn); }
    void SetAnnouncer (std::function<void (juce::String const&)> fn) { m_fnAnnounce = std::move (fn); }
    void SetClock (std::function<juce::uint32()> fn) { m_fnClock = std::move (fn); }
    // Stores the per-input lock; false with strWhy when it could not be stored.
    void SetPhantomLockStore (std::function<bool (juce::String const&, int, bool, juce::String&)> fn) { m_fnStoreLock = std::move (fn); }
    bool SetPhantomLockedOff (juce::String const& strSerial, int nInput, bool bLockedOff, juce::String& strWhy)
    {
        strWhy = "the 48V locks cannot be stored";
        return m_fnStoreLock != nullptr && m_fnStoreLock (strSerial, nInput, bLockedOff, strWhy);
    }
    bool IsPhantomLockedOff (juce::String const& strSerial, int nInput) const
    {
        return m_fnLockedOff != nullptr && m_fnLockedOff (strSerial, nInput);
    }
    static juce::String const PHANTOMLOCKEDOFF;   // "48V is locked off for this input"
    static juce::String const PHANTOMONLYASKED;   // why undo and redo never switch 48V on

    IRoadLane* FindLane (juce::String const& strSerial) const;

private:
    struct ENTRY
    {
        juce::String strSerial;
        juce::String strName;
        int nChannel = 0;
        KIND eKind = KIND::GAIN;
        int nBefore = 0;
        int nAfter = 0;
    };
    struct STEP
    {
        std::vector<ENTRY> aEntries;
        bool bScene = false;
    };

    void Record (ENTRY const& entry);
    void Push (STEP step);
    bool Apply (std::deque<STEP>& from, std::deque<STEP>& to, bool bUndo, juce::String& strSaid);
    static juce::String StepName (STEP const& step);
    void Tell (CHANGE const& change);
    void TellState();
    void Say (juce::String const& strText);
    juce::uint32 Now() const;

    static juce::String InputKey (juce::String const& strSerial, int nInput, KIND eKind);
    std::map<juce::String, SOURCE> m_aLastSource;   // by InputKey: who last asked
    juce::Array<IRoadLane*> m_aLanes;
    juce::Array<IListener*> m_aListeners;
    std::deque<STEP> m_aUndo;
    std::deque<STEP> m_aRedo;
    bool m_bOpen = false;         // the last step may still grow
    juce::uint32 m_nLastMs = 0;   // when it last did
    std::function<bool()> m_fnLinked;
    std::function<bool (juce::String const&, int)> m_fnLockedOff;
    std::function<bool (juce::String const&, int, bool, juce::String&)> m_fnStoreLock;
    std::function<void (juce::String const&)> m_fnAnnounce;
    std::function<juce::uint32()> m_fnClock;

    JUCE_DECLARE_NON_COPYABLE (CChangeRoad)
};
