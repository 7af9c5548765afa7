// SPDX-License-Identifier: GPL-3.0-or-later
// save and restore: every box's name, gains and 48V in a snapshot file, and back.
#include "ctl/PellixCtl.h"
#include "ctl/CtlArgs.h"
#include "inputs/InputStore.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ctlformat;
using namespace ctltext;

namespace
{
// Save writes this number and Restore accepts no other, so a change to the layout that old readers
// would misread needs a new one. Keep it an int: Restore tests the parsed value with isInt()
// before it compares.
constexpr int SNAPSHOTVERSION = 1;
juce::String const SNAPSHOTFORMAT ("pellix-io setup");
// The cap also keeps the byte count far inside an int, which Restore relies on when it converts
// the size for fromUTF8.
constexpr size_t MAXSNAPSHOTBYTES = 1024 * 1024;
// The root, "boxes", a box, its "inputs", an input: nothing in a snapshot lies deeper.
constexpr int MAXSNAPSHOTDEPTH = 5;

// The snapshot's bytes, from a regular file only and never more than the cap: a FIFO or a
// device would block or never end, and the size a file claims may not be what it holds.
juce::String ReadSnapshot (juce::File const& file, juce::MemoryBlock& text)
{
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer, O_NOCTTY
    // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out
    // of child processes. What was opened is only judged afterwards, on the descriptor, so the
    // file cannot be exchanged between the check and the read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Each reason starts with a space or reads on from one, because the caller puts the file's
    // path straight in front of it. An empty result means success.
    if (fd < 0)
        return errno == ENOENT || errno == EISDIR ? juce::String (" is not a file") : " cannot be read: " + juce::String (std::strerror (errno));
    struct stat info {};
    juce::String strWhy;
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        strWhy = S_ISDIR (info.st_mode) ? " is not a file" : " is not a regular file";
    // One byte more than the cap: a file of exactly MAXSNAPSHOTBYTES leaves that byte unfilled and
    // passes, while a longer one fills it and is refused below, without its real size ever being
    // needed.
    text.setSize (MAXSNAPSHOTBYTES + 1);
    size_t nRead = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the end of the file
    // (0), an error, or a full buffer. It does not run at all if the file was refused above.
    while (strWhy.isEmpty() && nRead < text.getSize())
    {
        const ssize_t n = ::read (fd, static_cast<char*> (text.getData()) + nRead, text.getSize() - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        // The text for errno is taken here, before close(), which may set errno anew.
        if (n < 0)
            strWhy = " cannot be read: " + juce::String (std::strerror (errno));
        if (n <= 0)
            break;
        nRead += size_t (n);
    }
    ::close (fd);
    // Cuts the buffer to what was read; the rest of it was never filled and must not reach the
    // parser.
    text.setSize (nRead);
    if (strWhy.isEmpty() && nRead > MAXSNAPSHOTBYTES)
        strWhy = " is too large for a snapshot";
    return strWhy;
}

// Brackets outside strings, counted before the parser, which recurses once per level, sees them.
bool NestedDeeperThan (juce::MemoryBlock const& text, int nMaxDepth)
{
    // Works on bytes, not characters. That is enough for UTF-8, where every byte of a multi-byte
    // character is 0x80 or above and so can't be mistaken for a quote, a backslash or a bracket.
    auto const* p = static_cast<char const*> (text.getData());
    int nDepth = 0;
    bool bInString = false;
    for (size_t i = 0; i < text.getSize(); ++i)
    {
        const char c = p[i];
        if (bInString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                bInString = false;
        }
        else if (c == '"')
            bInString = true;
        else if (c == '[' || c == '{')
        {
            // With a maximum of 5, the brackets of root, boxes, box, inputs and input count 1 to 5
            // and pass; a sixth one still open inside them returns true at once.
            if (++nDepth > nMaxDepth)
                return true;
        }
        else if (c == ']' || c == '}')
            --nDepth;
    }
    return false;
}

// UTF-16 writes a character above U+FFFF as a high unit followed by a low one. The two ranges do
// not overlap, so a unit is one, the other, or an ordinary character.
bool IsHighSurrogate (int n) { return n >= 0xD800 && n <= 0xDBFF; }
bool IsLowSurrogate (int n) { return n >= 0xDC00 && n <= 0xDFFF; }

// The four hex digits of a \u escape at p, or -1.
int EscapedUnit (juce::String::CharPointerType p)
{
    // The tests run from left to right and stop at the first mismatch. The string's terminating
    // null is neither a backslash, a u nor a hex digit, so a text that ends in the middle of an
    // escape gives -1 and is not read past its end.
    if (*p != '\\' || *(p + 1) != 'u')
        return -1;
    int nUnit = 0;
    for (int i = 2; i < 6; ++i)
    {
        const int nDigit = juce::CharacterFunctions::getHexDigitValue (*(p + i));
        if (nDigit < 0)
            return -1;
        nUnit = nUnit * 16 + nDigit;
    }
    return nUnit;
}

// The framework writes a character outside the Basic Multilingual Plane as a pair of
// \u escapes (as JSON has it) but reads each escape as a character of its own: the
// pairs become the characters here, before it parses. A surrogate without its other
// half is no character at all. Empty, with strWhy said, on such a one.
juce::String JoinSurrogatePairs (juce::String const& strJson, juce::String& strWhy)
{
    if (! strJson.containsIgnoreCase ("\\uD"))
        return strJson;
    juce::String strJoined;
    // Joining only shortens the text, since 12 bytes of escapes become one character of 4 bytes,
    // so the input's size is room enough.
    strJoined.preallocateBytes (strJson.getNumBytesAsUTF8());
    bool bInString = false;
    for (auto p = strJson.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = *p;
        // Escapes count only inside strings. This branch sees a quote only when it really opens or
        // closes a string, because an escaped quote is consumed together with its backslash
        // further down.
        if (! bInString || c != '\\')
        {
            if (c == '"')
                bInString = ! bInString;
            strJoined << juce::String::charToString (c);
            ++p;
            continue;
        }
        const int nUnit = EscapedUnit (p);
        if (nUnit < 0 || ! (IsHighSurrogate (nUnit) || IsLowSurrogate (nUnit)))
        {
            // Any other escape, copied with the character it escapes.
            strJoined << juce::String::charToString (c);
            // Taking the next character along is what keeps the string state right: in "a\\" the
            // second backslash is copied here, and the quote after it is then seen as the end of
            // the string.
            ++p;
            if (! p.isEmpty())
                strJoined << juce::String::charToString (p.getAndAdvance());
            continue;
        }
        // A valid nUnit means that six characters were there, so p + 6 is at most the end of the
        // text, where EscapedUnit gives -1.
        const int nLow = EscapedUnit (p + 6);
        // Refuses both kinds of half: a low unit that comes first, and a high unit with anything
        // but a low escape directly after it.
        if (! IsHighSurrogate (nUnit) || ! IsLowSurrogate (nLow))
        {
            strWhy = "it holds half a character (\\u" + juce::String::toHexString (nUnit).paddedLeft ('0', 4) + ")";
            return {};
        }
        strJoined << juce::String::charToString (juce::juce_wchar (0x10000 + ((nUnit - 0xD800) << 10) + (nLow - 0xDC00)));
        // Steps over both escapes, six characters each.
        p += 12;
    }
    return strJoined;
}
}

int CPellixCtl::Save (CTLARGS& args)
{
    // Trimming serves only this test; the path below is used as typed. A blank argument has to
    // stop here because an empty child path would mean the working directory itself.
    if (args.aPositional.size() != 1 || args.aPositional[0].trim().isEmpty())
        return UsageError (args.strCommand, "save takes FILE");
    // An absolute path is taken as it is; a relative one counts from the directory the command was
    // started in.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args.aPositional[0]);
    if (file.isDirectory())
        return UsageError (args.strCommand, file.getFullPathName() + " is a folder");

    // No selector, so every attached box is opened and listed. The file is not touched until all
    // of them have been read: each early return below leaves an older snapshot as it was.
    LoadBoxes();
    if (m_Boxes.isEmpty())
        return Fail (EXITNOBOX, "no box is attached: nothing to save");

    // The var owns the object by reference count, and the raw pointer serves only to fill it. It
    // stays valid as long as boxes does, which is to the end of this method.
    auto* pBoxes = new juce::DynamicObject();
    juce::var boxes (pBoxes);
    for (int i = 0; i < m_Boxes.size(); ++i)
    {
        // --partial excuses only a box that cannot be opened. One that is having its firmware
        // updated still ends the command through UsableBox, with or without the option.
        if (m_Boxes[i]->pDevice == nullptr && args.Has ("--partial"))
        {
            m_Output.Err (PROGRAMNAME + ": note: box " + BoxLabel (i) + " cannot be opened and is left out\n");
            continue;
        }
        int nExit = EXITOK;
        if (UsableBox (i, nExit, " (nothing saved; --partial leaves it out)", " (nothing saved)") == nullptr)
            return nExit;
        // A void state means that the box could not be read. Going on would write a snapshot with
        // a hole in it, so the whole command gives up instead.
        juce::var state = BoxState (i, true);
        if (state.isVoid())
            return Fail (EXITREFUSED, "box " + BoxLabel (i) + " did not answer when its gains were read (nothing saved)");
        // The serial number is the key, so that Restore finds the box again whatever name it bears
        // by then.
        pBoxes->setProperty (m_Boxes[i]->strSerial, state);
    }

    auto* pRoot = new juce::DynamicObject();
    juce::var root (pRoot);
    // Restore looks at these two entries before anything else in the file, and refuses it if
    // either does not match.
    pRoot->setProperty ("format", SNAPSHOTFORMAT);
    pRoot->setProperty ("version", SNAPSHOTVERSION);
    pRoot->setProperty ("boxes", boxes);
    // replaceWithText writes a temporary file and renames it: an old snapshot is never left half-written.
    if (! file.replaceWithText (Json (root, false) + "\n"))
        return Fail (EXITBADFILE, "cannot write " + file.getFullPathName());
    // Counts what went into the file rather than what is attached: with three boxes of which one
    // was left out, it says 2.
    m_Output.Out ("Saved " + juce::String (pBoxes->getProperties().size()) + " box"
                  + (pBoxes->getProperties().size() == 1 ? "" : "es") + " to " + file.getFullPathName() + "\n");
    return EXITOK;
}

// Works in four passes: judge the file by itself, match its boxes to the attached ones and check
// each value against them, make sure that all are there unless --partial is given, and only then
// set what differs. Errors in the first three return at once or at the end of their pass, with
// nothing set. In the last pass a failure is printed, the highest exit code is kept, and the work
// goes on with the next value or box.
int CPellixCtl::Restore (CTLARGS& args)
{
    if (args.aPositional.size() != 1 || args.aPositional[0].trim().isEmpty())
        return UsageError (args.strCommand, "restore takes FILE");
    const bool bDryRun = args.Has ("--dry-run");
    const bool bPartial = args.Has ("--partial");
    const bool bWith48V = args.Has ("--with-48v");
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args.aPositional[0]);
    const juce::String strFile = file.getFullPathName();

    // The whole file is judged before anything is sent.
    juce::MemoryBlock bytes;
    if (const juce::String strWhy = ReadSnapshot (file, bytes); strWhy.isNotEmpty())
        return Fail (EXITBADFILE, strFile + strWhy);
    // The order of the checks matters: the bytes must be known to be UTF-8 before they become a
    // string, and the nesting must be bounded before the recursive parser runs.
    if (! ctlargs::IsUtf8 (static_cast<char const*> (bytes.getData()), bytes.getSize()))
        return Fail (EXITBADFILE, strFile + " is not a snapshot: it is not UTF-8 text");
    if (NestedDeeperThan (bytes, MAXSNAPSHOTDEPTH))
        return Fail (EXITBADFILE, strFile + " is not a snapshot: it is nested deeper than a snapshot is");
    juce::String strText = juce::String::fromUTF8 (static_cast<char const*> (bytes.getData()), int (bytes.getSize()));
    if (strText.trim().isEmpty())
        return Fail (EXITBADFILE, strFile + " is empty");
    juce::String strHalf;
    // The result is empty when a pair is broken, so the reason, not the text, is what has to be
    // tested next.
    strText = JoinSurrogatePairs (strText, strHalf);
    if (strHalf.isNotEmpty())
        return Fail (EXITBADFILE, strFile + " is not a snapshot: " + strHalf);
    juce::var root;
    const juce::Result parsed = juce::JSON::parse (strText, root);
    if (parsed.failed())
        return Fail (EXITBADFILE, strFile + " is not valid JSON: " + parsed.getErrorMessage());
    // Indexing a var that is not an object, or that lacks the key, gives a void var. JSON of quite
    // another kind therefore ends up here too, with no extra test. A version written as 1.0 is
    // parsed as a double and does not count.
    if (root["format"].toString() != SNAPSHOTFORMAT || ! root["version"].isInt())
        return Fail (EXITBADFILE, strFile + " is not a " + PROGRAMNAME + " snapshot (\"format\" and \"version\" are missing)");
    if (int (root["version"]) != SNAPSHOTVERSION)
        return Fail (EXITBADFILE, strFile + " is a snapshot of version " + root["version"].toString() + "; this "
                                      + PROGRAMNAME + " reads version " + juce::String (SNAPSHOTVERSION));
    // Owned by root, which has to live as long as this pointer; the gain check further down reads
    // the inputs through it once more.
    auto* pBoxes = root["boxes"].getDynamicObject();
    if (pBoxes == nullptr || pBoxes->getProperties().isEmpty())
        return Fail (EXITBADFILE, strFile + " holds no boxes");

    // What the file asks of one box, after checking. Two states are kept apart throughout: a value
    // the file gives, and one it leaves out, which must not change the box.
    struct WANTED
    {
        // Spelled exactly as in the file, because it is also used as the key to look the box up in
        // the parsed JSON again.
        juce::String strSerial;
        // Kept untrimmed, so that a name with spaces at its ends can be recognised as the one a
        // box already has.
        juce::String strName;
        juce::Array<int> aSteps;      // by input index; -1: not in the file
        juce::Array<int> aPhantoms;   // 0, 1; -1: not in the file
        juce::String strNameRefused;  // why the rename check refuses the name, if it does
        juce::StringArray aLabels;    // by input index; "" none
        juce::Array<bool> aLabelGiven; // false: the file has no "label" (older files): left as it is
    };
    juce::OwnedArray<WANTED> aWanted;
    for (auto const& property : pBoxes->getProperties())
    {
        // The array owns the entry from the start, so a return halfway through the checks still
        // frees it.
        auto* pWanted = aWanted.add (new WANTED());
        pWanted->strSerial = property.name.toString();
        auto const& box = property.value;
        // Prints the complaint with the box it belongs to and hands back the exit code, so that
        // "return Bad (...)" leaves Restore itself, not only the loop.
        auto Bad = [&] (juce::String const& strWhat)
        {
            return Fail (EXITBADFILE, strFile + ": box " + Visible (pWanted->strSerial) + ": " + strWhat);
        };
        if (box.getDynamicObject() == nullptr)
            return Bad ("is not an object");
        if (! box["name"].isString())
            return Bad ("has no name");
        pWanted->strName = box["name"].toString();
        juce::String strWhy;
        // Judged once the box is known: a box may already carry such a name.
        if (! IIODevice::CheckName (pWanted->strName, strWhy) || pWanted->strName != pWanted->strName.trim())
            pWanted->strNameRefused = "cannot use " + Quoted (pWanted->strName) + " as a name: "
                                      + (strWhy.isNotEmpty() ? strWhy : juce::String ("spaces at either end"));
        auto const* pInputs = box["inputs"].getArray();
        if (pInputs == nullptr)
            return Bad ("has no inputs");
        // One place for each of the two inputs a file can name. An input that the file does not
        // mention keeps these marks and is left alone later.
        pWanted->aSteps = { -1, -1 };
        pWanted->aPhantoms = { -1, -1 };
        pWanted->aLabels = { juce::String(), juce::String() };
        pWanted->aLabelGiven = { false, false };
        for (auto const& input : *pInputs)
        {
            if (! input["input"].isInt() || int (input["input"]) < 1 || int (input["input"]) > 2)
                return Bad ("an input number must be 1 or 2");
            const int nCh = int (input["input"]) - 1;
            // The step doubles as the mark for "already seen". This works because a stored step is
            // never negative, as the next check makes sure.
            if (pWanted->aSteps[nCh] >= 0)
                return Bad ("input " + juce::String (nCh + 1) + " is there twice");
            // Only a rough bound, as the box is not known yet; its own gain table is consulted
            // once it has been found.
            if (! input["step"].isInt() || int (input["step"]) < 0 || int (input["step"]) > 255)
                return Bad ("input " + juce::String (nCh + 1) + ": \"step\" must be a whole number from 0");
            if (! input["phantom"].isBool())
                return Bad ("input " + juce::String (nCh + 1) + ": \"phantom\" must be true or false");
            pWanted->aSteps.set (nCh, int (input["step"]));
            pWanted->aPhantoms.set (nCh, bool (input["phantom"]) ? 1 : 0);
            // The gain is optional: a missing entry and a null are both void. The step is what
            // gets set, and the gain only serves to cross-check it against the box's table.
            if (! input["gain_db"].isVoid() && ! input["gain_db"].isDouble() && ! input["gain_db"].isInt())
                return Bad ("input " + juce::String (nCh + 1) + ": \"gain_db\" must be a number");
            // hasProperty tells a missing label from a null one, which look alike when read.
            // Missing leaves the label as it is; null turns into empty text, which stands for no
            // label and so takes an existing one away.
            if (input.hasProperty ("label"))
            {
                if (! input["label"].isVoid() && ! input["label"].isString())
                    return Bad ("input " + juce::String (nCh + 1) + ": \"label\" must be text or null");
                const juce::String strLabel = inputlabel::Normalised (input["label"].toString());
                juce::String strLabelWhy;
                if (! inputlabel::Check (strLabel, strLabelWhy))
                    return Bad ("input " + juce::String (nCh + 1) + ": cannot use " + Quoted (input["label"].toString())
                                + " as a label: " + strLabelWhy);
                pWanted->aLabels.set (nCh, strLabel);
                pWanted->aLabelGiven.set (nCh, true);
            }
        }
    }

    // Serial numbers ignore case: two such keys would set one box twice.
    for (int i = 0; i < aWanted.size(); ++i)
        for (int j = i + 1; j < aWanted.size(); ++j)
            if (aWanted[i]->strSerial.equalsIgnoreCase (aWanted[j]->strSerial))
                return Fail (EXITBADFILE, strFile + ": boxes " + Quoted (aWanted[i]->strSerial) + " and "
                                              + Quoted (aWanted[j]->strSerial) + " are the same box (serial numbers ignore case)");

    // Only now are boxes opened: a file that fails by itself has not disturbed any of them. The
    // indices gathered below point into m_Boxes and hold until it is loaded again.
    LoadBoxes();
    int nExit = EXITOK;
    bool bRenamed = false;
    juce::StringArray aChanges;

    // Each box of the file: where it is, and whether every value suits it, before any transfer.
    juce::Array<int> aBoxOf;
    // Adds exactly one entry to aBoxOf for each wanted box, -1 if it is not attached, so that both
    // arrays can be walked with the same index w. The entry is added before any continue for that
    // reason.
    for (auto* pWanted : aWanted)
    {
        int nBox = -1;
        for (int i = 0; i < m_Boxes.size(); ++i)
            if (m_Boxes[i]->strSerial.equalsIgnoreCase (pWanted->strSerial))
                nBox = i;
        aBoxOf.add (nBox);
        // A name the box has now is left as it is; a refused name the box would be given is the file's fault.
        if (pWanted->strNameRefused.isNotEmpty() && (nBox < 0 || m_Boxes[nBox]->strName != pWanted->strName))
            return Fail (EXITBADFILE, strFile + ": box " + Visible (pWanted->strSerial) + ": " + pWanted->strNameRefused);
        // Without an open device there is no gain table to check against. Whether such a box is an
        // error depends on --partial and is settled in the next pass.
        if (nBox < 0 || m_Boxes[nBox]->pDevice == nullptr)
            continue;
        const juce::Array<float> aGains = m_Boxes[nBox]->pDevice->GetActualGains();
        // Goes back to the parsed file because the gain was not kept in WANTED. The pointer cannot
        // be null here: the first pass refused any box without an inputs array.
        auto const* pInputs = pBoxes->getProperty (pWanted->strSerial)["inputs"].getArray();
        for (auto const& input : *pInputs)
        {
            // The step is an index into the box's table: with a table of 56 gains, 55 passes and
            // 56 is refused. This has to come before the gain comparison, which reads the table at
            // that index.
            const int nStep = int (input["step"]);
            if (nStep >= aGains.size())
                return Fail (EXITBADFILE, strFile + ": box " + Visible (pWanted->strSerial) + " input " + input["input"].toString()
                                              + ": step " + juce::String (nStep) + " is not a step of this box (0 to "
                                              + juce::String (aGains.size() - 1) + ")");
            // A hand-edited gain that no longer fits its step: which of the two was meant is unknown.
            if (! input["gain_db"].isVoid() && Hundredths (double (input["gain_db"])) != Hundredths (aGains[nStep]))
                return Fail (EXITBADFILE, strFile + ": box " + Visible (pWanted->strSerial) + " input " + input["input"].toString()
                                              + ": gain_db " + input["gain_db"].toString() + " is not the gain of step "
                                              + juce::String (nStep) + " (" + Decibels (aGains[nStep]) + " dB)");
        }
    }

    // Every box of the file, or (with --partial) those there are: checked before the first
    // transfer, so that a failure leaves every box as it was.
    if (! bPartial)
    {
        const juce::String strNothing (" (nothing was restored; --partial restores the boxes that are there)");
        // Goes through all boxes instead of stopping at the first, so that one run names
        // everything that is in the way. UsableBox prints and raises nExit itself, which is why
        // its result is not used here.
        for (int w = 0; w < aWanted.size(); ++w)
        {
            if (aBoxOf[w] < 0)
                nExit = juce::jmax (nExit, Fail (EXITNOBOX, "box " + Quoted (aWanted[w]->strName) + " ("
                                                                + Visible (aWanted[w]->strSerial) + ") of the snapshot is not attached"
                                                                + strNothing));
            else
                UsableBox (aBoxOf[w], nExit, strNothing, " (nothing was restored)");
        }
        if (nExit != EXITOK)
            return nExit;
    }

    // Put in front of each change, so that a dry run prints the same lines as a real one, only
    // worded as a prospect.
    const juce::String strWould = bDryRun ? "would set " : "";
    for (int w = 0; w < aWanted.size(); ++w)
    {
        auto const* pWanted = aWanted[w];
        const int nBox = aBoxOf[w];
        // Reached only with --partial, as the check above has returned otherwise. A box left out
        // on request is a note and does not raise the exit code.
        if (nBox < 0)
        {
            m_Output.Err (PROGRAMNAME + ": note: box " + Quoted (pWanted->strName) + " (" + Visible (pWanted->strSerial)
                          + ") of the snapshot is not attached\n");
            continue;
        }
        if (m_Boxes[nBox]->pDevice == nullptr && bPartial)
        {
            m_Output.Err (PROGRAMNAME + ": note: box " + BoxLabel (nBox) + " cannot be opened: " + m_Boxes[nBox]->strWhy + "\n");
            continue;
        }
        // Asked again right before the box is used. With --partial this is the first time a
        // running firmware update is noticed; without it, this catches one begun since the check.
        IIODevice* pDevice = UsableBox (nBox, nExit);
        if (pDevice == nullptr)
            continue;
        // A refused name gets this far only if the box bears it already, since any other case has
        // returned in the matching pass. Nothing is set on such a box, its gains included.
        if (pWanted->strNameRefused.isNotEmpty())
        {
            nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " is left as it is: the snapshot gives it the name it has now, and "
                                                              + pWanted->strNameRefused));
            continue;
        }

        const juce::Array<float> aGains = pDevice->GetActualGains();
        // Stays 0 if the call does not fill it in, and then no input is touched.
        int nChannels = 0;
        pDevice->GetNumChsInput (nChannels);
        bool bChanged = false;
        for (int nCh = 0; nCh < nChannels && nCh < pWanted->aSteps.size(); ++nCh)
        {
            const juce::String strInput = BoxLabel (nBox) + " input " + juce::String (nCh + 1) + ": ";
            int nStep = 0;
            bool bPhantom = false;
            // Both values are read before either is changed. If one is missing, this input is
            // skipped and the next one still gets its turn.
            if (! pDevice->GetInputGainNominal (nCh, nStep) || ! pDevice->GetPhantom (nCh, bPhantom))
            {
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not answer when read"));
                continue;
            }
            const int nWantStep = pWanted->aSteps[nCh];
            if (nWantStep >= 0 && nWantStep != nStep)
            {
                // Means that the box differs from the snapshot, not that the change worked. It is
                // set even when the transfer fails, so that the closing line never calls such a
                // box "as in the snapshot".
                bChanged = true;
                int nAfter = -1;
                // A transfer counts only once the box reads back the wanted step. The order of the
                // conditions does the work: a dry run stops at the first one and nothing is sent,
                // and a failed write is not followed by a read.
                if (! bDryRun && (! pDevice->SetInputGainNominal (nCh, nWantStep) || ! pDevice->GetInputGainNominal (nCh, nAfter)
                                  || nAfter != nWantStep))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not take the gain "
                                                                      + Decibels (aGains[nWantStep]) + " dB"));
                else
                    m_Output.Out (strInput + strWould + "gain " + Decibels (aGains[nStep]) + " dB -> "
                                  + Decibels (aGains[nWantStep]) + " dB (step " + juce::String (nWantStep) + ")\n");
            }
            const int nWantPhantom = pWanted->aPhantoms[nCh];
            if (nWantPhantom >= 0 && (nWantPhantom == 1) != bPhantom)
            {
                bChanged = true;
                const bool bOn = nWantPhantom == 1;
                // Starts as the opposite of what is wanted, so a read that leaves it untouched
                // cannot pass for success.
                bool bAfter = ! bOn;
                // Phantom power may harm a microphone: on only when asked for, never where locked off.
                if (bOn && IsPhantomLockedOff (nBox, nCh))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "48V skipped: 48V is locked off for this input"));
                else if (bOn && ! bWith48V)
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "48V skipped: restore switches 48V on only with --with-48v"));
                else if (! bDryRun && (! pDevice->SetPhantom (nCh, bOn) || ! pDevice->GetPhantom (nCh, bAfter) || bAfter != bOn))
                    nExit = juce::jmax (nExit, Fail (EXITREFUSED, strInput + "the box did not switch 48V " + OnOff (bOn)));
                else
                    m_Output.Out (strInput + strWould + "48V " + OnOff (bPhantom) + " -> " + OnOff (bOn) + "\n");
            }
            // Looked up with the serial number as the box reports it, not as the file spells it,
            // and with inputs counted from 1.
            const juce::String strHad = Inputs().Get (m_Boxes[nBox]->strSerial, nCh + 1).strLabel;
            if (pWanted->aLabelGiven[nCh] && pWanted->aLabels[nCh] != strHad)
            {
                bChanged = true;
                const juce::String strWant = pWanted->aLabels[nCh];
                juce::String strWhy;
                // Labels are kept on this computer, not in the box, so there is no transfer to
                // read back; SetLabel gives the reason if it fails.
                if (! bDryRun && ! Inputs().SetLabel (m_Boxes[nBox]->strSerial, nCh + 1, strWant, strWhy))
                    nExit = juce::jmax (nExit, Fail (EXITUSAGE, strInput + "the label was not kept: " + strWhy));
                else
                    m_Output.Out (strInput + strWould + "label " + (strHad.isEmpty() ? juce::String ("none") : Quoted (strHad))
                                  + " -> " + (strWant.isEmpty() ? juce::String ("none") : Quoted (strWant)) + "\n");
            }
        }

        // Compares with the name read by LoadBoxes. That copy is not updated after a rename, so
        // the messages go on calling the box by its old name.
        if (pWanted->strName != m_Boxes[nBox]->strName)
        {
            bChanged = true;
            if (! bDryRun && ! pDevice->SetName (pWanted->strName))
                nExit = juce::jmax (nExit, Fail (EXITREFUSED, "box " + BoxLabel (nBox) + " did not take the name "
                                                                  + Quoted (pWanted->strName)));
            else
            {
                m_Output.Out (BoxLabel (nBox) + ": " + strWould + "name -> " + Quoted (pWanted->strName) + "\n");
                // A dry run never sets it, and once set it stays set for the boxes that follow.
                bRenamed = bRenamed || ! bDryRun;
            }
        }
        if (! bChanged)
            m_Output.Out (BoxLabel (nBox) + ": as in the snapshot\n");
    }

    // Printed once after all boxes, however many were renamed.
    if (bRenamed)
        m_Output.Out (IIODevice::PowerCycleNotice() + "\n");
    return nExit;
}
