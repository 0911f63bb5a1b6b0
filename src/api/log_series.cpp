#include "api/log_series.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

namespace tansel::api {
namespace {

// Floor division: times before 1970 are not expected, but a bucket number
// must not jump at zero either way.
std::int64_t BucketOf(std::int64_t time, std::int64_t bucket) {
  return time >= 0 ? time / bucket : -((-time + bucket - 1) / bucket);
}

}  // namespace

SeriesBuilder::SeriesBuilder(std::int64_t bucket) : bucket_(std::max<std::int64_t>(bucket, 1)) {}

void SeriesBuilder::Add(std::int64_t time, std::string_view key, bool failure, std::int64_t bytes) {
  if (time <= 0 || too_many_) return;
  const std::int64_t b = BucketOf(time, bucket_);
  const std::int64_t lo = min_ ? std::min(*min_, b) : b;
  const std::int64_t hi = max_ ? std::max(*max_, b) : b;
  if (hi - lo + 1 > kMaxSeriesBuckets) {
    too_many_ = true;
    keys_.clear();
    return;
  }
  min_ = lo;
  max_ = hi;

  auto [it, inserted] = keys_.try_emplace(std::string(key));
  KeySeries& s = it->second;
  if (inserted) s.first = b;
  // The log is in recording order, so a bucket is nearly always the last one
  // or the next; an earlier one (clocks put back) grows the front.
  if (b < s.first) {
    s.cells.insert(s.cells.begin(), static_cast<std::size_t>(s.first - b), Cell{});
    s.first = b;
  }
  const auto index = static_cast<std::size_t>(b - s.first);
  if (index >= s.cells.size()) s.cells.resize(index + 1);
  Cell& c = s.cells[index];
  c.requests += 1;
  c.failures += failure ? 1 : 0;
  c.bytes += bytes > 0 ? bytes : 0;
  s.requests += 1;
}

boost::json::object SeriesBuilder::Result(std::size_t top) const {
  boost::json::object out;
  out["bucket"] = bucket_;
  out["start"] = min_ && !too_many_ ? *min_ * bucket_ : 0;
  boost::json::array series;
  if (!min_ || too_many_ || keys_.empty()) {
    out["series"] = std::move(series);
    return out;
  }
  const auto length = static_cast<std::size_t>(*max_ - *min_ + 1);

  std::vector<const std::pair<const std::string, KeySeries>*> order;
  order.reserve(keys_.size());
  for (const auto& kv : keys_) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->second.requests != b->second.requests) return a->second.requests > b->second.requests;
    return a->first < b->first;
  });

  std::vector<Cell> other(length);
  bool has_other = false;
  auto emit = [&](const std::string& key, const std::vector<Cell>& cells) {
    boost::json::array requests, failures, bytes;
    requests.reserve(length);
    failures.reserve(length);
    bytes.reserve(length);
    for (const auto& c : cells) {
      requests.push_back(c.requests);
      failures.push_back(c.failures);
      bytes.push_back(c.bytes);
    }
    series.push_back(boost::json::object{
        {"key", key}, {"requests", std::move(requests)}, {"failures", std::move(failures)}, {"bytes", std::move(bytes)}});
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& [key, s] = *order[i];
    const auto offset = static_cast<std::size_t>(s.first - *min_);
    if (i < top) {
      std::vector<Cell> dense(length);
      std::copy(s.cells.begin(), s.cells.end(), dense.begin() + static_cast<std::ptrdiff_t>(offset));
      emit(key, dense);
    } else {
      has_other = true;
      for (std::size_t k = 0; k < s.cells.size(); ++k) {
        other[offset + k].requests += s.cells[k].requests;
        other[offset + k].failures += s.cells[k].failures;
        other[offset + k].bytes += s.cells[k].bytes;
      }
    }
  }
  if (has_other) emit(kOtherSeries, other);
  out["series"] = std::move(series);
  return out;
}

}  // namespace tansel::api
