#!/usr/bin/env bash
# Slow clients against `fennrake serve` (release build, empty database, loopback only):
# SLOW connections (default 200) each send a request's head one byte every 2 s, while a
# fresh client asks GET /status every second. A slow connection the server ends is opened
# again, so SLOW of them drip for the whole run. Prints the fresh requests' latencies
# (median, slowest) and how long the server kept the slow connections, which it ends once
# a head has taken 10 s.
#
#   bench/slow_clients.sh [SECONDS]     (default 30)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source bench/support/server.sh
duration=${1:-30}
slow=${SLOW:-200}
scripts/build.sh release fennrake >&2
work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

HOME="$work" FENNRAKE_LOG=warn,fennrake::web=info build/src/fennrake --db-path "$work/db" serve \
  --listen 127.0.0.1:0 2>"$work/server.log" &
server_pid=$!
wait_for_server "$server_pid" "$work/server.log"
echo "server: $url, $slow slow connections, $(nproc) cores, ${duration}s" >&2

python3 - "$url" "$slow" "$duration" <<'PY'
import socket, statistics, sys, threading, time

url, slow, duration = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
host, port = url[len("http://"):].rsplit(":", 1)
port = int(port)
head = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 200 + b"\r\n\r\n"

def connect():
    s = socket.create_connection((host, port))
    s.setblocking(False)
    return [s, time.monotonic(), None, 0]  # socket, opened, ended by the server at, bytes sent

conns = [connect() for _ in range(slow)]
ended = []  # connections the server ended, replaced by new ones

stop = time.monotonic() + duration
def drip():
    while time.monotonic() < stop:
        for i, c in enumerate(conns):
            try:
                gone = c[0].recv(4096) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if not gone:
                try:
                    c[0].send(head[c[3] % len(head):c[3] % len(head) + 1])
                    c[3] += 1
                except OSError:
                    gone = True
            if gone:
                c[2] = time.monotonic()
                c[0].close()
                ended.append(c)
                conns[i] = connect()
        time.sleep(2)
threading.Thread(target=drip, daemon=True).start()

latencies = []
while time.monotonic() < stop:
    start = time.monotonic()
    with socket.create_connection((host, port), timeout=30) as s:
        s.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    if not data.startswith(b"HTTP/1.1 200 "):
        print("fresh request not answered 200", file=sys.stderr)
        sys.exit(1)
    latencies.append((time.monotonic() - start) * 1000)
    time.sleep(1)

kept = [c[2] - c[1] for c in ended]
print(f"fresh GET /status: {len(latencies)} requests, median {statistics.median(latencies):.1f} ms, "
      f"slowest {max(latencies):.1f} ms")
if kept:
    print(f"slow connections ended by the server (and opened again): {len(kept)}, after "
          f"{min(kept):.1f} to {max(kept):.1f} s")
else:
    print("slow connections ended by the server: none")
PY
