// The very end of a thread. A detached toolkit thread signals its end to
// whoever waits for it (a shutdown, a count of live threads); if it did so
// from its entry function or its object's destructor, the waiter could let
// the program end while the toolkit is still deleting that thread's object
// and keeping its own books, and the toolkit's exit would then free what
// the leaving thread still uses. The destructors of thread-local objects
// are the last code a thread runs, after all of that: an action given here
// runs there.
#pragma once

#include <functional>

// Runs action on the calling thread once the thread has finished. One
// action per thread: a later call replaces an earlier one.
void CallAtThreadEnd(std::function<void()> action);
