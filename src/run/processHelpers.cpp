/*
 * Runs jobs on a set of detached worker threads, and supplies the shared queues those jobs take
 * frames, points and pairs from. Start counts the jobs and wakes the workers. Each worker picks a
 * job under the pool's lock, runs it without the lock, then takes the lock again to count it. The
 * worker that brings the done count up to the total closes the batch, and destroys the pool if
 * FreeWhenDone is set. Handlers meant for the main thread go through TMainThreadCalls, so the main
 * thread has to keep draining that queue whenever it waits for the pool.
 */
#include "run/processHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "recordings/errors.h"

namespace ph {

// --- main-thread calls ----------------------------------------------------------------------------

void TMainThreadCalls::Call(const std::function<void()>& fn)
{
    // The call lives on this worker's stack and the queue holds only its address, which stays
    // valid because this method does not return before Done is set.
    TCall call{fn};
    std::unique_lock guard(Lock);
    Pending.push_back(&call);
    Posted.notify_all();
    Finished.wait(guard, [&] { return call.Done; });
}

void TMainThreadCalls::WaitFor(std::chrono::milliseconds time)
{
    std::unique_lock guard(Lock);
    // The predicate is tested before sleeping, so a call posted before this wait began ends it at
    // once.
    Posted.wait_for(guard, time, [&] { return !Pending.empty(); });
}

void TMainThreadCalls::RunPending()
{
    std::unique_lock guard(Lock);
    while (!Pending.empty()) {
        TCall* call = Pending.front();
        Pending.pop_front();
        // The handler runs without the lock, so other workers can post calls meanwhile; the loop
        // picks those up too.
        guard.unlock();
        try {
            call->Fn();
        } catch (...) {
            // A handler that fails must not leave its worker waiting for ever.
        }
        guard.lock();
        // Done is set and announced under the lock. Once the lock is free the worker may return
        // and its TCall is gone, so nothing may touch call after that.
        call->Done = true;
        Finished.notify_all();
    }
}

std::uint32_t TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits. Unsigned differences survive the wrap: a start at 4294967290
    // and a finish at 10 give 16 ms.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int ProcessorCount()
{
    if (const char* value = std::getenv("PIXELHARVEST_PROCESSORS")) {
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // The whole text must be a number from 1 to 1024: "8" is taken, while "8x", "0" and "2000"
        // fall through to the machine's count.
        if (end != value && *end == '\0' && n >= 1 && n <= 1024)
            return static_cast<int>(n);
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {
std::atomic<int> LiveWorkers{0};
}

int LiveWorkerThreads()
{
    return LiveWorkers.load();
}

// --- jobs -----------------------------------------------------------------------------------------

void TThreadJob::SetStarted(bool value)
{
    // Clearing the flag leaves StartTime as it was, which is why ResetJobs zeroes the times
    // itself.
    Started = value;
    if (value)
        StartTime = TickCount();
}

void TThreadJob::SetFinished(bool value)
{
    Finished = value;
    if (value)
        FinishTime = TickCount();
}

void TSignal::Set()
{
    std::lock_guard guard(Lock);
    IsSet = true;
    Changed.notify_all();
}

void TSignal::Wait(TMainThreadCalls* calls)
{
    std::unique_lock guard(Lock);
    while (!IsSet) {
        if (calls) {
            // The signal's lock is dropped while calls run, so Set can get in. A newly posted call
            // does not notify Changed, so the wait is cut into 1 ms slices to look at the call
            // queue again.
            guard.unlock();
            calls->RunPending();
            guard.lock();
            Changed.wait_for(guard, std::chrono::milliseconds(1));
        } else {
            Changed.wait(guard);
        }
    }
}

// --- pool -----------------------------------------------------------------------------------------

TBaseThreadPool::TBaseThreadPool(TMainThreadCalls* calls, int threads) : Calls(calls)
{
    StartThreads(threads > 0 ? threads : ProcessorCount());
}

void TBaseThreadPool::StartThreads(int count)
{
    int expected = 0;
    {
        auto guard = MainLock();
        for (int i = 0; i < count; ++i) {
            auto* thread = new TParamThread(this);
            Threads.push_back(thread);
            // Counted before the thread exists, so a worker that has not yet begun to run is
            // already included.
            ++LiveWorkers;
            std::thread(&TBaseThreadPool::WorkerBody, this, thread).detach();
        }
        expected = static_cast<int>(Threads.size());
    }
    std::unique_lock guard(ExitLock);
    // The threads are detached and cannot be joined, so the destructor relies on RunningThreads
    // alone. Waiting here until every worker has counted itself means none can be missed there.
    ExitChanged.wait(guard, [&] { return RunningThreads.load() >= expected; });
}

TBaseThreadPool::~TBaseThreadPool()
{
    // A worker that destroys the pool already holds the lock.
    std::unique_lock guard = Destroying ? std::unique_lock(Lock, std::adopt_lock) : MainLock();
    TerminateWorkers();
    guard.unlock();

    // Jobs are freed only when no worker can still be running one.
    std::unique_lock exitGuard(ExitLock);
    // Workers still inside a job finish it first and may post calls, so a destructor on the main
    // thread serves them. When a worker destroys the pool it must not run them itself; the main
    // thread does so in WaitGone.
    while (RunningThreads.load() > 0) {
        if (!Destroying && Calls) {
            exitGuard.unlock();
            Calls->RunPending();
            exitGuard.lock();
        }
        ExitChanged.wait_for(exitGuard, std::chrono::milliseconds(1));
    }
    exitGuard.unlock();
    Jobs.clear();
    LifetimeSignal->SetGone();
}

void TBaseThreadPool::TerminateWorkers()
{
    for (TParamThread* t : Threads)
        t->Terminated = true;
    Threads.clear();
    WakeWorkers();
}

void TBaseThreadPool::WakeWorkers()
{
    // The flag stays set until a worker finds no job to take, so one call wakes the workers for
    // the whole list rather than for a single job.
    WorkAvailable = true;
    WorkChanged.notify_all();
}

void TBaseThreadPool::OnMainThread(const std::function<void()>& fn)
{
    if (Calls)
        Calls->Call(fn);
    else
        fn();
}

void TBaseThreadPool::WorkerBody(TParamThread* self)
{
    {
        std::lock_guard guard(ExitLock);
        ++RunningThreads;
        ExitChanged.notify_all();
    }
    // As soon as RunningThreads drops and ExitLock is free, the destructor may complete. After
    // that block only self and the file-level counter may be used, not the pool.
    auto exitThread = [this, self] {
        {
            std::lock_guard guard(ExitLock);
            --RunningThreads;
            ExitChanged.notify_all();
        }
        delete self;
        --LiveWorkers;
    };

    std::unique_lock guard(Lock);
    while (true) {
        // Termination is tested apart from suspension, so a suspended pool can still be destroyed.
        // WorkAvailable starts out false, which keeps workers from calling the virtual PickJob
        // while the pool is still being constructed.
        WorkChanged.wait(guard, [&] { return self->Terminated || (WorkAvailable && SuspendCount == 0); });
        if (self->Terminated) {
            guard.unlock();
            exitThread();
            return;
        }
        PickJob(*self);
        TThreadJob* job = self->CurrentJob;
        if (!job) {
            WorkAvailable = false;
            continue;
        }
        guard.unlock();
        job->Thread = self;
        try {
            if (SyncJobs)
                OnMainThread([job] { job->Execute(); });
            else
                job->Execute();
        } catch (...) {
            // Escaping errors would end the program; the job counts as finished.
        }
        guard.lock();
        job->SetFinished(true);
        LastFinished = job;
        ++DoneCount;
        // The handler runs while this worker holds Lock, so Done() and Total() are stable in it.
        // It must not call anything that takes the lock, such as IsBusy or AddJob, since the lock
        // is not released until the handler returns.
        if (OnJobDone) {
            if (SyncEvents)
                OnMainThread(OnJobDone);
            else
                OnJobDone();
        }
        // Freed only after OnJobDone, so the handler can still use LastJob(); the pointer is then
        // cleared because it would dangle.
        if (JobDisposal == 1) {
            const auto it = std::find_if(Jobs.begin(), Jobs.end(), [job](const auto& p) { return p.get() == job; });
            if (it != Jobs.end())
                Jobs.erase(it);
            LastFinished = nullptr;
        }
        self->CurrentJob = nullptr;
        // The finished job may have been the last dependency of another one, and workers that
        // found nothing ready have cleared WorkAvailable and gone to sleep.
        if (PickMode == 2)
            WakeWorkers();
        // Counting happens under the lock, so just one worker sees the batch become complete.
        if (DoneCount == TotalCount) {
            if (NotifyAllDone && OnAllDone) {
                const int done = DoneCount;
                if (SyncEvents)
                    OnMainThread([this, done] { OnAllDone(done); });
                else
                    OnAllDone(done);
            }
            // Terminated is set here if a destructor already began on another thread during the
            // job; freeing the pool again would destroy it twice.
            if (FreeWhenDone && !self->Terminated) {
                Threads.erase(std::remove(Threads.begin(), Threads.end(), self), Threads.end());
                SetWaiting(false);
                guard.release();  // the destructor takes over the held lock
                {
                    std::lock_guard exitGuard(ExitLock);
                    // This worker counts itself out first, otherwise the destructor it is about to
                    // run would wait for it for ever.
                    --RunningThreads;
                    ExitChanged.notify_all();
                }
                FreeSelf();
                // The pool no longer exists at this point; self is separate memory that the
                // destructor does not free.
                delete self;
                --LiveWorkers;
                return;
            }
            BatchFinished();
            SetWaiting(false);
        }
    }
}

void TBaseThreadPool::PickJob(TParamThread& thread)
{
    // A null CurrentJob on return tells WorkerBody there is nothing to take now.
    thread.CurrentJob = nullptr;
    if (RemainingCount <= 0)
        return;
    TThreadJob* chosen = nullptr;
    for (const auto& p : Jobs) {
        TThreadJob* job = p.get();
        if (job->Started)
            continue;
        if (PickMode == 1) {
            // The strict comparison keeps the earlier job on a tie: with priorities 1, 5, 5 the
            // second job is chosen.
            if (!chosen || job->Priority > chosen->Priority)
                chosen = job;
        } else if (PickMode == 2) {
            // A job without dependencies counts as ready, since all_of is true for an empty range.
            const bool ready = std::all_of(job->Dependencies.begin(), job->Dependencies.end(),
                                           [](const TThreadJob* d) { return d->Finished; });
            if (ready) {
                chosen = job;
                break;
            }
        } else {
            chosen = job;
            break;
        }
    }
    if (!chosen)
        return;
    thread.CurrentJob = chosen;
    chosen->SetStarted(true);
    --RemainingCount;
}

void TBaseThreadPool::BatchFinished()
{
    // Runs after OnAllDone, with the lock held, so that handler still sees the jobs that are freed
    // here.
    if (JobDisposal == 0)
        Jobs.clear();
    // The pool is idle afterwards (Done = Total); kept jobs wait for ResetJobs and a new Start.
    TotalCount = static_cast<int>(Jobs.size());
    DoneCount = TotalCount;
    RemainingCount = 0;
    LastFinished = JobDisposal == 0 ? nullptr : LastFinished;
}

void TBaseThreadPool::FreeSelf()
{
    // Tells the destructor that this thread already holds Lock, so it adopts the lock instead of
    // waiting for it.
    Destroying = true;
    delete this;
}

void TBaseThreadPool::SetWaiting(bool value)
{
    // Only the change from waiting to not waiting releases a blocked Start.
    if (Waiting && !value && WaitThread)
        WaitThread->Resume();
    Waiting = value;
}

std::unique_lock<std::mutex> TBaseThreadPool::MainLock()
{
    // A worker may hold the lock while it waits for a main-thread call: serve those until the
    // lock is free, so that the main thread never blocks the worker that waits for it.
    std::unique_lock guard(Lock, std::defer_lock);
    while (!guard.try_lock()) {
        if (Calls)
            Calls->RunPending();
        std::this_thread::yield();
    }
    return guard;
}

std::size_t TBaseThreadPool::JobCount()
{
    auto guard = MainLock();
    return Jobs.size();
}

int TBaseThreadPool::ThreadCount()
{
    auto guard = MainLock();
    return static_cast<int>(Threads.size());
}

void TBaseThreadPool::SetNotifyAllDone(bool value)
{
    auto guard = MainLock();
    NotifyAllDone = value;
}

bool TBaseThreadPool::IsBusy()
{
    auto guard = MainLock();
    return DoneCount != TotalCount;
}

bool TBaseThreadPool::IsSuspended()
{
    auto guard = MainLock();
    return SuspendCount != 0;
}

void TBaseThreadPool::Suspend()
{
    // Workers finish the job they run and take no new one until resumed.
    auto guard = MainLock();
    ++SuspendCount;
}

void TBaseThreadPool::Resume()
{
    auto guard = MainLock();
    // Suspensions nest: after two Suspend calls the first Resume changes nothing visible and the
    // second lets workers go on. A surplus Resume is ignored.
    if (SuspendCount > 0 && --SuspendCount == 0)
        WorkChanged.notify_all();
}

void TBaseThreadPool::SetThreadCount(int n)
{
    {
        auto guard = MainLock();
        if (n < 1 || n == static_cast<int>(Threads.size()))
            return;
        // Shrinking replaces the whole crew: going from 8 to 3 ends all eight workers, waits for
        // them, then starts three. Growing from 4 to 6 keeps the four and adds two.
        if (n < RunningThreads.load()) {
            TerminateWorkers();
            guard.unlock();
            std::unique_lock exitGuard(ExitLock);
            ExitChanged.wait(exitGuard, [&] { return RunningThreads.load() == 0; });
            exitGuard.unlock();
            guard = MainLock();
            // TerminateWorkers raised the flag only to wake the old workers; it is raised again
            // below if jobs remain.
            WorkAvailable = false;
        }
        n -= static_cast<int>(Threads.size());
    }
    if (n > 0)
        StartThreads(n);
    auto relock = MainLock();
    if (RemainingCount > 0)
        WakeWorkers();
}

void TStaticThreadPool::Start(bool wait)
{
    // IsSuspended takes the lock itself, and the lock is not recursive, so this check has to come
    // before the guard.
    if (IsSuspended())
        throw EPixelharvestError("The thread pool is currently suspended, you need to resume it first.");
    {
        auto guard = MainLock();
        NotifyAllDone = false;
        TotalCount = RemainingCount = static_cast<int>(Jobs.size());
        DoneCount = 0;
        // With no jobs no worker ever reaches the end of a batch: OnJobDone is not called and
        // FreeWhenDone does not take effect. RunPoolStage therefore adds at least one job.
        if (TotalCount == 0)
            return;
        if (wait) {
            // The wait object must be in place before the workers wake, as a short batch could
            // finish before this thread gets any further.
            Waiting = true;
            WaitThread = std::make_unique<TWaitThread>();
        }
        WakeWorkers();
    }
    if (wait) {
        // FreeWhenDone with a blocking start would free the wait object with the pool.
        WaitThread->WaitFor(Calls);
        // The worker resumes the wait object while holding the lock, so taking the lock here
        // ensures it has finished with the object before it is freed.
        auto guard = MainLock();
        WaitThread.reset();
    }
}

void TStaticThreadPool::ResetJobs()
{
    if (IsBusy())
        throw EPixelharvestError("The thread pool is currently busy, you need to wait until you can reset the jobs.");
    auto guard = MainLock();
    for (const auto& job : Jobs) {
        job->SetFinished(false);
        job->SetStarted(false);
        job->StartTime = 0;
        job->FinishTime = 0;
    }
}

// --- work queues ----------------------------------------------------------------------------------

void FillFrameQueue(TThreadWorkQueuePerFrame& queue, const std::vector<std::uint8_t>& enabled,
                    const std::vector<std::int32_t>& order, int limit)
{
    // No lock is taken, so a queue has to be filled before the jobs that share it start. With
    // enabled {1,0,1,1} and order {3,1,0,2}, limit 2 gives {3,0} and limit -1 gives {0,2,3}; limit
    // 0 gives an empty queue.
    queue.Next = 0;
    queue.Items.clear();
    auto isEnabled = [&](int f) { return f >= 0 && static_cast<std::size_t>(f) < enabled.size() && enabled[f]; };
    if (limit < 0) {
        for (int f = 0; f < static_cast<int>(enabled.size()); ++f)
            if (isEnabled(f))
                queue.Items.push_back(f);
    } else {
        for (std::int32_t f : order) {
            if (static_cast<int>(queue.Items.size()) >= limit)
                break;
            if (isEnabled(f))
                queue.Items.push_back(f);
        }
    }
    queue.Count = static_cast<std::int32_t>(queue.Items.size());
}

bool TurnForNextPass(TThreadWorkQueuePerFrame& queue, bool& lastPassBackward)
{
    // Expects a freshly filled queue in forward order, since it reverses only for a backward pass:
    // {0,2,3} becomes {3,2,0}, and the pass after that uses its new queue as filled.
    lastPassBackward = !lastPassBackward;
    if (lastPassBackward)
        std::reverse(queue.Items.begin(), queue.Items.end());
    return lastPassBackward;
}

void FillAPQueue(TThreadWorkQueuePerAP& queue, int apCount)
{
    queue.Next = 0;
    queue.Items.clear();
    // Points are numbered from 1; an apCount of 0 leaves the queue empty, and TakeAP then returns
    // -1 at once.
    for (int ap = 1; ap <= apCount; ++ap)
        queue.Items.push_back(ap);
    queue.Count = static_cast<std::int32_t>(queue.Items.size());
}

template <typename TQueue> static int TakeItem(TQueue& queue, std::mutex& frameLock, int* position = nullptr)
{
    // Reading and advancing Next under one lock gives each entry to one job only. With Count 3,
    // Next values 0 to 2 yield items; at 3 the result is -1, Next stays put and position receives
    // 3.
    std::lock_guard guard(frameLock);
    if (position)
        *position = queue.Next;
    if (queue.Next > queue.Count - 1)
        return -1;
    return queue.Items[queue.Next++];
}

int TakeFrame(TThreadWorkQueuePerFrame& queue, std::mutex& frameLock)
{
    return TakeItem(queue, frameLock);
}

int TakeFrame(TThreadWorkQueuePerFrame& queue, std::mutex& frameLock, int& position)
{
    return TakeItem(queue, frameLock, &position);
}

int TakeAP(TThreadWorkQueuePerAP& queue, std::mutex& frameLock)
{
    return TakeItem(queue, frameLock);
}

TFrameApPair TakePair(TThreadWorkQueuePerFrameAp& queue, std::mutex& frameLock)
{
    std::lock_guard guard(frameLock);
    // The same end test as TakeItem; Turn and Position of the {-1, -1} result keep their default
    // of 0.
    if (queue.Next > queue.Count - 1)
        return {-1, -1};
    return queue.Pairs[queue.Next++];
}

std::string FormatStageTime(double seconds)
{
    char text[64];
    // Rounds to one decimal, so 12.34 becomes "12.3 sec." and 0.04 becomes "0.0 sec."; snprintf
    // cuts the text off rather than overrun the buffer.
    std::snprintf(text, sizeof text, "%.1f sec.", seconds);
    return text;
}

}  // namespace ph
