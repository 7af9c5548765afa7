// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Who opens, closes or re-permissions the device nodes of open handles. Another
// program that changes a box opens its node first and closes it when done, and udev
// changes a node's permissions: each leaves an event here, while a transfer (an
// ioctl on the node) leaves none. Any thread.
class CHidNodeWatch
{
public:
    CHidNodeWatch() = default;
    ~CHidNodeWatch();
    CHidNodeWatch (CHidNodeWatch const&) = delete;
    CHidNodeWatch& operator= (CHidNodeWatch const&) = delete;

    // A watch on the node at strPath, made before the caller opens it; -1 when none can
    // be had (the caller then counts the node as always touched). The same node watched
    // twice shares one watch, and its first question after each Add says touched.
    int Add (std::string const& strPath);
    void Remove (int nWatch);
    // Whether the node was touched since the last question; forgets it. A node whose
    // watch has ended (removed from /dev, its file system unmounted) always was.
    bool Take (int nWatch);

private:
    struct NODE
    {
        int nUsers = 0;
        bool bTouched = true;
        bool bGone = false;
    };
    void Drain();

    std::mutex m_Mutex;
    int m_nFile = -1;
    std::map<int, NODE> m_aNodes;
};
