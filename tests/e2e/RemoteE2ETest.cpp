// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control of the shipped program over OSC, with Debian's liblo tools as the
// other side: oscsend sends, oscdump reads what comes back. Over libhidsim and the pipe peer.
#include "CtlRun.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cmath>

using namespace e2e;

namespace
{
// The names carry RUNTAG and the serials are fixed. OSC addresses are built from serials, while
// pellixctl and the peer's reports go by name.
std::string const NAMEA = "Rmt A" + RUNTAG;
std::string const NAMEB = "Rmt B" + RUNTAG;
std::string const SERIALA = "RMT-0001";
std::string const SERIALB = "RMT-0002";
std::string const BOXA = "name=" + NAMEA + "\nserial=" + SERIALA + "\n";
std::string const BOXB = "name=" + NAMEB + "\nserial=" + SERIALB + "\n";

// The address stays at port 0, so bind lets the system pick an unused port, and getsockname reads
// back which one. The socket is closed before the return so that the window or oscdump can bind
// the number itself.
int FreeUdpPort()
{
    const int s = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t n = sizeof (addr);
    ::bind (s, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
    ::getsockname (s, reinterpret_cast<sockaddr*> (&addr), &n);
    ::close (s);
    // The port comes in network byte order, and the callers need it as a plain number for settings
    // and command lines.
    return ntohs (addr.sin_port);
}

// The window's settings file as the window writes it, before its start.
void WriteRemoteSettings (CProgramRun const& run, int nPort, bool bAllow48V, bool bAllowOthers = false)
{
    const std::string strFile = run.SettingsFile();
    const std::string strDir = strFile.substr (0, strFile.rfind ('/'));
    // With -p, mkdir gives mode 700 only to the last directory and leaves existing ones as they
    // are. The chmod therefore sets both: for /x/P/Q/file it covers /x/P and /x/P/Q.
    Run ({ "/bin/mkdir", "-p", "-m", "700", strDir });
    Run ({ "/bin/chmod", "700", strDir.substr (0, strDir.rfind ('/')), strDir });
    WriteFile (strFile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                        "  <VALUE name=\"RemoteEnabled\" val=\"1\"/>\n"
                        "  <VALUE name=\"RemotePort\" val=\"" + std::to_string (nPort) + "\"/>\n"
                        "  <VALUE name=\"RemoteAllow48V\" val=\"" + std::string (bAllow48V ? "1" : "0") + "\"/>\n"
                        "  <VALUE name=\"RemoteAllowOthers\" val=\"" + std::string (bAllowOthers ? "1" : "0") + "\"/>\n"
                        "</PROPERTIES>\n");
}

// The message is the address, the type letters and the values, such as { path, "i", "21" }. 0
// means only that oscsend ended well: UDP confirms nothing, so callers wait for the box's state or
// a dump's line afterwards. -1 means that it did not start or did not end within 10 s.
int OscSend (int nPort, std::vector<std::string> const& message)
{
    std::vector<std::string> args { "/usr/bin/oscsend", "127.0.0.1", std::to_string (nPort) };
    args.insert (args.end(), message.begin(), message.end());
    CChild child;
    int nStatus = -1;
    if (! child.Start (args, {}, "/dev/null") || ! child.WaitExit (10000, nStatus))
        return -1;
    return nStatus;
}

// oscdump on a port of its own, its lines in a file.
class CDump
{
public:
    // strName must differ between the dumps of one run, since it names the output file. -L makes
    // oscdump flush after each line; writing to a file it would otherwise hold lines back and the
    // waits would time out.
    explicit CDump (CProgramRun const& run, std::string const& strName)
        : m_strFile (run.m_strDir + "/" + strName + ".osc"), m_nPort (FreeUdpPort())
    {
        m_bStarted = m_Child.Start ({ "/usr/bin/oscdump", "-L", std::to_string (m_nPort) }, {}, m_strFile);
    }
    int Port() const { return m_nPort; }
    std::string Text() const { return ReadFile (m_strFile); }
    // Searches everything received since the start, so a line that came once keeps matching. To
    // see a repeat of the same line, compare Count before and after.
    bool Has (std::string const& strWanted) const { return Text().find (strWanted) != std::string::npos; }
    bool WaitFor (std::string const& strWanted, int nMs = SOON) const
    {
        // The e2e:: is needed: inside the class the plain name finds this member, not the free
        // function.
        return e2e::WaitFor ([&] { return Has (strWanted); }, nMs);
    }
    // Counts plain substrings, so " i 1" is also found in " i 10". Callers that mean an exact
    // value end the text with "\n".
    size_t Count (std::string const& strWanted) const
    {
        size_t n = 0;
        const std::string strText = Text();
        for (auto at = strText.find (strWanted); at != std::string::npos; at = strText.find (strWanted, at + 1))
            ++n;
        return n;
    }
    // Subscribes this dump (again, until the window's confirmation shows: oscdump may not listen yet).
    bool Subscribe (int nServerPort)
    {
        // Confirmations of earlier subscriptions stay in the file, so only a count above this one
        // proves that the renewal was taken.
        const size_t nBefore = Count ("/pellix/subscribed i 10");
        return e2e::WaitFor ([&]
        {
            // The dump's port travels as an argument because oscsend sends from a socket of its
            // own, not from the one oscdump listens on. Each try gets 300 ms for the confirmation
            // before the next is sent.
            OscSend (nServerPort, { "/pellix/subscribe", "i", std::to_string (m_nPort) });
            return e2e::WaitFor ([&] { return Count ("/pellix/subscribed i 10") > nBefore; }, 300);
        }, SOON);
    }
    bool m_bStarted = false;

private:
    std::string m_strFile;
    int m_nPort;
    CChild m_Child;
};

// A get (or sendall) from a sender of its own whose replies the dump reads.
class CAsk
{
public:
    // strFrom is the address the message comes from; the dump's port tells the script where the
    // replies go. The start's result is not kept, so a failed start shows as a missing reply.
    // Tests that expect a reply keep the object in scope while they wait for it.
    CAsk (int nServerPort, CDump const& dump, std::vector<std::string> const& message, std::string const& strFrom = "127.0.0.1")
    {
        std::vector<std::string> args { "/usr/bin/python3", std::string (PELLIXE2ESOURCEDIR) + "/oscrelay.py", "--from", strFrom,
                                        std::to_string (nServerPort), std::to_string (dump.Port()) };
        args.insert (args.end(), message.begin(), message.end());
        m_Child.Start (args, {}, "/dev/null");
    }

private:
    CChild m_Child;
};

// A missing key gives -1, which no test expects, so a check for 0 cannot pass on a state that
// lacks the key. State is asked again at each call, which lets WaitFor poll through it.
int StateInt (CProgramRun const& run, std::string const& strID, char const* pKey)
{
    const auto keys = run.State (strID);
    auto it = keys.find (pKey);
    return it != keys.end() ? std::atoi (it->second.c_str()) : -1;
}

// Looks for a line such as 1;"name";0;20.985430 and compares the number after the head within
// 0.0005. Channels count from 0, so input 1 is channel 0. The semicolon after the channel keeps 1
// from matching 10. Older lines count too, so a match says that the value was reported at some
// time, not that it is the latest.
bool PeerHasReport (CProgramRun const& run, std::string const& strName, int nChannel, double fGain)
{
    const std::string strHead = "1;\"" + strName + "\";" + std::to_string (nChannel) + ";";
    for (auto const& strLine : run.PeerLines())
    {
        double fReported = 0.0;
        // The prefix test must come first: only then is the offset of strHead.size() sure to lie
        // inside the line.
        if (strLine.rfind (strHead, 0) == 0 && std::sscanf (strLine.c_str() + strHead.size(), "%lf", &fReported) == 1
            && std::fabs (fReported - fGain) < 0.0005)
            return true;
    }
    return false;
}

// Inputs count from 1 here, but from 0 in the box's state keys: Box (SERIALA, 2, "db") is
// /pellix/box/RMT-0001/2/db, and its gain is read as "gain1".
std::string Box (std::string const& strSerial, int nInput, char const* pLeaf)
{
    return "/pellix/box/" + strSerial + "/" + std::to_string (nInput) + "/" + pLeaf;
}
}

// The parts build on each other: box A's input 1 goes from 21 to 22, its input 2 to 50 and box B's
// input 1 to 7, and the gets, the sendall and the final state check expect those values.
TEST (RemoteE2E, SetsByStepAndDbReachTheBoxAndThePeerAndSubscribersHearEveryHand)
{
    CProgramRun run;
    const int nPort = FreeUdpPort();
    // 48V stays without permission here; the last refusal below depends on it.
    WriteRemoteSettings (run, nPort, false);
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA }, { "b", BOXB } }));
    // A report of 0 dB for box B's second input shows that box, window and peer are connected
    // before the first message goes out.
    ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEB, 1, 0.0); }, 15000)) << run.Output();

    CDump first (run, "first"), second (run, "second");
    ASSERT_TRUE (first.m_bStarted && second.m_bStarted);
    ASSERT_TRUE (first.Subscribe (nPort)) << first.Text() << run.Output();
    ASSERT_TRUE (second.Subscribe (nPort)) << second.Text();

    // By step: the box, the measurement application, and both subscribers (integer steps, the table's dB).
    ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 1, "step"), "i", "21" }), 0);
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 21; }, SOON)) << run.Log ("a");
    // Step 21 is 20.985430 dB in the gain table, so steps and dB are close but not equal. The
    // dumps are searched for "20.98" without a line end, which leaves the number of printed
    // decimals open.
    EXPECT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 0, 20.985430); }, SOON));
    for (auto* pDump : { &first, &second })
    {
        EXPECT_TRUE (pDump->WaitFor (Box (SERIALA, 1, "step") + " i 21\n")) << pDump->Text();
        EXPECT_TRUE (pDump->WaitFor (Box (SERIALA, 1, "db") + " f 20.98")) << pDump->Text();
    }
    // By dB: the nearest step.
    ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 2, "db"), "f", "49.9" }), 0);
    // 49.9 dB lies about 0.13 below step 50's 50.030315 dB. The box, the peer and the subscriber
    // must all show the step that was chosen, not the number that was sent.
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain1") == 50; }, SOON)) << run.Log ("a");
    EXPECT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 1, 50.030315); }, SOON));
    EXPECT_TRUE (first.WaitFor (Box (SERIALA, 2, "step") + " i 50\n")) << first.Text();
    // Checked after the waits above, when both changes to box A have arrived.
    EXPECT_EQ (StateInt (run, "b", "gain0"), 0) << "another box moved";

    // pellixctl changes box B: the window's read-back finds it and the subscribers hear it.
    // Renewed before each part, so that a slow machine's part does not outlast them.
    ASSERT_TRUE (first.Subscribe (nPort) && second.Subscribe (nPort));
    const CTLRESULT result = Ctl (run, { "gain", NAMEB, "1", "--step", "7" });
    ASSERT_EQ (result.nExit, 0) << result.strErr;
    EXPECT_TRUE (first.WaitFor (Box (SERIALB, 1, "step") + " i 7\n")) << first.Text();
    EXPECT_TRUE (second.WaitFor (Box (SERIALB, 1, "step") + " i 7\n")) << second.Text();

    // The window's own slider: box A input 1, one step up by the keyboard.
    ASSERT_TRUE (first.Subscribe (nPort) && second.Subscribe (nPort));
    // Up adds one to the step set over OSC earlier, 21 + 1 = 22, so this part fails if that value
    // was lost in between.
    run.Focus();
    run.Key ("Tab");
    run.Key ("Up");
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 22; }, SOON)) << run.Log ("a");
    EXPECT_TRUE (first.WaitFor (Box (SERIALA, 1, "step") + " i 22\n")) << first.Text();
    EXPECT_TRUE (second.WaitFor (Box (SERIALA, 1, "step") + " i 22\n")) << second.Text();

    // Gets and sendall come back to the sender.
    CDump replies (run, "replies");
    ASSERT_TRUE (replies.m_bStarted);
    {
        // An address without a value is a get. The 7 was set by pellixctl, so the answer also
        // covers a value that did not come in over OSC.
        CAsk ask (nPort, replies, { Box (SERIALB, 1, "step") });
        EXPECT_TRUE (replies.WaitFor (Box (SERIALB, 1, "step") + " i 7\n")) << replies.Text();
    }
    {
        CAsk ask (nPort, replies, { "/pellix/box/" + SERIALA + "/name" });
        EXPECT_TRUE (replies.WaitFor ("/pellix/box/" + SERIALA + "/name s \"" + NAMEA + "\"")) << replies.Text();
    }
    {
        CAsk ask (nPort, replies, { "/pellix/sendall" });
        // Each wait searches the whole file, so the order of the answers does not matter. Box B's
        // input 2 was never set and must still be told, as 0.
        for (auto const& strWanted : { Box (SERIALA, 1, "step") + " i 22\n", Box (SERIALA, 2, "step") + " i 50\n",
                                       Box (SERIALB, 1, "step") + " i 7\n", Box (SERIALB, 2, "step") + " i 0\n",
                                       "/pellix/box/" + SERIALB + "/name s \"" + NAMEB + "\"" })
            EXPECT_TRUE (replies.WaitFor (strWanted)) << strWanted << "\n" << replies.Text();
    }

    // Each refusal is answered with its reason, and nothing reaches a box.
    struct REFUSAL { std::vector<std::string> message; std::string strReason; };
    // Each message breaks one rule: an unknown serial, an input after the two used here, a step
    // one above the 50 accepted earlier, and 48V without permission. The addresses all differ, so
    // one refusal's answer cannot pass for another's.
    const REFUSAL aRefusals[] = {
        { { "/pellix/box/RMT-9999/1/step", "i", "3" }, "no such box" },
        { { Box (SERIALA, 3, "step"), "i", "3" }, "no such input" },
        { { Box (SERIALA, 1, "step"), "i", "51" }, "out of range" },
        { { Box (SERIALA, 1, "48v"), "i", "1" }, "no permission" },
    };
    for (auto const& refusal : aRefusals)
    {
        SCOPED_TRACE (refusal.message[0]);
        CAsk ask (nPort, replies, refusal.message);
        // The error carries two strings, the refused address and the reason.
        EXPECT_TRUE (replies.WaitFor ("/pellix/error ss \"" + refusal.message[0] + "\" \"" + refusal.strReason + "\""))
            << replies.Text();
    }
    // Read once all four refusals have been answered. Input 1 must still have the keyboard's 22,
    // not the 3 or 51 sent since.
    const auto state = run.State ("a");
    EXPECT_EQ (state.at ("gain0"), "22");
    EXPECT_EQ (state.at ("phantom0"), "0");
}

TEST (RemoteE2E, PhantomWithPermissionSwitchesWithoutAQuestionEvenUnderTheShowLockButNotOnALockedInput)
{
    CProgramRun run;
    const int nPort = FreeUdpPort();
    WriteRemoteSettings (run, nPort, true);
    // Input 2 of box A is locked off, as pellixctl and the window store it.
    const std::string strFile = run.SettingsFile();
    // WriteRemoteSettings has made this directory, so the order of the two writes matters, and
    // both come before the window starts. Input 2 in this file is "phantom1" in the box's state.
    WriteFile (strFile.substr (0, strFile.rfind ('/')) + "/inputs.json",
               "{ \"format\": 1, \"inputs\": [ { \"serial\": \"" + SERIALA + "\", \"input\": 2, \"phantomLockedOff\": true } ] }\n");
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA } }));
    ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 1, 0.0); }, 15000)) << run.Output();

    CDump dump (run, "dump");
    ASSERT_TRUE (dump.m_bStarted);
    ASSERT_TRUE (dump.Subscribe (nPort)) << dump.Text();
    // The show lock (Ctrl+L in the window) is told, and does not stop remote control.
    run.Focus();
    run.Key ("ctrl+l");
    // Waiting for the lock to be told before sending 48V makes sure that the switch happens under
    // the lock and not just ahead of it.
    ASSERT_TRUE (dump.WaitFor ("/pellix/showlock i 1\n")) << dump.Text();
    ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 1, "48v"), "i", "1" }), 0);
    EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "phantom0") == 1; }, SOON)) << run.Log ("a");
    EXPECT_TRUE (dump.WaitFor (Box (SERIALA, 1, "48v") + " i 1\n")) << dump.Text();
    // No question came up for it: the window alone is showing.
    EXPECT_EQ (run.VisibleWindows().size(), 1u);

    CDump replies (run, "replies");
    ASSERT_TRUE (replies.m_bStarted);
    CAsk ask (nPort, replies, { Box (SERIALA, 2, "48v"), "i", "1" });
    // The refusal is awaited before the state is read, so the 0 below is the outcome of a handled
    // message and not of one still on its way.
    EXPECT_TRUE (replies.WaitFor ("/pellix/error ss \"" + Box (SERIALA, 2, "48v") + "\" \"locked\"")) << replies.Text();
    EXPECT_EQ (StateInt (run, "a", "phantom1"), 0);

    // A label given (here by another program, in the shared file), a box plugged and unplugged: all told.
    ASSERT_TRUE (dump.Subscribe (nPort)) << dump.Text();
    // This text takes the place of the whole file, so input 2's lock is written again along with
    // the new label.
    WriteFile (strFile.substr (0, strFile.rfind ('/')) + "/inputs.json",
               "{ \"format\": 1, \"inputs\": [ { \"serial\": \"" + SERIALA + "\", \"input\": 1, \"label\": \"Kick In\" },"
               " { \"serial\": \"" + SERIALA + "\", \"input\": 2, \"phantomLockedOff\": true } ] }\n");
    EXPECT_TRUE (dump.WaitFor (Box (SERIALA, 1, "label") + " s \"Kick In\"\n")) << dump.Text();
    run.AddBox ("b", BOXB);
    EXPECT_TRUE (dump.WaitFor ("/pellix/box/" + SERIALB + "/name s \"" + NAMEB + "\"\n")) << dump.Text();
    // The list has one string per box, hence "ss" with two plugged in and "s" with box A alone
    // after the removal. Has does not wait: the list must be there by the time the name is.
    EXPECT_TRUE (dump.Has ("/pellix/boxes ss ")) << dump.Text();
    run.RemoveBox ("b");
    EXPECT_TRUE (dump.WaitFor ("/pellix/boxes s \"" + SERIALA + "\"\n")) << dump.Text();
}

TEST (RemoteE2E, ASubscriptionLapsesAfterTenSecondsUnlessRenewed)
{
    CProgramRun run;
    const int nPort = FreeUdpPort();
    WriteRemoteSettings (run, nPort, false);
    ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA } }));
    ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 1, 0.0); }, 15000)) << run.Output();

    CDump dump (run, "dump");
    ASSERT_TRUE (dump.m_bStarted);
    ASSERT_TRUE (dump.Subscribe (nPort)) << dump.Text();
    // Taken after the confirmation was seen, so the times below run slightly short of the
    // subscription's real age.
    const auto subscribed = std::chrono::steady_clock::now();
    // Changes by another sender, one after another, until one is set on the box but not heard.
    int nStep = 0;
    // -1 stands for "not lapsed yet" and keeps the loop going.
    double dHeardUntil = 0.0, dLapsedAt = -1.0;
    while (dLapsedAt < 0.0)
    {
        const double dNow = std::chrono::duration<double> (std::chrono::steady_clock::now() - subscribed).count();
        // Ends the test instead of looping for ever if the changes go on being heard.
        ASSERT_LT (dNow, 30.0) << "the subscription did not lapse\n" << dump.Text();
        // Runs from 1 to 40 and then starts again at 1 (40 % 40 + 1), so two steps in a row always
        // differ and each message is a real change.
        nStep = nStep % 40 + 1;
        const std::string strHeard = Box (SERIALA, 1, "step") + " i " + std::to_string (nStep) + "\n";
        // After 40 rounds the same line can come again, so only a rising count shows that this
        // change was heard.
        const size_t nBefore = dump.Count (strHeard);
        ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 1, "step"), "i", std::to_string (nStep) }), 0);
        // The box must have the step before silence means anything: only then does a missing line
        // within 1 s show a lapsed subscription, not a lost message.
        ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == nStep; }, SOON)) << run.Log ("a");
        if (WaitFor ([&] { return dump.Count (strHeard) > nBefore; }, 1000))
            dHeardUntil = dNow;
        else
            dLapsedAt = dNow;
    }
    // Heard for most of its 10 s, and gone soon after them.
    EXPECT_GT (dHeardUntil, 5.0);
    // The bounds leave room for slow rounds. If the last change heard was sent at 9.4 s and the
    // next at 10.6 s, both checks hold: 9.4 > 5 and 10.6 < 16.
    EXPECT_LT (dLapsedAt, 16.0);
    // Renewed, it is heard again.
    ASSERT_TRUE (dump.Subscribe (nPort)) << dump.Text();
    // Step 45 lies outside the loop's 1 to 40, so its line cannot be an old one.
    ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 1, "step"), "i", "45" }), 0);
    EXPECT_TRUE (dump.WaitFor (Box (SERIALA, 1, "step") + " i 45\n")) << dump.Text();
}

// Another sender's address: 127.0.0.2, on this computer's loopback.
TEST (RemoteE2E, AnotherAddressIsIgnoredWithOtherComputersOffAndActsOnceApprovedWithThemOn)
{
    const std::string OTHER = "127.0.0.2";
    // Each pass has its own run, because the setting is written before the window starts.
    for (bool bAllowOthers : { false, true })
    {
        SCOPED_TRACE (bAllowOthers ? "other computers allowed" : "other computers not allowed");
        CProgramRun run;
        const int nPort = FreeUdpPort();
        WriteRemoteSettings (run, nPort, false, bAllowOthers);
        ASSERT_TRUE (StartBoxesPeerAndWindow (run, { { "a", BOXA } }));
        ASSERT_TRUE (WaitFor ([&] { return PeerHasReport (run, NAMEA, 1, 0.0); }, 15000)) << run.Output();
        CDump replies (run, "replies");
        ASSERT_TRUE (replies.m_bStarted);
        {
            CAsk ask (nPort, replies, { Box (SERIALA, 1, "step"), "i", "9" }, OTHER);
            if (bAllowOthers)
            {
                // The window asks; until it is answered nothing from there acts.
                ASSERT_FALSE (run.WaitForWindow ("^Pellix I-O$", SOON).empty()) << run.Output();
                EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
                ASSERT_TRUE (run.AnswerMessageBox (SOON));
            }
            // What this computer's own sender sends after it is read; the other's was not.
            ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 2, "step"), "i", "4" }), 0);
            // The approval does not carry out the message that raised the question: gain0 is still
            // 0 after it. Nor does the dump get any answer, not even an error.
            ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain1") == 4; }, SOON)) << run.Log ("a");
            EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
            EXPECT_FALSE (replies.Has ("/pellix/")) << replies.Text();
        }
        // Approved, the address acts and hears its answers; not allowed, it still does not.
        CAsk again (nPort, replies, { Box (SERIALA, 1, "step"), "i", "9" }, OTHER);
        CAsk get (nPort, replies, { Box (SERIALA, 2, "step") }, OTHER);
        // 5 instead of the earlier 4, so that the wait below cannot be met by the old state.
        ASSERT_EQ (OscSend (nPort, { Box (SERIALA, 2, "step"), "i", "5" }), 0);
        ASSERT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain1") == 5; }, SOON)) << run.Log ("a");
        if (bAllowOthers)
        {
            EXPECT_TRUE (WaitFor ([&] { return StateInt (run, "a", "gain0") == 9; }, SOON)) << run.Log ("a");
            // The value is left open: the get and the local change come from separate processes,
            // so the answer may be 4 or 5.
            EXPECT_TRUE (replies.WaitFor (Box (SERIALA, 2, "step") + " i ")) << replies.Text();
            // The window is closed before its settings file is searched for the approved address.
            ASSERT_TRUE (run.Quit());
            EXPECT_NE (ReadFile (run.SettingsFile()).find ("name=\"RemoteApproved\" val=\"" + OTHER + "\""), std::string::npos)
                << ReadFile (run.SettingsFile());
        }
        else
        {
            EXPECT_EQ (StateInt (run, "a", "gain0"), 0);
            EXPECT_FALSE (replies.Has ("/pellix/")) << replies.Text();
            // With other computers off, the address gets neither an effect nor an answer, and the
            // user is not asked either.
            EXPECT_EQ (run.VisibleWindows().size(), 1u) << "a question came up";
        }
    }
}
