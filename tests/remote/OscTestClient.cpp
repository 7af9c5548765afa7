// SPDX-License-Identifier: GPL-3.0-or-later
#include "OscTestClient.h"
#include "TestUtil.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// Wraps one non-blocking UDP socket that both sends and receives, so the server's replies come
// back to the port the packets left from. Drain decodes what has arrived into m_aReceived, and
// WaitFor, Last and Count work on that list. Messages stay there until a test clears it, so a wait
// can be met by an old message.
COscTestClient::COscTestClient (const char* szLocal)
{
    m_nSocket = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ::inet_pton (AF_INET, szLocal, &addr.sin_addr);
    // The port in addr is still 0, so bind takes a free one and getsockname then writes it into
    // addr.
    socklen_t nLen = sizeof (addr);
    if (m_nSocket < 0 || ::bind (m_nSocket, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0
        || ::getsockname (m_nSocket, reinterpret_cast<sockaddr*> (&addr), &nLen) != 0)
        throw std::runtime_error (std::string ("test client cannot bind ") + szLocal);
    // Room for the floods some tests send.
    const int nBuffer = 4 << 20;
    ::setsockopt (m_nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof (nBuffer));
    m_nPort = ntohs (addr.sin_port);
}

COscTestClient::~COscTestClient()
{
    if (m_nSocket >= 0)
        ::close (m_nSocket);
}

void COscTestClient::SendRaw (const std::vector<std::uint8_t>& packet, int nToPort, const char* szTo)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons (std::uint16_t (nToPort));
    ::inet_pton (AF_INET, szTo, &addr.sin_addr);
    if (::sendto (m_nSocket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*> (&addr), sizeof (addr))
        != ssize_t (packet.size()))
        throw std::runtime_error ("test client cannot send");
}

void COscTestClient::Drain()
{
    // Larger than any UDP datagram over IPv4, so none is cut short.
    std::vector<std::uint8_t> aBuffer (65536);
    for (;;)
    {
        const ssize_t n = ::recv (m_nSocket, aBuffer.data(), aBuffer.size(), 0);
        // With nothing left, the non-blocking recv gives -1. An empty datagram gives 0 and does
        // not end the loop; it goes to the reader like the others.
        if (n < 0)
            return;
        if (COscReader::Read (aBuffer.data(), std::size_t (n), m_aReceived) != EOscRead::OK)
            ++m_nUnreadable;
    }
}

bool COscTestClient::WaitFor (const std::string& strAddress)
{
    // Drains before it looks, on every round, because Last sees only what has been decoded.
    return testutil::PumpUntil ([&] {
        Drain();
        return Last (strAddress) != nullptr;
    });
}

const COscMessage* COscTestClient::Last (const std::string& strAddress) const
{
    // Searches from the newest back. The pointer leads into m_aReceived, so the next Drain or
    // clear may invalidate it.
    for (auto it = m_aReceived.rbegin(); it != m_aReceived.rend(); ++it)
        if (it->strAddress == strAddress)
            return &*it;
    return nullptr;
}

int COscTestClient::Count (const std::string& strAddress) const
{
    int n = 0;
    for (const auto& m : m_aReceived)
        n += m.strAddress == strAddress ? 1 : 0;
    return n;
}
