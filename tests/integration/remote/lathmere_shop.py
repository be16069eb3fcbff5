"""The demo workspace served by the real program, for the Python web tests.

DemoShop copies demo/ into a temporary folder, turns the server on (loopback, a free port),
adds a long program (LONG.NC, about ten seconds to the mill) and runs `lathmere --headless`
on it until stop(). Helpers call the JSON API with the token the program made.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def long_program(lines=260):
    body = "".join(f"N{i * 10} G01 X{i}. Y{i % 7}. F300\n" for i in range(1, lines + 1))
    return "%\nO9000 (LONG)\n" + body + "M30\n%\n"


class DemoShop:
    def __init__(self, lathmere, demo, extra_keys=""):
        self.lathmere = lathmere
        self.tmp = tempfile.mkdtemp(prefix="lathmere-web-")
        self.root = os.path.join(self.tmp, "demo")
        shutil.copytree(demo, self.root)
        for stale in ("received", "journal.db", "api-token"):
            path = os.path.join(self.root, stale)
            if os.path.isdir(path):
                for f in os.listdir(path):
                    os.remove(os.path.join(path, f))
            elif os.path.exists(path):
                os.remove(path)
        with open(os.path.join(self.root, "programs", "LONG.NC"), "w") as f:
            f.write(long_program())
        ini = os.path.join(self.root, "DNC.ini")
        with open(ini) as f:
            text = f.read()
        text = text.replace("[Lathmere]\n", "[Lathmere]\nRemote=1\nIPAddress=127.0.0.1\nIPPort=0\n" + extra_keys, 1)
        with open(ini, "w") as f:
            f.write(text)
        self.log_path = os.path.join(self.tmp, "lathmere.log")
        self.proc = None
        self.port = 0
        self.token = ""

    def start(self, timeout=30):
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([self.lathmere, "--headless", "--data-dir", self.root],
                                     stdout=self.log_file, stderr=subprocess.STDOUT)
        end = time.time() + timeout
        while time.time() < end:
            log = self.log()
            m = re.search(r"serving the mobile app on \S+ port (\d+)", log)
            if m and log.count(" Ready") >= 2:
                self.port = int(m.group(1))
                with open(os.path.join(self.root, "api-token")) as f:
                    self.token = f.read().strip()
                return
            time.sleep(0.1)
        raise RuntimeError("lathmere did not start:\n" + self.log())

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def call(self, path, method="GET", body=None, token=None):
        """(status, headers, parsed JSON or raw bytes) of one API request."""
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url(path), data=data, method=method)
        req.add_header("Authorization", "Bearer " + (self.token if token is None else token))
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=20) as r:
                status, headers, raw = r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            status, headers, raw = e.code, e.headers, e.read()
        try:
            return status, headers, json.loads(raw)
        except ValueError:
            return status, headers, raw

    def wait(self, predicate, timeout=30, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what + "\n" + self.log()[-3000:])
