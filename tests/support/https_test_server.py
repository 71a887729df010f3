#!/usr/bin/env python3
"""Two HTTPS servers on loopback for the Windows client's tests, run natively
by ctest as a fixture while the test itself runs under Wine.

  https_test_server.py start DIR   make two self-signed certificates for
                                   localhost with openssl, start the servers
                                   in the background, write DIR/ports
  https_test_server.py stop DIR    stop them

DIR/trusted.der is the certificate the test adds to the user's Root store;
untrusted.der is never trusted. Each server answers every request with 200
and a JSON echo of the method, path, body length and whether an
Authorization header came (never its value).
"""
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_cert(directory, name):
    key = os.path.join(directory, name + ".key")
    pem = os.path.join(directory, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key, "-out", pem], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out",
                    os.path.join(directory, name + ".der")], check=True)
    return pem, key


def handle(conn, context):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.settimeout(20)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = tls.recv(4096)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, path = lines[0].split(" ")[:2]
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            want = int(headers.get("content-length", "0"))
            while len(body) < want:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                body += chunk
            answer = json.dumps({"tls": True, "method": method, "path": path, "body_length": len(body),
                                 "authorized": "authorization" in headers}, sort_keys=True).encode()
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        str(len(answer)).encode() + b"\r\nConnection: close\r\n\r\n" + answer)
    except (OSError, ssl.SSLError, ValueError):
        pass  # a client that refused our certificate ends the handshake


def serve(directory):
    # Blocked before any thread starts, so that sigwait below receives them.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    listeners = []
    for name in ("trusted", "untrusted"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key"))
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", 0))
        sock.listen(16)
        listeners.append((sock, context))

    def accept_loop(sock, context):
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=handle, args=(conn, context), daemon=True).start()

    for sock, context in listeners:
        threading.Thread(target=accept_loop, args=(sock, context), daemon=True).start()
    ports = " ".join(str(sock.getsockname()[1]) for sock, _ in listeners)
    with open(os.path.join(directory, "ports.tmp"), "w") as f:
        f.write(ports + "\n")
    os.replace(os.path.join(directory, "ports.tmp"), os.path.join(directory, "ports"))
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


def start(directory):
    stop(directory)
    os.makedirs(directory, exist_ok=True)
    for name in ("ports", "pid", "trusted.der", "untrusted.der"):
        try:
            os.remove(os.path.join(directory, name))
        except FileNotFoundError:
            pass
    make_cert(directory, "trusted")
    make_cert(directory, "untrusted")
    # Detached, its output in a file: ctest waits for every holder of its pipes.
    with open(os.path.join(directory, "server.log"), "w") as log:
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", directory],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(directory, "pid"), "w") as f:
        f.write(str(proc.pid) + "\n")
    deadline = time.monotonic() + 20
    while not os.path.exists(os.path.join(directory, "ports")):
        if proc.poll() is not None or time.monotonic() > deadline:
            print("https_test_server: the servers did not start", file=sys.stderr)
            return 1
        time.sleep(0.05)
    with open(os.path.join(directory, "ports")) as f:
        print("https_test_server: listening on", f.read().strip())
    return 0


def stop(directory):
    try:
        with open(os.path.join(directory, "pid")) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(os.path.join(directory, "pid"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
        sys.exit(0)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
