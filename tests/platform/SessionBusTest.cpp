// SPDX-License-Identifier: GPL-3.0-or-later
// The small D-Bus client the program asks about assistive technology with: bus
// addresses, the wire format (against messages written out by hand from the
// protocol), and a session with a stand-in bus on a socket of its own.
#include "platform/atspi/SessionBus.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using BYTES = std::vector<std::uint8_t>;

std::string Abstract (std::string const& str)
{
    return std::string (1, '\0') + str;
}

// A method return, big-endian, serial 7, answering 3 with the variant true (signature "v").
const BYTES BIGRETURN = {
    'B', 2, 0, 1, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 15,
    5, 1, 'u', 0, 0, 0, 0, 3,                // REPLY_SERIAL: 3
    8, 1, 'g', 0, 1, 'v', 0, 0,              // SIGNATURE: "v", then padding to 8
    1, 'b', 0, 0, 0, 0, 0, 1 };              // body: variant of boolean true
// An error, little-endian, serial 9, answering 5: "org.x.Err" with the message "no".
const BYTES LITTLEERROR = {
    'l', 3, 0, 1, 7, 0, 0, 0, 9, 0, 0, 0, 39, 0, 0, 0,
    4, 1, 's', 0, 9, 0, 0, 0, 'o', 'r', 'g', '.', 'x', '.', 'E', 'r', 'r', 0, 0, 0, 0, 0, 0, 0,
    5, 1, 'u', 0, 5, 0, 0, 0,
    8, 1, 'g', 0, 1, 's', 0, 0,
    2, 0, 0, 0, 'n', 'o', 0 };

BYTES StringBody (std::string const& str)
{
    BYTES a { std::uint8_t (str.size()), 0, 0, 0 };
    a.insert (a.end(), str.begin(), str.end());
    a.push_back (0);
    return a;
}
}

TEST (SessionBusTest, AddressesGiveTheirUnixSocketsInOrder)
{
    ::setenv ("XDG_RUNTIME_DIR", "/run/user/4321", 1);
    const struct { char const* pAddress; std::vector<std::string> aSockets; } aCases[] = {
        { "unix:path=/run/user/1000/bus", { "/run/user/1000/bus" } },
        { "unix:abstract=/tmp/dbus-Ab12,guid=0123456789abcdef", { Abstract ("/tmp/dbus-Ab12") } },
        { "unix:guid=01,path=/tmp/a%20b%2c%3B", { "/tmp/a b,;" } },
        { "unix:runtime=yes", { "/run/user/4321/bus" } },
        { "tcp:host=localhost,port=4000;unix:path=/x;unix:abstract=y", { "/x", Abstract ("y") } },
        { "unix:tmpdir=/tmp", {} },                 // for listening only
        { "unix:dir=/tmp", {} },
        { "unix:path=/a,abstract=/b", {} },         // two ways to name one socket
        { "unix:path=/a%zz", {} },                  // broken escapes
        { "unix:path=/a%2", {} },
        { "unix:path", {} },
        { "unix:path=", {} },
        { "autolaunch:", {} },
        { "", {} },
    };
    for (auto const& c : aCases)
        EXPECT_EQ (CSessionBus::SocketsOf (c.pAddress), c.aSockets) << c.pAddress;
}

TEST (SessionBusTest, HandWrittenMessagesAreRead)
{
    DBUSMESSAGE msg;
    ASSERT_EQ (DBUSMESSAGE::Parse (BIGRETURN.data(), BIGRETURN.size(), msg), long (BIGRETURN.size()));
    EXPECT_EQ (msg.eType, DBUSMESSAGE::METHOD_RETURN);
    EXPECT_TRUE (msg.bBigEndian);
    EXPECT_EQ (msg.nSerial, 7u);
    EXPECT_EQ (msg.nReplySerial, 3u);
    EXPECT_EQ (msg.VariantBool(), std::optional<bool> (true));
    EXPECT_EQ (msg.FirstString(), std::nullopt);

    ASSERT_EQ (DBUSMESSAGE::Parse (LITTLEERROR.data(), LITTLEERROR.size(), msg), long (LITTLEERROR.size()));
    EXPECT_EQ (msg.eType, DBUSMESSAGE::ERROR);
    EXPECT_FALSE (msg.bBigEndian);
    EXPECT_EQ (msg.nReplySerial, 5u);
    EXPECT_EQ (msg.strErrorName, "org.x.Err");
    EXPECT_EQ (msg.FirstString(), std::optional<std::string> ("no"));
    EXPECT_EQ (msg.VariantBool(), std::nullopt);

    // Every shorter piece asks for more; a message followed by the next is read alone.
    for (std::size_t n = 0; n < LITTLEERROR.size(); ++n)
        EXPECT_EQ (DBUSMESSAGE::Parse (LITTLEERROR.data(), n, msg), 0) << n << " bytes";
    BYTES aTwo = BIGRETURN;
    aTwo.insert (aTwo.end(), LITTLEERROR.begin(), LITTLEERROR.end());
    EXPECT_EQ (DBUSMESSAGE::Parse (aTwo.data(), aTwo.size(), msg), long (BIGRETURN.size()));
}

TEST (SessionBusTest, MalformedMessagesAreRefused)
{
    // Each case changes one thing in the error above.
    const struct { char const* pName; std::function<void (BYTES&)> fnBreak; } aCases[] = {
        { "byte order", [] (BYTES& a) { a[0] = 'x'; } },
        { "type 0", [] (BYTES& a) { a[1] = 0; } },
        { "version", [] (BYTES& a) { a[3] = 2; } },
        { "serial 0", [] (BYTES& a) { a[8] = 0; } },
        { "huge body", [] (BYTES& a) { a[6] = 0x40; } },
        { "error name typed as a path", [] (BYTES& a) { a[18] = 'o'; } },
        { "text without its nul", [] (BYTES& a) { a[33] = 'X'; } },
        { "padding not zero", [] (BYTES& a) { a[35] = 1; } },
        { "reply serial typed as a string", [] (BYTES& a) { a[42] = 's'; } },
        // The fields below become unknown ones, which are skipped.
        { "a body without a signature", [] (BYTES& a) { a[48] = 0x31; } },
        { "an error without a reply serial", [] (BYTES& a) { a[40] = 0x30; } },
    };
    for (auto const& c : aCases)
    {
        BYTES a = LITTLEERROR;
        c.fnBreak (a);
        DBUSMESSAGE msg;
        EXPECT_EQ (DBUSMESSAGE::Parse (a.data(), a.size(), msg), -1) << c.pName;
    }
    // Whole as a message, but its string runs past the body.
    BYTES a = LITTLEERROR;
    a[56] = 9;
    DBUSMESSAGE msg;
    ASSERT_EQ (DBUSMESSAGE::Parse (a.data(), a.size(), msg), long (a.size()));
    EXPECT_EQ (msg.FirstString(), std::nullopt);
}

TEST (SessionBusTest, UnknownHeaderFieldsOfAnyTypeAreSkipped)
{
    // A call with an extra field 0x30 of type a{sv} holding { "k": <u 1> }, before PATH.
    DBUSMESSAGE call = DBUSMESSAGE::MethodCall ("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                                { "org.a11y.Status", "IsEnabled" });
    call.nSerial = 12;
    BYTES a = call.Encode();
    const BYTES aExtra = { 0x30, 5, 'a', '{', 's', 'v', '}', 0,
                           16, 0, 0, 0, 0, 0, 0, 0,              // the array's length, padding to its entries
                           1, 0, 0, 0, 'k', 0,                   // "k"
                           1, 'u', 0, 0, 0, 0, 1, 0, 0, 0 };     // <uint32 1>
    a.insert (a.begin() + 16, aExtra.begin(), aExtra.end());
    const std::uint32_t nFields = (std::uint32_t (a[12]) | std::uint32_t (a[13]) << 8) + std::uint32_t (aExtra.size());
    a[12] = std::uint8_t (nFields);
    a[13] = std::uint8_t (nFields >> 8);
    DBUSMESSAGE msg;
    ASSERT_EQ (DBUSMESSAGE::Parse (a.data(), a.size(), msg), long (a.size()));
    EXPECT_EQ (msg.strPath, "/org/a11y/bus");
    EXPECT_EQ (msg.strMember, "Get");
    EXPECT_EQ (msg.strSignature, "ss");
}

TEST (SessionBusTest, EncodedCallsAndErrorsReadBackWhole)
{
    DBUSMESSAGE call = DBUSMESSAGE::MethodCall ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "AddMatch", { "type='signal',member='PropertiesChanged'" });
    call.nSerial = 3;
    call.strSender = ":1.7";
    const BYTES a = call.Encode();
    DBUSMESSAGE back;
    ASSERT_EQ (DBUSMESSAGE::Parse (a.data(), a.size(), back), long (a.size()));
    EXPECT_EQ (back.eType, DBUSMESSAGE::METHOD_CALL);
    EXPECT_EQ (back.nSerial, 3u);
    EXPECT_EQ (back.strDestination, "org.freedesktop.DBus");
    EXPECT_EQ (back.strPath, "/org/freedesktop/DBus");
    EXPECT_EQ (back.strInterface, "org.freedesktop.DBus");
    EXPECT_EQ (back.strMember, "AddMatch");
    EXPECT_EQ (back.strSignature, "s");
    EXPECT_EQ (back.FirstString(), std::optional<std::string> ("type='signal',member='PropertiesChanged'"));

    DBUSMESSAGE error = DBUSMESSAGE::ErrorFor (back, "org.freedesktop.DBus.Error.UnknownMethod", "none here");
    error.nSerial = 4;
    const BYTES b = error.Encode();
    ASSERT_EQ (DBUSMESSAGE::Parse (b.data(), b.size(), back), long (b.size()));
    EXPECT_EQ (back.eType, DBUSMESSAGE::ERROR);
    EXPECT_EQ (back.nReplySerial, 3u);
    EXPECT_EQ (back.strDestination, ":1.7");
    EXPECT_EQ (back.strErrorName, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ (back.FirstString(), std::optional<std::string> ("none here"));
}

//------------------------------------------------------------------------------ a session

namespace
{
// A bus on a socket of its own: it takes EXTERNAL as this user, answers Hello and
// then hands every call to fnAnswer, which writes whatever bytes it likes back.
class CStandInBus
{
public:
    using ANSWER = std::function<void (int nFd, DBUSMESSAGE const& call)>;

    explicit CStandInBus (ANSWER fnAnswer) : m_fnAnswer (std::move (fnAnswer))
    {
        m_strPath = m_Dir.m_Dir.getChildFile ("bus").getFullPathName().toStdString();
        m_nListen = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf (addr.sun_path, sizeof (addr.sun_path), "%s", m_strPath.c_str());
        EXPECT_EQ (::bind (m_nListen, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)), 0);
        EXPECT_EQ (::listen (m_nListen, 1), 0);
        m_Thread = std::thread ([this] { Serve(); });
    }
    ~CStandInBus()
    {
        ::shutdown (m_nListen, SHUT_RDWR);
        Hangup();
        m_Thread.join();
        ::close (m_nListen);
        if (m_nPeer >= 0)
            ::close (m_nPeer);
    }
    std::string Address() const { return "unix:path=" + m_strPath; }
    // Ends the connection from the bus's side.
    void Hangup()
    {
        if (m_nPeer >= 0)
            ::shutdown (m_nPeer, SHUT_RDWR);
    }
    // The authentication line the client sent, and every message after it.
    std::string Auth() const
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_strAuth;
    }
    std::vector<DBUSMESSAGE> Calls() const
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_aCalls;
    }

    static void Write (int nFd, DBUSMESSAGE const& msg)
    {
        const BYTES a = msg.Encode();
        EXPECT_EQ (::write (nFd, a.data(), a.size()), ssize_t (a.size()));
    }
    static DBUSMESSAGE Return (DBUSMESSAGE const& call, std::uint32_t nSerial, std::string const& strSignature, BYTES aBody)
    {
        DBUSMESSAGE msg;
        msg.eType = DBUSMESSAGE::METHOD_RETURN;
        msg.nSerial = nSerial;
        msg.nReplySerial = call.nSerial;
        msg.strSignature = strSignature;
        msg.aBody = std::move (aBody);
        return msg;
    }

private:
    void Serve()
    {
        m_nPeer = ::accept4 (m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_nPeer < 0)
            return;
        std::string strIn;
        char ac[4096];
        while (strIn.find ("BEGIN\r\n") == std::string::npos)
        {
            const ssize_t n = ::read (m_nPeer, ac, sizeof (ac));
            if (n <= 0)
                return;
            strIn.append (ac, std::size_t (n));
            if (Auth().empty() && strIn.find ("\r\n") != std::string::npos)
            {
                {
                    std::lock_guard<std::mutex> lock (m_Mutex);
                    m_strAuth = strIn.substr (0, strIn.find ("\r\n"));
                }
                const std::string strOK = "OK 0123456789abcdef0123456789abcdef\r\n";
                EXPECT_EQ (::write (m_nPeer, strOK.data(), strOK.size()), ssize_t (strOK.size()));
            }
        }
        BYTES aIn (strIn.begin() + std::ptrdiff_t (strIn.find ("BEGIN\r\n") + 7), strIn.end());
        for (;;)
        {
            DBUSMESSAGE msg;
            const long nLength = DBUSMESSAGE::Parse (aIn.data(), aIn.size(), msg);
            if (nLength < 0)
                return;
            if (nLength > 0)
            {
                aIn.erase (aIn.begin(), aIn.begin() + nLength);
                {
                    std::lock_guard<std::mutex> lock (m_Mutex);
                    m_aCalls.push_back (msg);
                }
                if (msg.eType != DBUSMESSAGE::METHOD_CALL)
                    continue;
                if (msg.strMember == "Hello")
                    Write (m_nPeer, Return (msg, 1, "s", StringBody (":1.42")));
                else
                    m_fnAnswer (m_nPeer, msg);
                continue;
            }
            const ssize_t n = ::read (m_nPeer, ac, sizeof (ac));
            if (n <= 0)
                return;
            aIn.insert (aIn.end(), ac, ac + n);
        }
    }

    testutil::CTempDir m_Dir;
    std::string m_strPath;
    int m_nListen = -1;
    std::atomic<int> m_nPeer { -1 };
    ANSWER m_fnAnswer;
    mutable std::mutex m_Mutex;
    std::string m_strAuth;
    std::vector<DBUSMESSAGE> m_aCalls;
    std::thread m_Thread;
};

DBUSMESSAGE Signal (std::uint32_t nSerial, std::string const& strMember)
{
    DBUSMESSAGE msg;
    msg.eType = DBUSMESSAGE::SIGNAL;
    msg.nSerial = nSerial;
    msg.strPath = "/org/a11y/bus";
    msg.strInterface = "org.freedesktop.DBus.Properties";
    msg.strMember = strMember;
    return msg;
}
}

TEST (SessionBusTest, CallsAreAnsweredWhileSignalsAndCallsToTheProgramArriveBetween)
{
    // Before each answer: a signal, and a call to the program (which must refuse it).
    CStandInBus bus ([] (int nFd, DBUSMESSAGE const& call)
    {
        CStandInBus::Write (nFd, Signal (100 + call.nSerial, "PropertiesChanged"));
        DBUSMESSAGE ping;
        ping.eType = DBUSMESSAGE::METHOD_CALL;
        ping.nSerial = 200 + call.nSerial;
        ping.strPath = "/";
        ping.strInterface = "org.freedesktop.DBus.Peer";
        ping.strMember = "Ping";
        ping.strSender = ":1.9";
        CStandInBus::Write (nFd, ping);
        if (call.strMember == "Get")
            CStandInBus::Write (nFd, CStandInBus::Return (call, 300 + call.nSerial, "v", { 1, 'b', 0, 0, 1, 0, 0, 0 }));
        else if (call.strMember == "Fail")
        {
            DBUSMESSAGE error = DBUSMESSAGE::ErrorFor (call, "org.x.Refused", "not today");
            error.nSerial = 300 + call.nSerial;
            CStandInBus::Write (nFd, error);
        }
        // "Silent" gets no answer at all.
    });
    CSessionBus client;
    std::string strError;
    ASSERT_TRUE (client.Connect ("unix:abstract=nowhere-" + std::to_string (::getpid()) + ";" + bus.Address(), 5000, strError))
        << strError;
    // EXTERNAL with the user id, hex-encoded digit by digit.
    std::string strHex;
    for (char c : std::to_string (::getuid()))
    {
        char ac[3];
        std::snprintf (ac, sizeof (ac), "%02x", (unsigned char) c);
        strHex += ac;
    }
    EXPECT_EQ (bus.Auth(), std::string (1, '\0') + "AUTH EXTERNAL " + strHex);

    DBUSMESSAGE reply;
    ASSERT_TRUE (client.Call ("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                              { "org.a11y.Status", "IsEnabled" }, 5000, reply, strError)) << strError;
    EXPECT_EQ (reply.VariantBool(), std::optional<bool> (true));
    EXPECT_FALSE (client.Call ("a.b", "/", "a.b", "Fail", {}, 5000, reply, strError));
    EXPECT_EQ (strError, "org.x.Refused: not today");
    EXPECT_FALSE (client.Call ("a.b", "/", "a.b", "Silent", {}, 200, reply, strError));
    EXPECT_EQ (strError.rfind ("org.freedesktop.DBus.Error.NoReply", 0), 0u) << strError;

    // The signals came during the calls and wait for the caller; the calls to the
    // program were each answered with an error.
    ASSERT_TRUE (testutil::PumpUntil ([&] { return client.Receive() && bus.Calls().size() >= 4 + 3; }));
    const auto aSignals = client.TakeSignals();
    ASSERT_EQ (aSignals.size(), 3u);
    for (auto const& msg : aSignals)
        EXPECT_EQ (msg.strMember, "PropertiesChanged");
    EXPECT_TRUE (client.TakeSignals().empty());
    std::vector<std::uint32_t> aRefused;
    for (auto const& msg : bus.Calls())
        if (msg.eType == DBUSMESSAGE::ERROR && msg.strErrorName == "org.freedesktop.DBus.Error.UnknownMethod"
            && msg.strDestination == ":1.9")
            aRefused.push_back (msg.nReplySerial);
    EXPECT_EQ (aRefused.size(), 3u);

    // Once the bus hangs up, the connection is gone.
    bus.Hangup();
    ASSERT_TRUE (testutil::PumpUntil ([&] { return ! client.Receive(); }));
    EXPECT_EQ (client.Fd(), -1);
    EXPECT_FALSE (client.Call ("a.b", "/", "a.b", "Get", {}, 1000, reply, strError));
}

TEST (SessionBusTest, NoBusAtTheAddressIsAnError)
{
    testutil::CTempDir dir;
    CSessionBus client;
    std::string strError;
    EXPECT_FALSE (client.Connect ("unix:path=" + dir.m_Dir.getChildFile ("none").getFullPathName().toStdString(), 1000, strError));
    EXPECT_FALSE (strError.empty());
    EXPECT_FALSE (client.Connect ("tcp:host=localhost,port=1", 1000, strError));
    EXPECT_NE (strError.find ("no Unix socket"), std::string::npos) << strError;
    EXPECT_EQ (client.Fd(), -1);
}
