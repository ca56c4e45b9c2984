/*
 * Passes closures from any thread to the one thread that calls RunRound, through a deque guarded
 * by one mutex. Put appends an item and may block on it; RunRound pops items, runs them with the
 * mutex released and marks waited ones done. Close also completes waited items, so a blocked Put
 * ends by either route.
 */
#include "platform/core/call_queue.h"

#include <chrono>

#include "platform/core/format.h"

TCallQueue::TCallQueue(TUnwaitedError on_unwaited_error, bool open)
    : on_unwaited_error_(std::move(on_unwaited_error)), open_(open)
{
}

bool TCallQueue::Put(std::function<void()> call, bool wait, const std::function<void()>& queued)
{
    // Shared by the deque and a waiting Put, so the item outlives its removal from the queue.
    auto item = std::make_shared<TItem>();
    item->call = std::move(call);
    item->wait = wait;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) return false;
    items_.push_back(item);
    if (queued) queued();
    queued_cv_.notify_all();
    if (!wait) return true;
    // The waiters share done_cv_, so each checks its own item's flag after a wake-up.
    done_cv_.wait(lock, [&] { return item->done; });
    if (item->error) std::rethrow_exception(item->error);
    return true;
}

void TCallQueue::WaitQueued(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (items_.empty() && timeout_ms > 0)
        queued_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !items_.empty(); });
}

bool TCallQueue::RunRound()
{
    // With three calls queued the round runs at most three, even if they queue more.
    size_t budget = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        budget = items_.size();
    }
    bool ran = false;
    for (; budget > 0; --budget) {
        std::shared_ptr<TItem> item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Close may have emptied the queue meanwhile.
            if (items_.empty()) break;
            item = items_.front();
            items_.pop_front();
        }
        ran = true;
        std::exception_ptr error;
        try {
            item->call();
        } catch (...) {
            error = std::current_exception();
        }
        if (!item->wait) {
            if (error) on_unwaited_error_(error);
            continue;
        }
        // Held to the end of the iteration, so the waiter cannot resume before the references
        // below are dropped.
        std::lock_guard<std::mutex> lock(mutex_);
        item->error = error;
        item->done = true;
        done_cv_.notify_all();
        // The waiter keeps the last reference, so the exception is freed on
        // the thread that handles it.
        error = nullptr;
        item.reset();
    }
    return ran;
}

void TCallQueue::Close(const std::string& why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    // A call already taken by a round is not here; it still runs and releases its own waiter.
    for (auto& item : items_) {
        if (!item->wait) continue;
        item->error = std::make_exception_ptr(Exception(why));
        item->done = true;
    }
    items_.clear();
    done_cv_.notify_all();
}

void TCallQueue::Open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

int TCallQueue::Size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(items_.size());
}
