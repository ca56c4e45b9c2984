// Latency samples and their percentiles for the benchmarks' figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <vector>

namespace bench {

// Samples in milliseconds, added from any thread.
class Latencies {
 public:
  void Add(std::chrono::steady_clock::duration d) {
    double ms = std::chrono::duration<double, std::milli>(d).count();
    std::lock_guard<std::mutex> g(lock_);
    ms_.push_back(ms);
  }

  // Adds many at once (a thread's own samples after its loop).
  void AddAll(const std::vector<double>& ms) {
    std::lock_guard<std::mutex> g(lock_);
    ms_.insert(ms_.end(), ms.begin(), ms.end());
  }

  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return ms_.size();
  }

  // The nearest-rank percentile (p in 0..100]: the smallest sample with at
  // least p percent of the samples at or below it. 0 without samples.
  double Percentile(double p) {
    std::lock_guard<std::mutex> g(lock_);
    if (ms_.empty()) return 0;
    std::sort(ms_.begin(), ms_.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(ms_.size())));
    rank = std::clamp<size_t>(rank, 1, ms_.size());
    return ms_[rank - 1];
  }

 private:
  std::mutex lock_;
  std::vector<double> ms_;
};

inline double ms_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace bench
