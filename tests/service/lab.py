#!/usr/bin/env python3
"""A lab of three rigs watched by the real Prometheus: three korvex-scan
--serve on the simulated library with one token file, scraped each second
through file_sd_configs and the token's credentials_file as
docs/examples/prometheus/prometheus.yml does, with its rules (the data log's
`for:` shortened). Through Prometheus's query API: the three rigs up; one
scanning after docs/examples/korvex_lab.py started it alone; all three after
it started them together; a rig whose data log stops growing (the
simulator's QZSIM_STALL_AFTER_MS) pending and then firing, the others not;
a rig killed, down. Then korvex_lab.py with a rig that cannot start, with
and without --all-or-none.

    python3 tests/service/lab.py PROGRAM SIMULATOR LAB RULES-FOLDER

Every process it starts is ended by its id; the whole run takes about 25 s.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PROGRAM, SIMULATOR, LAB, RULES = sys.argv[1:5]
TMP = tempfile.mkdtemp()
TOKEN_FILE = os.path.join(TMP, "korvex.token")
# The stalled rig stops writing its data log this far into a scan.
STALL_AFTER_MS = 1500
processes = []
failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)
        print(f"FAIL: {text}", file=sys.stderr)
    return condition


def wait_for(test, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    return None


def start(args, folder, env=None, **kwargs):
    process = subprocess.Popen(args, cwd=folder, env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL,
                               **kwargs)
    processes.append(process)
    return process


def end(process):
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


class Rig:
    def __init__(self, name, env=None):
        self.name = name
        self.dir = os.path.join(TMP, name)
        os.makedirs(os.path.join(self.dir, "data"))
        shutil.copy(PROGRAM, self.dir)
        shutil.copy(SIMULATOR, self.dir)
        self.out = open(os.path.join(self.dir, "out"), "w+")
        environment = dict(QZSIM_CONNECT_MS="0", QZSIM_DATA_DIR=os.path.join(self.dir, "data"), **(env or {}))
        self.process = start([os.path.join(self.dir, os.path.basename(PROGRAM)), "--serve", "127.0.0.1:0",
                              "--token-file", TOKEN_FILE, "--connect-at-start"], self.dir, environment,
                             stdout=self.out, stderr=subprocess.STDOUT)
        line = wait_for(lambda: re.match(r"^http://127\.0\.0\.1:(\d+)/ ", open(self.out.name).read()), 10)
        if not line:
            raise RuntimeError(f"{name}: no URL line: {open(self.out.name).read()!r}")
        self.address = f"127.0.0.1:{line.group(1)}"

    def status(self):
        with open(TOKEN_FILE) as f:
            request = urllib.request.Request(f"http://{self.address}/api/v1/status",
                                             headers={"Authorization": "Bearer " + f.read().strip()})
        with urllib.request.urlopen(request, timeout=5) as response:
            return json.load(response)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Prometheus:
    def __init__(self, rigs):
        folder = os.path.join(TMP, "prometheus")
        os.makedirs(folder)
        # The shipped rules, with the data log's minute cut to 4 s.
        with open(os.path.join(RULES, "korvex.rules.yml")) as f:
            rules = f.read()
        shortened = re.sub(r"(alert: KorvexDataLogStalled\n(?:.*\n)*?\s+for: )1m", r"\g<1>4s", rules)
        assert shortened != rules, "the data log's rule has no for: 1m"
        with open(os.path.join(folder, "korvex.rules.yml"), "w") as f:
            f.write(shortened)
        # The shipped configuration, its intervals at 1 s.
        with open(os.path.join(RULES, "prometheus.yml")) as f:
            config = f.read().replace("interval: 15s", "interval: 1s")
        with open(os.path.join(folder, "prometheus.yml"), "w") as f:
            f.write(config)
        shutil.copy(TOKEN_FILE, os.path.join(folder, "korvex.token"))
        with open(os.path.join(folder, "rigs.yml"), "w") as f:
            json.dump([{"targets": [rig.address for rig in rigs]}], f)
        self.url = f"http://127.0.0.1:{free_port()}"
        self.log = open(os.path.join(folder, "log"), "w+")
        self.process = start(["prometheus", "--config.file=prometheus.yml", "--storage.tsdb.path=data",
                              "--web.listen-address=" + self.url.removeprefix("http://")], folder,
                             stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_for(self.ready, 20):
            raise RuntimeError(f"prometheus never ready: {open(self.log.name).read()[-2000:]}")

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=5) as response:
            return json.load(response)

    def ready(self):
        try:
            with urllib.request.urlopen(self.url + "/-/ready", timeout=2) as response:
                return response.status == 200
        except OSError:
            return False

    def query(self, promql):
        """{instance: value} of an instant query."""
        result = self.get("/api/v1/query?query=" + urllib.parse.quote(promql))["data"]["result"]
        return {sample["metric"].get("instance", ""): float(sample["value"][1]) for sample in result}

    def alerts(self, name):
        """{instance: state} of the alert's instances."""
        return {alert["labels"]["instance"]: alert["state"] for alert in self.get("/api/v1/alerts")["data"]["alerts"]
                if alert["labels"]["alertname"] == name}


def lab(rigs, *args):
    """korvex_lab.py on these rigs (Rig, or an address), started."""
    path = os.path.join(TMP, f"rigs-{len(processes)}.txt")
    with open(path, "w") as f:
        for rig in rigs:
            f.write(f"{getattr(rig, 'address', rig)} {TOKEN_FILE}\n")
    return start([sys.executable, LAB, path, *args], TMP, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def lab_lines(process):
    """{address: (record or None, line)} of korvex_lab.py's output, once it has ended."""
    out, err = process.communicate(timeout=60)
    lines = {}
    for line in out.strip().split("\n"):
        address, _, rest = line.partition(" ")
        lines[address] = (json.loads(rest) if rest.startswith("{") else None, line)
    return lines, process.returncode, err


def scanning(prometheus):
    return {instance for instance, value in prometheus.query("korvex_scan_running").items() if value == 1}


def main():
    for program in ("prometheus", "promtool"):
        if not shutil.which(program):
            raise RuntimeError(f"no {program}: Debian's prometheus, among the test packages of scripts/common.sh")
    with open(TOKEN_FILE, "w") as f:
        f.write(os.urandom(16).hex() + "\n")
    os.chmod(TOKEN_FILE, 0o600)
    rigs = [Rig("a"), Rig("b"), Rig("c", {"QZSIM_STALL_AFTER_MS": str(STALL_AFTER_MS)})]
    a, b, c = rigs
    prometheus = Prometheus(rigs)
    every = {rig.address for rig in rigs}

    up = wait_for(lambda: {i for i, v in prometheus.query('up{job="korvex"}').items() if v == 1} == every and
                  set(prometheus.query('korvex_state{state="connected"} == 1')) == every, 15)
    expect(up, f"the three rigs up and connected: {prometheus.query('up')}")

    # One rig started alone: it alone scans.
    alone = lab([a], "--seconds", "3", "--no-auto-end")
    seen = wait_for(lambda: scanning(prometheus) or None, 10)
    expect(seen == {a.address}, f"scanning after korvex_lab.py started {a.address} alone: {seen}")
    lines, status, err = lab_lines(alone)
    record = lines.get(a.address, (None,))[0]
    expect(status == 0 and record and record["ended_by"] == "request",
           f"korvex_lab.py on one rig: {status} {lines} {err[-500:]}")

    # All three at once; the stalled one's data log alert goes pending,
    # then fires; the others' never fire.
    together = lab(rigs, "--seconds", "12", "--no-auto-end")
    seen = wait_for(lambda: scanning(prometheus) == every, 10)
    expect(seen, f"all three scanning after korvex_lab.py started them: {scanning(prometheus)}")
    states = []
    while together.poll() is None:
        states.append(prometheus.alerts("KorvexDataLogStalled"))
        time.sleep(0.25)
    def seen(rig):
        """The alert's states on the rig, each change once."""
        changes = []
        for alerts in states:
            if not changes or changes[-1] != alerts.get(rig.address):
                changes.append(alerts.get(rig.address))
        return changes

    stalled = seen(c)
    expect("pending" in stalled and "firing" in stalled and stalled.index("pending") < stalled.index("firing"),
           f"the stalled data log's alert, pending then firing: {stalled}")
    for rig in (a, b):
        expect("firing" not in seen(rig), f"a growing data log's alert fired on {rig.name}: {seen(rig)}")
    lines, status, err = lab_lines(together)
    expect(status == 0 and all(lines.get(rig.address, (None,))[0] for rig in rigs),
           f"korvex_lab.py on three rigs: {status} {lines} {err[-500:]}")

    # A rig that cannot start: the others carry on, or with --all-or-none
    # none records. Another's port, where nothing listens.
    nowhere = f"127.0.0.1:{free_port()}"
    lines, status, err = lab_lines(lab([a, nowhere], "--seconds", "1"))
    expect(status == 1 and lines.get(a.address, (None,))[0] and "failed: connect: no answer" in lines[nowhere][1],
           f"korvex_lab.py with a rig that cannot start: {status} {lines} {err[-500:]}")
    before = b.status()["scans"]
    lines, status, err = lab_lines(lab([b, nowhere], "--seconds", "1", "--all-or-none"))
    expect(status == 1 and lines.get(b.address, (None, ""))[1].endswith("(--all-or-none)"),
           f"korvex_lab.py --all-or-none with a rig that cannot start: {status} {lines} {err[-500:]}")
    expect(b.status()["scans"] == before, "--all-or-none started a scan")

    # A rig killed: down.
    os.kill(b.process.pid, signal.SIGKILL)
    b.process.wait()
    down = wait_for(lambda: prometheus.query('up{job="korvex"} == 0').keys() == {b.address}, 10)
    expect(down, f"the killed rig down: {prometheus.query('up')}")


try:
    main()
except Exception as error:  # noqa: BLE001 - the run's failure, reported with the others
    failures.append(repr(error))
    print(f"FAIL: {error!r}", file=sys.stderr)
finally:
    for process in reversed(processes):
        end(process)
    shutil.rmtree(TMP, ignore_errors=True)
if failures:
    print(f"lab: {len(failures)} failures", file=sys.stderr)
    sys.exit(1)
print("lab: three rigs under Prometheus pass")
