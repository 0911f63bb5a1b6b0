#!/usr/bin/env python3
"""Writes a usage log (use.log) of N entries with the mix a busy week leaves behind.

Mostly HTTPS tunnels, some plain HTTP exchanges with captured response heads and
bodies, some SOCKS5 connections, a few refusals and upstream failures; a few
ports and hosts take most of the traffic, and a long tail of hosts is seen only
a handful of times. Entries are written the way the manager records them: one
compact JSON object per line, keys in record order, maps inside "result" with
sorted keys, and <, > and & escaped.
"""
import argparse
import json
import random
import time
import uuid

USER_AGENTS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
    "curl/8.5.0",
]
WORDS = "shop cart api cdn static img news mail login account video search media app store pay user".split()
TLDS = ["com", "net", "org", "io", "co", "shop", "de", "jp"]


def escape(text: str) -> str:
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def encode(value) -> str:
    return escape(json.dumps(value, ensure_ascii=False, separators=(",", ":")))


def make_hosts(rng: random.Random, count: int):
    hosts = []
    for i in range(count):
        name = f"{rng.choice(WORDS)}{i}.{rng.choice(WORDS)}-{rng.choice(WORDS)}.{rng.choice(TLDS)}"
        hosts.append(name)
    return hosts


def group(gid: int, title: str, items):
    return {"id": gid, "title": title, "key": str(gid),
            "children": [{"title": f"{k}: {v}", "key": f"{gid}-{n}"} for n, (k, v) in enumerate(items, 1)]}


def detail(general, request_headers, response_headers, body, ms):
    # The detail record is a map: its keys go out sorted (body, headers, time).
    return {"body": body,
            "headers": [group(1, "General", general), group(2, "Request Headers", request_headers),
                        group(3, "Response Headers", response_headers)],
            "time": ms}


def html_body(rng: random.Random) -> str:
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(10, 150)))
    return f"<!doctype html><html><head><title>{rng.choice(WORDS)}</title></head><body><p>{words} &amp; more</p></body></html>"


def entry(rng, hosts, weights, ports, port_weights, when):
    port = rng.choices(ports, port_weights)[0]
    host = rng.choices(hosts, weights)[0]
    user = f"user{port - 9999}-zone-{rng.choice(['global', 'us', 'de', 'jp'])}"
    ms = rng.randint(40, 900)
    agent = rng.choice(USER_AGENTS)
    kind = rng.random()
    code, status, troubleshooting = 200, "", "-"
    if kind < 0.60:  # HTTPS tunnel
        protocol, target = "https", f"{host}:443"
        url = target
        flows = rng.randint(2_000, 3_000_000)
        result = detail([("Request Method", "CONNECT"), ("Request Url", target), ("Username", user)],
                        [("Host", target), ("host", target), ("User-Agent", agent)], [], "", ms)
    elif kind < 0.85:  # plain HTTP exchange, response head captured
        protocol, target = "http", f"{host}:80"
        path = "/" + "/".join(rng.choice(WORDS) for _ in range(rng.randint(0, 3)))
        url = f"http://{host}{path}"
        status = rng.choices(["200", "301", "304", "404", "502"], [80, 6, 8, 5, 1])[0]
        reasons = {"200": "OK", "301": "Moved Permanently", "304": "Not Modified", "404": "Not Found",
                   "502": "Bad Gateway"}
        body = html_body(rng) if status in ("200", "404") else ""
        flows = rng.randint(300, 400_000)
        result = detail(
            [("Request Method", "GET"), ("Request Url", path), ("Status Code", f"{status} {reasons[status]}"),
             ("Username", user)],
            [("Host", host), ("host", host), ("User-Agent", agent), ("Accept", "*/*"),
             ("Accept-Encoding", "gzip, deflate"), ("Connection", "keep-alive")],
            [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(len(body))),
             ("Date", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(when))), ("Server", "nginx"),
             ("Connection", "keep-alive"), ("Status", status), ("Status-Text", reasons[status])],
            body, ms)
    else:  # SOCKS5 client: the greeting captures nothing but the user name
        protocol, target = "socks5", f"{host}:{rng.choice([443, 443, 80, 5222])}"
        url = target
        flows = rng.randint(500, 2_000_000)
        result = detail([("Username", user)], [], [], None, ms)
    if rng.random() < 0.03:  # refusals and upstream failures carry a message instead of a record
        code, flows = -1, 0
        if rng.random() < 0.5:
            troubleshooting = f"socks connect tcp 127.0.0.1:1080->{target}: connection refused"
            result = ""
        else:
            troubleshooting = "On the domain blacklist"
            result, ms = "On the domain blacklist", 0
    return {
        "uuid": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
        "code": code,
        "url": url,
        "host": target,
        "port": port,
        "status": status,
        "time": f"{ms} ms" if ms > 0 else "",
        "peer_proxy": "-",
        "use_protocol": protocol,
        "troubleshooting": troubleshooting,
        "use_time": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(when)),
        "bandwidth": f"{flows} B" if flows > 0 else "",
        "flows": flows,
        "result": result,
        "create_at": when,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    hosts = make_hosts(rng, 4000)
    weights = [1.0 / (rank + 1) ** 1.1 for rank in range(len(hosts))]
    ports = list(range(10000, 10061))
    port_weights = [1.0 / (rank + 1) for rank in range(len(ports))]
    start = int(time.time()) - 7 * 24 * 3600
    step = 7 * 24 * 3600 / max(args.entries, 1)
    with open(args.out, "w", encoding="utf-8") as out:
        for i in range(args.entries):
            out.write(encode(entry(rng, hosts, weights, ports, port_weights, int(start + i * step))) + "\n")


if __name__ == "__main__":
    main()
