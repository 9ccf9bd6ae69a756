#!/usr/bin/env python3
"""Holds one room row FOR UPDATE in a psql session and sends PATCHes of that room from many
clients at once; meanwhile asks /health from another address. Prints the figures."""
import json
import multiprocessing
import socket
import subprocess
import sys
import threading
import time
import http.client

PORT, URL, CLIENTS, HOLD = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])


def call(method, path, body=None, token=None, timeout=60):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    c.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


status, data = call("POST", "/api/v1/auth/login",
                    {"email": "admin@example.com", "password": "AdminPass123"})
token = json.loads(data)["data"]["access_token"]
status, data = call("POST", "/api/v1/rooms/types",
                    {"name": "Bench", "code": "BENCH", "base_rate": 100}, token)
type_id = json.loads(data)["data"]["id"]
status, data = call("POST", "/api/v1/rooms",
                    {"room_number": "B1", "room_type_id": type_id, "floor": 1}, token)
room_id = json.loads(data)["data"]["id"]

locker = subprocess.Popen(["psql", URL, "-q", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
locker.stdin.write(f"BEGIN; SELECT id FROM rooms WHERE id = '{room_id}' FOR UPDATE;\n"
                   f"SELECT pg_sleep({HOLD}); COMMIT;\n")
locker.stdin.flush()
time.sleep(0.5)

results, lock = {}, threading.Lock()


def patch(i):
    try:
        st, _ = call("PATCH", f"/api/v1/rooms/{room_id}", {"notes": f"note {i}"}, token,
                     timeout=HOLD + 30)
        key = str(st)
    except (OSError, http.client.HTTPException) as e:
        key = type(e).__name__
    with lock:
        results[key] = results.get(key, 0) + 1


def prober(stop, out):
    """In a process of its own, so the 200 client threads do not hold up its clock."""
    health = []
    while not stop.is_set():
        start = time.monotonic()
        try:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=10,
                                         source_address=("127.0.0.9", 0))
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            while s.recv(4096):
                pass
            s.close()
            health.append((time.monotonic() - start) * 1000)
        except OSError:
            health.append(float("inf"))
        time.sleep(0.02)
    out.put(health)


stop, out = multiprocessing.Event(), multiprocessing.Queue()
p = multiprocessing.Process(target=prober, args=(stop, out))
p.start()
threads = [threading.Thread(target=patch, args=(i,)) for i in range(CLIENTS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
stop.set()
health = out.get()
p.join()
locker.stdin.close()
locker.wait()

health.sort()
pct = lambda q: health[min(len(health) - 1, int(len(health) * q))]
total = sum(results.values())
print(f"{CLIENTS} clients PATCHing one room held FOR UPDATE for {HOLD:.0f} s")
print(f"/health during it: {len(health)} probes, p50 {pct(0.5):.1f} ms, p99 {pct(0.99):.1f} ms, "
      f"max {health[-1]:.1f} ms")
print("PATCH answers: " + ", ".join(f"{k}: {v}" for k, v in sorted(results.items())))
print(f"share of 503: {results.get('503', 0) / total:.0%}")
