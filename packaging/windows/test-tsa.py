#!/usr/bin/env python3
"""A time-stamping authority (RFC 3161) for signing with a test certificate, on 127.0.0.1 only: each
request is answered by `openssl ts -reply` with the throw-away authority in DIR. Writes the port it
listens on to PORTFILE, then serves until it is ended.

    test-tsa.py DIR PORTFILE
"""
import http.server
import os
import subprocess
import sys
import tempfile

DIR = sys.argv[1]
CONFIG = """
[tsa]
default_tsa = test
[test]
dir = {dir}
serial = {serial}
signer_cert = {dir}/tsa.crt
signer_key = {dir}/tsa.key
certs = {dir}/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            serial = os.path.join(work, "serial")
            with open(serial, "w") as f:
                f.write("01\n")
            config = os.path.join(work, "tsa.cnf")
            with open(config, "w") as f:
                f.write(CONFIG.format(dir=DIR, serial=serial))
            with open(os.path.join(work, "query"), "wb") as f:
                f.write(query)
            reply = os.path.join(work, "reply")
            subprocess.run(["openssl", "ts", "-reply", "-config", config, "-section", "test",
                            "-queryfile", os.path.join(work, "query"), "-out", reply],
                           check=True, capture_output=True)
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
