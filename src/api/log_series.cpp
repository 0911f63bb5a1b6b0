/*
 * Turns usage-log entries into time-bucketed series. Add files each entry under its key and bucket
 * number, and each key keeps only the buckets it has entries in. Result spreads those cells into
 * dense arrays that run from the first bucket seen to the last. The span is tracked across all
 * keys as entries arrive, so once it passes the bucket limit the builder drops everything and
 * Result answers with no series. Result ranks the keys by request count and folds all but the top
 * ones into one summed series.
 */
#include "api/log_series.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

namespace tansel::api {
namespace {

// Floor division: times before 1970 are not expected, but a bucket number
// must not jump at zero either way.
std::int64_t BucketOf(std::int64_t time, std::int64_t bucket) {
  // Negative times round toward minus infinity: with bucket 60, time -1 gives -((1+59)/60) = -1
  // and -61 gives -2, so bucket -1 covers -60..-1 just as bucket 0 covers 0..59.
  return time >= 0 ? time / bucket : -((-time + bucket - 1) / bucket);
}

}  // namespace

// A zero or negative width is raised to 1, which also keeps BucketOf from dividing by zero.
SeriesBuilder::SeriesBuilder(std::int64_t bucket) : bucket_(std::max<std::int64_t>(bucket, 1)) {}

void SeriesBuilder::Add(std::int64_t time, std::string_view key, bool failure, std::int64_t bytes) {
  // Once the span is too wide the builder stays in that state, and every later entry is ignored.
  if (time <= 0 || too_many_) return;
  const std::int64_t b = BucketOf(time, bucket_);
  const std::int64_t lo = min_ ? std::min(*min_, b) : b;
  const std::int64_t hi = max_ ? std::max(*max_, b) : b;
  // The span is checked with the new bucket before min_ and max_ change, so a refused entry does
  // not widen them; keys_ is emptied because Result never reads it in this state.
  if (hi - lo + 1 > kMaxSeriesBuckets) {
    too_many_ = true;
    keys_.clear();
    return;
  }
  min_ = lo;
  max_ = hi;

  KeySeries& s = keys_[std::string(key)];
  // The log is in recording order, so a bucket is nearly always the last one
  // or a new one after it; an earlier one (a clock put back) is looked up.
  auto at = s.cells.end();
  // The lower_bound branch needs cells kept sorted by bucket number, and every insert here
  // preserves that order.
  if (s.cells.empty() || s.cells.back().first < b) {
    at = s.cells.insert(s.cells.end(), {b, Cell{}});
  } else if (s.cells.back().first == b) {
    at = s.cells.end() - 1;
  } else {
    at = std::lower_bound(s.cells.begin(), s.cells.end(), b, [](const auto& cell, std::int64_t n) { return cell.first < n; });
    if (at == s.cells.end() || at->first != b) at = s.cells.insert(at, {b, Cell{}});
  }
  Cell& c = at->second;
  c.requests += 1;
  c.failures += failure ? 1 : 0;
  // A negative byte count adds nothing rather than lowering the totals.
  c.bytes += bytes > 0 ? bytes : 0;
  s.requests += 1;
}

boost::json::object SeriesBuilder::Result(std::size_t top) const {
  boost::json::object out;
  out["bucket"] = bucket_;
  // The first bucket's start time in seconds: bucket 28 at width 60 gives 1680.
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
  // The busiest key comes first, and equal counts are ordered by key so that the output does not
  // depend on the hash map's order.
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
    if (i < top) {
      std::vector<Cell> dense(length);
      // Each sparse cell lands at its offset from the first bucket; buckets in which the key has
      // no entry stay zero.
      for (const auto& [b, cell] : s.cells) dense[static_cast<std::size_t>(b - *min_)] = cell;
      emit(key, dense);
    } else {
      has_other = true;
      for (const auto& [b, cell] : s.cells) {
        Cell& sum = other[static_cast<std::size_t>(b - *min_)];
        sum.requests += cell.requests;
        sum.failures += cell.failures;
        sum.bytes += cell.bytes;
      }
    }
  }
  // Example: 12 keys with top 10 give ten series of their own plus "other", which holds the two
  // quietest summed per bucket; with top 0 every key goes into "other".
  if (has_other) emit(kOtherSeries, other);
  out["series"] = std::move(series);
  return out;
}

}  // namespace tansel::api
