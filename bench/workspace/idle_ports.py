#!/usr/bin/env python3
"""Idle cost and start-up of a workspace of N machines on pseudo-terminals.

Opens N pseudo-terminal pairs (the masters stay open here, like a silent control on each
line), writes a DNC.ini of N machines in multi-machine mode, starts `lathmere --headless`
on it and reports: seconds until every machine's port was opened ("... Ready" notes), and
the CPU the process used per second of wall time while idle afterwards.

Usage: idle_ports.py LATHMERE [N=256] [IDLE_SECONDS=10] [HANDSHAKE=0]
  HANDSHAKE is the machines' CommHandshake (4: RTS/CTS).
"""
import os
import pty
import subprocess
import sys
import tempfile
import time

lathmere = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 256
idle = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
handshake = int(sys.argv[4]) if len(sys.argv) > 4 else 0

masters = []
names = []
for _ in range(n):
    m, s = pty.openpty()
    masters.append((m, s))
    names.append(os.ttyname(s))

data = tempfile.mkdtemp(prefix="lathmere-idle-")
with open(os.path.join(data, "DNC.ini"), "w") as f:
    f.write("[Lathmere]\nMultiServer=1\n")
    for i, name in enumerate(names):
        f.write(f"[M{i:03d}]\nCommDevice={name}\nCommBaudRate=115200\nCommParity=N\n"
                f"CommDataBits=8\nCommStopBits=1\nCommHandshake={handshake}\nDefaultDir={data}\n")

err = open(os.path.join(data, "stderr.log"), "w+")
t0 = time.monotonic()
p = subprocess.Popen([lathmere, "--headless", "--data-dir", data], stderr=err)


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


ready = None
while time.monotonic() - t0 < 600:
    err.flush()
    with open(err.name) as f:
        count = sum(1 for line in f if line.rstrip().endswith("Ready"))
    if count >= n:
        ready = time.monotonic() - t0
        break
    if p.poll() is not None:
        break
    time.sleep(0.05)
start_cpu = ticks(p.pid) / os.sysconf("SC_CLK_TCK")
time.sleep(1.0)
c0, w0 = ticks(p.pid), time.monotonic()
time.sleep(idle)
c1, w1 = ticks(p.pid), time.monotonic()
p.terminate()
p.wait(timeout=60)
hz = os.sysconf("SC_CLK_TCK")
print(f"machines={n} handshake={handshake} ready_s={ready if ready is None else round(ready, 2)} "
      f"startup_cpu_s={start_cpu:.2f} idle_cpu_pct={100.0 * (c1 - c0) / hz / (w1 - w0):.2f}")
