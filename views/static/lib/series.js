// The answer of /api/log/series turned into what the charts draw:
// {bucket, start, series: [{key, requests, failures, bytes}]}, every array
// one value per bucket from `start` on.

// The bucket sizes the statistics screen offers, in seconds.
export const BUCKETS = [
  { seconds: 60, label: "stats.bucket_1m" },
  { seconds: 300, label: "stats.bucket_5m" },
  { seconds: 3600, label: "stats.bucket_1h" },
  { seconds: 86400, label: "stats.bucket_1d" },
];

// Time axis and one array per series for the stepped charts: a bucket's
// value holds from its start to the next bucket's, so the last value is
// repeated at the end of the last bucket (otherwise a single bucket would
// draw nothing at all).
export function stepData(answer, field) {
  const series = answer.series || [];
  const length = series.length ? series[0][field].length : 0;
  const xs = [];
  for (let i = 0; i <= length; i++) xs.push(answer.start + i * answer.bucket);
  const raw = series.map((s) => {
    const values = s[field].slice();
    values.push(values[length - 1] ?? 0);
    return values;
  });
  return { xs, raw };
}

// Each shown series on top of the shown ones before it; a hidden series is
// drawn at the height of what lies below it, so it neither adds to the stack
// nor stretches the scale. `bands` pairs each shown series with the shown one
// under it (indexes count the time axis as 0, as uPlot's do).
export function stack(raw, shown) {
  const sum = new Array(raw.length ? raw[0].length : 0).fill(0);
  const data = [];
  const bands = [];
  let below = 0;
  raw.forEach((values, i) => {
    if (shown[i]) {
      values.forEach((v, j) => (sum[j] += Number(v) || 0));
      if (below) bands.push({ series: [i + 1, below] });
      below = i + 1;
    }
    data.push(sum.slice());
  });
  return { data, bands };
}

// Requests of one key over the last `slots` buckets ending with the one that
// holds `now` (Unix seconds), oldest first, and their total. Buckets outside
// that window (a clock that differs from the server's) are left out.
export function lastSlots(answer, key, now, slots = 60) {
  const values = new Array(slots).fill(0);
  const s = answer && (answer.series || []).find((x) => x.key === key);
  if (!s) return { values, total: 0 };
  const bucket = answer.bucket;
  const first = Math.floor(now / bucket) - (slots - 1);
  const startBucket = Math.floor(answer.start / bucket);
  let total = 0;
  s.requests.forEach((n, i) => {
    const slot = startBucket + i - first;
    if (slot < 0 || slot >= slots) return;
    values[slot] += n;
    total += n;
  });
  return { values, total };
}
