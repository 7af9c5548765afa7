// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/worker/BoxWorker.h"
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace
{
// A box that stalls costs the USB control timeout (5 s) per transfer: the exit waits
// for the one under way, not for a queue of them.
constexpr int EXITWAITMS = 5500;

// Never destroyed: a thread that outlives the exit's wait still counts itself out here.
struct RUNNING
{
    std::mutex mutex;
    std::condition_variable done;
    int nThreads = 0;
    std::atomic<int> nJobs { 0 };
};
RUNNING& Threads()
{
    static auto* pRunning = new RUNNING();
    return *pRunning;
}

// At exit, after the window is gone and the settings are saved.
struct CExitWait
{
    ~CExitWait() { CBoxWorker::WaitForRunning (EXITWAITMS); }
} gExitWait;
}

CBoxWorker::~CBoxWorker()
{
    if (m_pQueue == nullptr)
        return;
    std::deque<JOB> aDropped;
    {
        const std::lock_guard<std::mutex> lock (m_pQueue->mutex);
        m_pQueue->bClosed = true;
        aDropped.swap (m_pQueue->aJobs);
        m_pQueue->nUnfinished -= int (aDropped.size());
    }
    m_pQueue->wake.notify_all();
    // What the dropped jobs held goes here, outside the queue's lock.
}

bool CBoxWorker::Post (JOB job)
{
    if (m_pQueue == nullptr)
    {
        auto pQueue = std::make_shared<QUEUE>();
        {
            const std::lock_guard<std::mutex> lock (Threads().mutex);
            ++Threads().nThreads;
        }
        try
        {
            std::thread (Run, pQueue).detach();
        }
        catch (std::system_error const&)
        {
            const std::lock_guard<std::mutex> lock (Threads().mutex);
            --Threads().nThreads;
            return false;
        }
        m_pQueue = std::move (pQueue);
    }
    {
        const std::lock_guard<std::mutex> lock (m_pQueue->mutex);
        m_pQueue->aJobs.push_back (std::move (job));
        ++m_pQueue->nUnfinished;
    }
    m_pQueue->wake.notify_one();
    return true;
}

bool CBoxWorker::IsBusy() const
{
    if (m_pQueue == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock (m_pQueue->mutex);
    return m_pQueue->nUnfinished > 0;
}

void CBoxWorker::Run (std::shared_ptr<QUEUE> pQueue)
{
    for (;;)
    {
        JOB job;
        {
            std::unique_lock<std::mutex> lock (pQueue->mutex);
            pQueue->wake.wait (lock, [&] { return pQueue->bClosed || ! pQueue->aJobs.empty(); });
            if (pQueue->aJobs.empty())
                break;
            job = std::move (pQueue->aJobs.front());
            pQueue->aJobs.pop_front();
        }
        ++Threads().nJobs;
        job();
        job = nullptr;
        --Threads().nJobs;
        const std::lock_guard<std::mutex> lock (pQueue->mutex);
        --pQueue->nUnfinished;
    }
    pQueue.reset();
    RUNNING& running = Threads();
    {
        const std::lock_guard<std::mutex> lock (running.mutex);
        --running.nThreads;
    }
    running.done.notify_all();
}

int CBoxWorker::Running()
{
    const std::lock_guard<std::mutex> lock (Threads().mutex);
    return Threads().nThreads;
}

int CBoxWorker::JobsUnderWay()
{
    return Threads().nJobs.load();
}

bool CBoxWorker::WaitForRunning (int nMs)
{
    RUNNING& running = Threads();
    std::unique_lock<std::mutex> lock (running.mutex);
    return running.done.wait_for (lock, std::chrono::milliseconds (nMs), [&] { return running.nThreads == 0; });
}
