"""HTTPS server on 127.0.0.1 for the connector tests.

Usage: loopback_server.py WORK_DIR [CERTIFICATE]. Makes a self-signed certificate in WORK_DIR
(with the openssl command) and writes the certificate the client is to trust to WORK_DIR/ca.pem,
prints the port on its first line of output and serves until its standard input closes.
CERTIFICATE is one of
  valid          for 127.0.0.1, trusted, valid from now on for two days (the default)
  expired        valid only on 2 January 2020
  not_yet_valid  valid only from 2099 on
  wrong_host     for the host name elsewhere.invalid only
  untrusted      valid for 127.0.0.1, but ca.pem holds another certificate Each request is answered by the route of its path in WORK_DIR/routes.json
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
  at_once            as normal, but the head and the body go out in one write
  trickle            sends the head, then one byte every 50 ms without end
  trickle_head       sends a head of 3 s, one byte every 200 ms, then the body at once
  huge_head          sends a head with one header of 400 KiB (with the route header
                     X-Shape: many, forty of 10 KiB), then the body
  endless            sends the head, then 64 KiB blocks as fast as they are taken
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

WORK_DIR = sys.argv[1]
RECORD_LOCK = threading.Lock()


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def self_signed(name, host, dates=None):
    """A self-signed certificate and its key; `dates` (start, end) in openssl's form, else from
    now for two days."""
    cert = os.path.join(WORK_DIR, name + ".pem")
    key = os.path.join(WORK_DIR, name + ".key")
    subject = "IP:" + host if host[0].isdigit() else "DNS:" + host
    key_options = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", key, "-subj", "/CN=" + host, "-addext", "subjectAltName=" + subject]
    if dates is None:
        openssl("req", "-x509", *key_options, "-out", cert, "-days", "2")
        return cert, key
    # Only the ca command sets validity dates of its own choosing.
    request = os.path.join(WORK_DIR, name + ".csr")
    config = os.path.join(WORK_DIR, name + ".cnf")
    open(os.path.join(WORK_DIR, name + ".index"), "w").close()
    with open(config, "w", encoding="utf-8") as file:
        file.write("[ca]\ndefault_ca = own\n[own]\n"
                   "database = {0}.index\nnew_certs_dir = {1}\nserial = {0}.serial\n"
                   "default_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                   "x509_extensions = extensions\n[any]\ncommonName = supplied\n"
                   "[extensions]\nbasicConstraints = critical,CA:true\n"
                   .format(os.path.join(WORK_DIR, name), WORK_DIR))
    with open(os.path.join(WORK_DIR, name + ".serial"), "w", encoding="utf-8") as file:
        file.write("01\n")
    openssl("req", "-new", *key_options, "-out", request)
    openssl("ca", "-batch", "-notext", "-config", config, "-selfsign", "-keyfile", key,
            "-in", request, "-out", cert, "-startdate", dates[0], "-enddate", dates[1])
    return cert, key


def make_certificate(kind):
    if kind == "expired":
        cert, key = self_signed("cert", "127.0.0.1", ("20200102000000Z", "20200103000000Z"))
    elif kind == "not_yet_valid":
        cert, key = self_signed("cert", "127.0.0.1", ("20990101000000Z", "20991231000000Z"))
    elif kind == "wrong_host":
        cert, key = self_signed("cert", "elsewhere.invalid")
    else:
        cert, key = self_signed("cert", "127.0.0.1")
    trusted = self_signed("other", "127.0.0.1")[0] if kind == "untrusted" else cert
    shutil.copyfile(trusted, os.path.join(WORK_DIR, "ca.pem"))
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
        elif mode == "at_once":
            self.wfile.write(b"HTTP/1.1 %d OK\r\nContent-Length: %d\r\n\r\n" % (
                route.get("status", 200), len(body)) + body)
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
        elif mode == "trickle_head":
            head = b"HTTP/1.1 %d OK\r\nContent-Length: %d\r\nX-Slow: " % (
                route.get("status", 200), len(body))
            self.wfile.write(head)
            self.wfile.flush()
            for _ in range(15):
                time.sleep(0.2)
                self.wfile.write(b"z")
                self.wfile.flush()
            self.wfile.write(b"\r\n\r\n" + body)
        elif mode == "huge_head":
            self.send_response(route.get("status", 200))
            if route.get("headers", {}).get("X-Shape") == "many":
                for index in range(40):
                    self.send_header("X-Huge-%d" % index, "h" * (10 << 10))
            else:
                self.send_header("X-Huge", "h" * (400 << 10))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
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
    cert, key = make_certificate(sys.argv[2] if len(sys.argv) > 2 else "valid")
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
