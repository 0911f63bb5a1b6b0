// A Node origin for the real-client end-to-end test. Node's own server takes
// the request target as given, so an absolute-form target that reached it
// would be answered 404 here, as many real origins do.
//   node clients_origin.js HOST PORT NAME [PAGE_ASSET_HOSTS]
// Every answer names the origin and the method and target it saw; the
// targets seen are also printed, one per line, to standard output.
const http = require("http");
const [host, port, name] = process.argv.slice(2);
const assets = (process.argv[5] || "").split(",").filter(Boolean);

const page = () => {
  const long = "/long?q=" + "x".repeat(3000);
  return `<!doctype html><html><head><title>start</title>
<script src="http://${assets[0]}/script.js"></script></head><body>
<img id="img" src="http://${assets[1]}/pixel.gif">
<img id="long" src="http://${assets[0]}${long}">
<div id="out">pending</div>
<script>
const results = [];
(async () => {
  for (const method of ["PUT", "DELETE", "PATCH", "HEAD"]) {
    try {
      const r = await fetch("/api/item", { method, body: method === "PUT" || method === "PATCH" ? "data" : undefined });
      results.push(method + "=" + r.status);
    } catch (e) {
      results.push(method + "=failed");
    }
  }
  document.getElementById("out").textContent = "fetch " + results.join(" ") + " script=" + (window.fromScript || "none");
})();
</script></body></html>`;
};

// A transparent 1x1 GIF.
const gif = Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64");

http
  .createServer((req, res) => {
    console.log(req.method + " " + req.url);
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      if (!req.url.startsWith("/")) {
        res.writeHead(404, { "Content-Type": "text/plain" });
        res.end("absolute-form target: " + req.url + "\n");
        return;
      }
      if (req.url === "/page.html") {
        res.writeHead(200, { "Content-Type": "text/html" });
        res.end(page());
      } else if (req.url === "/script.js") {
        res.writeHead(200, { "Content-Type": "application/javascript" });
        res.end(`window.fromScript = "${name}";`);
      } else if (req.url === "/pixel.gif") {
        res.writeHead(200, { "Content-Type": "image/gif" });
        res.end(gif);
      } else if (req.url === "/missing") {
        res.writeHead(404, { "Content-Type": "text/plain" });
        res.end("function(){ not here }\n".repeat(200));
      } else if (req.url.startsWith("/chunked")) {
        res.writeHead(200, { "Content-Type": "text/plain" });  // no length: chunked
        res.write(name + " chunk one\n");
        setTimeout(() => res.end("chunk two\n"), 20);
      } else {
        res.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
        res.end(`${name} ${req.method} ${req.url.slice(0, 40)} body=${Buffer.concat(chunks).length}\n`);
      }
    });
  })
  .listen(Number(port), host);
