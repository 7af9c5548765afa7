// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control over a real UDP socket, against a stand-in window whose sets land
// later, and a clock the tests move by hand.
#include "FakeRemoteTarget.h"
#include "OscTestClient.h"
#include "TestUtil.h"
#include "remote/RemoteServer.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>

namespace
{
// Drives a CRemoteServer through real UDP packets and checks three things: what reaches
// CFakeRemoteTarget, what comes back to the clients, and what the server counts. Packets are read
// apart from the message loop and handled on it, so tests either pump the loop or call
// ProcessQueued themselves. Server and fake share a clock that moves only through the fixture,
// which makes hold-back times and subscription lapses exact. Barrier and Settle mark the points at
// which it is sound to check that something did not happen.
const juce::String BOXA = "PX1001";
const juce::String BOXB = "PX1002";

// Builds for example "/pellix/box/PX1001/1/step". The input is not checked, which lets the refusal
// cases ask for inputs 0 and 3.
std::string Path (const juce::String& strSerial, int nInput, const char* szLeaf)
{
    return "/pellix/box/" + strSerial.toStdString() + "/" + std::to_string (nInput) + "/" + szLeaf;
}

class RemoteServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CFakeRemoteTarget::SBox a;
        a.strName = "Stage left";
        a.labels = { "Kick", "Snare" };
        // Input 2's gain is left unknown, for the tests of a value that has not been read yet.
        a.steps = { 12, std::nullopt };
        a.phantom = { false, true };
        CFakeRemoteTarget::SBox b;
        b.strName = "Stage right";
        b.labels = { "Vox", "Gtr" };
        b.steps = { 0, 50 };
        b.phantom = { false, false };
        // Input 1 of this box is the locked one and input 2 the one that may switch 48V; tests
        // rely on both.
        b.locked = { true, false };
        m_Target.m_aBoxes[BOXA] = a;
        m_Target.m_aBoxes[BOXB] = b;
        Start();
    }

    // May be called again within a test to change the permissions.
    void Start (bool bAllowOthers = false, bool bAllow48V = false)
    {
        SRemoteSettings s;
        s.bEnabled = true;
        // Port 0 asks for any free port, so the real one has to be read back after each start.
        s.nPort = 0;
        s.bAllowOtherComputers = bAllowOthers;
        s.bAllow48V = bAllow48V;
        ASSERT_TRUE (m_pServer->ApplySettings (s)) << m_pServer->GetLastError();
        m_nPort = m_pServer->GetBoundPort();
        ASSERT_GT (m_nPort, 0);
    }

    // Every packet sent before this one has been handled once its reply is back.
    void Barrier (COscTestClient& client)
    {
        // Compares counts, because an older reply may still be in the list. A subscriber is also
        // sent /pellix/boxes when a box is plugged or unplugged, so use this only when no such
        // news is due.
        const int nBefore = client.Count ("/pellix/boxes");
        client.Send (COscWriter ("/pellix/boxes"), m_nPort);
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            client.Drain();
            return client.Count ("/pellix/boxes") > nBefore;
        }));
    }

    // Lets the stand-in window's writes land.
    void Settle()
    {
        // Returns at once when nothing is queued, so a set that is still on its way to the server
        // needs a Barrier first.
        ASSERT_TRUE (testutil::PumpUntil ([&] { return ! m_Target.HasPendingWrites(); }));
    }

    // Moves the clock and has the server do what has become due, without waiting for a real timer.
    void Advance (double dMs)
    {
        m_dNow += dMs;
        m_pServer->ProcessDue();
    }

    // Milliseconds. Declared ahead of the target and the server, whose clocks read it.
    double m_dNow = 1000.0;
    CFakeRemoteTarget m_Target { [this] { return m_dNow; } };
    // Declared after m_Target, so it is destroyed first and its reference to the target stays
    // valid throughout.
    std::unique_ptr<CRemoteServer> m_pServer = std::make_unique<CRemoteServer> (m_Target, [this] { return m_dNow; });
    int m_nPort = 0;
    COscTestClient m_Client;
};

struct SETCASE
{
    const char* szWhat;
    const char* szLeaf;
    // Chooses how dValue is sent: 'i' as an integer, anything else as a float.
    char cType;
    double dValue;
    int nInput;
    int nExpectedStep;
};

TEST_F (RemoteServerTest, SetsByStepAndByDbMoveOneInputAndComeBackAsIntegersWithTheTablesDb)
{
    // The table is -2 + 1.065 * step. For 29.3 dB, step 29 (28.885) is 0.415 away and step 30
    // (29.95) is 0.65 away, so 29 wins. -2.4 dB lies 0.4 below the bottom and still counts as step
    // 0, while the refusal cases expect -3 dB to be turned down.
    const SETCASE cases[] = {
        { "step", "step", 'i', 30, 1, 30 },
        { "step at the bottom", "step", 'i', 0, 2, 0 },
        { "step at the top", "step", 'i', 50, 1, 50 },
        { "dB on a step", "db", 'f', CFakeRemoteTarget::TableDb (17), 2, 17 },
        { "dB nearer the step above", "db", 'f', 29.5, 1, 30 },   // 28.885 | 29.95
        { "dB nearer the step below", "db", 'f', 29.3, 2, 29 },
        { "dB as an integer", "db", 'i', 10, 1, 11 },             // 9.715 | 10.78
        { "dB just below the table", "db", 'f', -2.4, 2, 0 },
    };
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/subscribed"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        // Puts the previous case's set far enough back that this one is handed over at once
        // instead of being held.
        Advance (CRemoteServer::COALESCEMS);
        // Without this, WaitFor would be met by feedback from an earlier case for the same input.
        m_Client.m_aReceived.clear();
        const std::size_t nSetsBefore = m_Target.m_aSets.size();
        COscWriter w (Path (BOXA, c.nInput, c.szLeaf));
        if (c.cType == 'i')
            w.Int (int (c.dValue));
        else
            w.Float (float (c.dValue));
        m_Client.Send (w, m_nPort);
        // Waits for the dB message and then expects the step message to be there already, so the
        // test also relies on the step being sent first.
        ASSERT_TRUE (m_Client.WaitFor (Path (BOXA, c.nInput, "db")));
        ASSERT_EQ (m_Target.m_aSets.size(), nSetsBefore + 1);
        EXPECT_EQ (m_Target.m_aSets.back().nStep, c.nExpectedStep);
        EXPECT_EQ (m_Target.m_aSets.back().nInput, c.nInput);
        EXPECT_EQ (m_Target.m_aSets.back().strSerial, BOXA);
        const COscMessage* pStep = m_Client.Last (Path (BOXA, c.nInput, "step"));
        ASSERT_NE (pStep, nullptr);
        ASSERT_EQ (pStep->args.size(), 1u);
        EXPECT_EQ (pStep->args[0].cType, 'i');
        EXPECT_EQ (pStep->args[0].nValue, c.nExpectedStep);
        const COscMessage* pDb = m_Client.Last (Path (BOXA, c.nInput, "db"));
        ASSERT_EQ (pDb->args.size(), 1u);
        EXPECT_EQ (pDb->args[0].cType, 'f');
        // The packet carries a 32-bit float, so the double is narrowed back before an exact
        // comparison.
        EXPECT_EQ (float (pDb->args[0].dValue), CFakeRemoteTarget::TableDb (c.nExpectedStep));
    }
    // The other box was never touched.
    for (const auto& s : m_Target.m_aSets)
        EXPECT_EQ (s.strSerial, BOXA);
}

TEST_F (RemoteServerTest, GetsAnswerTheSenderWithWhatTheWindowHolds)
{
    // An address without an argument is a get. m_Client has not subscribed, so whatever it
    // receives here is a direct answer.
    m_Client.Send (COscWriter (Path (BOXB, 2, "step")), m_nPort);
    m_Client.Send (COscWriter (Path (BOXB, 2, "db")), m_nPort);
    m_Client.Send (COscWriter (Path (BOXA, 2, "48v")), m_nPort);
    m_Client.Send (COscWriter (Path (BOXA, 1, "label")), m_nPort);
    m_Client.Send (COscWriter ("/pellix/box/" + BOXB.toStdString() + "/name"), m_nPort);
    // The barrier's own request comes last, so its reply shows that all five gets have been
    // answered. It also supplies the /pellix/boxes reply checked below.
    Barrier (m_Client);
    ASSERT_EQ (m_Client.Count (Path (BOXB, 2, "step")), 2); // both gets answer with step and dB
    EXPECT_EQ (m_Client.Last (Path (BOXB, 2, "step"))->args[0].nValue, 50);
    EXPECT_EQ (float (m_Client.Last (Path (BOXB, 2, "db"))->args[0].dValue), CFakeRemoteTarget::TableDb (50));
    EXPECT_EQ (m_Client.Last (Path (BOXA, 2, "48v"))->args[0].nValue, 1);
    EXPECT_EQ (m_Client.Last (Path (BOXA, 1, "label"))->args[0].strValue, "Kick");
    EXPECT_EQ (m_Client.Last ("/pellix/box/PX1002/name")->args[0].strValue, "Stage right");
    const COscMessage* pBoxes = m_Client.Last ("/pellix/boxes");
    ASSERT_EQ (pBoxes->args.size(), 2u);
    EXPECT_EQ (pBoxes->args[0].strValue, "PX1001");
    EXPECT_EQ (pBoxes->args[1].strValue, "PX1002");
    EXPECT_TRUE (m_Target.m_aSets.empty());

    // A gain not read from the box yet is not made up.
    m_Client.Send (COscWriter (Path (BOXA, 2, "step")), m_nPort);
    // The error's first argument is the address asked for, the second the reason.
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/error"));
    EXPECT_EQ (m_Client.Last ("/pellix/error")->args[1].strValue, "not known yet");
    EXPECT_EQ (m_Client.Count (Path (BOXA, 2, "step")), 0);
}

TEST_F (RemoteServerTest, SendAllGivesEveryValueOfEveryBox)
{
    m_Target.m_bShowLocked = true;
    m_Client.Send (COscWriter ("/pellix/sendall"), m_nPort);
    // The show lock is taken as the end of the answer: everything checked below must have arrived
    // before it.
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/showlock"));
    for (const auto& [strSerial, box] : m_Target.m_aBoxes)
    {
        SCOPED_TRACE (strSerial);
        ASSERT_NE (m_Client.Last ("/pellix/box/" + strSerial.toStdString() + "/name"), nullptr);
        EXPECT_EQ (m_Client.Last ("/pellix/box/" + strSerial.toStdString() + "/name")->args[0].strValue, box.strName.toStdString());
        for (int nInput = 1; nInput <= 2; ++nInput)
        {
            const auto i = size_t (nInput - 1);
            ASSERT_NE (m_Client.Last (Path (strSerial, nInput, "label")), nullptr);
            EXPECT_EQ (m_Client.Last (Path (strSerial, nInput, "label"))->args[0].strValue, box.labels[i].toStdString());
            ASSERT_NE (m_Client.Last (Path (strSerial, nInput, "48v")), nullptr);
            // Both boxes of the fixture have a known 48V state, so it can be read without a check;
            // the steps cannot.
            EXPECT_EQ (m_Client.Last (Path (strSerial, nInput, "48v"))->args[0].nValue, *box.phantom[i] ? 1 : 0);
            if (box.steps[i].has_value())
            {
                ASSERT_NE (m_Client.Last (Path (strSerial, nInput, "step")), nullptr);
                EXPECT_EQ (m_Client.Last (Path (strSerial, nInput, "step"))->args[0].nValue, *box.steps[i]);
                EXPECT_EQ (float (m_Client.Last (Path (strSerial, nInput, "db"))->args[0].dValue), CFakeRemoteTarget::TableDb (*box.steps[i]));
            }
            else
                EXPECT_EQ (m_Client.Last (Path (strSerial, nInput, "step")), nullptr);
        }
    }
    EXPECT_EQ (m_Client.Last ("/pellix/showlock")->args[0].nValue, 1);
    // The unknown gain of PX1001's input 2 is left out quietly here, whereas a direct get for it
    // gives an error.
    EXPECT_EQ (m_Client.Count ("/pellix/error"), 0);
}

TEST_F (RemoteServerTest, SubscribersHearEveryChangeUntilTheSubscriptionLapses)
{
    COscTestClient other;
    COscTestClient listener; // gets what "other" subscribed to its port
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    // The integer names the port the feedback should go to, in place of the sender's own.
    other.Send (COscWriter ("/pellix/subscribe").Int (listener.GetPort()), m_nPort);
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/subscribed"));
    ASSERT_TRUE (listener.WaitFor ("/pellix/subscribed"));
    EXPECT_EQ (m_pServer->GetSubscriberCount(), 2);

    // Changes made in the window, and one remote set by the other client.
    m_Target.ChangeStepHere (BOXB, 1, 44);
    m_Target.ChangeNameHere (BOXA, "Drums");
    m_Target.SetShowLockHere (true);
    CFakeRemoteTarget::SBox c;
    c.strName = "New";
    c.steps = { 3, 4 };
    c.phantom = { false, false };
    m_Target.Plug ("PX2000", c);
    // Sent last and written later on the message loop, so once its feedback is in, that of the
    // direct changes above must be in too.
    other.Send (COscWriter (Path (BOXA, 1, "step")).Int (21), m_nPort);
    for (auto* pClient : { &m_Client, &listener })
    {
        ASSERT_TRUE (pClient->WaitFor (Path (BOXA, 1, "step")));
        EXPECT_EQ (pClient->Last (Path (BOXA, 1, "step"))->args[0].nValue, 21);
        EXPECT_EQ (pClient->Last (Path (BOXB, 1, "step"))->args[0].nValue, 44);
        EXPECT_EQ (pClient->Last ("/pellix/box/PX1001/name")->args[0].strValue, "Drums");
        EXPECT_EQ (pClient->Last ("/pellix/showlock")->args[0].nValue, 1);
        EXPECT_EQ (pClient->Last ("/pellix/boxes")->args.size(), 3u);
        // Plugging a box in tells subscribers its values as well as the new list.
        EXPECT_EQ (pClient->Last (Path ("PX2000", 2, "step"))->args[0].nValue, 4);
    }
    EXPECT_EQ (other.Count (Path (BOXA, 1, "step")), 0); // it subscribed another port

    m_Target.ChangeLabelHere (BOXB, 2, "Bass");
    m_Target.Unplug ("PX2000");
    for (auto* pClient : { &m_Client, &listener })
    {
        // The list sent for the plugged box had three serials, so waiting for the address alone
        // would be met at once. The label changed before the unplugging, hence it is expected once
        // the shorter list is here.
        ASSERT_TRUE (testutil::PumpUntil ([&] {
            pClient->Drain();
            return pClient->Last ("/pellix/boxes")->args.size() == 2u;
        }));
        ASSERT_NE (pClient->Last (Path (BOXB, 2, "label")), nullptr);
        EXPECT_EQ (pClient->Last (Path (BOXB, 2, "label"))->args[0].strValue, "Bass");
    }

    // m_Client renews at 9 s; the other lapses at 10 s.
    Advance (9000);
    // Both subscribed at clock 1000, to last until 11000. This renewal at 10000 carries m_Client
    // on to 20000.
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    ASSERT_TRUE (testutil::PumpUntil ([&] { m_Client.Drain(); return m_Client.Count ("/pellix/subscribed") == 2; }));
    // The clock is now exactly 11000: a subscription is over when its full 10 s have passed, not
    // only after that.
    Advance (1000);
    EXPECT_EQ (m_pServer->GetSubscriberCount(), 1);
    // Old feedback for this input must not satisfy the wait or the counts that follow.
    m_Client.m_aReceived.clear();
    listener.m_aReceived.clear();
    m_Target.ChangeStepHere (BOXB, 2, 7);
    ASSERT_TRUE (m_Client.WaitFor (Path (BOXB, 2, "step")));
    EXPECT_EQ (m_Client.Last (Path (BOXB, 2, "step"))->args[0].nValue, 7);

    // Replies to a get from the lapsed listener's port come only after anything sent before.
    Barrier (listener);
    EXPECT_EQ (listener.Count (Path (BOXB, 2, "step")), 0);

    Advance (9000); // 19 s: the renewal lapses too
    EXPECT_EQ (m_pServer->GetSubscriberCount(), 0);
    m_Client.m_aReceived.clear();
    m_Target.ChangeStepHere (BOXB, 2, 8);
    // The change above told its listeners at once, so any feedback would have left before this
    // reply.
    Barrier (m_Client);
    EXPECT_EQ (m_Client.Count (Path (BOXB, 2, "step")), 0);
}

TEST_F (RemoteServerTest, AtMostEightSubscribersAndAPlaceFreesWhenOneLapses)
{
    // COscTestClient can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<COscTestClient>> clients;
    for (int i = 0; i < CRemoteServer::MAXSUBSCRIBERS; ++i)
    {
        clients.push_back (std::make_unique<COscTestClient>());
        clients.back()->Send (COscWriter ("/pellix/subscribe"), m_nPort);
        ASSERT_TRUE (clients.back()->WaitFor ("/pellix/subscribed"));
        // Spreads the subscriptions 100 ms apart, so that they lapse one at a time.
        Advance (100);
    }
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/error"));
    EXPECT_EQ (m_Client.Last ("/pellix/error")->args[0].strValue, "/pellix/subscribe");
    EXPECT_EQ (m_Client.Last ("/pellix/error")->args[1].strValue, "too many subscribers");
    EXPECT_EQ (m_Client.Count ("/pellix/subscribed"), 0);

    // A subscriber already counted may renew while all places are taken.
    clients.back()->Send (COscWriter ("/pellix/subscribe"), m_nPort);
    ASSERT_TRUE (testutil::PumpUntil ([&] { clients.back()->Drain(); return clients.back()->Count ("/pellix/subscribed") == 2; }));
    EXPECT_EQ (clients.back()->Count ("/pellix/error"), 0);

    // The first lapses (it subscribed 800 ms before the last one did).
    Advance (CRemoteServer::SUBSCRIPTIONMS - 750);
    // Counted from the first subscription, the clock stands at 800 + 9250 = 10050 ms. The first
    // ended at 10000 and the second runs until 10100, so exactly one place is free.
    EXPECT_EQ (m_pServer->GetSubscriberCount(), CRemoteServer::MAXSUBSCRIBERS - 1);
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    ASSERT_TRUE (m_Client.WaitFor ("/pellix/subscribed"));
    EXPECT_EQ (m_pServer->GetSubscriberCount(), CRemoteServer::MAXSUBSCRIBERS);
}

struct REFUSALCASE
{
    const char* szWhat;
    std::string strAddress;
    char cType; // 0: no argument
    double dValue;
    const char* szReason;
    // True where the case is about another refusal: without the permission, a 48V set is answered
    // with "no permission".
    bool bAllow48V;
};

TEST_F (RemoteServerTest, RefusalsNameTheAddressAndTheReasonAndChangeNothing)
{
    const std::string strNoBox = "/pellix/box/PX9999/1/step";
    // Steps run from 0 to 50, so 51 and -1 are the nearest values outside. The table ends at -2 +
    // 1.065 * 50 = 51.25 dB, which puts 60 dB beyond it. A case of type 's' always sends the text
    // "x" and ignores dValue.
    const REFUSALCASE cases[] = {
        { "unknown box", strNoBox, 'i', 10, "no such box", false },
        { "unknown box, get", "/pellix/box/PX9999/name", 0, 0, "no such box", false },
        { "input 3", Path (BOXA, 3, "step"), 'i', 10, "no such input", false },
        { "input 0", Path (BOXA, 0, "db"), 'f', 10, "no such input", false },
        { "step above 50", Path (BOXA, 1, "step"), 'i', 51, "out of range", false },
        { "negative step", Path (BOXA, 1, "step"), 'i', -1, "out of range", false },
        { "dB above the table", Path (BOXA, 1, "db"), 'f', 60, "out of range", false },
        { "dB below the table", Path (BOXA, 1, "db"), 'f', -3, "out of range", false },
        { "dB not a number", Path (BOXA, 1, "db"), 'f', std::nan (""), "out of range", false },
        { "48V of 2", Path (BOXA, 1, "48v"), 'i', 2, "out of range", true },
        { "48V without permission", Path (BOXA, 1, "48v"), 'i', 1, "no permission", false },
        { "48V off without permission", Path (BOXA, 2, "48v"), 'i', 0, "no permission", false },
        { "48V on a locked input", Path (BOXB, 1, "48v"), 'i', 1, "locked", true },
        { "step as a string", Path (BOXA, 1, "step"), 's', 0, "bad argument", false },
        { "step as a float", Path (BOXA, 1, "step"), 'f', 3, "bad argument", false },
        { "label set", Path (BOXA, 1, "label"), 's', 0, "read only", false },
        { "unknown leaf", Path (BOXA, 1, "mute"), 'i', 1, "unknown address", false },
        { "unknown address", "/pellix/reboot", 0, 0, "unknown address", false },
        { "outside our tree", "/other/thing", 'i', 1, "unknown address", false },
        { "subscribe to port 0", "/pellix/subscribe", 'i', 0, "out of range", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        Start (false, c.bAllow48V);
        // A new client for each case starts with an empty list, so the error found belongs to this
        // case.
        COscTestClient client;
        COscWriter w (c.strAddress);
        if (c.cType == 'i')
            w.Int (int (c.dValue));
        else if (c.cType == 'f')
            w.Float (float (c.dValue));
        else if (c.cType == 's')
            w.String ("x");
        client.Send (w, m_nPort);
        ASSERT_TRUE (client.WaitFor ("/pellix/error"));
        const COscMessage* pError = client.Last ("/pellix/error");
        ASSERT_EQ (pError->args.size(), 2u);
        EXPECT_EQ (pError->args[0].strValue, c.strAddress);
        EXPECT_EQ (pError->args[1].strValue, c.szReason);
        // An accepted set would be recorded at the hand-over; this also lets any write that was
        // queued land before the checks.
        Settle();
        EXPECT_TRUE (m_Target.m_aSets.empty());
        EXPECT_TRUE (m_Target.m_a48VSets.empty());
        EXPECT_EQ (m_pServer->GetSubscriberCount(), 0);
    }
}

// What the window refuses when it comes to it (a gain not told yet, a box just gone) goes
// back to the sender with the window's reason, whether handed over at once or held back.
TEST_F (RemoteServerTest, ASetTheWindowRefusesIsAnErrorWithItsReason)
{
    // 48V is permitted, so that its refusal comes from the window and not from the server's own
    // check.
    Start (false, true);
    m_Target.m_strRefuse = "the box has not told this gain yet";
    struct CASE { const char* szWhat; std::string strAddress; bool bHeld; };
    // The order matters: the clock stands still between the first two, so the second falls within
    // the first one's 24 ms. The first counts for that although the window refused it.
    const CASE cases[] = {
        { "a step handed over at once", Path (BOXA, 1, "step"), false },
        // Within 24 ms of the one before: held, and handed over by the timer.
        { "a step held back", Path (BOXA, 1, "step"), true },
        { "48V", Path (BOXA, 1, "48v"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.szWhat);
        const int nBefore = m_Client.Count ("/pellix/error");
        m_Client.Send (COscWriter (c.strAddress).Int (1), m_nPort);
        if (c.bHeld)
        {
            // Shows that the server has handled the packet and is holding the set, so the missing
            // error is not merely late.
            Barrier (m_Client);
            EXPECT_EQ (m_Client.Count ("/pellix/error"), nBefore) << "told before it was handed over";
            // The held set falls due here, is handed over and refused, and only then is the error
            // sent.
            Advance (CRemoteServer::COALESCEMS);
        }
        ASSERT_TRUE (testutil::PumpUntil ([&] { m_Client.Drain(); return m_Client.Count ("/pellix/error") > nBefore; }));
        const COscMessage* pError = m_Client.Last ("/pellix/error");
        ASSERT_EQ (pError->args.size(), 2u);
        EXPECT_EQ (pError->args[0].strValue, c.strAddress);
        EXPECT_EQ (pError->args[1].strValue, "the box has not told this gain yet");
    }
    EXPECT_TRUE (m_Target.m_aSets.empty());
    EXPECT_TRUE (m_Target.m_a48VSets.empty());
}

TEST_F (RemoteServerTest, With48VAllowedAnUnlockedInputSwitches)
{
    Start (false, true);
    // The client subscribes so that the change comes back to it once the fake has written it.
    m_Client.Send (COscWriter ("/pellix/subscribe"), m_nPort);
    m_Client.Send (COscWriter (Path (BOXB, 2, "48v")).Int (1), m_nPort);
    ASSERT_TRUE (m_Client.WaitFor (Path (BOXB, 2, "48v")));
    EXPECT_EQ (m_Client.Last (Path (BOXB, 2, "48v"))->args[0].nValue, 1);
    ASSERT_EQ (m_Target.m_a48VSets.size(), 1u);
    EXPECT_EQ (m_Target.m_a48VSets[0].first, "PX1002/2");
    EXPECT_TRUE (m_Target.m_a48VSets[0].second);
    EXPECT_EQ (m_Client.Count ("/pellix/error"), 0);
}

TEST_F (RemoteServerTest, ABurstForOneInputHandsOverTheLatestValueAtMostOncePer24Ms)
{
    // 100 sets over 50 ms of the server's clock, 10 at a time.
    int nLast = -1;
    for (int nGroup = 0; nGroup < 10; ++nGroup)
    {
        for (int i = 0; i < 10; ++i)
        {
            // Jumps about within 0 to 50. The last one is (90 + 63) % 51 = 0, so a server that
            // kept the first or the largest value would be caught.
            nLast = (nGroup * 10 + i * 7) % 51;
            m_Client.Send (COscWriter (Path (BOXA, 1, "step")).Int (nLast), m_nPort);
        }
        // Has all ten sets handled at this clock value before the clock moves on.
        Barrier (m_Client);
        Advance (5);
    }
    // Lets a value that is still held fall due.
    Advance (CRemoteServer::COALESCEMS);
    Advance (CRemoteServer::COALESCEMS);
    ASSERT_FALSE (m_Target.m_aSets.empty());
    EXPECT_EQ (m_Target.m_aSets.back().nStep, nLast);
    // The clock moves in steps of 5 ms, so 24 ms are over at 25: hand-overs are expected at 0, 25
    // and 50 ms. The limit leaves room for one more from the two advances after the burst.
    EXPECT_LE (m_Target.m_aSets.size(), 4u);
    for (std::size_t i = 1; i < m_Target.m_aSets.size(); ++i)
        EXPECT_GE (m_Target.m_aSets[i].dWhen - m_Target.m_aSets[i - 1].dWhen, CRemoteServer::COALESCEMS) << i;
    // The hand-overs are on record already, but the box's own value changes only when the queued
    // writes have run.
    Settle();
    EXPECT_EQ (*m_Target.m_aBoxes[BOXA].steps[0], nLast);
    // The other input was never held back by this one's burst.
    m_Client.Send (COscWriter (Path (BOXA, 2, "step")).Int (9), m_nPort);
    Barrier (m_Client);
    // Handed over without any Advance, so the limit is kept for each input and not for the whole
    // box.
    EXPECT_EQ (m_Target.m_aSets.back().nInput, 2);
    EXPECT_EQ (m_Target.m_aSets.back().nStep, 9);
}

TEST_F (RemoteServerTest, AStreamWithoutPausesIsHandedOverEvery24MsNotOnlyWhenItStops)
{
    // One set a millisecond of the server's clock for 100 ms, each handled as it comes,
    // the message loop (and so the timer) never run meanwhile: as a stream keeps putting
    // the timer off.
    int nLast = -1;
    for (int i = 0; i < 100; ++i)
    {
        nLast = (i * 7) % 51;
        // The packet is read while this thread only yields, so the counter tells when it has
        // arrived without running the message loop.
        const auto nRead = m_pServer->GetStats().nPacketsRead;
        m_Client.Send (COscWriter (Path (BOXA, 1, "step")).Int (nLast), m_nPort);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (m_pServer->GetStats().nPacketsRead == nRead && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT (m_pServer->GetStats().nPacketsRead, nRead);
        // Handles the queue on this thread, in place of the message loop. A held set whose 24 ms
        // are over must go out from here, since no timer can fire.
        m_pServer->ProcessQueued();
        m_dNow += 1.0;
    }
    // At 0, 24, 48, 72 and 96 ms (a packet counted as read may be queued only just after).
    ASSERT_GE (m_Target.m_aSets.size(), 4u);
    for (std::size_t i = 1; i < m_Target.m_aSets.size(); ++i)
        EXPECT_GE (m_Target.m_aSets[i].dWhen - m_Target.m_aSets[i - 1].dWhen, CRemoteServer::COALESCEMS) << i;
    Barrier (m_Client);
    // The last value, (99 * 7) % 51 = 30, may still be held, as the fifth hand-over was due at 96
    // ms and the value came at 99.
    Advance (CRemoteServer::COALESCEMS);
    EXPECT_EQ (m_Target.m_aSets.back().nStep, nLast);
}

TEST (RemoteServerClockTest, OnTheWallClockTheTimerHandsOverTheHeldSet)
{
    // Has no clock of its own, so dWhen stays 0 and only the order of the sets can be checked.
    // Declared before the server, which refers to it.
    CFakeRemoteTarget target;
    CFakeRemoteTarget::SBox box;
    box.steps = { 1, 1 };
    box.phantom = { false, false };
    target.m_aBoxes[BOXA] = box;
    CRemoteServer server (target);
    SRemoteSettings s;
    s.bEnabled = true;
    s.nPort = 0;
    ASSERT_TRUE (server.ApplySettings (s));
    COscTestClient client;
    // 31 sets in quick succession. Those in between may be skipped, but the last one, 40, has to
    // get through.
    for (int n = 10; n <= 40; ++n)
        client.Send (COscWriter (Path (BOXA, 1, "step")).Int (n), server.GetBoundPort());
    // First the hand-over, then the write: the fake records the set before the box's value
    // follows.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! target.m_aSets.empty() && target.m_aSets.back().nStep == 40; }));
    ASSERT_TRUE (testutil::PumpUntil ([&] { return target.m_aBoxes[BOXA].steps[0] == 40; }));
}

TEST_F (RemoteServerTest, WithOtherComputersOffAnotherAddressIsNotRead)
{
    COscTestClient stranger ("127.0.0.2");
    stranger.Send (COscWriter (Path (BOXA, 1, "step")).Int (33), m_nPort);
    stranger.Send (COscWriter ("/pellix/boxes"), m_nPort);
    // Both packets must have been counted first; otherwise the empty lists below might only mean
    // that they had not arrived.
    ASSERT_TRUE (testutil::WaitUntil ([&] { return m_pServer->GetStats().nForeign == 2; }));
    Barrier (m_Client);
    Settle();
    stranger.Drain();
    EXPECT_TRUE (stranger.m_aReceived.empty());
    EXPECT_TRUE (m_Target.m_aSets.empty());
    // With other computers switched off the packets are dropped without asking for approval.
    EXPECT_TRUE (m_Target.m_aAsked.empty());
}

TEST_F (RemoteServerTest, WithOtherComputersOnANewAddressActsOnlyOnceApproved)
{
    Start (true);
    COscTestClient stranger ("127.0.0.2");
    COscTestClient refused ("127.0.0.3");
    stranger.Send (COscWriter (Path (BOXA, 1, "step")).Int (33), m_nPort);
    refused.Send (COscWriter ("/pellix/boxes"), m_nPort);
    // The question goes to the window by way of the message loop, so the loop has to run for it to
    // appear.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Target.m_aAsked.size() == 2; }));
    EXPECT_EQ (m_Target.m_aAsked[0], "127.0.0.2");
    EXPECT_EQ (m_Target.m_aAsked[1], "127.0.0.3");
    // This machine needs no approval.
    Barrier (m_Client);
    // The asking sender is not asked about again while the window decides.
    stranger.Send (COscWriter ("/pellix/boxes"), m_nPort);
    Barrier (m_Client);
    EXPECT_EQ (m_Target.m_aAsked.size(), 2u);
    // Two packets from the stranger and one from the refused address: each one dropped is counted,
    // although each address was asked about once.
    EXPECT_EQ (m_pServer->GetStats().nUnapproved, 3u);
    Settle();
    EXPECT_TRUE (m_Target.m_aSets.empty());
    stranger.Drain();
    EXPECT_TRUE (stranger.m_aReceived.empty());

    m_pServer->SetApproval ("127.0.0.2", true);
    m_pServer->SetApproval ("127.0.0.3", false);
    EXPECT_TRUE (m_pServer->GetSettings().approvedAddresses.contains ("127.0.0.2"));
    EXPECT_FALSE (m_pServer->GetSettings().approvedAddresses.contains ("127.0.0.3"));
    // 34 in place of 33 tells this set from the one sent before approval, which must be dropped
    // and not caught up on.
    stranger.Send (COscWriter (Path (BOXA, 1, "step")).Int (34), m_nPort);
    // Works for the stranger only now, because the server answers it only once it is approved.
    Barrier (stranger);
    ASSERT_EQ (m_Target.m_aSets.size(), 1u);
    EXPECT_EQ (m_Target.m_aSets[0].nStep, 34);
    // A refused address is not asked about again, and not read.
    refused.Send (COscWriter ("/pellix/boxes"), m_nPort);
    Barrier (m_Client);
    refused.Drain();
    EXPECT_TRUE (refused.m_aReceived.empty());
    EXPECT_EQ (m_Target.m_aAsked.size(), 2u);

    // The list as the settings file has it: taking an address off it means asking again.
    EXPECT_EQ (m_pServer->GetApprovedAddresses(), juce::StringArray ("127.0.0.2"));
    // Off the list means undecided, not refused: the next packet leads to a new question, where an
    // address refused through SetApproval stays silent.
    m_pServer->SetApprovedAddresses ({});
    stranger.Send (COscWriter ("/pellix/boxes"), m_nPort);
    ASSERT_TRUE (testutil::PumpUntil ([&] { return m_Target.m_aAsked.size() == 3; }));
    EXPECT_EQ (m_Target.m_aAsked[2], "127.0.0.2");
    m_pServer->SetApprovedAddresses ({ "127.0.0.2" });

    // An approval kept in the settings holds when the server starts again.
    SRemoteSettings s = m_pServer->GetSettings();
    // Runs beside the first server on a port of its own and asks the same target, so only the
    // settings passed on can tell it of the approval.
    CRemoteServer again (m_Target, [this] { return m_dNow; });
    ASSERT_TRUE (again.ApplySettings (s));
    stranger.Send (COscWriter ("/pellix/boxes"), again.GetBoundPort());
    ASSERT_TRUE (stranger.WaitFor ("/pellix/boxes"));
}

// One list serves two tests: the reader is tried on it directly, and the server over the socket.
struct HOSTILECASE
{
    const char* szWhat;
    std::vector<std::uint8_t> packet;
    EOscRead expected;
};

// Takes a std::string so that callers can give the length: a bare literal would end at its first
// NUL.
std::vector<std::uint8_t> Bytes (const std::string& str) { return { str.begin(), str.end() }; }

// Wraps a good message in nDepth bundles, from the inside out. Each layer adds 20 bytes: the
// "#bundle" text with its NUL, 8 bytes of time tag and a 4-byte element size, highest byte first
// as OSC wants it. 100 layers make just 2000 bytes more, so it is the depth and not the size that
// is tested.
std::vector<std::uint8_t> Nested (int nDepth)
{
    std::vector<std::uint8_t> inner = COscWriter ("/pellix/boxes").Packet();
    for (int i = 0; i < nDepth; ++i)
    {
        std::vector<std::uint8_t> b = Bytes (std::string ("#bundle\0", 8));
        b.insert (b.end(), 8, 0);
        const auto n = std::uint32_t (inner.size());
        b.push_back (std::uint8_t (n >> 24));
        b.push_back (std::uint8_t (n >> 16));
        b.push_back (std::uint8_t (n >> 8));
        b.push_back (std::uint8_t (n));
        b.insert (b.end(), inner.begin(), inner.end());
        inner = b;
    }
    return inner;
}

std::vector<HOSTILECASE> HostileCases()
{
    const std::vector<std::uint8_t> good = COscWriter ("/pellix/box/PX1001/1/step").Int (30).Packet();
    // Cuts off exactly the integer: 36 bytes become 32. The length is still a multiple of four, so
    // the missing argument has to be noticed by itself.
    std::vector<std::uint8_t> truncated (good.begin(), good.end() - 4);
    std::vector<std::uint8_t> badTag = good;
    // The letter after the first comma is the type tag; 'i' becomes 'x' and all else stays valid.
    badTag[std::size_t (std::find (good.begin(), good.end(), ',') - good.begin()) + 1] = 'x';
    std::vector<std::uint8_t> unterminated = Bytes ("/pellix/boxes123"); // no NUL in 16 bytes
    std::vector<std::uint8_t> tagsUnterminated = Bytes (std::string ("/pellix/boxes\0\0\0,iii", 20));
    // The blob's length field reads 0x100, that is 256 bytes, but only the four of "abcd" follow.
    std::vector<std::uint8_t> blob = Bytes (std::string ("/pellix/boxes\0\0\0,b\0\0\0\0\1\0abcd", 28));
    // The element size reads 256, while the message appended after it has 36 bytes.
    std::vector<std::uint8_t> bundleLength = Bytes (std::string ("#bundle\0\0\0\0\0\0\0\0\0\0\0\1\0", 20));
    bundleLength.insert (bundleLength.end(), good.begin(), good.end());
    // The sizes and the integer are in order, so the brackets in the type tags are the only thing
    // to refuse.
    std::vector<std::uint8_t> array = Bytes (std::string ("/pellix/boxes\0\0\0,[i]\0\0\0\0\0\0\0\1", 28));
    // 65000 characters stay under the 65507 bytes a UDP datagram over IPv4 can carry, so the
    // socket test can send this one as well.
    std::vector<std::uint8_t> huge = COscWriter ("/pellix/boxes").String (std::string (65000, 'x')).Packet();
    std::vector<std::uint8_t> longAddress = COscWriter ("/" + std::string (400, 'a')).Packet();
    COscWriter manyArgs ("/pellix/boxes");
    for (int i = 0; i < 17; ++i)
        manyArgs.Int (i);
    std::vector<std::uint8_t> badPadding = good;
    badPadding[27] = 'z'; // the padding after the address (26 characters)
    return {
        { "truncated argument", truncated, EOscRead::MALFORMED },
        { "unknown type tag", badTag, EOscRead::MALFORMED },
        { "address without terminator", unterminated, EOscRead::MALFORMED },
        { "type tags without terminator", tagsUnterminated, EOscRead::MALFORMED },
        { "blob longer than the packet", blob, EOscRead::MALFORMED },
        { "bundle element longer than the bundle", bundleLength, EOscRead::MALFORMED },
        { "array", array, EOscRead::MALFORMED },
        { "not a multiple of four", Bytes (std::string ("/pellix/boxes\0\0", 15)), EOscRead::MALFORMED },
        { "padding not zero", badPadding, EOscRead::MALFORMED },
        { "neither message nor bundle", Bytes (std::string ("hello\0\0\0", 8)), EOscRead::MALFORMED },
        { "bundles nested 100 deep", Nested (100), EOscRead::TOODEEP },
        { "64 KiB string", huge, EOscRead::TOOLARGE },
        { "400-character address", longAddress, EOscRead::TOOLARGE },
        { "17 arguments", manyArgs.Packet(), EOscRead::TOOMANY },
    };
}

TEST (OscReaderTest, HostilePacketsAreRefusedWholeAndGoodOnesRead)
{
    for (const auto& c : HostileCases())
    {
        SCOPED_TRACE (c.szWhat);
        // Starts with one message, to show that a refused packet neither adds to the list nor
        // clears it.
        std::vector<COscMessage> out (1);
        EXPECT_EQ (COscReader::Read (c.packet.data(), c.packet.size(), out), c.expected);
        EXPECT_EQ (out.size(), 1u);
    }
    // What the writer makes, the reader reads back; bundles up to the limit are flattened.
    std::vector<COscMessage> out;
    const auto packet = COscWriter ("/a/b").Int (-7).Float (2.5f).String ("four").String ("").Packet();
    ASSERT_EQ (COscReader::Read (packet.data(), packet.size(), out), EOscRead::OK);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].strAddress, "/a/b");
    ASSERT_EQ (out[0].args.size(), 4u);
    EXPECT_EQ (out[0].args[0].nValue, -7);
    EXPECT_EQ (out[0].args[1].dValue, 2.5);
    EXPECT_EQ (out[0].args[2].strValue, "four");
    EXPECT_EQ (out[0].args[3].strValue, "");
    const auto deepest = Nested (COscReader::MAXDEPTH);
    // Read adds to the list, so the message from before has to go.
    out.clear();
    ASSERT_EQ (COscReader::Read (deepest.data(), deepest.size(), out), EOscRead::OK);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].strAddress, "/pellix/boxes");
    // One layer beyond the deepest bundle accepted above, which pins the limit from both sides.
    const auto tooDeep = Nested (COscReader::MAXDEPTH + 1);
    EXPECT_EQ (COscReader::Read (tooDeep.data(), tooDeep.size(), out), EOscRead::TOODEEP);
}

TEST_F (RemoteServerTest, HostilePacketsOverTheSocketAreDroppedAndCountedAndTheServerGoesOn)
{
    const auto cases = HostileCases();
    for (const auto& c : cases)
        m_Client.SendRaw (c.packet, m_nPort);
    // nMalformed counts each refusal by the reader, including those for size, depth and number of
    // arguments.
    ASSERT_TRUE (testutil::WaitUntil ([&] { return m_pServer->GetStats().nMalformed == cases.size(); }));
    Barrier (m_Client);
    Settle();
    EXPECT_TRUE (m_Target.m_aSets.empty());
    // Unreadable packets get no reply at all, unlike a readable message with a wrong address or
    // value.
    EXPECT_EQ (m_Client.Count ("/pellix/error"), 0);
    EXPECT_EQ (m_pServer->GetStats().nMalformed, cases.size());
}

TEST_F (RemoteServerTest, AFloodIsHeldInABoundedQueueAndTheRestCounted)
{
    // The message loop does not run: the queue fills up.
    // Sent 50 at a time, each lot once the last was read: the kernel's buffer never overflows.
    constexpr int FLOOD = 400;
    // nSent is advanced by the inner loop, so the count to wait for is the total sent so far.
    for (int nSent = 0; nSent < FLOOD;)
    {
        for (int i = 0; i < 50; ++i, ++nSent)
            m_Client.Send (COscWriter ("/pellix/boxes"), m_nPort);
        ASSERT_TRUE (testutil::WaitUntil ([&] { return m_pServer->GetStats().nPacketsRead == std::uint64_t (nSent); }));
    }
    const SRemoteStats stats = m_pServer->GetStats();
    // A packet dropped because the queue is full still counts as read. What does not fit is the
    // newest, and it is lost for good.
    EXPECT_EQ (stats.nQueueFull, FLOOD - CRemoteServer::MAXQUEUE);
    // One call on this thread empties the whole queue, and each packet that was kept gets its
    // reply.
    m_pServer->ProcessQueued();
    m_Client.Drain();
    EXPECT_EQ (m_Client.Count ("/pellix/boxes"), int (CRemoteServer::MAXQUEUE));
    // After the flood the queue takes packets again.
    Barrier (m_Client);
}

TEST_F (RemoteServerTest, OffTheSocketIsClosedAndAPortInUseIsReported)
{
    const int nPort = m_nPort;
    SRemoteSettings s;
    // Default settings are switched off, so applying them stops the server.
    ASSERT_TRUE (m_pServer->ApplySettings (s));
    EXPECT_FALSE (m_pServer->IsListening());
    // The port is free again: another server can have it...
    CRemoteServer other (m_Target);
    s.bEnabled = true;
    s.nPort = nPort;
    ASSERT_TRUE (other.ApplySettings (s)) << other.GetLastError();
    // ...and while that one holds it, this one cannot.
    EXPECT_FALSE (m_pServer->ApplySettings (s));
    EXPECT_FALSE (m_pServer->IsListening());
    // The message has to name the port, so that the user can tell which one is taken.
    EXPECT_TRUE (m_pServer->GetLastError().contains (juce::String (nPort)));
    // The defaults are pinned as well: remote control starts switched off, and both permissions
    // have to be given on purpose.
    EXPECT_EQ (SRemoteSettings().nPort, 9000);
    EXPECT_FALSE (SRemoteSettings().bEnabled);
    EXPECT_FALSE (SRemoteSettings().bAllowOtherComputers);
    EXPECT_FALSE (SRemoteSettings().bAllow48V);
}
}
