#pragma once
// TOrderedQueue: hands work from any thread to the GUI thread one item at a
// time, in the order it was pushed, without the pusher waiting. A bounded
// queue: past its capacity new items are dropped and counted, so a flood
// from a peer cannot grow memory without end.
//
// Unlike SendMessage the pusher never blocks on the GUI thread, so a thread
// that the GUI thread joins (a receive thread being closed) cannot deadlock
// against it. Items still queued when the queue is freed are dropped
// unrun.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

class TOrderedQueue {
public:
    using TItem = std::function<void()>;

    // GUI thread.
    explicit TOrderedQueue(size_t Capacity);
    // GUI thread; may run from one of its own items.
    ~TOrderedQueue();
    TOrderedQueue(const TOrderedQueue&) = delete;
    TOrderedQueue& operator=(const TOrderedQueue&) = delete;

    // Queues the item for the GUI thread's event loop. Any thread. False
    // when the queue is full (the item is dropped and counted).
    bool Push(TItem Item);
    // Drops everything queued and not yet run. Any thread.
    void Clear();
    // Items dropped because the queue was full. Any thread.
    uint64_t Dropped() const;
    // Items waiting. Any thread.
    size_t Size() const;

private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
    QObject* FContext = nullptr;  // lives on the GUI thread; deliveries go through it
};
