/*
 * Holds one action per thread in a thread-local object whose destructor runs it as the thread
 * ends.
 */
#include "common/ThreadEnd.h"

#include <utility>

namespace {

struct ThreadEndNotice {
    std::function<void()> action;
    ~ThreadEndNotice()
    {
        if (action)
            action();
    }
};
thread_local ThreadEndNotice t_threadEnd;

} // namespace

void CallAtThreadEnd(std::function<void()> action) { t_threadEnd.action = std::move(action); }
