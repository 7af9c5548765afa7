// SPDX-License-Identifier: GPL-3.0-or-later
// A UDP client of the test's own: sends packets, collects what comes back.
#pragma once
#include "remote/OscPacket.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class COscTestClient
{
public:
    // Bound to strLocal (any port).
    explicit COscTestClient (const char* szLocal = "127.0.0.1");
    ~COscTestClient();
    COscTestClient (const COscTestClient&) = delete;
    COscTestClient& operator= (const COscTestClient&) = delete;

    int GetPort() const { return m_nPort; }
    void SendRaw (const std::vector<std::uint8_t>& packet, int nToPort, const char* szTo = "127.0.0.1");
    void Send (const COscWriter& w, int nToPort) { SendRaw (w.Packet(), nToPort); }
    // Reads whatever has arrived (never waits).
    void Drain();
    // Runs the message loop until a message for strAddress has arrived (deadline: a failure).
    bool WaitFor (const std::string& strAddress);
    // The last message for strAddress, or null.
    const COscMessage* Last (const std::string& strAddress) const;
    int Count (const std::string& strAddress) const;

    std::vector<COscMessage> m_aReceived;
    int m_nUnreadable = 0;

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};
