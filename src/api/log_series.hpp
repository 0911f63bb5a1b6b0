#pragma once
// The usage log over time: per time bucket and per key (a port or a target
// host) the number of requests, of failures (code other than 200) and the
// bytes moved, for the statistics charts and the port list's sparklines.
// The builder takes the entries one at a time, so the whole log is walked
// once; the busiest keys keep series of their own and the rest are summed as
// "other".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

namespace tansel::api {

inline constexpr std::int64_t kDefaultSeriesBucket = 60;
inline constexpr std::size_t kSeriesTopKeys = 10;
// Enough for a series of every listened port (10000-10060) at once.
inline constexpr std::int64_t kMaxSeriesTopKeys = 61;
// The charts have no use for more points (a month of minutes is 43,200); a
// request for more is refused rather than answering arrays of any size.
inline constexpr std::int64_t kMaxSeriesBuckets = 50'000;
inline constexpr const char* kOtherSeries = "other";

class SeriesBuilder {
 public:
  // `bucket` in seconds (at least 1).
  explicit SeriesBuilder(std::int64_t bucket);

  // One entry recorded at Unix time `time`; an entry without a time (0 or
  // less) has no place on a time axis and is left out.
  void Add(std::int64_t time, std::string_view key, bool failure, std::int64_t bytes);

  // Whether the entries span more than kMaxSeriesBuckets buckets.
  bool TooManyBuckets() const { return too_many_; }

  // {"bucket":B,"start":<first bucket's start>,"series":[{"key","requests","failures","bytes"}]}:
  // one element per bucket from the first entry's to the last one's, the
  // series ordered by their requests (most first, then by key), at most
  // `top` of them plus "other" for the rest. No entries: start 0, no series.
  boost::json::object Result(std::size_t top = kSeriesTopKeys) const;

 private:
  struct Cell {
    std::int64_t requests = 0;
    std::int64_t failures = 0;
    std::int64_t bytes = 0;
  };
  // Only the buckets a key has entries in, by bucket number: a host seen
  // once a week costs two cells, not a week of them.
  struct KeySeries {
    std::vector<std::pair<std::int64_t, Cell>> cells;
    std::int64_t requests = 0;
  };

  std::int64_t bucket_;
  std::optional<std::int64_t> min_, max_;  // bucket numbers seen
  bool too_many_ = false;
  std::unordered_map<std::string, KeySeries> keys_;
};

}  // namespace tansel::api
