// SPDX-License-Identifier: GPL-3.0-or-later
// The small D-Bus client the program asks about assistive technology with: bus
// addresses, the wire format (against messages written out by hand from the
// protocol), and sessions with a stand-in bus on a socket of its own that misbehaves
// as a hostile neighbour would: never accepts, floods signals or calls, sends
// oversize messages, answers slowly.
#include "platform/atspi/SessionBus.h"
#include "platform/atspi/StatusWatch.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>
#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
    BYTES a (4 + str.size() + 1, 0);
    a[0] = std::uint8_t (str.size());
    std::copy (str.begin(), str.end(), a.begin() + 4);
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
// A bus on a socket of its own (a path, or an abstract name): it takes EXTERNAL as
// this user, answers Hello and then hands every call to fnAnswer, on its one thread,
// which reads nothing else meanwhile. Anyone may write to the client through Write().
class CStandInBus
{
public:
    using ANSWER = std::function<void (CStandInBus& bus, DBUSMESSAGE const& call)>;

    explicit CStandInBus (ANSWER fnAnswer, bool bAbstract = false, int nHelloDelayMs = 0)
        : m_fnAnswer (std::move (fnAnswer)), m_nHelloDelayMs (nHelloDelayMs)
    {
        m_strPath = m_Dir.m_Dir.getChildFile ("bus").getFullPathName().toStdString();
        m_nListen = Listen (m_strPath, bAbstract, 1);
        m_Thread = std::thread ([this] { Serve(); });
    }
    ~CStandInBus()
    {
        m_bEnding = true;
        ::shutdown (m_nListen, SHUT_RDWR);
        Hangup();
        m_Thread.join();
        ::close (m_nListen);
        if (m_nPeer >= 0)
            ::close (m_nPeer);
    }

    // A listening socket at the path (or the abstract name of the path).
    static int Listen (std::string const& strPath, bool bAbstract, int nBacklog)
    {
        const int nFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf (addr.sun_path + (bAbstract ? 1 : 0), sizeof (addr.sun_path) - 1, "%s", strPath.c_str());
        const socklen_t nLength = socklen_t (offsetof (sockaddr_un, sun_path) + strPath.size() + 1);
        EXPECT_EQ (::bind (nFd, reinterpret_cast<sockaddr*> (&addr), nLength), 0);
        EXPECT_EQ (::listen (nFd, nBacklog), 0);
        return nFd;
    }
    static std::string AddressOf (std::string const& strPath, bool bAbstract)
    {
        return (bAbstract ? "unix:abstract=" : "unix:path=") + strPath;
    }

    std::string Address() const { return "unix:path=" + m_strPath; }
    // Ends the connection from the bus's side.
    void Hangup()
    {
        if (m_nPeer >= 0)
            ::shutdown (m_nPeer, SHUT_RDWR);
    }
    std::string Auth() const
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_strAuth;
    }
    // Every message the client sent after authenticating.
    std::vector<DBUSMESSAGE> Calls() const
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_aCalls;
    }
    std::size_t CountOf (std::string const& strMember) const
    {
        std::size_t n = 0;
        for (auto const& msg : Calls())
            n += msg.strMember == strMember ? 1 : 0;
        return n;
    }
    // How many answers (Hello's included) were written.
    int Answered() const { return m_nAnswered; }

    void Write (DBUSMESSAGE const& msg) { WriteBytes (msg.Encode()); }
    void WriteBytes (BYTES const& a)
    {
        std::lock_guard<std::mutex> lock (m_WriteMutex);
        std::size_t nDone = 0;
        while (nDone < a.size() && ! m_bEnding)
        {
            const ssize_t n = ::send (m_nPeer, a.data() + nDone, a.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            nDone += std::size_t (n);
        }
    }
    // A message whose header announces nBody bytes, and those bytes (zeros).
    void WriteOversize (std::uint32_t nSerial, std::size_t nBody)
    {
        DBUSMESSAGE msg = Signal (nSerial, ":1.1", "/org/a11y/bus", "PropertiesChanged");
        msg.strSignature = "ay";
        BYTES a = msg.Encode();
        for (int i = 0; i < 4; ++i)
            a[4 + std::size_t (i)] = std::uint8_t (nBody >> (8 * i));
        std::lock_guard<std::mutex> lock (m_WriteMutex);
        const BYTES aZeros (1 << 20, 0);
        bool bOk = ::send (m_nPeer, a.data(), a.size(), MSG_NOSIGNAL) == ssize_t (a.size());
        for (std::size_t nLeft = nBody; bOk && nLeft > 0 && ! m_bEnding;)
        {
            const ssize_t n = ::send (m_nPeer, aZeros.data(), std::min (nLeft, aZeros.size()), MSG_NOSIGNAL);
            bOk = n > 0;
            nLeft -= bOk ? std::size_t (n) : 0;
        }
    }
    void Answer (DBUSMESSAGE const& msg)
    {
        Write (msg);
        ++m_nAnswered;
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
    static DBUSMESSAGE Signal (std::uint32_t nSerial, std::string const& strSender, std::string const& strPath,
                               std::string const& strMember, std::string const& strInterface = "org.freedesktop.DBus.Properties")
    {
        DBUSMESSAGE msg;
        msg.eType = DBUSMESSAGE::SIGNAL;
        msg.nSerial = nSerial;
        msg.strSender = strSender;
        msg.strPath = strPath;
        msg.strInterface = strInterface;
        msg.strMember = strMember;
        return msg;
    }
    static DBUSMESSAGE CallToClient (std::uint32_t nSerial)
    {
        DBUSMESSAGE ping;
        ping.eType = DBUSMESSAGE::METHOD_CALL;
        ping.nSerial = nSerial;
        ping.strPath = "/";
        ping.strInterface = "org.freedesktop.DBus.Peer";
        ping.strMember = "Ping";
        ping.strSender = ":1.9";
        return ping;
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
                WriteBytes (BYTES (strOK.begin(), strOK.end()));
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
                {
                    Delay (m_nHelloDelayMs);
                    Answer (Return (msg, 1, "s", StringBody (":1.42")));
                }
                else
                    m_fnAnswer (*this, msg);
                continue;
            }
            const ssize_t n = ::read (m_nPeer, ac, sizeof (ac));
            if (n <= 0)
                return;
            aIn.insert (aIn.end(), ac, ac + n);
        }
    }

public:
    // Waits before an answer (slow mode), cut short when the bus ends.
    void Delay (int nMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (nMs);
        while (! m_bEnding && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

private:
    testutil::CTempDir m_Dir;
    std::string m_strPath;
    int m_nListen = -1;
    std::atomic<int> m_nPeer { -1 };
    std::atomic<bool> m_bEnding { false };
    std::atomic<int> m_nAnswered { 0 };
    ANSWER m_fnAnswer;
    const int m_nHelloDelayMs;
    mutable std::mutex m_Mutex;
    std::mutex m_WriteMutex;
    std::string m_strAuth;
    std::vector<DBUSMESSAGE> m_aCalls;
    std::thread m_Thread;
};

const BYTES VARIANTTRUE = { 1, 'b', 0, 0, 1, 0, 0, 0 };
const BYTES VARIANTFALSE = { 1, 'b', 0, 0, 0, 0, 0, 0 };

// A one-shot gate with a way out: a hostile peer that waits for the client to be
// done, but not for ever, so that a client that waits for it fails instead of hanging.
class CGate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        m_bOpen = true;
        m_Cv.notify_all();
    }
    // True when opened, false when nMs passed first.
    bool Wait (int nMs)
    {
        std::unique_lock<std::mutex> lock (m_Mutex);
        return m_Cv.wait_for (lock, std::chrono::milliseconds (nMs), [this] { return m_bOpen; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_bOpen = false;
};
constexpr int WAYOUTMS = 20000;
}

TEST (SessionBusTest, CallsAreAnsweredWhileSignalsAndCallsToTheProgramArriveBetween)
{
    // Before each answer: a signal, and a call to the program (which must refuse it).
    CStandInBus bus ([] (CStandInBus& self, DBUSMESSAGE const& call)
    {
        self.Write (CStandInBus::Signal (100 + call.nSerial, ":1.1", "/org/a11y/bus", "PropertiesChanged"));
        self.Write (CStandInBus::CallToClient (200 + call.nSerial));
        if (call.strMember == "Get")
            self.Answer (CStandInBus::Return (call, 300 + call.nSerial, "v", VARIANTTRUE));
        else if (call.strMember == "Fail")
        {
            DBUSMESSAGE error = DBUSMESSAGE::ErrorFor (call, "org.x.Refused", "not today");
            error.nSerial = 300 + call.nSerial;
            self.Answer (error);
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

TEST (SessionBusTest, ABusThatNeverAcceptsIsGivenUpOnInTime)
{
    // A listener that never calls accept(): its backlog full (connect() itself would
    // wait), or with room (nobody ever answers the authentication).
    const struct { char const* pName; bool bAbstract; bool bFull; } aCases[] = {
        { "path, backlog full", false, true },
        { "abstract, backlog full", true, true },
        { "path, backlog with room", false, false },
    };
    for (auto const& c : aCases)
    {
        testutil::CTempDir dir;
        const std::string strPath = dir.m_Dir.getChildFile ("full").getFullPathName().toStdString()
                                    + (c.bAbstract ? std::to_string (::getpid()) : "");
        int nListen = CStandInBus::Listen (strPath, c.bAbstract, 0);
        std::vector<int> aQueued;
        while (c.bFull && aQueued.size() < 64)
        {
            CSessionBus probe;
            const int nFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::snprintf (addr.sun_path + (c.bAbstract ? 1 : 0), sizeof (addr.sun_path) - 1, "%s", strPath.c_str());
            const int nDone = ::connect (nFd, reinterpret_cast<sockaddr*> (&addr),
                                         socklen_t (offsetof (sockaddr_un, sun_path) + strPath.size() + 1));
            const int nErrno = errno;
            if (nDone != 0)
                ::close (nFd);
            else
                aQueued.push_back (nFd);
            if (nDone != 0)
            {
                ASSERT_EQ (nErrno, EAGAIN) << c.pName;
                break;
            }
        }
        // The client runs beside; the listener goes away only if the client has not
        // come back long after its own time limit, which then wakes a waiting connect().
        std::atomic<bool> bDone { false }, bClosed { false };
        bool bConnected = true;
        std::string strError;
        CGate done;
        std::thread client ([&] {
            CSessionBus bus;
            bConnected = bus.Connect (CStandInBus::AddressOf (strPath, c.bAbstract), 300, strError);
            bDone = true;
            done.Open();
        });
        if (! done.Wait (WAYOUTMS))
        {
            bClosed = true;
            ::close (nListen);
            nListen = -1;
        }
        client.join();
        EXPECT_TRUE (bDone) << c.pName;
        EXPECT_FALSE (bClosed) << c.pName << ": Connect waited until the listener went away";
        EXPECT_FALSE (bConnected) << c.pName;
        EXPECT_FALSE (strError.empty()) << c.pName;
        for (int nFd : aQueued)
            ::close (nFd);
        if (nListen >= 0)
            ::close (nListen);
    }
}

TEST (SessionBusTest, CallsToTheProgramNeverWaitForTheCaller)
{
    // A peer sends a thousand calls to the program and reads nothing until the
    // program's own call has been answered (or long after): refusals that waited for
    // room would never let that call end.
    CGate callDone;
    std::atomic<bool> bGaveUp { false };
    CStandInBus bus ([&] (CStandInBus& self, DBUSMESSAGE const& call)
    {
        if (call.strMember == "Flood")
        {
            for (std::uint32_t n = 0; n < 1000; ++n)
                self.Write (CStandInBus::CallToClient (1000 + n));
            self.Answer (CStandInBus::Return (call, 5000, "", {}));
            bGaveUp = ! callDone.Wait (WAYOUTMS);
        }
        else if (call.strMember == "Get")
            self.Answer (CStandInBus::Return (call, 5001, "v", VARIANTTRUE));
    });
    CSessionBus client;
    std::string strError;
    ASSERT_TRUE (client.Connect (bus.Address(), 5000, strError)) << strError;
    DBUSMESSAGE reply;
    EXPECT_TRUE (client.Call ("a.b", "/", "a.b", "Flood", {}, 60000, reply, strError)) << strError;
    callDone.Open();
    EXPECT_FALSE (bGaveUp) << "the call ended only once the peer read again";

    // The peer reads again: the connection is whole, and what refusals were sent
    // arrive intact behind the flood.
    ASSERT_TRUE (client.Call ("a.b", "/", "a.b", "Get", {}, 10000, reply, strError)) << strError;
    EXPECT_EQ (reply.VariantBool(), std::optional<bool> (true));
    std::size_t nRefused = 0;
    for (auto const& msg : bus.Calls())
        nRefused += msg.eType == DBUSMESSAGE::ERROR && msg.nReplySerial >= 1000 && msg.nReplySerial < 2000 ? 1 : 0;
    EXPECT_GT (nRefused, 0u);
    EXPECT_LE (nRefused, 1000u);
}

TEST (SessionBusTest, OversizeMessagesAreSteppedOverByTheirLength)
{
    // Before the answer, a message larger than the client takes: the connection
    // stays, and the signal and answer behind it arrive.
    const struct { char const* pName; std::size_t nBody; } aCases[] = {
        { "1.5 MiB", 3 << 19 },
        { "near the protocol's 128 MiB", (std::size_t (1) << 27) - 4096 },
    };
    for (auto const& c : aCases)
    {
        CStandInBus bus ([&] (CStandInBus& self, DBUSMESSAGE const& call)
        {
            self.WriteOversize (50, c.nBody);
            self.Write (CStandInBus::Signal (51, ":1.1", "/after", "PropertiesChanged"));
            self.Answer (CStandInBus::Return (call, 52, "v", VARIANTTRUE));
        });
        CSessionBus client;
        std::string strError;
        ASSERT_TRUE (client.Connect (bus.Address(), 5000, strError)) << strError;
        DBUSMESSAGE reply;
        ASSERT_TRUE (client.Call ("a.b", "/", "a.b", "Get", {}, 60000, reply, strError)) << c.pName << ": " << strError;
        EXPECT_EQ (reply.VariantBool(), std::optional<bool> (true)) << c.pName;
        EXPECT_GE (client.Fd(), 0) << c.pName;
        const auto aSignals = client.TakeSignals();
        ASSERT_EQ (aSignals.size(), 1u) << c.pName;
        EXPECT_EQ (aSignals[0].strPath, "/after") << c.pName;
    }
}

TEST (SessionBusTest, SignalsKeptAreCappedInBytes)
{
    // A hundred signals of 100 KiB each before the answer, nobody taking them: what is
    // kept stays within 1 MiB and holds the newest.
    CStandInBus bus ([&] (CStandInBus& self, DBUSMESSAGE const& call)
    {
        for (std::uint32_t n = 0; n < 100; ++n)
        {
            DBUSMESSAGE msg = CStandInBus::Signal (100 + n, ":1.1", "/org/a11y/bus", "PropertiesChanged");
            msg.strSignature = "ay";
            msg.aBody.assign (4 + (100 << 10), 0);
            msg.aBody[1] = 0x90;
            msg.aBody[2] = 1;   // the array's length: 100 KiB
            self.Write (msg);
        }
        self.Answer (CStandInBus::Return (call, 300, "", {}));
    });
    CSessionBus client;
    std::string strError;
    ASSERT_TRUE (client.Connect (bus.Address(), 5000, strError)) << strError;
    DBUSMESSAGE reply;
    ASSERT_TRUE (client.Call ("a.b", "/", "a.b", "Flood", {}, 30000, reply, strError)) << strError;
    const auto aSignals = client.TakeSignals();
    std::size_t nBytes = 0;
    for (auto const& msg : aSignals)
        nBytes += msg.Encode().size();
    ASSERT_FALSE (aSignals.empty());
    EXPECT_LE (nBytes, std::size_t (1) << 20);
    EXPECT_EQ (aSignals.back().nSerial, 199u);
}

//------------------------------------------------------------------------------ the status watch

namespace
{
// A session bus with an accessibility status behind it, owned by m_strOwner, and an
// accessibility bus of its own (or any address given).
class CA11yStandIn
{
public:
    explicit CA11yStandIn (int nDelayMs = 0)
        : m_nDelayMs (nDelayMs),
          m_A11y ([] (CStandInBus&, DBUSMESSAGE const&) {}),
          m_Session ([this] (CStandInBus& self, DBUSMESSAGE const& call) { Answer (self, call); }, false, nDelayMs)
    {
        m_strA11yAddress = m_A11y.Address();
    }

    CStandInBus& Session() { return m_Session; }
    CStandInBus& A11y() { return m_A11y; }

    void SetEnabled (bool b) { m_bEnabled = b; }
    void SetOwner (std::string const& str)
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        m_strOwner = str;
    }
    void SetA11yAddress (std::string const& str)
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        m_strA11yAddress = str;
    }
    // Written before the answer to the next Get: arrives while the client asks.
    void BeforeNextGet (std::vector<DBUSMESSAGE> aSignals)
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        m_aBeforeGet = std::move (aSignals);
    }
    // A change of the status, as its owner tells it.
    static DBUSMESSAGE Change (std::uint32_t nSerial, std::string const& strSender, std::string const& strPath = "/org/a11y/bus",
                               std::string const& strInterface = "org.a11y.Status")
    {
        DBUSMESSAGE msg = CStandInBus::Signal (nSerial, strSender, strPath, "PropertiesChanged");
        msg.strSignature = "sa{sv}as";
        msg.aBody = StringBody (strInterface);
        // An empty a{sv} (its length, then padding to its entries' 8), an empty as.
        msg.aBody.resize ((msg.aBody.size() + 3) & ~std::size_t (3), 0);
        msg.aBody.resize (msg.aBody.size() + 4, 0);
        msg.aBody.resize ((msg.aBody.size() + 7) & ~std::size_t (7), 0);
        msg.aBody.resize (msg.aBody.size() + 4, 0);
        return msg;
    }
    static DBUSMESSAGE OwnerChanged (std::uint32_t nSerial, std::string const& strSender, std::string const& strName,
                                     std::string const& strOld, std::string const& strNew)
    {
        DBUSMESSAGE msg = CStandInBus::Signal (nSerial, strSender, "/org/freedesktop/DBus", "NameOwnerChanged",
                                               "org.freedesktop.DBus");
        msg.strSignature = "sss";
        for (auto const* p : { &strName, &strOld, &strNew })
        {
            msg.aBody.resize ((msg.aBody.size() + 3) & ~std::size_t (3), 0);
            const BYTES a = StringBody (*p);
            msg.aBody.insert (msg.aBody.end(), a.begin(), a.end());
        }
        return msg;
    }

private:
    void Answer (CStandInBus& self, DBUSMESSAGE const& call)
    {
        self.Delay (m_nDelayMs);
        std::lock_guard<std::mutex> lock (m_Mutex);
        const std::uint32_t nSerial = 10000 + call.nSerial;
        if (call.strMember == "Get")
        {
            for (auto const& msg : m_aBeforeGet)
                self.Write (msg);
            m_aBeforeGet.clear();
            self.Answer (CStandInBus::Return (call, nSerial, "v", m_bEnabled ? VARIANTTRUE : VARIANTFALSE));
        }
        else if (call.strMember == "GetNameOwner")
            self.Answer (CStandInBus::Return (call, nSerial, "s", StringBody (m_strOwner)));
        else if (call.strMember == "GetAddress")
            self.Answer (CStandInBus::Return (call, nSerial, "s", StringBody (m_strA11yAddress)));
        else
            self.Answer (CStandInBus::Return (call, nSerial, "", {}));
    }

    const int m_nDelayMs;
    std::atomic<bool> m_bEnabled { false };
    std::mutex m_Mutex;
    std::string m_strOwner = ":1.1";
    std::string m_strA11yAddress;
    std::vector<DBUSMESSAGE> m_aBeforeGet;
    CStandInBus m_A11y;
    CStandInBus m_Session;
};

// What a watch told, from its thread.
struct CTold
{
    std::mutex m_Mutex;
    std::vector<std::string> m_aNotes;
    std::string m_strEnabled;
    int m_nEnabled = 0;

    CA11yStatusWatch::LISTENER Listener()
    {
        return [this] (CA11yStatusWatch::EEvent e, std::string const& str) {
            std::lock_guard<std::mutex> lock (m_Mutex);
            if (e == CA11yStatusWatch::EEvent::ENABLED)
            {
                m_strEnabled = str;
                ++m_nEnabled;
            }
            else
                m_aNotes.push_back (str);
        };
    }
    bool Enabled()
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_nEnabled > 0;
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> lock (m_Mutex);
        return m_aNotes;
    }
};
}

namespace
{
// Returns once the watch has judged everything written before: a call to it is
// refused as it is read, and what it asks because of what came before is on the wire
// ahead of its refusal of a second call, written only after the first refusal came.
void Settled (CStandInBus& bus, std::uint32_t nSerial)
{
    for (std::uint32_t n : { nSerial, nSerial + 1 })
    {
        bus.Write (CStandInBus::CallToClient (n));
        ASSERT_TRUE (testutil::WaitUntil ([&] {
            for (auto const& msg : bus.Calls())
                if (msg.eType == DBUSMESSAGE::ERROR && msg.nReplySerial == n)
                    return true;
            return false;
        }));
    }
}
}

TEST (SessionBusTest, TheWatchTakesOnlyItsOwnersChangesAndAsksOncePerChange)
{
    CA11yStandIn standIn;
    CTold told;
    // While the first Get is under way, the owner reports fifty changes: one ask more.
    std::vector<DBUSMESSAGE> aBurst;
    for (std::uint32_t n = 0; n < 50; ++n)
        aBurst.push_back (CA11yStandIn::Change (500 + n, ":1.1"));
    standIn.BeforeNextGet (aBurst);
    CA11yStatusWatch watch (standIn.Session().Address(), told.Listener());
    ASSERT_TRUE (testutil::WaitUntil ([&] { return standIn.Session().CountOf ("Get") >= 4; }));

    // Anyone else, anywhere else: none of it is a change.
    std::uint32_t nSerial = 1000;
    for (int nRound = 0; nRound < 200; ++nRound)
    {
        standIn.Session().Write (CA11yStandIn::Change (++nSerial, ":1.9"));                          // not the owner
        standIn.Session().Write (CA11yStandIn::Change (++nSerial, ":1.1", "/org/a11y/elsewhere"));   // another path
        standIn.Session().Write (CA11yStandIn::Change (++nSerial, ":1.1", "/org/a11y/bus", "org.x.Other"));
        standIn.Session().Write (CA11yStandIn::OwnerChanged (++nSerial, "org.freedesktop.DBus", "org.x.Other", "", ":1.7"));
        standIn.Session().Write (CA11yStandIn::OwnerChanged (++nSerial, "org.freedesktop.DBus", "org.a11y.Bus", "", ":1.1"));
        standIn.Session().Write (CA11yStandIn::OwnerChanged (++nSerial, ":1.9", "org.a11y.Bus", ":1.1", ":1.9"));
    }
    Settled (standIn.Session(), 7001);
    EXPECT_EQ (standIn.Session().CountOf ("Get"), 4u);

    // A new owner, as the bus driver tells it, is one change; then only the new owner's own.
    standIn.SetOwner (":1.5");
    standIn.Session().Write (CA11yStandIn::OwnerChanged (++nSerial, "org.freedesktop.DBus", "org.a11y.Bus", ":1.1", ":1.5"));
    ASSERT_TRUE (testutil::WaitUntil ([&] { return standIn.Session().CountOf ("GetNameOwner") >= 3; }));
    standIn.SetEnabled (true);
    standIn.Session().Write (CA11yStandIn::Change (++nSerial, ":1.1"));
    Settled (standIn.Session(), 7003);
    EXPECT_EQ (standIn.Session().CountOf ("Get"), 6u);
    EXPECT_FALSE (told.Enabled());
    standIn.Session().Write (CA11yStandIn::Change (++nSerial, ":1.5"));
    ASSERT_TRUE (testutil::WaitUntil ([&] { return told.Enabled(); }));
    EXPECT_EQ (standIn.Session().CountOf ("Get"), 8u);
    EXPECT_EQ (standIn.Session().CountOf ("GetNameOwner"), 4u);
    EXPECT_EQ (told.m_strEnabled, standIn.A11y().Address());
    EXPECT_TRUE (told.Notes().empty());
}

TEST (SessionBusTest, TheWatchStartsAfterOversizeMessagesWhenAScreenReaderComesLater)
{
    CA11yStandIn standIn;
    CTold told;
    CA11yStatusWatch watch (standIn.Session().Address(), told.Listener());
    ASSERT_TRUE (testutil::WaitUntil ([&] { return standIn.Session().CountOf ("GetNameOwner") >= 1; }));
    standIn.Session().WriteOversize (900, 3 << 19);
    standIn.Session().WriteOversize (901, (std::size_t (1) << 27) - 4096);
    standIn.SetEnabled (true);
    standIn.Session().Write (CA11yStandIn::Change (902, ":1.1"));
    ASSERT_TRUE (testutil::WaitUntil ([&] { return told.Enabled(); }, 60000));
    EXPECT_TRUE (told.Notes().empty());
}

TEST (SessionBusTest, TheWatchHandsOverOnlyAnAccessibilityBusThatAnswers)
{
    // Switched on, but the accessibility bus takes no connection: no start, one note.
    testutil::CTempDir dir;
    const std::string strPath = dir.m_Dir.getChildFile ("a11y").getFullPathName().toStdString();
    const int nListen = CStandInBus::Listen (strPath, false, 0);
    CA11yStandIn standIn;
    standIn.SetA11yAddress (CStandInBus::AddressOf (strPath, false));
    standIn.SetEnabled (true);
    CTold told;
    {
        CA11yStatusWatch watch (standIn.Session().Address(), told.Listener(), { 5000, 5000 });
        ASSERT_TRUE (testutil::WaitUntil ([&] { return ! told.Notes().empty(); }, 30000));
    }
    EXPECT_FALSE (told.Enabled());
    ASSERT_EQ (told.Notes().size(), 1u);
    EXPECT_EQ (told.Notes()[0].rfind ("accessibility bus not reached", 0), 0u) << told.Notes()[0];
    ::close (nListen);
}

TEST (SessionBusTest, ASlowBusNeverHoldsTheWatchsOwner)
{
    // Every answer comes 3 s late: making and deleting the watch both return before
    // the first one, and it still starts in the end.
    {
        CA11yStandIn standIn (3000);
        CTold told;
        {
            CA11yStatusWatch watch (standIn.Session().Address(), told.Listener());
            EXPECT_EQ (standIn.Session().Answered(), 0);
            ASSERT_TRUE (testutil::WaitUntil ([&] { return ! standIn.Session().Auth().empty(); }));
        }
        EXPECT_EQ (standIn.Session().Answered(), 0);
        EXPECT_TRUE (told.Notes().empty());
    }
    CA11yStandIn standIn (3000);
    standIn.SetEnabled (true);
    CTold told;
    CA11yStatusWatch watch (standIn.Session().Address(), told.Listener());
    EXPECT_EQ (standIn.Session().Answered(), 0);
    ASSERT_TRUE (testutil::WaitUntil ([&] { return told.Enabled(); }, 60000));
}
