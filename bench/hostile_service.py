#!/usr/bin/env python3
"""A stand-in for a broken or hostile draw service on loopback: answers every request with a
huge reply: a deflate bomb (MB compressed, inflating to GB), a plain body of MB, or the same
body without a length (it ends when the connection closes).
Prints its port, then serves until killed or for at most 10 minutes.
    hostile_service.py bomb INFLATED_MB | plain MB | unsized MB
"""
import http.server
import socketserver
import sys
import threading
import zlib

MB = 1 << 20


def bomb(inflated_mb):
    squeeze = zlib.compressobj(9, zlib.DEFLATED, 15)
    zeros = bytes(MB)
    parts = [squeeze.compress(zeros) for _ in range(inflated_mb)]
    parts.append(squeeze.flush())
    return b"".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        mode, size = self.server.mode, self.server.size
        self.send_response(200)
        if mode == "bomb":
            self.send_header("Content-Encoding", "deflate")
            self.send_header("Content-Length", str(len(self.server.body)))
        elif mode == "plain":
            self.send_header("Content-Length", str(size * MB))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if mode == "bomb":
                self.wfile.write(self.server.body)
            else:
                chunk = b"x" * MB
                for _ in range(size):
                    self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    mode, size = sys.argv[1], int(sys.argv[2])
    server = Server(("127.0.0.1", 0), Handler)
    server.mode, server.size = mode, size
    server.body = bomb(size) if mode == "bomb" else b""
    if mode == "bomb":
        print(f"bomb: {len(server.body)} bytes inflating to {size} MB", file=sys.stderr)
    print(server.server_address[1], flush=True)
    threading.Timer(600, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
