#!/usr/bin/env python3
"""Receives the platform's RTP on N consecutive UDP ports and reports the gaps between packets.

Usage: rtp_sink.py FIRST_PORT N SECONDS
Prints packets, per-call counts, and the 50th/99th/99.9th percentile and maximum of the gap
between consecutive packets of a call (ms), counted over the calls' steady part (from the first
packet to the last)."""
import selectors
import socket
import sys
import time

first, n, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
sel = selectors.DefaultSelector()
last = {}
gaps = []
counts = {}
for p in range(first, first + n):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind(("127.0.0.1", p))
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, p)
print("READY", flush=True)
end = time.monotonic() + seconds
while time.monotonic() < end:
    for key, _ in sel.select(timeout=0.5):
        now = time.monotonic()
        try:
            while True:
                data = key.fileobj.recv(2048)
                p = key.data
                counts[p] = counts.get(p, 0) + 1
                if p in last:
                    gaps.append((now - last[p]) * 1000.0)
                last[p] = now
        except BlockingIOError:
            pass
gaps.sort()
def pct(q):
    return gaps[min(len(gaps) - 1, int(q * len(gaps)))] if gaps else float("nan")
print("calls with audio: %d of %d" % (len(counts), n))
print("packets: %d (per call min %d, max %d)" % (sum(counts.values()), min(counts.values() or [0]), max(counts.values() or [0])))
print("inter-packet gap ms: p50 %.2f  p99 %.2f  p99.9 %.2f  max %.2f" % (pct(0.5), pct(0.99), pct(0.999), gaps[-1] if gaps else float("nan")))
