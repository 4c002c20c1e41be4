// Work on many web addresses at once, within politeness limits: the import,
// the bookmark import and the link check each hand over a list and wait for
// all of it. Nearly all of such work is waiting on remote sites, so it runs
// on several worker threads; what is done with each result (storing a page,
// recording a check) runs on the calling thread, one entry after another, in
// list order.
//
// Limits: at most `in_flight` entries are worked on at once, at most
// `per_host` of them for one host (the host each entry names), so a list
// that names one site a hundred times does not hit it with every worker.
// Work runs at most 2 x in_flight entries ahead of the settle point, so a
// slow entry never lets finished results pile up without bound.
//
// Threads: each call starts its own workers (at most `in_flight`, fewer for a
// short list) from the calling thread and joins them before it returns. New
// threads share the calling thread's network namespace, which is what tests
// that serve fixture sites inside a namespace rely on.
//
// Thread-safe: calls share nothing.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace moorlet {

struct ParallelLimits {
  std::size_t in_flight = 8;  // entries worked on at once; 1 works one after another
  std::size_t per_host = 2;   // entries worked on at once for one host
};

struct ParallelTasks {
  // On the calling thread, before entry i starts: the host its work will
  // contact. Called with an internal lock held, so it must be quick and call
  // nothing of this module. What it throws settles the entry with that
  // error, without work.
  std::function<std::string(std::size_t i)> host_of;
  // On a worker thread: the work of entry i. Whatever it leaves for settle
  // (in a slot of the caller's own for entry i) is visible to settle without
  // further locking. What it throws settles the entry with that error.
  std::function<void(std::size_t i)> work;
  // On the calling thread, in entry order, once per settled entry: `error`
  // is empty when work returned.
  std::function<void(std::size_t i, const std::exception_ptr& error)> settle;
  // Optional; polled on the calling thread between steps. Once it returns
  // true no new entry starts; entries already started finish and are
  // settled, still in entry order. Entries never started are not settled.
  std::function<bool()> cancelled;
};

// Runs entries 0 to count - 1 as described above, within `limits` (a zero
// limit counts as 1). Blocks until every started entry has settled. An
// exception thrown by settle or cancelled leaves run_in_parallel after the
// running work has ended. Throws std::system_error, having settled nothing,
// when a worker thread cannot be started.
void run_in_parallel(std::size_t count, const ParallelTasks& tasks, ParallelLimits limits = {});

}  // namespace moorlet
