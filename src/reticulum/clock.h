// Time sources of the mesh stack.
//
// Every timer (link keepalive and staleness, request and resource time-outs,
// path expiry) reads a monotonic Clock owned by the stack, so tests can move
// time forward without waiting. Wall-clock time is used only where it goes on
// the wire: announce emission times and request timestamps.
//
// Thread-safety: implementations must allow now() from any thread.
#pragma once

#include <chrono>

namespace reticulum {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale with an arbitrary origin.
  virtual double now() const = 0;
};

class SteadyClock : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

// Unix time in seconds.
inline double wall_time() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace reticulum
