"""HTTPS server on 127.0.0.1 for the connector tests.

Usage: loopback_server.py WORK_DIR. Makes a self-signed certificate for 127.0.0.1 in WORK_DIR
(with the openssl command), prints the port on its first line of output and serves until its
standard input closes. Each request is answered by the route of its path in WORK_DIR/routes.json
(read anew for every request) and recorded as one JSON line in WORK_DIR/requests.jsonl.

A route: {"status": 200, "body": "text" | "body_hex": "ff00", "headers": {...}, "mode": ...}
with the modes
  normal             the status, Content-Length and the body
  echo_request_line  the body followed by the request line (query included)
  truncate           announces 64 more bytes than it sends, then closes
  reset_before_head  reads the request, then resets the connection
  reset_after_head   sends the head and half the body, then resets the connection
  stall_before_head  reads the request and never answers
  stall_body         sends the head and half the body, then goes silent
  trickle            sends the head, then one byte every 50 ms without end
  endless            sends the head, then 64 KiB blocks as fast as they are taken
"""

import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

WORK_DIR = sys.argv[1]
RECORD_LOCK = threading.Lock()


def make_certificate():
    cert = os.path.join(WORK_DIR, "cert.pem")
    key = os.path.join(WORK_DIR, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def load_routes():
    try:
        with open(os.path.join(WORK_DIR, "routes.json"), encoding="utf-8") as file:
            return json.load(file)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def record(self, body):
        entry = {"method": self.command, "target": self.path,
                 "headers": {name.lower(): value for name, value in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with RECORD_LOCK, open(os.path.join(WORK_DIR, "requests.jsonl"), "a",
                               encoding="utf-8") as file:
            file.write(json.dumps(entry) + "\n")

    def send_head(self, route, length):
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(length) if length else b""
        self.record(request_body)
        path = self.path.split("?", 1)[0]
        route = load_routes().get(path, {"status": 404, "body": "no route for " + path})
        body = (bytes.fromhex(route["body_hex"]) if "body_hex" in route
                else route.get("body", "").encode("utf-8"))
        mode = route.get("mode", "normal")
        if mode == "echo_request_line":
            body += self.requestline.encode("utf-8")
        half = body[: len(body) // 2]
        if mode in ("normal", "echo_request_line"):
            self.send_head(route, len(body))
            self.wfile.write(body)
        elif mode == "truncate":
            self.send_head(route, len(body) + 64)
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
        elif mode == "reset_before_head":
            self.reset()
        elif mode == "reset_after_head":
            self.send_head(route, len(body))
            self.wfile.write(half)
            self.wfile.flush()
            time.sleep(0.1)
            self.reset()
        elif mode == "stall_before_head":
            time.sleep(3600)
        elif mode == "stall_body":
            self.send_head(route, len(body))
            self.wfile.write(half)
            self.wfile.flush()
            time.sleep(3600)
        elif mode == "trickle":
            self.send_head(route, 1 << 40)
            while True:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.05)
        elif mode == "endless":
            self.send_head(route, 1 << 40)
            block = b"x" * 65536
            while True:
                self.wfile.write(block)

    def handle(self):
        try:
            super().handle()
        except (OSError, ssl.SSLError, ValueError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    cert, key = make_certificate()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs in the handler thread, so a silent client cannot hold up others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    sys.stdin.read()  # until the test closes the pipe
    os._exit(0)


main()
