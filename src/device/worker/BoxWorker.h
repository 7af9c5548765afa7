// SPDX-License-Identifier: GPL-3.0-or-later
// One box's transfers, one at a time and in the order asked, on a thread of the box's
// own: a box that answers late keeps only its own callers waiting.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CBoxWorker
{
public:
    using JOB = std::function<void()>;

    CBoxWorker() = default;
    // Never waits: what was asked and not begun is dropped, and a job under way ends on
    // its own thread after this object is gone (a job holds whatever it touches).
    ~CBoxWorker();

    // Runs the job after every job posted before it. The thread starts with the first job
    // (the scan makes and drops device objects that are never asked anything). False when
    // no thread can be had: nothing runs.
    bool Post (JOB job);
    // True while a job posted here has not ended.
    bool IsBusy() const;

    // Workers not yet ended, over every box, whose objects may be gone already.
    static int Running();
    // Jobs being carried out now, over every box.
    static int JobsUnderWay();
    // Waits until no job runs, at most nMs; true when none does. The process's exit
    // waits here, bounded, for a transfer under way at quit.
    static bool WaitForRunning (int nMs);

    CBoxWorker (CBoxWorker const&) = delete;
    CBoxWorker& operator= (CBoxWorker const&) = delete;

private:
    struct QUEUE
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<JOB> aJobs;
        int nUnfinished = 0;
        bool bClosed = false;
    };
    static void Run (std::shared_ptr<QUEUE> pQueue);

    std::shared_ptr<QUEUE> m_pQueue;
};
