#!/usr/bin/env python3
"""Runs each hostile-client attack against a dorvex-server on 127.0.0.1:PORT (process PID) and
prints: survived, peak resident memory during the attack, /health latency (p50, p99, max) seen
from another client address while it runs, and how many /health probes failed."""
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 6.0


def rss_mib():
    try:
        with open(f"/proc/{PID}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return float("nan")
    return float("nan")


def alive():
    try:
        with open(f"/proc/{PID}/status") as f:
            return "zombie" not in f.read()
    except OSError:
        return False


def connect(source="127.0.0.1", timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", PORT))
    return s


def health_once():
    """Milliseconds for one GET /health on a new connection from 127.0.0.9, or None."""
    start = time.monotonic()
    try:
        s = connect("127.0.0.9", 5.0)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while b'"success":true}' not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        if b" 200 " not in data.split(b"\r\n", 1)[0]:
            return None
    except OSError:
        return None
    return (time.monotonic() - start) * 1000


def measure(attack, name):
    stop = threading.Event()
    peak = [rss_mib()]
    lat, failed = [], [0]

    def sampler():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_mib())
            ms = health_once()
            if ms is None:
                failed[0] += 1
            else:
                lat.append(ms)
            time.sleep(0.05)

    t = threading.Thread(target=sampler)
    t.start()
    try:
        attack(stop)
    except OSError:
        pass
    finally:
        time.sleep(0.2)
        stop.set()
        t.join()
    lat.sort()

    def pct(p):
        return lat[min(len(lat) - 1, int(len(lat) * p))] if lat else float("nan")

    print(f"{name:<34} {'yes' if alive() else 'NO':>8} {peak[0]:>9.1f} "
          f"{pct(0.5):>8.1f} {pct(0.99):>8.1f} {max(lat) if lat else float('nan'):>8.1f} "
          f"{failed[0]:>6}", flush=True)


def hold_open(sources, count, first_bytes=b"", drip=None):
    def attack(stop):
        conns = []
        for i in range(count):
            try:
                s = connect(sources[i % len(sources)], 2.0)
                if first_bytes:
                    s.sendall(first_bytes)
                conns.append(s)
            except OSError:
                pass
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            if drip:
                for s in conns:
                    try:
                        s.send(drip)
                    except OSError:
                        pass
            time.sleep(1.0)
        for s in conns:
            s.close()
    return attack


def stream(head, block, total):
    """Sends the head, then `block` repeatedly up to `total` bytes or until refused."""
    def attack(stop):
        s = connect()
        s.sendall(head)
        sent = 0
        end = time.monotonic() + SECONDS
        while sent < total and time.monotonic() < end:
            try:
                s.sendall(block)
            except OSError:
                break
            sent += len(block)
        time.sleep(0.5)
        s.close()
    return attack


def repeat(payload, times=50):
    def attack(stop):
        for _ in range(times):
            try:
                s = connect()
                s.sendall(payload)
                s.settimeout(2.0)
                try:
                    s.recv(4096)
                except OSError:
                    pass
                s.close()
            except OSError:
                pass
    return attack


def never_read(path, clients):
    def attack(stop):
        conns = []
        for i in range(clients):
            try:
                s = connect(f"127.0.0.{10 + i % 8}", 2.0)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                conns.append(s)
            except OSError:
                pass
        time.sleep(SECONDS)
        for s in conns:
            s.close()
    return attack


def biggest_asset():
    """The largest file under /assets/ the index page names."""
    try:
        s = connect()
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
    except OSError:
        return "/"
    import re
    names = re.findall(rb'"(/assets/[^"]+\.js)"', data)
    return names[0].decode() if names else "/"


def main():
    many = [f"127.0.0.{i}" for i in range(20, 40)]
    chunked = b"POST /api/v1/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    attacks = [
        ("slowloris, 1,000 conns, 1 B/s", hold_open(["127.0.0.1"] + many, 1000,
                                                    b"GET /health HTTP/1.1\r\n", b"X")),
        ("header of 1 MiB, endless", stream(b"GET / HTTP/1.1\r\nX-Big: ", b"h" * 65536, 1 << 30)),
        ("body of 1 GiB over the limit",
         stream(b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n",
                b"b" * 65536, 1 << 30)),
        ("chunk-size line, endless", stream(chunked + b"5;", b"e" * 65536, 1 << 30)),
        ("chunk trailer, endless", stream(chunked + b"0\r\nX-T: ", b"t" * 65536, 1 << 30)),
        ("trailer field of 65,534 B", repeat(chunked + b"0\r\nX-T: " + b"t" * 65534 + b"\r\n\r\n")),
        ("Transfer-Encoding: gzip", repeat(b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"
                                           b"GET /x HTTP/1.1\r\n\r\n")),
        ("token= of 30,000 chars", repeat(b"GET /api/v1/x?token=" + b"a" * 30000 + b" HTTP/1.1\r\n\r\n")),
        ("upload path of 40,000 chars", repeat(b"GET /public/upload/" + b"u" * 40000 + b" HTTP/1.1\r\n\r\n")),
        ("1,100 idle conns, one address", hold_open(["127.0.0.1"], 1100)),
        ("1,100 idle conns, 20 addresses", hold_open(many, 1100)),
        ("300 never-reading bundle clients", never_read(biggest_asset(), 300)),
    ]
    print(f"attacks of about {SECONDS:.0f} s; /health from 127.0.0.9 every 50 ms during each")
    print(f"{'attack':<34} {'survived':>8} {'peak MiB':>9} {'p50 ms':>8} {'p99 ms':>8} "
          f"{'max ms':>8} {'failed':>6}")
    print(f"{'(idle)':<34} {'yes' if alive() else 'NO':>8} {rss_mib():>9.1f}")
    for name, attack in attacks:
        measure(attack, name)
        time.sleep(0.5)


main()
