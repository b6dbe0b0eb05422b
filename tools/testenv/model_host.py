#!/usr/bin/env python3
"""A loopback model host for tests of the real program.

Serves, for every GET, a body of zeros of the size given for the file name
at the end of the path (404 for others), ignoring Range. While the file
<control>/hold exists it stops after the first MiB and waits; a client that
goes away is logged. One line per event in <control>/requests.log:
  GET <path> | closed <file> <bytes> | sent <file> <bytes>
The port it listens on is written to <control>/port.

  model_host.py <control dir> <file name>=<size>...
"""
import http.server
import os
import sys
import threading
import select

control = sys.argv[1]
sizes = dict((name, int(size)) for name, size in (arg.split("=", 1) for arg in sys.argv[2:]))
log_lock = threading.Lock()


def log(line):
    with log_lock, open(os.path.join(control, "requests.log"), "a") as out:
        out.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log("GET " + self.path)
        name = self.path.rsplit("/", 1)[-1]
        if name not in sizes:
            self.send_error(404)
            return
        size = sizes[name]
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = bytes(64 * 1024)
        sent = 0
        try:
            while sent < size:
                if sent >= 1 << 20 and os.path.exists(os.path.join(control, "hold")):
                    readable, _, _ = select.select([self.connection], [], [], 0.05)
                    if readable and not self.connection.recv(1):
                        raise ConnectionResetError()
                    continue
                part = chunk[: min(len(chunk), size - sent)]
                self.wfile.write(part)
                sent += len(part)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            log("closed %s %d" % (name, sent))
            return
        log("sent %s %d" % (name, sent))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(control, "port.tmp"), "w") as out:
    out.write(str(server.server_address[1]))
os.rename(os.path.join(control, "port.tmp"), os.path.join(control, "port"))
server.serve_forever()
