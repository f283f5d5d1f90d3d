// A team of threads for one step of a batch.
#pragma once

#include <Python.h>

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace addrconv::python {

// Threads running work(t) for t in [0, threads), started at once; the first
// share runs on a thread of its own too, so the caller is free meanwhile.
// Join() waits for all and rethrows the first exception; leaving the scope
// without Join() waits as well, so no thread outlives what it works on.
// The work must not touch the Python API: the caller may hold the GIL.
class Team {
 public:
  template <typename Work>
  Team(Py_ssize_t threads, Work work) : failures_(static_cast<std::size_t>(threads)) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (Py_ssize_t t = 0; t < threads; ++t) {
      auto guarded = [this, work, t] {
        try {
          work(t);
        } catch (...) {
          failures_[static_cast<std::size_t>(t)] = std::current_exception();
        }
      };
      try {
        workers_.emplace_back(guarded);
      } catch (const std::system_error&) {
        guarded();  // no thread to be had: the caller does the share
      }
    }
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() { Wait(); }

  void Join() {
    Wait();
    for (const std::exception_ptr& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  void Wait() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> workers_;
};

}  // namespace addrconv::python
