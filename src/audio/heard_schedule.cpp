// When frames handed to a sound server will be heard, from the server's reports of what it plays.
#include <algorithm>

#include "output.h"

namespace audio {

namespace {

// The most a write moves the schedule earlier: half the written frames' time, at least 1 ms. The
// clocks then run at most one and a half times their speed, and are back with the sound within
// twice the time they were behind: a lag of a few hundred ms (a latency report that came late on
// a busy host) does not outlast the next one.
constexpr int64_t kCatchUpNs = 1000000;

int64_t ns_for(int64_t frames) {
  return frames * 1000000000 / kOutputRate;
}

}  // namespace

int64_t HeardSchedule::next(int64_t now_ns, int64_t written, int64_t heard, int count) {
  // After a long gap (the stream was corked, or the process stopped) the schedule starts afresh.
  if (now_ns - last_write_ns_ > kStalledNs) started_ = false;
  last_write_ns_ = now_ns;
  if (heard >= 0 || !started_) {
    // Where the server's report puts the first of these frames.
    int64_t estimate = now_ns + ns_for(written - std::max<int64_t>(heard, 0));
    if (!started_) {
      started_ = true;
      next_at_ns_ = estimate;
      error_count_ = 0;
    } else {
      errors_[error_count_++ % errors_.size()] = estimate - next_at_ns_;
      size_t known = std::min(error_count_, errors_.size());
      std::array<int64_t, 5> sorted = errors_;
      std::sort(sorted.begin(), sorted.begin() + known);
      int64_t correction =
          std::max(sorted[(known - 1) / 2], -std::max(kCatchUpNs, ns_for(count) / 2));
      next_at_ns_ += correction;
      for (size_t i = 0; i < known; i++) errors_[i] -= correction;
    }
  }
  // Frames written now are not heard before now. A write that comes late, after the server's
  // buffer ran dry and it played silence, would otherwise be scheduled in the past, and the clocks
  // would run ahead of the sound until the reports had moved the schedule.
  int64_t at = std::max(next_at_ns_, now_ns);
  next_at_ns_ = at + ns_for(count);
  return at;
}

}  // namespace audio
