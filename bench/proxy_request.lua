-- wrk as a proxy client: the request line carries the absolute URI of the
-- target, and every request asks for its own connection, as a browser's
-- first request to a new site through a proxy does.
local target = os.getenv("BENCH_HTTP_TARGET") or "127.0.0.1:7003"
local request_bytes = wrk.format("GET", "http://" .. target .. "/", {
  ["Host"] = target,
  ["User-Agent"] = "wrk",
  ["Accept"] = "*/*",
  ["Connection"] = "close",
})

request = function()
  return request_bytes
end
