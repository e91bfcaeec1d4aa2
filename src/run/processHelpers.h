// The thread pool of the pipeline: worker threads that take job objects from a list and run them.
//
// Every parallel stage creates a fresh TStaticThreadPool, adds ThreadCount identical jobs, starts it
// without blocking and polls every 20 ms on the main thread (RunPoolStage below). Each job loops
// over a shared work queue until it is empty. With FreeWhenDone the worker that finishes the last
// job destroys the pool.
//
// Calls that must run on the main thread (OnJobDone and OnAllDone with SyncEvents, Execute with
// SyncJobs) are posted to a TMainThreadCalls queue that the main thread drains while it waits; a
// worker that posted one waits, holding the pool's lock, until it has run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ph {

class TBaseThreadPool;
class TParamThread;

/// Calls handed from workers to the main thread. RunPending is called only by the main thread.
class TMainThreadCalls {
public:
    /// Runs fn on the main thread and returns when it has run. Called from a worker thread.
    void Call(const std::function<void()>& fn);
    /// Runs every call posted so far. Main thread only.
    void RunPending();
    /// Waits until a call is pending or the time has passed, whichever comes first. Main thread only.
    void WaitFor(std::chrono::milliseconds time);

private:
    struct TCall {
        std::function<void()> Fn;
        bool Done = false;
    };
    std::mutex Lock;
    std::condition_variable Finished;
    std::condition_variable Posted;
    std::deque<TCall*> Pending;
};

/// Milliseconds of a steady clock (wraps after 49 days like any 32-bit tick).
std::uint32_t TickCount();

/// The number of processors: $PIXELHARVEST_PROCESSORS when set to a number >= 1, otherwise the
/// machine's (at least 1).
int ProcessorCount();

/// Worker threads of all pools that have not ended yet (for checks that nothing is left running).
int LiveWorkerThreads();

/// Base class of all jobs. Jobs are owned by their pool.
class TThreadJob {
public:
    TThreadJob() = default;
    virtual ~TThreadJob() = default;
    TThreadJob(const TThreadJob&) = delete;
    TThreadJob& operator=(const TThreadJob&) = delete;

    bool Finished = false;
    std::uint32_t FinishTime = 0;           ///< tick when Finished was set
    std::int32_t Priority = 0;              ///< used by pick mode 1
    std::vector<TThreadJob*> Dependencies;  ///< jobs of the same pool that must finish first (mode 2)
    std::uint32_t StartTime = 0;            ///< tick when handed to a thread
    bool Started = false;
    TParamThread* Thread = nullptr;  ///< the worker running it

    virtual std::int32_t Duration() const { return static_cast<std::int32_t>(FinishTime - StartTime); }
    virtual void SetStarted(bool value);
    virtual void SetFinished(bool value);
    /// The work. Must not let exceptions escape (the pool does not catch them).
    virtual void Execute() = 0;
};

/// A worker thread of a pool. It deletes itself when it ends.
class TParamThread {
public:
    TBaseThreadPool* Pool = nullptr;
    TThreadJob* CurrentJob = nullptr;  ///< nullptr between jobs

private:
    friend class TBaseThreadPool;
    explicit TParamThread(TBaseThreadPool* pool) : Pool(pool) { }
    bool Terminated = false;  ///< guarded by the pool's lock
};

/// A one-shot event: set once, awaited by anyone (serving main-thread calls while waiting when
/// calls is given).
class TSignal {
public:
    void Set();
    void Wait(TMainThreadCalls* calls);

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool IsSet = false;
};

/// Something a blocking Start can wait for: it ends when the batch is complete.
class TWaitThread {
public:
    void Resume() { Ended.Set(); }
    /// Waits until resumed, draining main-thread calls meanwhile when calls is given.
    void WaitFor(TMainThreadCalls* calls) { Ended.Wait(calls); }

private:
    TSignal Ended;
};

/// Tells when a pool has been destroyed; outlives the pool.
class TPoolLifetime {
public:
    /// Waits until the pool is gone, serving main-thread calls meanwhile when calls is given.
    void WaitGone(TMainThreadCalls* calls) { Gone.Wait(calls); }

private:
    friend class TBaseThreadPool;
    void SetGone() { Gone.Set(); }
    TSignal Gone;
};

class TBaseThreadPool {
public:
    /// Creates one worker per processor (ProcessorCount()) and waits until all run. niceDelta is
    /// accepted for the thread priority and ignored (threads share the process's nice value).
    /// calls: where main-thread calls go; nullptr runs them on the worker itself.
    explicit TBaseThreadPool(TMainThreadCalls* calls = nullptr, int threads = 0);
    virtual ~TBaseThreadPool();
    TBaseThreadPool(const TBaseThreadPool&) = delete;
    TBaseThreadPool& operator=(const TBaseThreadPool&) = delete;

    /// Adds a job of type T, owned by the pool, and returns it.
    template <typename T, typename... Args> T& AddJob(Args&&... args)
    {
        auto job = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *job;
        auto guard = MainLock();
        Jobs.push_back(std::move(job));
        return ref;
    }

    bool FreeWhenDone = false;     ///< the worker that finishes the batch destroys the pool
    std::uint8_t JobDisposal = 0;  ///< 0 free all at batch end, 1 free each when finished, else keep
    std::uint8_t PickMode = 0;     ///< 0 list order, 1 highest Priority, 2 dependencies finished
    bool SyncEvents = true;        ///< OnJobDone/OnAllDone run on the main thread
    bool SyncJobs = false;         ///< Execute runs on the main thread
    std::function<void()> OnJobDone;
    std::function<void(int)> OnAllDone;

    /// Counters, guarded by the lock (read them on the main thread inside OnJobDone or when idle).
    [[nodiscard]] int Done() const { return DoneCount; }
    [[nodiscard]] int Total() const { return TotalCount; }
    [[nodiscard]] int Remaining() const { return RemainingCount; }
    [[nodiscard]] TThreadJob* LastJob() const { return LastFinished; }
    [[nodiscard]] std::size_t JobCount();
    [[nodiscard]] int ThreadCount();
    /// Lets a caller wait until this pool has been destroyed (FreeWhenDone pools free themselves).
    [[nodiscard]] std::shared_ptr<TPoolLifetime> Lifetime() const { return LifetimeSignal; }

    virtual int RunningThreadCount() const { return RunningThreads.load(); }
    virtual void Resume();
    virtual void Suspend();
    virtual void SetThreadCount(int n);
    /// Enables OnAllDone for the running batch (Start clears it).
    void SetNotifyAllDone(bool value);
    [[nodiscard]] bool IsBusy();
    [[nodiscard]] bool IsSuspended();

protected:
    virtual void BatchFinished();
    virtual void FreeSelf();
    /// Chooses a job for thread; called with the lock held.
    virtual void PickJob(TParamThread& thread);
    void SetWaiting(bool value);
    void WakeWorkers();       ///< sets WorkAvailable; lock held
    void TerminateWorkers();  ///< tells every worker to end and forgets them; lock held
    /// The lock, taken from the main thread (serves main-thread calls while it waits).
    std::unique_lock<std::mutex> MainLock();

    std::mutex Lock;
    std::vector<std::unique_ptr<TThreadJob>> Jobs;
    std::vector<TParamThread*> Threads;
    int DoneCount = 0;
    int RemainingCount = 0;
    int TotalCount = 0;
    int SuspendCount = 0;
    bool Waiting = false;
    bool NotifyAllDone = false;  ///< enables OnAllDone; Start clears it
    std::unique_ptr<TWaitThread> WaitThread;
    TThreadJob* LastFinished = nullptr;
    TMainThreadCalls* Calls;

private:
    void StartThreads(int count);
    void WorkerBody(TParamThread* self);
    void OnMainThread(const std::function<void()>& fn);

    bool Destroying = false;
    bool WorkAvailable = false;  ///< manual-reset event, guarded by the lock
    std::condition_variable WorkChanged;
    std::mutex ExitLock;
    std::condition_variable ExitChanged;
    std::atomic<int> RunningThreads{0};
    std::shared_ptr<TPoolLifetime> LifetimeSignal = std::make_shared<TPoolLifetime>();
};

class TStaticThreadPool : public TBaseThreadPool {
public:
    using TBaseThreadPool::TBaseThreadPool;

    /// Starts the batch of all jobs in the list. wait: block until the batch is complete (main-thread
    /// calls are served meanwhile). Throws on a suspended pool.
    virtual void Start(bool wait);
    /// Marks every job not started and not finished again. Throws while the pool is busy.
    virtual void ResetJobs();
};

// --- work queues ----------------------------------------------------------------------------------

struct TThreadWorkQueuePerFrame {
    std::int32_t Count = 0;
    std::int32_t Next = 0;
    std::vector<std::int32_t> Items;  ///< frame indices
};

struct TThreadWorkQueuePerAP {
    std::int32_t Count = 0;
    std::int32_t Next = 0;
    std::vector<std::int32_t> Items;  ///< alignment-point indices
};

struct TFrameApPair {
    std::int32_t Frame = 0;
    std::int32_t AP = 0;
    std::int32_t Turn = 0;      ///< the pair's place among its point's pairs in the queue
    std::int32_t Position = 0;  ///< the frame's rank position in the order the point stacks by
};

struct TThreadWorkQueuePerFrameAp {
    std::int32_t Count = 0;
    std::int32_t Next = 0;
    std::vector<TFrameApPair> Pairs;
    std::vector<std::int32_t> FrameDone;    ///< pairs of each frame finished so far
    std::vector<std::int32_t> FrameNeeded;  ///< pairs of each frame in the queue
};

/// Fills the queue with the enabled frames: in frame order when limit < 0, otherwise the first
/// limit enabled frames of order (best first).
void FillFrameQueue(TThreadWorkQueuePerFrame& queue, const std::vector<std::uint8_t>& enabled,
                    const std::vector<std::int32_t>& order, int limit);

/// Whether the next pass over the whole recording goes backward (the other way than the last one,
/// see TFrames::LastPassBackward), and notes that it does: the queue is turned round then.
bool TurnForNextPass(TThreadWorkQueuePerFrame& queue, bool& lastPassBackward);
/// Fills the queue with the alignment points 1..apCount.
void FillAPQueue(TThreadWorkQueuePerAP& queue, int apCount);

/// The next item, or -1 when the queue is empty. Takes frameLock itself.
int TakeFrame(TThreadWorkQueuePerFrame& queue, std::mutex& frameLock);
/// As TakeFrame, and where the frame stands in the queue (0 for the first item).
int TakeFrame(TThreadWorkQueuePerFrame& queue, std::mutex& frameLock, int& position);
int TakeAP(TThreadWorkQueuePerAP& queue, std::mutex& frameLock);
/// The next pair, or {-1, -1}.
TFrameApPair TakePair(TThreadWorkQueuePerFrameAp& queue, std::mutex& frameLock);

/// A stage's elapsed time as its label shows it: "12.3 sec.".
std::string FormatStageTime(double seconds);

}  // namespace ph
