#include "platform/msg/ordered_queue.h"

#include <QMetaObject>
#include <QObject>

#include <deque>
#include <mutex>

#include "platform/msg/msg.h"

struct TOrderedQueue::TShared {
    std::mutex Lock;
    std::deque<TItem> Items;  // guarded by Lock
    size_t Capacity = 0;
    bool Scheduled = false;   // a drain is posted or running; guarded by Lock
    bool Closed = false;      // guarded by Lock
    bool Running = false;     // an item runs now; GUI thread only
    uint64_t Dropped = 0;     // guarded by Lock
    QObject* Context = nullptr;

    // Runs the queued items in order on the GUI thread. An item may free
    // the queue: the shared state outlives it, and a closed queue runs
    // nothing more.
    static void Drain(const std::shared_ptr<TShared>& s)
    {
        for (;;) {
            TItem item;
            {
                std::lock_guard<std::mutex> g(s->Lock);
                if (s->Closed || s->Items.empty()) {
                    s->Scheduled = false;
                    return;
                }
                item = std::move(s->Items.front());
                s->Items.pop_front();
            }
            s->Running = true;
            try {
                item();
            } catch (...) {
                HandleMsgException(std::current_exception());
            }
            s->Running = false;
        }
    }
};

TOrderedQueue::TOrderedQueue(size_t Capacity) : FShared(std::make_shared<TShared>()), FContext(new QObject)
{
    FShared->Capacity = Capacity;
    FShared->Context = FContext;
}

TOrderedQueue::~TOrderedQueue()
{
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        FShared->Closed = true;
        FShared->Items.clear();
        FShared->Context = nullptr;
    }
    // Deliveries still posted to the context are dropped with it. Freed
    // from one of its own items, the context is inside its own delivery and
    // goes once that has returned.
    if (FShared->Running) FContext->deleteLater();
    else delete FContext;
}

bool TOrderedQueue::Push(TItem Item)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    if (FShared->Closed || FShared->Items.size() >= FShared->Capacity) {
        ++FShared->Dropped;
        return false;
    }
    FShared->Items.push_back(std::move(Item));
    if (!FShared->Scheduled) {
        FShared->Scheduled = true;
        std::weak_ptr<TShared> weak = FShared;
        QMetaObject::invokeMethod(
            FShared->Context,
            [weak] {
                if (auto s = weak.lock()) TShared::Drain(s);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void TOrderedQueue::Clear()
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Items.clear();
}

uint64_t TOrderedQueue::Dropped() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Dropped;
}

size_t TOrderedQueue::Size() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Items.size();
}
