"""A small origin server for the engine's end-to-end tests.

Answers every GET and POST with a text that shows what reached it: its own
name, the request line, the header lines in order, and the size and MD5 of
the body. /big answers with the given number of bytes.
"""
import hashlib
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self, payload):
        lines = [NAME, self.requestline]
        lines += [f"{k}: {v}" for k, v in self.headers.items()]
        lines.append(f"body {len(payload)} {hashlib.md5(payload).hexdigest()}")
        self.answer(("\n".join(lines) + "\n").encode())

    def do_GET(self):
        if self.path.startswith("/big/"):
            self.answer(b"x" * int(self.path[5:]))
        else:
            self.echo(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.echo(self.rfile.read(length))

    def log_message(self, *args):
        pass


NAME = sys.argv[3]
ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler).serve_forever()
