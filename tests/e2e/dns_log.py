"""A stand-in name server on 127.0.0.1:53 for the end-to-end stage's own
network: it answers every question "refused" at once and writes each name
asked, one a line, to the log given as its argument (the stage fails when
the log is not empty). Prints "ready" once it listens on UDP and TCP.
Standard-library Python; run as root (port 53)."""

import socket
import socketserver
import sys
import threading

LOG = sys.argv[1]
lock = threading.Lock()


def question(message: bytes) -> tuple[str, int]:
    """The name and the end of the first question of a query."""
    labels, at = [], 12
    while at < len(message) and message[at] != 0:
        length = message[at]
        if length & 0xC0:  # a pointer has no place in a question
            break
        labels.append(message[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels) or ".", min(at + 5, len(message))


def answer(message: bytes) -> bytes:
    """The query's header and question back, flagged as a refused answer."""
    if len(message) < 12:
        return b""
    name, end = question(message)
    with lock, open(LOG, "a") as log:
        log.write(name + "\n")
    flags = 0x8000 | (message[2] & 0x79) << 8 | 0x0005  # response, the query's opcode and RD; REFUSED
    return message[:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00" + message[12:end]


class Udp(socketserver.BaseRequestHandler):
    def handle(self):
        data, sock = self.request
        reply = answer(data)
        if reply:
            sock.sendto(reply, self.client_address)


class Tcp(socketserver.BaseRequestHandler):
    def handle(self):
        head = self.request.recv(2)
        if len(head) < 2:
            return
        want, data = int.from_bytes(head, "big"), b""
        while len(data) < want:
            chunk = self.request.recv(want - len(data))
            if not chunk:
                return
            data += chunk
        reply = answer(data)
        self.request.sendall(len(reply).to_bytes(2, "big") + reply)


class UdpServer(socketserver.ThreadingMixIn, socketserver.UDPServer):
    daemon_threads = True


class TcpServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main() -> None:
    open(LOG, "a").close()
    servers = [UdpServer(("127.0.0.1", 53), Udp), TcpServer(("127.0.0.1", 53), Tcp)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
