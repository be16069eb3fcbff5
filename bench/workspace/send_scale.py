#!/usr/bin/env python3
"""Sends at the wire's speed: N machines sending at once, each over a pseudo-terminal to its
own `lathmere-sim` process (a drip-feed control with a large buffer that consumes at once,
so the line's baud rate is the only limit), optionally beside the paced reference writer.

For each run it reports:
  exact        machines whose control received the program byte for byte
  span         per machine, first to last character at the control, as a multiple of the
               ideal time (characters x 10 / baud): median and worst
  line_use     characters per second at the control / (baud / 10), worst machine
  max_gap_ms   the longest silence any control saw in the middle of its program
  finish_worst the last "Finished Sending" after every machine was ready, as a multiple of
               the ideal time (lathmere's own view; polled every 50 ms)
  cpu          CPU of the lathmere process from the first send to the last "Finished
               Sending": nanoseconds per character sent and per cent of one core
  ref_*        the same for the paced reference writer (one more control), when given

Usage: send_scale.py LATHMERE SIM N KB BAUD [--reference PACED_WRITER] [--busy K] [--queue-ms MS]
  --busy K       K processes spinning at the same priority for the whole run (a busy PC).
  --queue-ms MS  SendQueueMs of every machine (line time queued in the port while sending).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("lathmere")
ap.add_argument("sim")
ap.add_argument("n", type=int)
ap.add_argument("kb", type=int)
ap.add_argument("baud", type=int)
ap.add_argument("--reference")
ap.add_argument("--busy", type=int, default=0)
ap.add_argument("--queue-ms", type=int, default=0, help="SendQueueMs of every machine (0: the default)")
a = ap.parse_args()

data = tempfile.mkdtemp(prefix="lathmere-scale-")
prog = bytearray(b"%\r\n")
n = 1
while len(prog) < a.kb * 1024:
    prog += b"N%d G01 X12.345 Y-6.789 F250\r\n" % n
    n += 1
prog += b"%\r\n"
prog = bytes(prog)
with open(os.path.join(data, "p.nc"), "wb") as f:
    f.write(prog)
ideal_s = len(prog) * 10.0 / a.baud


class Sim:
    def __init__(self, name):
        self.link = os.path.join(data, "tty-" + name)
        self.out = os.path.join(data, "out-" + name)
        self.report = None
        self.p = subprocess.Popen(
            [a.sim, "--pty", self.link, "--mode", "drip", "--buffer", "1000000", "--rate", "0",
             "--flow", "xon", "--output", self.out, "--idle-ms", "5000", "--once"],
            stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stdout:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if e.get("event") == "received":
                self.report = e


busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(a.busy)]
names = [f"M{i:03d}" for i in range(a.n)]
sims = [Sim(nm) for nm in names]
ref = Sim("reference") if a.reference else None
deadline = time.monotonic() + 60
while not all(os.path.exists(s.link) for s in sims + ([ref] if ref else [])):
    if time.monotonic() > deadline:
        sys.exit("the simulators did not start")
    time.sleep(0.05)

with open(os.path.join(data, "DNC.ini"), "w") as f:
    f.write("[Lathmere]\nMultiServer=1\n")
    for nm, s in zip(names, sims):
        f.write(f"[{nm}]\nCommDevice={s.link}\nCommBaudRate={a.baud}\nCommParity=N\nCommDataBits=8\n"
                f"CommStopBits=1\nCommHandshake=0\nPunchType=1\nEOB=0\nWaitForSignal=0\nSendChar20=0\n"
                f"EndChar20=0\nDefaultDir={data}\n" + (f"SendQueueMs={a.queue_ms}\n" if a.queue_ms else ""))

def cpu_s(pid):
    """CPU time of every thread of the process so far, in seconds (the scheduler's own
    count, exact to the nanosecond; tick-sampled figures are too coarse for a process that
    wakes briefly a few dozen times a second)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


env = dict(os.environ, LATHMERE_DEMO_START=";".join(f"send:{nm}:p.nc" for nm in names))
err_path = os.path.join(data, "stderr.log")
err = open(err_path, "w")
p = subprocess.Popen([a.lathmere, "--headless", "--data-dir", data], stderr=err, env=env)
ref_out = None
if ref:
    r = subprocess.Popen([a.reference, ref.link, os.path.join(data, "p.nc"), str(a.baud)],
                         stdout=subprocess.PIPE, text=True)
t0 = time.monotonic()
cpu0, w0 = None, None
finished = 0
finish_at = {}  # machine -> seconds after every machine was ready, as lathmere reported it
while time.monotonic() - t0 < ideal_s * 20 + 120:
    with open(err_path) as f:
        lines = f.read().splitlines()
    if cpu0 is None and sum(1 for x in lines if x.endswith(" Ready")) >= a.n:
        cpu0, w0 = cpu_s(p.pid), time.monotonic()
    for x in lines:
        if x.endswith(": Finished Sending") and w0 is not None:
            finish_at.setdefault(x.split(":")[0], time.monotonic() - w0)
    finished = len(finish_at)
    if finished >= a.n or p.poll() is not None:
        break
    time.sleep(0.05)
cpu1 = cpu_s(p.pid)
with open(f"/proc/{p.pid}/status") as f:
    peak_rss_mb = next(int(x.split()[1]) for x in f if x.startswith("VmHWM")) / 1024.0
threads = len(os.listdir(f"/proc/{p.pid}/task"))
wall = time.monotonic() - (w0 if w0 is not None else t0)
if ref:
    ref_out = r.communicate(timeout=ideal_s * 5 + 60)[0].strip()
deadline = time.monotonic() + 30
while any(s.report is None for s in sims + ([ref] if ref else [])) and time.monotonic() < deadline:
    time.sleep(0.1)
p.terminate()
p.wait(timeout=60)
for b in busy:
    b.kill()

exact = 0
spans, gaps, uses = [], [], []
for s in sims:
    with open(s.out, "rb") as f:
        got = f.read()
    exact += got == prog
    if s.report:
        spans.append(s.report["span_ms"] / 1000.0 / ideal_s)
        gaps.append(s.report["max_gap_ms"])
        uses.append(s.report["chars"] / max(s.report["span_ms"], 1) * 1000.0 / (a.baud / 10.0))
cpu = cpu1 - (cpu0 if cpu0 is not None else 0)
print(f"machines={a.n} queue_ms={a.queue_ms or 'default'} bytes_each={len(prog)} baud={a.baud} busy={a.busy} finished={finished} exact={exact} "
      f"ideal_s={ideal_s:.2f} span_median={statistics.median(spans) if spans else 0:.3f} "
      f"span_worst={max(spans) if spans else 0:.3f} line_use_worst={min(uses) if uses else 0:.4f} "
      f"max_gap_ms={max(gaps) if gaps else 0:.0f} cpu_ns_per_char={cpu * 1e9 / (len(prog) * a.n):.0f} "
      f"cpu_pct_of_core={100.0 * cpu / wall:.1f} "
      f"finish_worst={max(finish_at.values()) / ideal_s if finish_at else 0:.3f} "
      f"threads={threads} peak_rss_mb={peak_rss_mb:.0f}")
if ref and ref.report:
    with open(ref.out, "rb") as f:
        ref_exact = f.read() == prog
    print(f"reference {ref_out} exact={ref_exact} "
          f"line_use={ref.report['chars'] / max(ref.report['span_ms'], 1) * 1000.0 / (a.baud / 10.0):.4f} "
          f"max_gap_ms={ref.report['max_gap_ms']:.0f}")
for s in sims + ([ref] if ref else []):
    s.p.kill()
