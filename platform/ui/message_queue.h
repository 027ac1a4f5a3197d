// platform/ui/message_queue.h: the per-thread message queues of the native
// layer. Each thread gets its own queue the first time it asks; posted
// messages (and all of a person's input) wait there until the thread that
// owns the window pumps.
//
// Lock order: the window table's lock (platform/ui/window_table.h) before a
// queue's, never the other way round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "platform/win32.h"

namespace windows {

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<MSG> messages;
};

// The calling thread's queue, made on first use.
const std::shared_ptr<Queue> &current_queue();

// Appends a message to `queue` and wakes its thread.
void post_to(const std::shared_ptr<Queue> &queue, HWND target, UINT message, WPARAM wparam,
             LPARAM lparam);

// Takes the next message of this thread's queue, waiting for one.
MSG wait_message();

// Drops what is queued for windows that are gone. Called with the window
// table's lock held.
void purge(const std::shared_ptr<Queue> &queue, const std::set<uintptr_t> &gone);

}  // namespace windows
