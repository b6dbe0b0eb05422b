"""Loopback model host for download tests.

Prints its port on the first line of stdout, then serves until killed.
An optional argument names a folder served under /files/.
A path may start with a behaviour and then go on with anything, so that a
base address like "<host>/short/2000000/x" gives every file that behaviour.
Paths:
  /ok/<n>             n bytes with a stated length (a Range header is ignored)
  /range/<n>          n bytes; "Range: bytes=<a>-" answers 206 with the rest
  /stall/<n>          states n bytes, sends 600,000 of them, then nothing more
  /nolen/<n>          n bytes, no stated length (connection closes the body)
  /short/<n>          states n bytes, sends half, then drops the connection
  /slow/<n>           n bytes with a stated length, in 64 KiB pieces, 20 ms apart
  /status/<code>      that status with a small error page
  /to-http            redirect to an http address
  /loop               redirects to itself
  /agent              the User-Agent header as the body
  /huge-headers       a success status followed by 8 MiB of header lines
  /files/<path>       that file of the served folder, sent with sendfile
  /ggerganov/whisper.cpp/resolve/main/<file>   speech model files, see SPEECH
  .../resolve/.../<kind>-<n>.<ext>   any other file: the behaviour its name gives
"""
import http.server
import os
import sys
import time

SPEECH = {
    "ggml-base.bin": ("range", 147_951_465),
    "ggml-small.bin": ("nolen", 1_500_000),
    "ggml-large-v3-turbo-q5_0.bin": ("slow", 4_000_000),
}


def body(n):
    pattern = bytes(range(251))
    return (pattern * (n // len(pattern) + 1))[:n]


BLOCK = bytes(range(251)) * 1100  # byte i of every body is i % 251


def pattern(start, end):
    """Yields the body's bytes [start, end) in pieces of at most 256 KiB."""
    while start < end:
        n = min(end - start, 262_144)
        skew = start % 251
        yield BLOCK[skew:skew + n]
        start += n


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, data, length=True, close=False):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(data)))
        if close or not length:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        return data

    def send_pattern(self, start, n, partial=False):
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n - start))
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, n - 1, n))
        self.end_headers()
        try:
            for piece in pattern(start, n):
                self.wfile.write(piece)
        except OSError:
            self.close_connection = True

    def send_file(self, relative):
        root = os.path.realpath(self.server.root or "/nonexistent")
        path = os.path.realpath(os.path.join(root, relative))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
            self.end_headers()
            self.wfile.flush()
            try:
                self.connection.sendfile(f)
            except OSError:
                self.close_connection = True

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if parts[0] in BEHAVIOURS:
            pass
        elif self.path.startswith("/ggerganov/whisper.cpp/resolve/main/") and parts[-1] in SPEECH:
            kind, n = SPEECH[parts[-1]]
            parts = [kind, str(n)]
        elif "/resolve/" in self.path:
            # Other repositories: the file name says what to serve, "ok-300000.gguf".
            kind, _, rest = parts[-1].partition("-")
            parts = [kind, rest.split(".")[0]]
        kind = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        if kind == "ok":
            self.send_pattern(0, int(arg))
        elif kind == "range":
            n = int(arg)
            asked = self.headers.get("Range", "")
            start = int(asked[6:-1]) if asked.startswith("bytes=") and asked.endswith("-") else 0
            if start >= n:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % n)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_pattern(start, n, partial=start > 0)
        elif kind == "stall":
            n = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(body(600_000))
            self.wfile.flush()
            time.sleep(3600)
        elif kind == "nolen":
            self.wfile.write(self.send_body(body(int(arg)), length=False))
        elif kind == "short":
            n = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body(n)[: n // 2])
            self.close_connection = True
        elif kind == "slow":
            data = self.send_body(body(int(arg)))
            for i in range(0, len(data), 65536):
                try:
                    self.wfile.write(data[i:i + 65536])
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(0.02)
        elif kind == "status":
            page = b"error page"
            self.send_response(int(arg))
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
        elif kind in ("to-http", "loop"):
            target = "http://127.0.0.1:%d/ok/10" % self.server.server_port
            if kind == "loop":
                target = "/loop"
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "huge-headers":
            self.send_response(200)
            filler = "v" * 1000
            try:
                for i in range(8 * 1024):
                    self.send_header("X-Filler-%d" % i, filler)
                    if i % 64 == 63:
                        self.wfile.write(b"".join(self._headers_buffer))
                        self._headers_buffer = []
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.write(body(10))
            except OSError:
                self.close_connection = True
        elif kind == "files":
            self.send_file("/".join(parts[1:]))
        elif kind == "agent":
            self.wfile.write(self.send_body(self.headers.get("User-Agent", "").encode()))
        else:
            self.send_error(404)


BEHAVIOURS = {"ok", "range", "stall", "nolen", "short", "slow", "status", "to-http", "loop", "agent", "huge-headers", "files"}

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.root = sys.argv[1] if len(sys.argv) > 1 else None
print(server.server_port, flush=True)
server.serve_forever()
