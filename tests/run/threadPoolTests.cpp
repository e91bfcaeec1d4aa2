/*
 * Exercises the thread pool, the work queues that jobs draw from, and the pipeline stage built on
 * both. Jobs are added first and then started: Start(true) returns when the batch is finished,
 * while after Start(false) the caller polls IsBusy. Pool events reach the main thread through
 * TMainThreadCalls, which that thread has to run itself unless it is waiting inside Start. Stage
 * jobs share one locked queue and take indices until they get -1 or see State.Processing switched
 * off.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "recordings/errors.h"
#include "run/poolStage.h"
#include "run/processHelpers.h"
#include "support/recordingView.h"

namespace ph {
namespace {

using namespace std::chrono_literals;

/// Waits until every worker thread of every pool has ended.
bool NoWorkersLeft()
{
    // Gives up after 500 sleeps of 2 ms, a second or a little more, so a worker that hangs fails
    // the test and does not block it.
    for (int i = 0; i < 500 && LiveWorkerThreads() > 0; ++i)
        std::this_thread::sleep_for(2ms);
    return LiveWorkerThreads() == 0;
}

// Holds only a reference, so the counter has to outlive the pool that runs the job.
struct TCountingJob : TThreadJob {
    explicit TCountingJob(std::atomic<int>& counter) : Counter(counter) { }
    void Execute() override { ++Counter; }
    std::atomic<int>& Counter;
};

TEST(ThreadPool, ManySmallJobsAllRunOnceAndAreFreedWithTheBatch)
{
    std::atomic<int> counter{0};
    {
        // The pool lives in its own block so that its destructor has run before the worker count
        // is checked below.
        TStaticThreadPool pool(nullptr, 2);
        EXPECT_EQ(pool.ThreadCount(), 2);
        for (int i = 0; i < 500; ++i)
            pool.AddJob<TCountingJob>(counter);
        pool.Start(true);
        EXPECT_EQ(counter.load(), 500);
        EXPECT_FALSE(pool.IsBusy());
        // The finished batch has left the list, which is why the second Start adds 10 to the
        // counter and not another 500.
        EXPECT_EQ(pool.JobCount(), 0u);
        // A second batch on the same pool.
        for (int i = 0; i < 10; ++i)
            pool.AddJob<TCountingJob>(counter);
        pool.Start(true);
        EXPECT_EQ(counter.load(), 510);
    }
    EXPECT_TRUE(NoWorkersLeft());
}

TEST(ThreadPool, EventsRunOnTheMainThreadWhileItWaits)
{
    TMainThreadCalls calls;
    std::atomic<int> counter{0};
    // Filled without a lock, which is sound only because the handler runs on the main thread, the
    // very thing this test checks.
    std::set<std::thread::id> handlerThreads;
    int allDone = 0;
    TStaticThreadPool pool(&calls, 2);
    for (int i = 0; i < 20; ++i)
        pool.AddJob<TCountingJob>(counter);
    pool.OnJobDone = [&] { handlerThreads.insert(std::this_thread::get_id()); };
    pool.Start(true);
    EXPECT_EQ(handlerThreads, std::set<std::thread::id>{std::this_thread::get_id()});

    // OnAllDone is enabled after Start, while the jobs wait for a go.
    std::atomic<bool> go{false};
    // Keeps the workers occupied until the flag is set, so the batch cannot finish before
    // SetNotifyAllDone has been called.
    struct TGatedJob : TThreadJob {
        TGatedJob(std::atomic<bool>& g, std::atomic<int>& c) : Go(g), Counter(c) { }
        void Execute() override
        {
            while (!Go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++Counter;
        }
        std::atomic<bool>& Go;
        std::atomic<int>& Counter;
    };
    for (int i = 0; i < 3; ++i)
        pool.AddJob<TGatedJob>(go, counter);
    pool.OnAllDone = [&](int done) { allDone = done; };
    pool.Start(false);
    pool.SetNotifyAllDone(true);
    go = true;
    // Start(false) leaves nobody waiting in the pool, so the main thread has to run the queued
    // events here.
    while (pool.IsBusy())
        calls.RunPending();
    // The last event may be queued after the loop's final pass and just before the pool stops
    // being busy, so one more round is needed.
    calls.RunPending();
    EXPECT_EQ(counter.load(), 23);
    // The count covers this batch alone, 3 jobs, whereas the shared counter holds 20 + 3.
    EXPECT_EQ(allDone, 3);
}

struct TOrderJob : TThreadJob {
    TOrderJob(std::vector<int>& order, std::mutex& lock, int id, int priority) : Order(order), Lock(lock), Id(id)
    {
        // Priority belongs to the base class, so it cannot stand in the initialiser list and is
        // assigned here.
        Priority = priority;
    }
    void Execute() override
    {
        std::this_thread::sleep_for(1ms);
        std::lock_guard guard(Lock);
        Order.push_back(Id);
    }
    std::vector<int>& Order;
    std::mutex& Lock;
    int Id;
};

TEST(ThreadPool, PickModes)
{
    std::vector<int> order;
    std::mutex lock;
    {
        // Highest priority first, list order among equals, on one worker.
        TStaticThreadPool pool(nullptr, 1);
        // A single worker makes the finishing order equal the picking order. Jobs 1 and 3 share
        // priority 5 and keep their list order, then come 2 with priority 3, 0 with 1 and 4 with
        // 0.
        pool.PickMode = 1;
        const int priorities[] = {1, 5, 3, 5, 0};
        for (int i = 0; i < 5; ++i)
            pool.AddJob<TOrderJob>(order, lock, i, priorities[i]);
        pool.Start(true);
        EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0, 4}));
    }
    order.clear();
    {
        // A job waits for its dependencies even with a free worker.
        TStaticThreadPool pool(nullptr, 2);
        pool.PickMode = 2;
        // The returned references serve as dependency links, so the jobs must stay at their
        // addresses while others are added.
        auto& first = pool.AddJob<TOrderJob>(order, lock, 0, 0);
        auto& second = pool.AddJob<TOrderJob>(order, lock, 1, 0);
        auto& last = pool.AddJob<TOrderJob>(order, lock, 2, 0);
        last.Dependencies = {&first, &second};
        // Job 0 now waits for job 1 although it was added earlier, which leaves 1, 0, 2 as the
        // only possible order.
        first.Dependencies = {&second};
        pool.Start(true);
        EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    }
}

TEST(ThreadPool, SuspendResetAndResize)
{
    std::atomic<int> counter{0};
    TStaticThreadPool pool(nullptr, 2);
    pool.JobDisposal = 2;  // keep the jobs for reuse
    for (int i = 0; i < 4; ++i)
        pool.AddJob<TCountingJob>(counter);

    pool.Suspend();
    EXPECT_TRUE(pool.IsSuspended());
    // Caught by hand because the text of the message is compared too, not just the exception type.
    try {
        pool.Start(false);
        FAIL() << "a suspended pool started";
    } catch (const EPixelharvestError& e) {
        EXPECT_STREQ(e.what(), "The thread pool is currently suspended, you need to resume it first.");
    }
    pool.Resume();
    pool.Start(true);
    EXPECT_EQ(counter.load(), 4);
    EXPECT_EQ(pool.JobCount(), 4u);

    // Makes the kept jobs runnable again. The same four jobs run three times in this test, so the
    // counter goes 4, 8, 12.
    pool.ResetJobs();
    pool.SetThreadCount(3);
    EXPECT_EQ(pool.ThreadCount(), 3);
    pool.Start(true);
    EXPECT_EQ(counter.load(), 8);
    pool.SetThreadCount(1);
    EXPECT_EQ(pool.ThreadCount(), 1);
    // Checked straight after the call: the surplus workers must no longer be counted once
    // SetThreadCount has returned.
    EXPECT_EQ(pool.RunningThreadCount(), 1);
    pool.ResetJobs();
    pool.Start(true);
    EXPECT_EQ(counter.load(), 12);
}

TEST(ThreadPool, ResetWhileBusyIsRefused)
{
    std::atomic<bool> release{false};
    struct TBlockingJob : TThreadJob {
        explicit TBlockingJob(std::atomic<bool>& r) : Release(r) { }
        void Execute() override
        {
            while (!Release)
                std::this_thread::sleep_for(1ms);
        }
        std::atomic<bool>& Release;
    };
    TStaticThreadPool pool(nullptr, 1);
    pool.AddJob<TBlockingJob>(release);
    pool.Start(false);
    EXPECT_TRUE(pool.IsBusy());
    // An EXPECT and not an ASSERT, because returning early would leave the worker looping on a
    // flag that is never set.
    EXPECT_THROW(pool.ResetJobs(), EPixelharvestError);
    release = true;
    while (pool.IsBusy())
        std::this_thread::sleep_for(1ms);
}

TEST(ThreadPool, JobsFreedOneByOneWithDisposalOne)
{
    // Static because a local class cannot use the automatic variables of its function. It
    // therefore keeps its value between repeated runs and is zeroed before use.
    static std::atomic<int> destroyed{0};
    struct TCountedJob : TThreadJob {
        ~TCountedJob() override { ++destroyed; }
        void Execute() override { }
    };
    destroyed = 0;
    TStaticThreadPool pool(nullptr, 2);
    pool.JobDisposal = 1;
    for (int i = 0; i < 7; ++i)
        pool.AddJob<TCountedJob>();
    pool.Start(true);
    EXPECT_EQ(destroyed.load(), 7);
    EXPECT_EQ(pool.JobCount(), 0u);
}

TEST(ThreadPool, ProcessorCountComesFromTheMachineOrTheOverride)
{
    // The standard library may report 0 when the number of processors is unknown, hence the lower
    // bound of 1.
    const int machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ::setenv("PIXELHARVEST_PROCESSORS", "3", 1);
    EXPECT_EQ(ProcessorCount(), 3);
    {
        TStaticThreadPool pool;
        EXPECT_EQ(pool.ThreadCount(), 3);
    }
    ::setenv("PIXELHARVEST_PROCESSORS", "many", 1);
    EXPECT_EQ(ProcessorCount(), machine);
    ::unsetenv("PIXELHARVEST_PROCESSORS");
    EXPECT_EQ(ProcessorCount(), machine);
}

TEST(WorkQueues, FillAndTake)
{
    std::mutex lock;
    TThreadWorkQueuePerFrame queue;
    const std::vector<std::uint8_t> enabled = {1, 0, 1, 1, 1};
    // With -1 the ranking has no effect and the enabled frames come in index order. With 3 the
    // ranking is followed: 4, 3, then 0, as frame 1 is disabled, and frame 2 is left out.
    FillFrameQueue(queue, enabled, {4, 3, 1, 0, 2}, -1);
    EXPECT_EQ(queue.Items, (std::vector<std::int32_t>{0, 2, 3, 4}));
    FillFrameQueue(queue, enabled, {4, 3, 1, 0, 2}, 3);
    EXPECT_EQ(queue.Items, (std::vector<std::int32_t>{4, 3, 0}));
    EXPECT_EQ(TakeFrame(queue, lock), 4);
    EXPECT_EQ(TakeFrame(queue, lock), 3);
    EXPECT_EQ(TakeFrame(queue, lock), 0);
    // An empty queue goes on answering -1, so every worker sharing it finds the end for itself.
    EXPECT_EQ(TakeFrame(queue, lock), -1);
    EXPECT_EQ(TakeFrame(queue, lock), -1);

    TThreadWorkQueuePerAP aps;
    FillAPQueue(aps, 3);
    // Alignment point numbers start at 1, unlike frame indices, which start at 0.
    EXPECT_EQ(aps.Items, (std::vector<std::int32_t>{1, 2, 3}));
    TThreadWorkQueuePerFrameAp pairs;
    EXPECT_EQ(TakePair(pairs, lock).Frame, -1);
    EXPECT_EQ(FormatStageTime(12.345), "12.3 sec.");
    EXPECT_EQ(FormatStageTime(0.0), "0.0 sec.");
}

/// A stage whose jobs take items from the frame queue; each item costs itemTime.
struct TStageFixture : ::testing::Test {
    TPipelineState State;
    test::TRecordingView View;
    // Atomics can be neither copied nor moved, so the vector gets its full size at once and cannot
    // grow. Item numbers index it directly, which limits Run to 2000 items.
    std::vector<std::atomic<int>> Seen = std::vector<std::atomic<int>>(2000);
    std::set<std::thread::id> Threads;
    std::mutex ThreadsLock;

    struct TItemJob : TThreadJob {
        TItemJob(TStageFixture& f, std::chrono::microseconds itemTime) : F(f), ItemTime(itemTime) { }
        void Execute() override
        {
            while (true) {
                const int item = TakeFrame(F.State.FrameQueue, F.State.FrameLock);
                if (item < 0)
                    return;
                {
                    std::lock_guard guard(F.ThreadsLock);
                    F.Threads.insert(std::this_thread::get_id());
                }
                ++F.Seen[item];
                std::this_thread::sleep_for(ItemTime);
                F.State.StageProgress = item;
                // Looked at after the item is done, so a cancelled job finishes what it holds and
                // takes nothing more. It also means that Processing must be true before Run, or
                // each job would stop after one item.
                if (!F.State.Processing)
                    return;
            }
        }
        TStageFixture& F;
        std::chrono::microseconds ItemTime;
    };

    bool Run(int items, int jobs, std::chrono::microseconds itemTime)
    {
        FillFrameQueue(State.FrameQueue, std::vector<std::uint8_t>(static_cast<std::size_t>(items), 1), {}, -1);
        return RunPoolStage(State, View, TStage::ImageAlignment, jobs, items - 1,
                            [&](TStaticThreadPool& pool) { pool.AddJob<TItemJob>(*this, itemTime); });
    }
};

TEST_F(TStageFixture, EveryItemIsTakenExactlyOnce)
{
    State.Processing = true;
    EXPECT_TRUE(Run(2000, 2, 0us));
    for (const auto& s : Seen)
        ASSERT_EQ(s.load(), 1);
    ASSERT_FALSE(View.With("time 4 ").empty());
    EXPECT_TRUE(View.With("time 4 ").back().ends_with(" sec."));
    EXPECT_TRUE(NoWorkersLeft());
}

TEST_F(TStageFixture, OneJobMeansOneWorkerDoesEverything)
{
    State.Processing = true;
    ::setenv("PIXELHARVEST_PROCESSORS", "4", 1);
    // The override offers four processors, so a single thread must come from asking for one job
    // and not from a small machine.
    EXPECT_TRUE(Run(200, 1, 0us));
    ::unsetenv("PIXELHARVEST_PROCESSORS");
    EXPECT_EQ(Threads.size(), 1u);
}

TEST_F(TStageFixture, EmptyQueueEndsNormally)
{
    State.Processing = true;
    // No flags give an empty queue, so the first take returns -1. That still counts as a completed
    // stage with a time, not as a cancelled one.
    FillFrameQueue(State.FrameQueue, {}, {}, -1);
    EXPECT_TRUE(RunPoolStage(State, View, TStage::ImageStacking, 2, 0,
                             [&](TStaticThreadPool& pool) { pool.AddJob<TItemJob>(*this, 0us); }));
    EXPECT_TRUE(View.With("time 5 ").back().ends_with(" sec."));
}

TEST_F(TStageFixture, CancelStopsTheStageQuicklyAndTheNextStageRunsAtOnce)
{
    State.Processing = true;
    // Cancels from within a gauge event, as soon as an item numbered above 20 has been reported.
    // StageProgress holds an item's number, not a count of items.
    View.OnEvent = [this](const std::string& e) {
        if (e.rfind("gauge ", 0) == 0 && State.StageProgress.load() > 20)
            State.Processing = false;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(2000, 2, 1000us));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 1500ms);  // the whole queue would take about a second per worker
    EXPECT_EQ(View.With("time 4 ").back(), "time 4 N/A");
    int taken = 0;
    for (const auto& s : Seen)
        taken += s.load();
    EXPECT_LT(taken, 2000);
    EXPECT_TRUE(NoWorkersLeft());

    // A new run right after the cancel.
    View.OnEvent = nullptr;
    State.Processing = true;
    // The cancelled run left its counts behind. After zeroing, exactly one visit per item also
    // shows that nothing remained in the queue.
    for (auto& s : Seen)
        s = 0;
    EXPECT_TRUE(Run(300, 2, 0us));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(Seen[i].load(), 1);
}

}  // namespace
}  // namespace ph
