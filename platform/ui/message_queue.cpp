// platform/ui/message_queue.cpp: the per-thread message queues.
#include "platform/ui/message_queue.h"

#include <algorithm>

namespace windows {

namespace {

// Each thread holds its queue through a shared_ptr, and each Window record made by new_top_level
// copies it. Posts to a window therefore reach a live queue even after the owning thread's
// thread_local copy is gone.
thread_local std::shared_ptr<Queue> this_thread_queue;

}  // namespace

const std::shared_ptr<Queue> &current_queue()
{
    // The queue is made lazily, so a thread that never asks for one never has one; PostMessageA
    // reaches a thread only through a window it created.
    if (!this_thread_queue)
        this_thread_queue = std::make_shared<Queue>();
    return this_thread_queue;
}

void post_to(const std::shared_ptr<Queue> &queue, HWND target, UINT message, WPARAM wparam,
             LPARAM lparam)
{
    MSG m{};
    m.hwnd = target;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    // Only the time stamp is added here; every other field, pt included, keeps the zero from the
    // value-initialisation above.
    m.time = timeGetTime();
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->messages.push_back(m);
    }
    // The notification comes after the guard is released, so the woken thread can take the lock at
    // once.
    queue->ready.notify_all();
}

MSG wait_message()
{
    auto queue = current_queue();
    std::unique_lock<std::mutex> guard(queue->lock);
    // The predicate absorbs spurious wakeups; with nothing ever posted, this waits for ever.
    queue->ready.wait(guard, [&] { return !queue->messages.empty(); });
    MSG m = queue->messages.front();
    queue->messages.pop_front();
    return m;
}

void purge(const std::shared_ptr<Queue> &queue, const std::set<uintptr_t> &gone)
{
    std::lock_guard<std::mutex> guard(queue->lock);
    auto &q = queue->messages;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const MSG &m) {
                               // A message is dropped when its hwnd is one of the numbers in
                               // `gone`, which remove_window fills with a window and its controls.
                               return gone.count(reinterpret_cast<uintptr_t>(m.hwnd)) != 0;
                           }),
            q.end());
}

}  // namespace windows
