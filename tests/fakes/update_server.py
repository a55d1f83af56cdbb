"""An HTTPS stand-in for the update host, for end-to-end tests.

    server = UpdateServer()                 # 127.0.0.1, the loopback test certificate
    server.publish(manifest_dict, archive)  # what /releases/latest.json and the archive answer
    server.oversize_archive(300_000_000)    # the archive announces this length and stalls
    server.base_url                         # "https://127.0.0.1:PORT"
    server.ca_file                          # the value for the "tls.ca_file" setting
    server.close()

Standard-library Python only; the certificate is the fixture of fixtures/tls/
and guards nothing.
"""

from __future__ import annotations

import http.server
import json
import os
import ssl
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TLS_DIR = os.path.join(HERE, "fixtures", "tls")
ARCHIVE_PATH = "/releases/tavelund.tar.gz"


class UpdateServer:
    def __init__(self, tls: bool = True):
        self.manifest = b"{}"
        self.archive = b""
        self.announced_length: int | None = None
        self.hits: list[str] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.hits.append(self.path)
                if self.path == "/releases/latest.json":
                    self.answer(server.manifest, "application/json")
                elif self.path == ARCHIVE_PATH:
                    if server.announced_length is not None:
                        self.send_response(200)
                        self.send_header("Content-Type", "application/gzip")
                        self.send_header("Content-Length", str(server.announced_length))
                        self.end_headers()
                        self.wfile.write(b"\0" * 4096)
                        return
                    self.answer(server.archive, "application/gzip")
                else:
                    self.send_error(404)

            def answer(self, body: bytes, kind: str):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(TLS_DIR, "loopback.crt"), os.path.join(TLS_DIR, "loopback.key"))
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        self.base_url = f"{scheme}://127.0.0.1:{self.httpd.server_address[1]}"
        self.ca_file = os.path.join(TLS_DIR, "loopback.crt")
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, version: str, archive: bytes, signature: str, notes: str = "修复若干问题") -> None:
        self.archive = archive
        self.announced_length = None
        self.manifest = json.dumps({
            "version": version,
            "notes": notes,
            "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.base_url + ARCHIVE_PATH, "signature": signature}},
        }).encode()

    def oversize_archive(self, length: int) -> None:
        self.announced_length = length

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()
