#!/usr/bin/env python3
"""korvex-scan --serve as a client meets it: the real program, one process a
case, on a recording stand-in of the device library (each call it gets, in
order) and once on the simulated library, through real sockets.

    python3 tests/service/cases.py PROGRAM RECORDER SIMULATOR CLIENT [RUNNER...]

PROGRAM is korvex-scan, RECORDER and SIMULATOR the two libraries under the
device library's file name, CLIENT the example client. Each case copies the
program and one library into a folder of its own. RUNNER runs the program
(wine for a Windows build); with one, only the main rows and a stop run.
"""

import datetime
import http.client
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, RECORDER, SIMULATOR, CLIENT = sys.argv[1:5]
RUNNER = sys.argv[5:]
WINDOWS = bool(RUNNER)
TMP = tempfile.mkdtemp()
failures = []
count = 0


class Case:
    """One run of the program in a folder of its own."""

    def __init__(self, name, library, *args, env=None, wait_url=True, file_size_limit=None, wrapper=(),
                 descriptors=None):
        global count
        count += 1
        self.name = name
        self.dir = os.path.join(TMP, str(count))
        os.makedirs(os.path.join(self.dir, "data"))
        shutil.copy(PROGRAM, self.dir)
        if library:
            shutil.copy(library, self.dir)
        environment = dict(os.environ, QZREC_LOG=os.path.join(self.dir, "calls"),
                           QZSIM_DATA_DIR=os.path.join(self.dir, "data"), QZSIM_CONNECT_MS="0")
        environment.update(env or {})
        self.out = open(os.path.join(self.dir, "out"), "wb")
        self.err = open(os.path.join(self.dir, "err"), "wb")
        program = os.path.join(self.dir, os.path.basename(PROGRAM))
        # file_size_limit, descriptors: the program's limits of a file's size
        # and of open files.
        limits = [(resource.RLIMIT_FSIZE, file_size_limit), (resource.RLIMIT_NOFILE, descriptors)]
        limits = [(which, value) for which, value in limits if value]
        limit = (lambda: [resource.setrlimit(which, (value, value)) for which, value in limits]) if limits else None
        self.process = subprocess.Popen(RUNNER + list(wrapper) + [program] + list(args), cwd=self.dir, env=environment,
                                        stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL, preexec_fn=limit)
        self.url = self.token = self.port = None
        self.headers = {}  # of the last request's response, by lower-case name
        self.address = "127.0.0.1"  # where the requests go
        # With --token-file the printed line names the file and leaves its token out.
        self.token_file = args[args.index("--token-file") + 1] if "--token-file" in args else None
        if wait_url:
            self.read_url()

    def read_url(self, host=r"127\.0\.0\.1"):
        """The URL line, its host matching HOST (a pattern): the URL with a
        new token, or with --token-file the URL without it and the file's
        name, whose token the requests then take."""
        line = self.wait_for(lambda: self.output().split("\n")[0] if "\n" in self.output() else None) or ""
        if line.startswith("{"):  # --json
            record = json.loads(line)
            line, named = record["url"], record.get("token_file")
        else:
            line, _, named = line.partition(" (token in ")
            named = named.removesuffix(")") if named else None
        token = r"" if self.token_file else r"token:([0-9a-f]{64})@"
        match = re.match(rf"^http://{token}{host}:(\d+)/$", line)
        if not match or named != self.token_file:
            self.fail(f"no URL line: {line!r}, naming the token file {named!r}")
            raise CaseFailed
        self.url, self.port = line, int(match.group(match.lastindex))
        if self.token_file:
            with open(os.path.join(self.dir, self.token_file)) as f:
                self.token = f.read().strip()
        else:
            self.token = match.group(1)

    def output(self):
        with open(os.path.join(self.dir, "out"), encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r", "")

    def errors(self):
        with open(os.path.join(self.dir, "err"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def messages(self):
        """Standard output's messages without the time in front."""
        stamp = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")
        return [stamp.sub("", line) for line in self.output().split("\n")[1:] if line]

    def calls(self):
        """The library's calls, consecutive status calls folded into EX_CheckScanStatus*."""
        path = os.path.join(self.dir, "calls")
        if not os.path.exists(path):
            return []
        folded = []
        with open(path) as f:
            for line in f.read().replace("\r", "").split("\n"):
                if not line:
                    continue
                if line.startswith("EX_CheckScanStatus "):
                    line = "EX_CheckScanStatus*"
                    if folded and folded[-1] == line:
                        continue
                folded.append(line)
        return folded

    def request(self, method, path, body=None, headers=None, token=True, content_type="application/json"):
        """(status, JSON or text) of one request on a connection of its own."""
        connection = http.client.HTTPConnection(self.address, self.port, timeout=20)
        all_headers = {}
        if token:
            all_headers["Authorization"] = "Bearer " + self.token
        if body is not None:
            all_headers["Content-Type"] = content_type
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read().decode("utf-8")
        connection.close()
        self.headers = {name.lower(): value for name, value in response.getheaders()}
        kind = response.getheader("Content-Type", "")
        return response.status, json.loads(data) if data and kind.startswith("application/json") else data

    def status(self):
        return self.request("GET", "/api/v1/status")[1]

    def wait_for(self, test, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.02)
        return None

    def wait_state(self, state):
        if not self.wait_for(lambda: self.status()["state"] == state):
            self.fail(f"never {state}: {self.status()}")

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.finish()

    def finish(self, seconds=30):
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")
            self.process.kill()
            status = self.process.wait()
        self.out.close()
        self.err.close()
        return status

    def fail(self, text):
        failures.append(f"{self.name}: {text}")
        print(f"FAIL: {self.name}: {text}", file=sys.stderr)
        for name in ("out", "err"):
            with open(os.path.join(self.dir, name), errors="replace") as f:
                print(f"--- {name}\n{f.read()[:3000]}", file=sys.stderr)
        print(f"--- calls\n{self.calls()}", file=sys.stderr)

    def expect(self, condition, text):
        if not condition:
            self.fail(text)

    def expect_calls(self, expected):
        # The poll loop's last status call may follow a stop's reply.
        self.wait_for(lambda: self.calls() == expected, 5)
        self.expect(self.calls() == expected, f"the library saw {self.calls()}, expected {expected}")

    def expect_reply(self, reply, status, error=None, code=None):
        got_status, body = reply
        self.expect(got_status == status, f"HTTP {got_status} {body}, expected {status}")
        if error is not None:
            self.expect(isinstance(body, dict) and re.search(error, body.get("error", "")),
                        f"the error is {body!r}, expected /{error}/")
        if code is not None:
            self.expect(isinstance(body, dict) and body.get("code") == code, f"the error is {body!r}, expected {code}")
        return body


class CaseFailed(Exception):
    pass


class Events:
    """A client of the event stream, read on a thread of its own."""

    def __init__(self, case, query="", headers=""):
        self.events = []
        self.closed = threading.Event()
        self.sock = socket.create_connection(("127.0.0.1", case.port), timeout=30)
        self.sock.sendall(f"GET /api/v1/events?token={case.token}{query} HTTP/1.1\r\n"
                          f"Host: 127.0.0.1:{case.port}\r\n{headers}\r\n".encode())
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        data = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                while b"\n\n" in data:
                    block, data = data.split(b"\n\n", 1)
                    fields = dict(line.split(": ", 1) for line in block.decode().split("\n")
                                  if ": " in line and not line.startswith(":"))
                    if "event" in fields:
                        self.events.append((fields["event"], json.loads(fields["data"]), fields.get("id")))
        except OSError:
            pass
        self.closed.set()

    def texts(self):
        return [data["text"] for name, data, _ in list(self.events) if name == "message"]

    def numbered(self):
        """(seq, id) of each message event."""
        return [(data["seq"], id) for name, data, id in list(self.events) if name == "message"]

    def states(self):
        states = [data["state"] for name, data, _ in list(self.events) if name == "state"]
        return [s for i, s in enumerate(states) if i == 0 or states[i - 1] != s]


def ended_scan(size):
    """The calls of a scan ended from outside (a request, a duration, a signal)."""
    return ([f"EX_SetDataLogOptions 1 9 {size} 0"] if size else []) + [
        "EX_Run 1", "EX_CheckScanStatus*", "EX_Stop 1", "EX_Stop returns", "EX_StopComplete 1",
        "EX_CheckScanStatus*"]


def run_case(function):
    try:
        function()
    except CaseFailed:
        pass
    except Exception as error:  # a broken row must not hide the others
        failures.append(f"{function.__name__}: {error!r}")
        print(f"FAIL: {function.__name__}: {error!r}", file=sys.stderr)


# --- each endpoint's main path: the calls equal those of the same clicks -----

def main_path():
    case = Case("connect, start, stop: the clicks' calls", RECORDER, "--serve", "127.0.0.1:0")
    status = case.status()
    case.expect(status["state"] == "disconnected" and status["device_id"] is None and status["scans"] == 0
                and status["scan"] is None and re.fullmatch("[0-9a-f]{16}", status["instance"]), f"at start: {status}")
    case.expect(case.calls() == [], "the library was called before any request")
    # The version of the status and of the stream's first state is the one
    # that --version prints.
    printed = subprocess.run(RUNNER + [PROGRAM, "--version"], capture_output=True, text=True).stdout.strip()
    case.expect(printed == f"korvex-scan {status['version']}", f"the version: {status}, {printed!r}")
    events = Events(case)
    case.wait_for(lambda: events.events, 5)
    case.expect(events.events[:1] and events.events[0][0] == "state" and events.events[0][1]["version"]
                == status["version"], f"the stream's first event: {events.events[:1]}")
    status = case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect(status["state"] == "connected" and status["device_id"] == 1, f"after connect: {status}")
    scan = case.expect_reply(case.request("POST", "/api/v1/scans", {}), 201)
    case.expect(scan["number"] == 1 and scan["auto_end"] is True and scan["max_size_kib"] == 5000
                and scan["duration_ms"] is None, f"the scan: {scan}")
    # Every POST answers with the status, what it made inside it; the new
    # scan's fields also stand at the top, as before.
    case.expect(scan["state"] == "scanning" and scan["scan"]["number"] == 1 and scan["instance"] == status["instance"]
                and all(scan["scan"][name] == scan[name] for name in ("number", "started", "auto_end")),
                f"the start's reply: {scan}")
    case.expect(case.headers.get("location") == "/api/v1/scans/1", f"the start's headers: {case.headers}")
    time_format = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d"
    case.expect(re.fullmatch(time_format, scan["started"]), f"started: {scan['started']}")
    status = case.status()
    case.expect(status["state"] == "scanning" and status["scan"]["number"] == 1 and status["scans"] == 1,
                f"while scanning: {status}")
    record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    case.expect(record["ended_by"] == "request" and re.fullmatch(time_format, record["ended"])
                and record["number"] == 1, f"the record: {record}")
    status = case.status()
    case.expect(record["state"] == "connected" and record["scan"] is None and record["last_scan"]["number"] == 1
                and all(record["last_scan"][name] == record[name] for name in record["last_scan"]),
                f"the stop's reply: {record}")
    case.expect(status["state"] == "connected" and status["scan"] is None
                and status["last_scan"] == record["last_scan"],
                f"after the stop: {status}")
    case.expect_calls(["EX_Connect 0"] + ended_scan(5000))

    expected = ["Connected to: 1", "Scan Started", "Configured for automatic scan-end", "Scan Ended"]
    log = case.request("GET", "/api/v1/messages")[1]
    case.expect([m["text"] for m in log["messages"]] == expected and log["next"] == 4
                and [m["seq"] for m in log["messages"]] == [1, 2, 3, 4] and log["messages"][0]["set"]
                and not log["messages"][1]["set"] and {m["tone"] for m in log["messages"]} == {"step"}
                and [m["scan"] for m in log["messages"]] == [None, 1, 1, 1], f"the log: {log}")
    after = case.request("GET", "/api/v1/messages?after=2")[1]
    case.expect([m["seq"] for m in after["messages"]] == [3, 4], f"after=2: {after}")
    case.expect(case.messages() == expected, f"standard output: {case.messages()}")
    case.wait_for(lambda: len(events.texts()) == 4, 5)
    case.expect(events.texts() == expected, f"the event stream's messages: {events.texts()}")
    case.expect(events.states() == ["disconnected", "connecting", "connected", "scanning", "stopping", "connected"],
                f"the event stream's states: {events.states()}")
    # A client that reconnects with Last-Event-ID gets what came after it.
    sock = socket.create_connection(("127.0.0.1", case.port), timeout=10)
    sock.sendall(f"GET /api/v1/events?token={case.token} HTTP/1.1\r\nHost: 127.0.0.1:{case.port}\r\n"
                 "Last-Event-ID: 3\r\n\r\n".encode())
    data = b""
    while b"Scan Ended" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    case.expect(b"Text/event-stream".lower() in data.lower() and b"Scan Started" not in data
                and b'"Scan Ended"' in data, f"after Last-Event-ID 3: {data[:600]!r}")
    expected_status = 130 if WINDOWS else 143
    status = case.stop(signal.SIGINT if WINDOWS else signal.SIGTERM)
    case.expect(status == expected_status, f"exit status {status}")


def automatic_end_and_defaults():
    case = Case("the automatic end, with the command line's size", RECORDER, "--serve", "127.0.0.1:0",
                "--max-size", "8", env={"QZREC_AUTO_END_POLL": "3"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    scan = case.expect_reply(case.request("POST", "/api/v1/scans"), 201)
    case.expect(scan["max_size_kib"] == 8, f"the scan: {scan}")
    case.wait_for(lambda: case.status()["last_scan"])
    record = case.status()["last_scan"]
    case.expect(record and record["ended_by"] == "auto-end", f"the record: {record}")
    case.expect_calls(["EX_Connect 0", "EX_SetDataLogOptions 1 9 8 0", "EX_Run 1", "EX_CheckScanStatus*",
                                 "EX_Stop 1", "EX_Stop returns", "EX_StopComplete 1"])
    case.stop()


def duration_without_auto_end():
    # Europe/Berlin's rule as POSIX TZ: +01:00, or +02:00 in summer.
    case = Case("a duration without the automatic end, a second scan", RECORDER, "--serve", "127.0.0.1:0", "--json",
                env={"TZ": "CET-1CEST,M3.5.0,M10.5.0/3"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    scan = case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False, "duration_ms": 300}), 201)
    case.expect(scan["auto_end"] is False and scan["max_size_kib"] is None and scan["duration_ms"] == 300,
                f"the scan: {scan}")
    case.wait_for(lambda: case.status()["state"] == "connected")
    record = case.status()["last_scan"]
    case.expect(record["ended_by"] == "duration" and 300 <= record["elapsed_ms"] < 5000, f"the record: {record}")
    scan = case.expect_reply(case.request("POST", "/api/v1/scans", {"max_size_kib": 9}), 201)
    case.expect(scan["number"] == 2, f"the second scan: {scan}")
    case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    case.expect_calls(["EX_Connect 0"] + ended_scan(None) + ended_scan(9))
    api = case.request("GET", "/api/v1/messages")[1]["messages"]
    api_times = [m["time"] for m in api] + [record["started"], record["ended"]]
    case.stop()
    # --json: the URL, then one object a line: the messages, each ended scan.
    lines = [json.loads(line) for line in case.output().split("\n") if line]
    case.expect(lines[0] == {"event": "listening", "url": case.url}, f"the first line: {lines[0]}")
    messages = [(l["text"], l["tone"], l["scan"]) for l in lines if "text" in l]
    case.expect(messages == [("Connected to: 1", "step", None), ("Scan Started", "step", 1), ("Scan Ended", "step", 1),
                             ("Scan Started", "step", 2), ("Configured for automatic scan-end", "step", 2),
                             ("Scan Ended", "step", 2)], f"the messages: {messages}")
    ended = [l for l in lines if l.get("event") == "scan-ended"]
    case.expect([(e["number"], e["ended_by"]) for e in ended] == [(1, "duration"), (2, "request")]
                and all(set(e) >= {"started", "ended", "auto_end", "max_size_kib", "duration_ms", "elapsed_ms"}
                        for e in ended), f"the ended scans: {ended}")
    # The messages with the API's fields, each but the time the same; every
    # time of standard output in the local zone, the API's in UTC.
    printed = [l for l in lines if "text" in l]
    case.expect([dict(m, time=None) for m in printed] == [dict(m, time=None) for m in api],
                f"standard output's messages {printed}, the API's {api}")
    offsets = {t[-6:] for l in lines for t in (l.get("time"), l.get("started"), l.get("ended")) if t}
    case.expect(WINDOWS or offsets in ({"+01:00"}, {"+02:00"}), f"the offsets of standard output: {offsets}")
    case.expect({t[-6:] for t in api_times} == {"+00:00"}, f"the API's times: {api_times}")


def json_lines_without_serve():
    # The command line's own run: the same JSON Lines, each scan's end by its cause.
    rows = [
        ("by itself", ["--scans", "2", "--max-size", "8"], {"QZREC_AUTO_END_POLL": "2"}, None, ["auto-end", "auto-end"]),
        ("after --duration", ["--no-auto-end", "--duration", "200ms"], {}, None, ["duration"]),
        ("by a signal", ["--no-auto-end"], {}, signal.SIGINT if WINDOWS else signal.SIGTERM, ["signal"]),
    ]
    for name, args, env, sig, ended_by in rows:
        case = Case(f"--json without --serve: {name}", RECORDER, "--json", *args, env=env, wait_url=False)
        if sig:
            case.wait_for(lambda: "Scan Started" in case.output())
            case.process.send_signal(sig)
        case.finish()
        lines = [json.loads(line) for line in case.output().split("\n") if line]
        messages = [l for l in lines if "text" in l]
        ended = [l for l in lines if l.get("event") == "scan-ended"]
        case.expect(messages and messages[0] == dict(messages[0], text="Connected to: 1", tone="step", scan=None)
                    and all(m["scan"] == 1 for m in messages[1:3]), f"the messages: {messages}")
        case.expect([e["ended_by"] for e in ended] == ended_by and [e["number"] for e in ended]
                    == list(range(1, len(ended_by) + 1)), f"the ended scans: {ended}")
        case.expect(all(e["max_size_kib"] == (8 if "--max-size" in args else None) for e in ended), f"{ended}")


def library_ends_as_failures():
    # A scan that the library ends by itself when no automatic end was asked
    # for is a failure: the line after "Scan Ended", and ended_by "failure",
    # in the service and in the command line's --json alike. The service
    # goes on.
    unasked = "Scan ended by the device library itself, though no automatic end was asked for"
    rows = [
        ("no automatic end asked", {}, {"auto_end": False}, ["--no-auto-end"], unasked),
    ]
    for name, env, body, args, text in rows:
        env = dict(env, QZREC_AUTO_END_POLL="3")
        case = Case(f"the library's own end, {name}", RECORDER, "--serve", "127.0.0.1:0", env=env)
        case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
        case.expect_reply(case.request("POST", "/api/v1/scans", body), 201)
        case.wait_for(lambda: case.status()["last_scan"] and case.status()["state"] == "connected")
        record = case.status()["last_scan"]
        case.expect(record["ended_by"] == "failure", f"the record: {record}")
        last = [(m["text"], m["tone"]) for m in case.request("GET", "/api/v1/messages")[1]["messages"]][-2:]
        case.expect(last == [("Scan Ended", "step"), (text, "failure")], f"the log ends {last}")
        case.expect_reply(case.request("POST", "/api/v1/scans", body), 201)
        case.stop()

        case = Case(f"--json without --serve: the library's own end, {name}", RECORDER, "--json", *args, env=env,
                    wait_url=False)
        status = case.finish()
        lines = [json.loads(line) for line in case.output().split("\n") if line]
        case.expect(status == 1 and [l.get("text") for l in lines[-3:-1]] == ["Scan Ended", text]
                    and lines[-1].get("event") == "scan-ended" and lines[-1].get("ended_by") == "failure",
                    f"status {status}, the last lines: {lines[-3:]}")


def unknown_device():
    # A device that nothing is known of (the recorder's QZREC_UNKNOWN) sets
    # every status bit but 8 and any state: its automatic end is an
    # automatic end, and each status call gets what the one before left.
    case = Case("a device that sets every status bit but 8", RECORDER, "--serve", "127.0.0.1:0",
                env={"QZREC_UNKNOWN": "1", "QZREC_AUTO_END_POLL": "300"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    for number in (1, 2):
        case.expect_reply(case.request("POST", "/api/v1/scans"), 201)
        case.wait_for(lambda: case.status()["state"] == "connected")
        record = case.status()["last_scan"]
        case.expect(record["number"] == number and record["ended_by"] == "auto-end", f"the record: {record}")
    failures_logged = [m["text"] for m in case.request("GET", "/api/v1/messages")[1]["messages"]
                       if m["tone"] == "failure"]
    case.expect(failures_logged == [], f"failures: {failures_logged}")
    case.expect(not [c for c in case.calls() if c.startswith("VIOLATION")], f"the library saw {case.calls()}")
    case.stop()


def failed_writes():
    # A data log that the simulated library could not write (a file-size
    # limit), the scan then ended from outside before any further status
    # call: the one poll comes before the first block. The library's own
    # report of the failed write makes the end a failure all the same.
    failed_write = "Scan ended early: the device library could not write the data log"
    for name, body in (("a request", {"auto_end": False}), ("a duration", {"auto_end": False, "duration_ms": 600})):
        case = Case(f"a failed write on the simulated library, ended by {name}", SIMULATOR, "--serve", "127.0.0.1:0",
                    "--poll-interval", "2147483647", env={"QZSIM_RATE_HZ": "20000"}, file_size_limit=16384)
        case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
        case.expect_reply(case.request("POST", "/api/v1/scans", body), 201)
        case.expect(case.wait_for(lambda: "writing the data log" in case.errors()), "the write did not fail")
        if "duration_ms" in body:
            case.wait_for(lambda: case.status()["state"] == "connected")
            record = case.status()["last_scan"]
        else:
            record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
        case.expect(record and record["ended_by"] == "failure", f"the record: {record}")
        last = [(m["text"], m["tone"]) for m in case.request("GET", "/api/v1/messages")[1]["messages"]][-2:]
        case.expect(last == [("Scan Ended", "step"), (failed_write, "failure")], f"the log ends {last}")
        case.stop()


# --- each error status, with the panel's own message --------------------------

def error_statuses():
    case = Case("the state's and the panel's refusals", RECORDER, "--serve", "127.0.0.1:0",
                env={"QZREC_RUN_RESULT": "0"})
    rows = [
        ("POST", "/api/v1/scans", {}, 409, "not connected", "not_connected"),
        ("POST", "/api/v1/scans/current/stop", None, 409, "no scan", "no_scan"),
        ("GET", "/api/v1/nothing", None, 404, "no such", "not_found"),
        ("DELETE", "/api/v1/status", None, 405, "GET", "method_not_allowed"),
        ("GET", "/api/v1/connect", None, 405, "POST", "method_not_allowed"),
        ("GET", "/api/v1/messages?after=x", None, 400, "after", "bad_query"),
    ]
    for method, path, body, status, error, code in rows:
        case.expect_reply(case.request(method, path, body), status, error, code)
    case.expect_calls([])
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    rows = [
        ({"max_size_kib": 0}, 422, r'^Scan not started: MaxFilesize "0" is not a whole number from 1 to 2147483647'),
        ({"max_size_kib": 2147483648}, 422, "MaxFilesize"),
        ({"max_size_kib": 9223372036854775813}, 422, r'^Scan not started: MaxFilesize "9223372036854775813" is not'),
        # Beyond 64 bits, the number keeps its digits all the same.
        ({"max_size_kib": 123456789012345678901234567890}, 422,
         r'^Scan not started: MaxFilesize "123456789012345678901234567890" is not'),
        ({"max_size_kib": -98765432109876543210}, 422, r'^Scan not started: MaxFilesize "-98765432109876543210" is not'),
        ({"duration_ms": 123456789012345678901234567890}, 422, "duration_ms is not a positive number"),
        ({"max_size_kib": "5,000"}, 422, r'^Scan not started: MaxFilesize "5,000" is not a whole number'),
        ({"duration_ms": 0}, 422, "duration_ms"),
        ({"duration_ms": -5}, 422, "duration_ms"),
        ({}, 502, "^Failed to start scan$"),
    ]
    for body, status, error in rows:
        reply = case.expect_reply(case.request("POST", "/api/v1/scans", body), status, error,
                                  "device_failed" if status == 502 else "bad_value")
        # A library without reasons of its own, as the maker's: none passed on.
        case.expect("reason" not in reply, f"a reason where the library tells none: {reply}")
    failures_logged = [m for m in case.request("GET", "/api/v1/messages")[1]["messages"] if m["tone"] == "failure"]
    case.expect([m["text"][:28] for m in failures_logged]
                == ['Scan not started: MaxFilesiz'] * 6 + ['Failed to start scan']
                and all(m["scan"] is None for m in failures_logged), f"the log's failures: {failures_logged}")
    case.expect_calls(["EX_Connect 0", "EX_SetDataLogOptions 1 9 5000 0", "EX_Run 1"])
    case.expect(case.status()["scans"] == 0, "a refused start was counted")
    case.stop()

    case = Case("a failed connect", RECORDER, "--serve", "127.0.0.1:0", env={"QZREC_CONNECT_RESULT": "0"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 502, "^Failed to connect$", "device_failed")
    case.expect(case.status()["state"] == "disconnected" and case.status()["device_id"] is None, "after it")
    case.expect_reply(case.request("POST", "/api/v1/scans"), 409, None, "not_connected")
    case.stop()

    # The simulated library tells why it refused: its reason comes with the
    # panel's message, the text it writes on standard error.
    case = Case("refusals of the simulated library, with its reason", SIMULATOR, "--serve", "127.0.0.1:0",
                env={"QZSIM_FAILED_SEARCHES": "1", "QZSIM_DATA_DIR": os.path.join(TMP, "a file", "data")})
    with open(os.path.join(TMP, "a file"), "w", encoding="utf-8"):
        pass
    reply = case.expect_reply(case.request("POST", "/api/v1/connect"), 502, "^Failed to connect$", "device_failed")
    case.expect(reply.get("reason") == "no device found", f"the connect's reply: {reply}")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    reply = case.expect_reply(case.request("POST", "/api/v1/scans"), 502, "^Failed to start scan$", "device_failed")
    case.expect(re.match(r"not starting the scan: cannot create the data folder .*a file", reply.get("reason", ""))
                and reply["reason"] in case.errors(), f"the start's reply: {reply}")
    texts = [m["text"] for m in case.request("GET", "/api/v1/messages")[1]["messages"] if m["tone"] == "failure"]
    case.expect(texts == ["Failed to connect", "Failed to start scan"], f"the log's failures: {texts}")
    case.stop()

    case = Case("no device library", None, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 502, "^Failed to connect: device library .*not found")
    case.stop()


def contract():
    # --no-auto-end: a start that does not say takes no automatic end, and
    # so does not read max_size_kib.
    case = Case("the API's contract: history, numbers, fields, paths", RECORDER, "--serve", "127.0.0.1:0",
                "--no-auto-end")
    for path in ("/api/v1/connect", "/api/v1/scans/current/stop", "/api/v1/scans"):
        case.expect_reply(case.request("POST", path, {"foo": 1}), 400, '"foo"', "unknown_field")
    case.expect_reply(case.request("POST", "/api/v1/connect", {}), 200)
    rows = [
        # body, the reply's status, (max_size_kib, duration_ms) of the scan or the code
        ({"auto_end": True, "max_size_kib": 8.0, "duration_ms": 1e6}, 201, (8, 1000000)),
        ({"auto_end": None, "max_size_kib": 1.5, "duration_ms": None}, 201, (None, None)),
        ({"auto_end": False, "max_size_kib": "garbage"}, 201, (None, None)),
        ({"auto_end": True, "max_size_kib": 1.5}, 400, "bad_field"),
        ({"duration_ms": 1000.5}, 400, "bad_field"),
        ({"duration_ms": 1e300}, 422, "bad_value"),
    ]
    for body, status, expected in rows:
        got, reply = case.request("POST", "/api/v1/scans", body)
        case.expect(got == status, f"{body}: HTTP {got} {reply}, expected {status}")
        if got != status:
            continue
        if status != 201:
            case.expect(reply.get("code") == expected, f"{body}: {reply}")
            continue
        case.expect((reply["max_size_kib"], reply["duration_ms"]) == expected, f"{body}: {reply}")
        number = reply["number"]
        case.expect(case.headers.get("location") == f"/api/v1/scans/{number}", f"{body}: {case.headers}")
        listed = case.request("GET", "/api/v1/scans")[1]["scans"]
        case.expect(listed[0]["number"] == number and "ended" not in listed[0], f"the running scan: {listed}")
        case.expect(case.request("GET", f"/api/v1/scans/{number}")[1]["number"] == number, "the running scan alone")
        record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
        case.expect(record["last_scan"]["number"] == number, f"the stop's reply: {record}")
    history = case.expect_reply(case.request("GET", "/api/v1/scans"), 200)["scans"]
    case.expect([scan["number"] for scan in history] == [3, 2, 1] and all(scan["ended_by"] == "request"
                                                                          for scan in history), f"history: {history}")
    case.expect(history[1:2] == [case.request("GET", "/api/v1/scans/2")[1]], "scan 2 alone")
    # The status counts the last scan's markers; its record lists them.
    last = case.status()["last_scan"]
    case.expect({key: value for key, value in history[0].items() if key != "markers"} == last
                and history[0]["markers"] == [] and last["marker_count"] == 0, f"the last scan: {last}")
    for path in ("/api/v1/scans/4", "/api/v1/scans/0", "/api/v1/scans/x", "/api/v1/nothing"):
        case.expect_reply(case.request("GET", path), 404, None, "not_found")
    for method, path in (("POST", "/nonexistent"), ("POST", "/API/V1/SCANS"), ("PUT", "/api/v1/nothing")):
        case.expect_reply(case.request(method, path), 404, None, "not_found")
    rows = [("DELETE", "/api/v1/status", "GET, HEAD"), ("GET", "/api/v1/connect", "POST"),
            ("PUT", "/api/v1/scans", "GET, HEAD, POST"), ("POST", "/api/v1/scans/1", "GET, HEAD"),
            ("HEAD", "/api/v1/events", "GET"), ("POST", "/", "GET, HEAD")]
    for method, path, allow in rows:
        reply = case.request(method, path)
        case.expect(reply[0] == 405 and case.headers.get("allow") == allow
                    and (method == "HEAD" or reply[1].get("code") == "method_not_allowed"),
                    f"{method} {path}: {reply} {case.headers}")
    # HEAD: the GET's head, its length among it, and no body.
    for path in ("/api/v1/scans/1", "/api/v1/scans", "/"):
        got = case.request("GET", path, token=path != "/")
        length = case.headers.get("content-length")
        head, _ = exchange(case, (f"HEAD {path} HTTP/1.1\r\nHost: 127.0.0.1:{case.port}\r\n"
                                  f"Authorization: Bearer {case.token}\r\nConnection: close\r\n\r\n").encode())
        case.expect(got[0] == 200 and head.startswith(b"HTTP/1.1 200 ") and head.endswith(b"\r\n\r\n")
                    and f"\r\nContent-Length: {length}\r\n".encode() in head and int(length or 0) > 0,
                    f"HEAD {path}: {head!r}, the GET's length {length}")
    case.expect_calls(["EX_Connect 0"] + ended_scan(8) + ended_scan(None) + ended_scan(None))
    case.stop()


# --- security: each refusal before the device is touched ---------------------

def security():
    case = Case("security", RECORDER, "--serve", "127.0.0.1:0")
    host = f"127.0.0.1:{case.port}"
    other = "0" * 64
    rows = [
        ("no token", "GET", "/api/v1/status", None, {}, False, "application/json", 401, "unauthorized"),
        ("a wrong token", "GET", "/api/v1/status", None, {"Authorization": "Bearer " + other}, False, "",
         401, "unauthorized"),
        ("a wrong token in the query", "GET", f"/api/v1/status?token={other}", None, {}, False, "",
         401, "unauthorized"),
        ("the query's token on a POST", "POST", f"/api/v1/connect?token={case.token}", None, {}, False, "",
         401, "unauthorized"),
        ("a foreign Host", "GET", "/api/v1/status", None, {"Host": f"evil.example:{case.port}"}, True, "",
         403, "forbidden_host"),
        # The page's files need no token, but the Host and Origin rules hold.
        ("the page for a foreign Host", "GET", "/", None, {"Host": f"evil.example:{case.port}"}, False, "",
         403, "forbidden_host"),
        ("the page for a foreign Origin", "GET", "/panel.js", None, {"Origin": "http://evil.example"}, False, "",
         403, "forbidden_origin"),
        ("a path under /api/ without the token", "GET", "/api/v2/status", None, {}, False, "", 401, "unauthorized"),
        ("the right Host name on another port", "GET", "/api/v1/status", None, {"Host": "127.0.0.1:1"}, True, "",
         403, "forbidden_host"),
        ("a foreign Origin", "POST", "/api/v1/connect", None, {"Origin": "http://evil.example"}, True, "",
         403, "forbidden_origin"),
        ("a wrong content type", "POST", "/api/v1/connect", "x", {}, True, "text/plain", 415, "unsupported_media_type"),
        ("an oversized body", "POST", "/api/v1/scans", b" " * (64 * 1024 + 1), {}, True, "application/json",
         413, "too_large"),
        ("malformed JSON", "POST", "/api/v1/scans", "{auto_end: true", {}, True, "application/json", 400, "bad_json"),
        ("not an object", "POST", "/api/v1/scans", "[]", {}, True, "application/json", 400, "bad_json"),
        ("a field of the wrong type", "POST", "/api/v1/scans", {"auto_end": "yes"}, {}, True, "application/json",
         400, "bad_field"),
        ("a duration that is not whole", "POST", "/api/v1/scans", {"duration_ms": 5.5}, {}, True, "application/json",
         400, "bad_field"),
        ("an unknown field", "POST", "/api/v1/scans", {"max_size": 8}, {}, True, "application/json",
         400, "unknown_field"),
        ("a key twice", "POST", "/api/v1/scans", '{"auto_end": false, "auto_end": true}', {}, True,
         "application/json", 400, "bad_json"),
        ("a key twice, deeper", "POST", "/api/v1/connect", '{"a": [{"b": 1, "b": 1}]}', {}, True,
         "application/json", 400, "bad_json"),
    ]
    for name, method, path, body, headers, token, kind, status, code in rows:
        got, reply = case.request(method, path, body, headers, token, kind)
        case.expect(got == status and isinstance(reply, dict) and reply.get("error") and reply.get("code") == code,
                    f"{name}: HTTP {got} {reply}, expected {status} with an error {code}")
    accepted = [
        ("localhost", {"Host": f"localhost:{case.port}"}),
        ("the server's own Origin", {"Origin": f"http://{host}"}),
    ]
    for name, headers in accepted:
        got, reply = case.request("GET", "/api/v1/status", None, headers)
        case.expect(got == 200, f"{name}: HTTP {got} {reply}")
    case.expect_calls([])

    # The page and its files: served without the token, holding none, with
    # the headers that keep them to themselves.
    connection = http.client.HTTPConnection("127.0.0.1", case.port, timeout=10)
    for path in ("/", "/panel.js"):
        connection.request("GET", path)
        response = connection.getresponse()
        page = response.read().decode()
        case.expect(response.status == 200 and case.token not in page
                    and "frame-ancestors 'none'" in response.getheader("Content-Security-Policy", "")
                    and response.getheader("X-Content-Type-Options") == "nosniff",
                    f"the page's {path}: {response.status} {page[:200]}")

    # Slow clients: a connection that sends no headers is closed after the
    # time limit, and meanwhile the others are answered.
    idle = [socket.create_connection(("127.0.0.1", case.port)) for _ in range(20)]
    case.expect(case.request("GET", "/api/v1/status")[0] == 200, "not answered beside idle connections")
    idle[0].settimeout(30)
    started = time.monotonic()
    closed = idle[0].recv(1) == b""
    case.expect(closed and time.monotonic() - started < 25, "an idle connection was not closed")
    for sock in idle:
        sock.close()
    case.stop()


def token_file_made_and_read():
    # Windows' own reading and making of the file (Linux has the rows of
    # token_files): a missing file is made, then read; a device and a short
    # token are refused.
    path = os.path.join(TMP, "token-everywhere")
    # The file's token, which the requests take (read_url), is the one in use.
    for name in ["made", "read again"]:
        case = Case(f"--token-file {name}", RECORDER, "--serve", "127.0.0.1:0", "--token-file", path)
        case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token of the file was not used")
        case.stop(signal.SIGINT if WINDOWS else signal.SIGTERM)
    with open(path, "w") as f:
        f.write("x\n")
    for name, refused, error in [("a device", "NUL" if WINDOWS else "/dev/null", "is not a regular file"),
                                 ("a token of one character", path, "at least 16 visible")]:
        case = Case(f"--token-file: {name}", RECORDER, "--serve", "127.0.0.1:0", "--token-file", refused,
                    wait_url=False)
        status = case.finish(10)
        case.expect(status == 2 and error in case.errors(), f"status {status}, standard error {case.errors()!r}")


def token_files():
    """--token-file: blank lines around the token are left out; anything but
    a file of the user's own that holds one token is refused at once (status
    2, one line that says why, the device untouched); starts that find it
    missing all at once end with one token."""
    token = "0123456789abcdefghij"

    def file(text, mode=0o600, owner=-1):
        def make(path):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
            os.chown(path, owner, -1)
            return path
        return make

    def huge(path):
        file(token)(path)
        os.truncate(path, 1 << 30)
        return path

    rows = [
        ("a FIFO", lambda path: os.mkfifo(path) or path, "is not a regular file"),
        ("/dev/zero", lambda path: "/dev/zero", "is not a regular file"),
        ("a folder", lambda path: os.mkdir(path) or path, "is not a regular file"),
        ("a file of 1 GiB", huge, "holds more than 4096 bytes"),
        ("a token of one character", file("x\n"), "at least 16 visible"),
        ("a token of 15 characters", file(token[:15]), "at least 16 visible"),
        ("two lines", file(f"{token}\n{token}\n"), "one line"),
        ("a world-readable file", file(token, 0o644), r"\(mode 0644\): .*chmod 600 "),
        ("a file that the group may write", file(token, 0o620), r"\(mode 0620\): .*chmod 600 "),
    ]
    if os.geteuid() == 0:
        rows.append(("another user's file", file(token, owner=65534), r"another user \(65534\)"))
    else:
        print("SKIP: --token-file of another user: not run as root", file=sys.stderr)
    for number, (name, make, error) in enumerate(rows):
        path = make(os.path.join(TMP, f"refused-token-{number}"))
        case = Case(f"--token-file: {name}", RECORDER, "--serve", "127.0.0.1:0", "--token-file", path, wait_url=False)
        status = case.finish(10)
        lines = case.errors().strip().split("\n")
        case.expect(status == 2 and len(lines) == 1 and re.search(error, lines[0]),
                    f"status {status}, standard error {lines}, expected /{error}/")
        case.expect(case.calls() == [] and case.output() == "", "the device was called or something printed")

    path = file(f"\n \n\t{token} \r\n\n")(os.path.join(TMP, "blank-lines"))
    case = Case("--token-file: blank lines and blanks around the token", RECORDER, "--serve", "127.0.0.1:0",
                "--token-file", path, wait_url=False)
    case.read_url()
    case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token was not used")
    case.stop()

    # Held at a gate (a FIFO that each opens to read) until all are there,
    # then let go at once.
    gate, path = os.path.join(TMP, "gate"), os.path.join(TMP, "shared-token")
    os.mkfifo(gate)
    wrapper = ["sh", "-c", ': <"$0"; exec "$@"', gate]
    starts = [Case(f"--token-file made by start {i} of 6 at once", RECORDER, "--serve", "127.0.0.1:0", "--token-file",
                   path, wait_url=False, wrapper=wrapper) for i in range(6)]
    time.sleep(0.3)
    opened = os.open(gate, os.O_RDWR)
    # Each takes the token that the file holds in the end.
    for case in starts:
        try:
            case.read_url()
            case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token of the file was not used")
        except CaseFailed:
            pass
        case.stop()
    os.close(opened)
    left = [name for name in os.listdir(TMP) if name.startswith("shared-token.")]
    case.expect(not left, f"temporary files left: {left}")


def token_file_and_address():
    path = os.path.join(TMP, "token")
    case = Case("--token-file made, then read", RECORDER, "--serve", "127.0.0.1:0", "--token-file", path)
    case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token of the file was not used")
    case.stop()
    with open(path) as f:
        made = f.read().strip()
    case.expect(re.fullmatch("[0-9a-f]{64}", made) and (os.stat(path).st_mode & 0o777) == 0o600,
                f"the file holds {made!r}, mode {oct(os.stat(path).st_mode)}")
    case = Case("--token-file read", RECORDER, "--serve", "127.0.0.1:0", "--token-file", path)
    case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token of the file was not used")
    case.stop()
    # The printed line, which a journal keeps: with --token-file it names
    # the file and holds no token (read_url checks the line's form); the
    # URL of a new token holds it.
    for args in [["--token-file", path], ["--token-file", path, "--json"], []]:
        case = Case(f"the printed address with {' '.join(args) or 'a new token'}", RECORDER, "--serve", "127.0.0.1:0",
                    *args)
        case.expect(case.request("GET", "/api/v1/status")[0] == 200, "the token was not taken")
        case.stop()
        printed = case.output().split("\n")[0]
        case.expect((case.token in printed) != bool(args), f"the printed line: {printed!r}")
    token_files()

    # A taken port, a bad address, options that do not go with --serve:
    # status 2, one line on standard error, no device call.
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    rows = [
        ("a taken port", ["--serve", f"127.0.0.1:{taken.getsockname()[1]}"], "cannot listen"),
        ("an address that cannot be bound", ["--serve", "192.0.2.1:0"], "cannot listen"),
        ("not an address", ["--serve", "nowhere:80"], "--serve"),
        ("no port", ["--serve", "127.0.0.1:"], "--serve"),
        ("--scans", ["--serve", "0", "--scans", "2"], "--scans"),
        ("--continuous", ["--serve", "0", "--continuous"], "--continuous"),
        ("--stop-after", ["--serve", "0", "--stop-after", "5s"], "--stop-after"),
        ("--token-file without --serve", ["--token-file", path], "--serve"),
        ("--allow-host without --serve", ["--allow-host", "example.org"], "--allow-host needs --serve"),
    ]
    for name, args, text in rows:
        case = Case(name, RECORDER, *args, wait_url=False)
        status = case.finish()
        lines = case.errors().strip().split("\n")
        case.expect(status == 2 and len(lines) == 1 and text in lines[0] and lines[0].startswith("korvex-scan: "),
                    f"status {status}, standard error {lines}")
        case.expect(case.calls() == [] and case.output() == "", "the device was called or something printed")
    taken.close()


# --- hard to lock out: addresses, framing, connections, shutdown ------------

def listen_addresses():
    # The printed URL, and the Host names a request may use, for each kind of
    # address: loopback by name and in IPv6 (the address bound or localhost),
    # and one that is not loopback (the unspecified address, reached over
    # loopback here): its warning, and --allow-host, which only it honours.
    rows = [
        ("by name", "localhost:0", [], "localhost", "127.0.0.1", ["127.0.0.1", "LocalHost"], ["evil.example"], False),
        ("IPv6", "[::1]:0", [], r"\[::1\]", "::1", ["[::1]", "localhost"], ["127.0.0.1", "::1"], False),
        ("not loopback", "0.0.0.0:0", ["--allow-host", "rig.example"], r"0\.0\.0\.0", "127.0.0.1",
         ["rig.example", "RIG.example"], ["127.0.0.1", "localhost"], True),
    ]
    for name, listen, args, printed, address, allowed, refused, warned in rows:
        case = Case(f"--serve {listen}, {name}", RECORDER, "--serve", listen, *args, wait_url=False)
        try:
            case.read_url(printed)
        except CaseFailed:
            case.stop()
            continue
        case.address = address
        for host in allowed + refused:
            got = case.request("GET", "/api/v1/status", headers={"Host": f"{host}:{case.port}"})[0]
            case.expect(got == (200 if host in allowed else 403), f"Host {host}:{case.port}: HTTP {got}")
        warning = "is not a loopback address" in case.errors()
        case.expect(warning == warned, f"the warning {'missing' if warned else 'given'}: {case.errors()!r}")
        case.stop()


def exchange(case, data):
    """Every byte that the server answers to DATA, and whether it then closed the connection."""
    sock = socket.create_connection(("127.0.0.1", case.port), timeout=10)
    sock.sendall(data)
    reply, closed = b"", False
    try:
        while chunk := sock.recv(65536):
            reply += chunk
        closed = True
    except OSError:
        pass
    sock.close()
    return reply, closed


def framing():
    # Framing the server does not read as the client may have meant it: a
    # status and a JSON error, then the connection closed, and nothing
    # started. The chunked body alone is read.
    case = Case("HTTP framing", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    body = '{"duration_ms": 300}'
    chunked = f"{len(body):x}\r\n{body}\r\n0\r\n\r\n"
    rows = [
        ("chunked, identity", "1.1", "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked, 400),
        ("xchunked", "1.1", "Transfer-Encoding: xchunked\r\n\r\n" + chunked, 400),
        ("gzip, chunked", "1.1", "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked, 400),
        ("two Transfer-Encodings", "1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
         400),
        ("identity, then Content-Length", "1.1",
         f"Transfer-Encoding: identity\r\nContent-Length: {len(body)}\r\n\r\n{body}", 400),
        ("chunked, then Content-Length", "1.1",
         f"Transfer-Encoding: chunked\r\nContent-Length: {len(chunked)}\r\n\r\n{chunked}", 400),
        ("Content-Length, then chunked", "1.1",
         f"Content-Length: {len(chunked)}\r\nTransfer-Encoding: chunked\r\n\r\n{chunked}", 400),
        ("two differing Content-Lengths", "1.1",
         f"Content-Length: {len(body)}\r\nContent-Length: {len(body) + 1}\r\n\r\n{body} ", 400),
        ("a malformed chunk", "1.1", f"Transfer-Encoding: chunked\r\n\r\nzz\r\n{body}\r\n0\r\n\r\n", 400),
        ("headers over 16 KiB", "1.1", f"X-Padding: {'a' * 17000}\r\nContent-Length: {len(body)}\r\n\r\n{body}", 431),
        ("HTTP/1.9", "1.9", f"Content-Length: {len(body)}\r\n\r\n{body}", 505),
        ("HTTP/2.0", "2.0", f"Content-Length: {len(body)}\r\n\r\n{body}", 505),
        ("chunked alone", "1.1", "Transfer-Encoding: chunked\r\n\r\n" + chunked, 201),
    ]
    for name, version, framed, status in rows:
        request = (f"POST /api/v1/scans HTTP/{version}\r\nHost: 127.0.0.1:{case.port}\r\n"
                   f"Authorization: Bearer {case.token}\r\nContent-Type: application/json\r\n")
        if status == 201:
            request += "Connection: close\r\n"
        reply, closed = exchange(case, (request + framed).encode())
        # One reply, nothing after its body.
        head, _, rest = reply.partition(b"\r\n\r\n")
        match = re.match(rb"HTTP/1\.1 (\d{3}) .*\r\nContent-Length: (\d+)(\r\n|$)", head, re.S)
        whole = match and len(rest) == int(match.group(2))
        answer = json.loads(rest) if whole and rest.startswith(b"{") else None
        codes = {400: "bad_request", 431: "headers_too_large", 505: "unsupported_version", 201: None}
        case.expect(whole and int(match.group(1)) == status and closed
                    and isinstance(answer, dict) and (status == 201) != ("error" in answer)
                    and answer.get("code") == codes[status],
                    f"{name}: {reply[:300]!r}{'' if closed else ' (left open)'}, expected {status}")
        if status == 201:
            case.expect(answer.get("duration_ms") == 300, f"{name}: the scan {answer}")
    case.expect(case.calls().count("EX_Run 1") == 1, f"the library saw {case.calls()}")
    case.stop()


def hoarded_connections():
    # A process without the token holds 1,000 connections, idle or sending a
    # header a byte at a time, and reopens each that the server drops: the
    # requests of the token's holders are still answered at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 1200:
        resource.setrlimit(resource.RLIMIT_NOFILE, (1200 if hard == resource.RLIM_INFINITY else min(1200, hard), hard))
    # Beyond the kernel's accept queue, connections would wait for their
    # SYN to be sent again, the token's among them, whatever the server does.
    with open("/proc/sys/net/core/somaxconn") as f:
        queue = int(f.read())
    count = min(1000, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 150, queue - 100)
    case = Case(f"{count} hoarded connections", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    done = threading.Event()
    stats = {"opened": 0}

    def hoard():
        selector = selectors.DefaultSelector()

        def open_one(slow):
            sock = socket.socket()
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", case.port))
            selector.register(sock, selectors.EVENT_READ, slow)
            stats["opened"] += 1

        for i in range(count):
            open_one(i % 2 == 1)
        while not done.is_set():
            for key, _ in selector.select(0.05):  # readable: the server dropped it
                selector.unregister(key.fileobj)
                key.fileobj.close()
                open_one(key.data)
            for key in list(selector.get_map().values()):
                if key.data:
                    try:
                        key.fileobj.send(b"a")
                    except OSError:
                        pass
        for key in list(selector.get_map().values()):
            key.fileobj.close()

    hoarder = threading.Thread(target=hoard)
    hoarder.start()
    try:
        case.wait_for(lambda: stats["opened"] >= count)
        time.sleep(0.5)
        times = []
        for method, path, status in [("GET", "/api/v1/status", 200)] * 5 + [("POST", "/api/v1/scans/current/stop", 200)]:
            began = time.monotonic()
            case.expect_reply(case.request(method, path), status)
            times.append(time.monotonic() - began)
        # The bound asked is 100 ms (1 ms measured): a generous margin for a
        # loaded machine and the sanitizers' builds (0.7 s under TSan).
        case.expect(max(times) < 5, f"answered in {[round(t, 3) for t in times]} s beside {count} connections")
        print(f"service: beside {count} hoarded connections ({stats['opened']} opened), "
              f"answered in {round(max(times) * 1000)} ms at most")
    finally:
        done.set()
        hoarder.join()
    case.stop()


def admitted_limit():
    # 256 connections with the token's requests are held open: the next is
    # answered 503 with a JSON error, and once one of them closes, served.
    case = Case("past 256 connections", RECORDER, "--serve", "127.0.0.1:0")
    held = []
    for _ in range(256):
        connection = http.client.HTTPConnection("127.0.0.1", case.port, timeout=10)
        connection.request("GET", "/api/v1/status", headers={"Authorization": "Bearer " + case.token})
        connection.getresponse().read()
        held.append(connection)
    case.expect_reply(case.request("GET", "/api/v1/status"), 503, "too many connections", "too_many_connections")
    held.pop().close()
    case.expect(case.wait_for(lambda: case.request("GET", "/api/v1/status")[0] == 200, 5), "not served once one closed")
    for connection in held:
        connection.close()
    case.stop()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def out_of_descriptors():
    # The program may open 64 descriptors. Connections without the token
    # beyond that are let in by dropping the oldest of them; when the token's
    # holders keep them all, accept pauses instead of spinning, and once
    # they close, the next request is answered.
    with open(PROGRAM, "rb") as f:
        if b"__ubsan_handle_" in f.read():
            # UBSan checks a pointer's object through a pipe of its own,
            # which a program out of descriptors cannot open: it would
            # report every such check as a fault.
            print("service: the row of 64 descriptors is left out under UBSan")
            return
    case = Case("with 64 descriptors", RECORDER, "--serve", "127.0.0.1:0", descriptors=64)
    idle = [socket.create_connection(("127.0.0.1", case.port)) for _ in range(150)]
    began = time.monotonic()
    case.expect_reply(case.request("GET", "/api/v1/status"), 200)
    case.expect(time.monotonic() - began < 3, f"answered after {time.monotonic() - began:.1f} s beside 150 idle")
    for sock in idle:
        sock.close()
    held = []
    while len(held) < 100:
        connection = http.client.HTTPConnection("127.0.0.1", case.port, timeout=1)
        held.append(connection)
        try:
            connection.request("GET", "/api/v1/status", headers={"Authorization": "Bearer " + case.token})
            connection.getresponse().read()
        except OSError:
            break  # not accepted: the program is out of descriptors
    case.expect(len(held) < 100, "never out of descriptors")
    used = cpu_seconds(case.process.pid)
    time.sleep(1.5)
    used = cpu_seconds(case.process.pid) - used
    case.expect(used < 0.5, f"{used:.2f} s of CPU in 1.5 s out of descriptors")
    for connection in held:
        connection.close()
    case.expect_reply(case.request("GET", "/api/v1/status"), 200)
    case.stop()


def shutdown_with_unread_stream():
    # An event stream whose client never reads, with the socket's buffers
    # full of messages (refused starts, each quoting 40 control characters,
    # about 0.6 MB in all: more than the buffers hold, less than the 1 MiB
    # behind which the client would be dropped, so that the stream is
    # still there to drain): a stop signal ends the program at once all the
    # same, the write in flight cut short.
    case = Case("a stop signal beside a stream that is not read", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    stream = socket.socket()
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stream.connect(("127.0.0.1", case.port))
    stream.sendall(f"GET /api/v1/events?token={case.token} HTTP/1.1\r\nHost: 127.0.0.1:{case.port}\r\n\r\n".encode())
    connection = http.client.HTTPConnection("127.0.0.1", case.port, timeout=20)
    headers = {"Authorization": "Bearer " + case.token, "Content-Type": "application/json"}
    body = json.dumps({"max_size_kib": "\x01" * 40})
    for _ in range(1500):
        connection.request("POST", "/api/v1/scans", body=body, headers=headers)
        connection.getresponse().read()
    connection.close()
    # That stream keeps the server draining for its 1.5 s: a request then,
    # on a new connection or on one kept alive from before, gets 503.
    kept = http.client.HTTPConnection("127.0.0.1", case.port, timeout=5)
    kept.request("GET", "/api/v1/status", headers=headers)
    kept.getresponse().read()
    began = time.monotonic()
    case.process.send_signal(signal.SIGTERM)
    # The kept-alive connection (closed after its 503) and new connections
    # are asked in turn until each has had its 503, so that both fall within
    # the drain's 1.5 s on a busy machine too.
    kept_reply = new_reply = None
    try:
        while (kept_reply is None or new_reply is None) and time.monotonic() - began < 5:
            if kept_reply is None:
                kept.request("GET", "/api/v1/status", headers=headers)
                reply = kept.getresponse()
                data = reply.read()
                if reply.status == 503:
                    kept_reply = json.loads(data)
            if new_reply is None:
                reply = case.request("GET", "/api/v1/status")
                if reply[0] == 503:
                    new_reply = reply[1]
            time.sleep(0.01)
    except (OSError, http.client.HTTPException) as error:
        case.fail(f"the server went before both had their 503: {error!r}")
    for name, reply in [("a new connection", new_reply), ("a kept-alive connection", kept_reply)]:
        case.expect(isinstance(reply, dict) and reply.get("error") == "the service is stopping",
                    f"{name} while draining: {reply}")
    kept.close()
    status = case.finish()
    elapsed = time.monotonic() - began
    case.expect(status == 143 and elapsed < 5, f"exit status {status} after {elapsed:.1f} s")
    stream.close()



# --- one thread owns the device: the order of the commands -------------------

def stop_during_connect():
    case = Case("a stop and a start during Connect: 409, nothing started", RECORDER, "--serve", "127.0.0.1:0",
                env={"QZREC_CONNECT_MS": "1500"})
    replies = {}
    connecting = threading.Thread(target=lambda: replies.update(connect=case.request("POST", "/api/v1/connect")))
    connecting.start()
    case.wait_for(lambda: case.calls())
    began = time.monotonic()
    status = case.status()
    case.expect(status["state"] == "connecting" and time.monotonic() - began < 1,
                f"the status during Connect: {status}")
    case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 409, None, "no_scan")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 409, "connecting", "connect_running")
    case.expect_reply(case.request("POST", "/api/v1/scans"), 409, None, "connect_running")
    connecting.join()
    case.expect(replies["connect"][0] == 200, f"the connect: {replies['connect']}")
    case.expect_calls(["EX_Connect 0"])
    case.stop()


def connect_at_start():
    # --connect-at-start on the simulated library: each search that finds no
    # device is tried again after 1 s, then 2 s, until one finds it.
    stop = signal.SIGINT if WINDOWS else signal.SIGTERM
    case = Case("--connect-at-start: no device, then a device", SIMULATOR, "--serve", "127.0.0.1:0",
                "--connect-at-start", env={"QZSIM_FAILED_SEARCHES": "2"})
    case.wait_for(lambda: "Connected to: 1" in case.output(), 10)
    log = case.request("GET", "/api/v1/messages")[1]["messages"]
    times = [datetime.datetime.fromisoformat(m["time"]) for m in log]
    waits = [(later - earlier).total_seconds() for earlier, later in zip(times, times[1:])]
    case.expect([m["text"] for m in log] == ["Failed to connect", "Failed to connect", "Connected to: 1"]
                and len(waits) == 2 and waits[0] >= 0.95 and waits[1] >= 1.95, f"the log: {log}, the waits {waits}")
    notes = re.findall(r"trying again in (\d+) s", case.errors())
    case.expect(notes == ["1", "2"], f"standard error: {case.errors()}")
    case.expect(case.status()["state"] == "connected", f"the status: {case.status()}")
    case.expect_reply(case.request("POST", "/api/v1/scans", {"duration_ms": 100}), 201)
    case.stop(stop)

    # A connect asked for in the wait is carried out at once; once it has
    # connected, no try follows.
    case = Case("--connect-at-start: a request's connect in the wait", SIMULATOR, "--serve", "127.0.0.1:0",
                "--connect-at-start", env={"QZSIM_FAILED_SEARCHES": "1"})
    case.wait_for(lambda: "Failed to connect" in case.output(), 10)
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    time.sleep(1.3)
    texts = [m["text"] for m in case.request("GET", "/api/v1/messages")[1]["messages"]]
    case.expect(texts == ["Failed to connect", "Connected to: 1"], f"the log: {texts}")
    case.stop(stop)

    # A stop in the wait ends it at once.
    case = Case("--connect-at-start: a stop in the wait", SIMULATOR, "--serve", "127.0.0.1:0", "--connect-at-start",
                env={"QZSIM_ATTACHED": "0"})
    case.wait_for(lambda: case.output().count("Failed to connect") == 2, 10)  # then 2 s until the next
    began = time.monotonic()
    status = case.stop(stop)
    took = time.monotonic() - began
    case.expect(status == (130 if WINDOWS else 143) and (WINDOWS or took < 1.5), f"exit status {status} after {took:.2f} s")


def two_starts_at_once():
    case = Case("two clients starting at once", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    replies = []
    barrier = threading.Barrier(2)

    def start():
        barrier.wait()
        replies.append(case.request("POST", "/api/v1/scans", {})[0])

    threads = [threading.Thread(target=start) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    case.expect(sorted(replies) == [201, 409], f"the replies: {replies}")
    case.expect(case.calls().count("EX_Run 1") == 1, f"the library saw {case.calls()}")
    # A second connect is refused while the scan runs.
    case.expect_reply(case.request("POST", "/api/v1/connect"), 409, None, "scan_running")
    case.expect_reply(case.request("POST", "/api/v1/scans"), 409, "a scan is running", "scan_running")
    case.stop()


def stop_while_stopping():
    case = Case("a stop reaches EX_Stop; a second one while the device stops", RECORDER, "--serve", "127.0.0.1:0",
                "--poll-interval", "50", env={"QZREC_STOP_MS": "800"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    replies = {}
    first = threading.Thread(target=lambda: replies.update(first=case.request("POST", "/api/v1/scans/current/stop")))
    first.start()
    case.wait_for(lambda: "EX_Stop 1" in case.calls())
    case.expect(case.status()["state"] == "stopping", f"the status while stopping: {case.status()}")
    # Carried out once EX_Stop has returned: by then no scan runs.
    case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 409, None, "no_scan")
    first.join()
    case.expect(replies["first"][0] == 200 and replies["first"][1]["ended_by"] == "request", f"{replies}")
    case.expect_calls(["EX_Connect 0"] + ended_scan(None))
    case.stop()


def signal_with_clients():
    sig, expected = (signal.SIGINT, 130) if WINDOWS else (signal.SIGTERM, 143)
    case = Case("a stop signal with clients connected and a scan running", RECORDER, "--serve", "127.0.0.1:0")
    events = Events(case)
    idle = socket.create_connection(("127.0.0.1", case.port))
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    status = case.stop(sig)
    case.expect(status == expected, f"exit status {status}")
    case.expect_calls(["EX_Connect 0"] + ended_scan(None))
    case.expect(events.closed.wait(5), "the event stream was not closed")
    case.expect(events.texts()[-1:] == ["Scan Ended"], f"the event stream's messages: {events.texts()}")
    last = events.events[-1:]
    case.expect(last and last[0][0] == "closing" and last[0][1].get("error") == "the service is stopping",
                f"the event stream's last event: {last}")
    case.expect(case.messages()[-1:] == ["Scan Ended"], f"standard output: {case.messages()}")
    idle.close()


def status_calls(case):
    """How many status calls the library has had."""
    path = os.path.join(case.dir, "calls")
    return open(path).read().count("EX_CheckScanStatus ") if os.path.exists(path) else 0


def two_stops_at_once():
    # Status calls of 300 ms polled back to back: both stops arrive during
    # one, are taken together, and the second meets the first's end.
    case = Case("two stops at once: the second one meets the stopping state", RECORDER, "--serve", "127.0.0.1:0",
                "--poll-interval", "0", env={"QZREC_STATUS_MS": "300"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    polls = status_calls(case)
    case.wait_for(lambda: status_calls(case) > polls)
    replies = []
    barrier = threading.Barrier(2)

    def stop():
        barrier.wait()
        replies.append(case.request("POST", "/api/v1/scans/current/stop"))

    threads = [threading.Thread(target=stop) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    replies.sort(key=lambda reply: reply[0])
    case.expect([status for status, _ in replies] == [200, 409] and replies[0][1]["ended_by"] == "request"
                and replies[1][1]["error"] == "no scan is running", f"the replies: {replies}")
    case.expect(case.calls().count("EX_Stop 1") == 1, f"the library saw {case.calls()}")
    case.stop()


def start_defaults():
    # --no-auto-end and --duration are the defaults of a start that leaves
    # those fields out, each on its own.
    case = Case("--no-auto-end and --duration as a start's defaults", RECORDER, "--serve", "127.0.0.1:0",
                "--no-auto-end", "--duration", "300ms")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    for body, auto_end, size in [({}, False, None), ({"auto_end": True}, True, 5000)]:
        scan = case.expect_reply(case.request("POST", "/api/v1/scans", body), 201)
        case.expect((scan["auto_end"], scan["max_size_kib"], scan["duration_ms"]) == (auto_end, size, 300),
                    f"the scan of {body}: {scan}")
        case.wait_for(lambda: case.status()["state"] == "connected", 5)
        record = case.status()["last_scan"] or {}
        case.expect(record.get("number") == scan["number"] and record.get("ended_by") == "duration",
                    f"the record: {record}")
        if case.status()["state"] == "scanning":  # no duration: the next start would meet it
            case.request("POST", "/api/v1/scans/current/stop")
    case.expect_calls(["EX_Connect 0"] + ended_scan(None) + ended_scan(5000))
    case.stop()


def commands_behind_a_start():
    # At --poll-interval 0 the poll loop waits for nothing: a command taken
    # with a start must go back to the inbox, where the loop looks. Both
    # are sent while the last scan's EX_Stop runs, so they are taken
    # together, the start first.
    case = Case("--poll-interval 0: the commands taken with a start", RECORDER, "--serve", "127.0.0.1:0",
                "--poll-interval", "0", env={"QZREC_STOP_MS": "1000"})
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    rows = [("a second start", "/api/v1/scans", 409), ("a stop", "/api/v1/scans/current/stop", 200)]
    for name, path, status in rows:
        stops = case.calls().count("EX_Stop 1")
        replies = {}
        ending = threading.Thread(target=lambda: replies.update(end=case.request("POST", "/api/v1/scans/current/stop")))
        ending.start()
        case.wait_for(lambda: case.calls().count("EX_Stop 1") > stops)
        starting = threading.Thread(target=lambda: replies.update(start=case.request("POST", "/api/v1/scans", {})))
        starting.start()
        time.sleep(0.25)
        behind = threading.Thread(target=lambda: replies.update(behind=case.request("POST", path, {})))
        behind.start()
        for thread in (ending, starting):
            thread.join()
        behind.join(3)
        if behind.is_alive():
            case.fail(f"{name} behind a start: no reply")
            case.process.kill()
            case.finish()
            return
        case.expect(replies["end"][0] == 200 and replies["start"][0] == 201 and replies["behind"][0] == status,
                    f"{name} behind a start: {replies}")
    case.stop()


def signal_record():
    case = Case("--json: a scan ended by a stop signal", RECORDER, "--serve", "127.0.0.1:0", "--json")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    status = case.stop(signal.SIGTERM)
    ended = [l for l in map(json.loads, filter(None, case.output().split("\n"))) if l.get("event") == "scan-ended"]
    case.expect(status == 143 and [(e["number"], e["ended_by"]) for e in ended] == [(1, "signal")],
                f"exit status {status}, the ended scans: {ended}")


# --- the event stream: its backlog, its ids, its bounds ----------------------

def refused_starts(case, count, text="x"):
    """count starts that the panel refuses, each a message in the log, on a few kept-alive connections."""
    body = json.dumps({"max_size_kib": text})
    headers = {"Authorization": "Bearer " + case.token, "Content-Type": "application/json"}

    def send(n):
        connection = http.client.HTTPConnection("127.0.0.1", case.port, timeout=20)
        for _ in range(n):
            connection.request("POST", "/api/v1/scans", body=body, headers=headers)
            connection.getresponse().read()
        connection.close()

    threads = [threading.Thread(target=send, args=(count // 4 + (i < count % 4),)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def event_size(message):
    """The bytes of a message's event, as the server writes it."""
    data = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
    return len(f"id: {message['seq']}\nevent: message\ndata: {data}\n\n".encode())


def process_figures(case):
    """(resident memory in KiB, CPU seconds) of the program."""
    with open(f"/proc/{case.process.pid}/status") as f:
        rss = int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))
    with open(f"/proc/{case.process.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def event_backlog_and_reconnect():
    case = Case("the event stream's backlog after N, its ids, a reconnect", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    refused_starts(case, 4)  # messages 2 to 5
    # The backlog after N starts at N + 1, whether N comes as after or as
    # the Last-Event-ID of a reconnecting EventSource; after comes first.
    rows = [("after=2", "&after=2", ""), ("Last-Event-ID: 2", "", "Last-Event-ID: 2\r\n"),
            ("after=2 with Last-Event-ID: 4", "&after=2", "Last-Event-ID: 4\r\n")]
    for name, query, headers in rows:
        events = Events(case, query, headers)
        case.wait_for(lambda: len(events.numbered()) >= 3, 5)
        time.sleep(0.1)
        case.expect(events.numbered() == [(3, "3"), (4, "4"), (5, "5")], f"{name}: {events.numbered()}")
        events.sock.close()
    for query, headers in [("&after=5abc", ""), ("", "Last-Event-ID: 5abc\r\n"), ("", "Last-Event-ID: -1\r\n")]:
        sock = socket.create_connection(("127.0.0.1", case.port), timeout=3)
        sock.sendall(f"GET /api/v1/events?token={case.token}{query} HTTP/1.1\r\n"
                     f"Host: 127.0.0.1:{case.port}\r\n{headers}\r\n".encode())
        data = b""
        try:
            while b"}" not in data and b"event:" not in data:
                data += sock.recv(4096) or b"}"
        except socket.timeout:
            pass
        sock.close()
        case.expect(data.startswith(b"HTTP/1.1 400 ") and b"a whole number" in data, f"{query}{headers}: {data!r}")
    # A reconnect names the last id that the stream gave (state events have
    # none) and gets only what followed it.
    events = Events(case)
    case.wait_for(lambda: len(events.numbered()) == 5, 5)
    last = [id for name, _, id in events.events if id is not None][-1:]
    events.sock.close()
    refused_starts(case, 2)  # messages 6 and 7
    again = Events(case, "", f"Last-Event-ID: {last[0]}\r\n" if last else "")
    case.wait_for(lambda: len(again.numbered()) >= 2, 5)
    time.sleep(0.1)
    case.expect(again.numbered() == [(6, "6"), (7, "7")] and [name for name, _, _ in again.events][0] == "state",
                f"after a reconnect with the last id {last}: {again.numbered()}")
    again.sock.close()
    case.stop()


def resuming_past_the_log():
    # The log keeps the newest 10,000 messages: a client that asks for
    # older ones is told where the log now starts, by the messages' oldest
    # and by a gap event before the stream's backlog.
    case = Case("messages and events after a seq that the log no longer holds", RECORDER, "--serve", "127.0.0.1:0")
    empty = case.request("GET", "/api/v1/messages")[1]
    case.expect((empty["messages"], empty["next"], empty["oldest"]) == ([], 0, 1), f"an empty log: {empty}")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    refused_starts(case, 10_050)  # messages 2 to 10,051: 1 to 51 are gone
    for after, first in [(0, 52), (1, 52), (51, 52), (60, 61)]:
        log = case.request("GET", f"/api/v1/messages?after={after}")[1]
        case.expect((log["oldest"], log["next"], log["messages"][0]["seq"]) == (52, 10_051, first),
                    f"after={after}: oldest {log['oldest']}, next {log['next']}, first {log['messages'][0]['seq']}")
    # A gap only where a message after N is gone, whether N comes as after
    # or as the Last-Event-ID of a reconnecting EventSource.
    for query, headers, gap in [("&after=1", "", True), ("", "Last-Event-ID: 50\r\n", True), ("", "", True),
                                ("&after=51", "", False)]:
        events = Events(case, query, headers)
        case.wait_for(lambda: len(events.events) >= 3, 5)
        head = [(name, data) if name != "state" else name for name, data, _ in events.events[:3]]
        expected = ["state", ("gap", {"oldest": 52})] if gap else ["state"]
        case.expect(head[:len(expected)] == expected and events.numbered()[:1] == [(52, "52")],
                    f"{query}{headers!r}: {head}")
        events.sock.close()
    case.stop()


def many_subscribers():
    # 250 clients ask at once for the whole backlog of a full log while a
    # scan runs: a stop and a status are answered beside them, every client
    # gets the backlog and then the live "Scan Ended" with no gap and no
    # repeat, and memory comes back once they have gone.
    case = Case("250 event streams on a full log", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    refused_starts(case, 10_000)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    last = case.request("GET", "/api/v1/messages?after=10000")[1]["next"]
    started, _ = process_figures(case)

    def open_streams(after):
        streams = []
        for _ in range(250):
            sock = socket.create_connection(("127.0.0.1", case.port), timeout=30)
            sock.sendall(f"GET /api/v1/events?token={case.token}&after={after} HTTP/1.1\r\n"
                         f"Host: 127.0.0.1:{case.port}\r\n\r\n".encode())
            streams.append(sock)
        return streams

    # Boost.Asio keeps a small record of each socket that it has held at
    # once, for the next ones (some 1 MiB for 250): the level before is
    # taken once the server has held as many streams without a backlog.
    streams = open_streams(last)
    for sock in streams:
        sock.recv(1)
        sock.close()
    time.sleep(1)
    before, _ = process_figures(case)
    streams = open_streams(0)
    began = time.monotonic()
    case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    stopped = time.monotonic() - began
    began = time.monotonic()
    case.status()
    answered = time.monotonic() - began
    # Generous beside the 100 ms asked for: a loaded 2-core machine must pass.
    case.expect(stopped < 1 and answered < 1, f"the stop took {stopped:.3f} s, the status {answered:.3f} s")

    ended = b'"text":"Scan Ended"'
    first, tails, peak = b"", {sock: b"" for sock in streams}, before
    deadline = time.monotonic() + 60
    while tails and time.monotonic() < deadline:
        for sock in list(tails):
            sock.settimeout(0)
            try:
                chunk = sock.recv(1 << 20)
            except BlockingIOError:
                continue
            if sock is streams[0]:
                first += chunk
            if not chunk or ended in tails[sock][-64:] + chunk:
                del tails[sock]
            else:
                tails[sock] = chunk[-64:]
        peak = max(peak, process_figures(case)[0])
    case.expect(not tails, f"{len(tails)} streams never had the scan's end")
    ids = [int(id) for id in re.findall(rb"^id: (\d+)$", first, re.M)]
    case.expect(ids == list(range(last - 9_999, last + 2)), f"the first stream's ids: {ids[:3]}...{ids[-3:]}")
    for sock in streams:
        sock.close()
    # The sanitizers' allocators keep what is freed (ASan's quarantine, its
    # shadow memory): memory is judged in the plain build only.
    sanitized = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
    if not sanitized:
        case.wait_for(lambda: process_figures(case)[0] <= before * 1.1, 5)
    after, _ = process_figures(case)
    print(f"250 streams on a full log: the stop answered in {stopped * 1000:.0f} ms, the status in "
          f"{answered * 1000:.0f} ms; memory {started} KiB at first, {before} KiB before, {peak} KiB at most, "
          f"{after} KiB after")
    case.expect(sanitized or after <= before * 1.1,
                f"memory {before} KiB before, {peak} KiB at most, {after} KiB after")
    case.stop()


def slow_subscriber_dropped():
    # The bound that docs/service.md gives. A client that reads nothing
    # keeps its stream below it, and is dropped past it with an event that
    # says so; the server goes on without spinning.
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(CLIENT))), "service.md")) as f:
        bound = int(re.search(r"more than (\d+) MiB of events unsent", f.read()).group(1)) << 20
    case = Case("a client that reads nothing, dropped past the documented bound", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", case.port))
    sock.sendall(f"GET /api/v1/events?token={case.token} HTTP/1.1\r\nHost: 127.0.0.1:{case.port}\r\n\r\n".encode())
    text = "\U000e0041" * 40  # quoted as escapes: long messages
    seen = {"sent": 0, "seq": 1}

    def log_until(size):
        while seen["sent"] < size:
            refused_starts(case, 200, text)
            for message in case.request("GET", f"/api/v1/messages?after={seen['seq']}")[1]["messages"]:
                seen["sent"] += event_size(message)
                seen["seq"] = message["seq"]

    def read_until(test):
        data = b""
        sock.settimeout(3)
        try:
            while not test(data):
                chunk = sock.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return data

    log_until(bound * 7 // 10)
    time.sleep(0.5)
    data = read_until(lambda data: f"id: {seen['seq']}\n".encode() in data)
    ids = [int(id) for id in re.findall(rb"^id: (\d+)$", data, re.M)]
    case.expect(ids == list(range(1, seen["seq"] + 1)) and b"event: dropped" not in data,
                f"{seen['sent']} bytes unread: ids {ids[:2]}...{ids[-2:]} of {seen['seq']}, {data[-300:]!r}")
    log_until(seen["sent"] + bound + (1 << 20))
    time.sleep(0.5)
    dropped = b'event: dropped\ndata: {"error":"this client fell too far behind the events"}\n\n'
    data = read_until(lambda data: data.endswith(dropped))
    ids = [int(id) for id in re.findall(rb"^id: (\d+)$", data, re.M)]
    case.expect(data.endswith(dropped) and ids and ids == list(range(ids[0], ids[-1] + 1)) and ids[-1] < seen["seq"],
                f"the stream's end: {data[-300:]!r}")
    _, cpu = process_figures(case)
    time.sleep(1)
    spent = process_figures(case)[1] - cpu
    case.expect(spent < 0.5, f"the server spent {spent:.2f} s of CPU in 1 s once the client was dropped")
    case.expect(read_until(lambda data: False) == b"", "the dropped stream was not closed")
    sock.close()
    case.expect(case.status()["state"] == "connected", "no status once the client was dropped")
    case.stop()


def reader_that_goes_away():
    # Standard output is the service's log: korvex-scan --serve 0 | head -n 3
    # stops once head has its lines, as a closed pipe stops the command
    # line's run: the running scan ended first, status 141. The reader is a
    # head -n 3 of the shell's, which passes each line on at once (head
    # itself keeps them until it exits).
    reader = 'for _ in 1 2 3; do IFS= read -r line && printf "%s\\n" "$line"; done'
    case = Case("a reader of standard output that goes away", RECORDER, "--serve", "127.0.0.1:0",
                wrapper=["bash", "-c", f'"$@" | {{ {reader}; }}; exit "${{PIPESTATUS[0]}}"', "bash"])
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    status = case.finish(10)
    case.expect(status == 141, f"exit status {status}")
    case.expect_calls(["EX_Connect 0"] + ended_scan(None))


# --- GET /metrics: the exposition as promtool reads it, what it counts ----------

def metric_samples(text):
    """{'name{labels}': value} of an exposition's samples."""
    return {line.rpartition(" ")[0]: float(line.rpartition(" ")[2])
            for line in text.split("\n") if line and not line.startswith("#")}


def metrics():
    case = Case("/metrics: the text format, the counters, the process", RECORDER, "--serve", "127.0.0.1:0")
    case.expect_reply(case.request("GET", "/metrics", token=False), 401)
    case.expect_reply(case.request("POST", "/metrics"), 405, "GET, HEAD", "method_not_allowed")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"max_size_kib": 0}), 422)  # a failure logged
    case.expect_reply(case.request("POST", "/api/v1/scans", {}), 201)
    case.wait_for(lambda: len(case.calls()) > 3, 5)  # the poll loop's status calls
    case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    status, text = case.request("GET", "/metrics")
    case.expect(status == 200 and case.headers.get("content-type") == "text/plain; version=0.0.4; charset=utf-8",
                f"/metrics: {status} {case.headers}")
    if not shutil.which("promtool"):
        case.fail("no promtool: Debian's prometheus, among the test packages of scripts/common.sh")
        raise CaseFailed
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
    case.expect(checked.returncode == 0, f"promtool check metrics: {checked.stdout}{checked.stderr}")
    found = metric_samples(text)
    # The Windows builds' folders are named after their processors (scripts/build-windows.sh).
    platform = ("windows-x86_64" if "x86_64" in PROGRAM else "windows-x86") if WINDOWS else "linux-x86_64"
    version = case.status()["version"]
    calls = sum(1 for line in open(os.path.join(case.dir, "calls")) if line.startswith("EX_CheckScanStatus"))
    expected = {f'korvex_info{{version="{version}",platform="{platform}"}}': 1,
                'korvex_state{state="connected"}': 1, 'korvex_state{state="scanning"}': 0, "korvex_device_id": 1,
                "korvex_scans_started_total": 1, 'korvex_scans_ended_total{ended_by="request"}': 1,
                'korvex_scans_ended_total{ended_by="failure"}': 0, "korvex_scan_running": 0,
                "korvex_failures_logged_total": 1, 'korvex_http_requests_total{code="401"}': 1,
                'korvex_http_requests_total{code="405"}': 1, 'korvex_http_requests_total{code="422"}': 1,
                'korvex_http_requests_total{code="201"}': 1}
    wrong = {name: found.get(name) for name, value in expected.items() if found.get(name) != value}
    case.expect(not wrong, f"/metrics: {wrong} in {text}")
    # Every status call but the last of a scan is followed by a pause, where
    # the loop counts it.
    case.expect(found.get("korvex_status_calls_total") == calls - 1,
                f"status calls: {found.get('korvex_status_calls_total')} of {calls}")
    started = found.get("process_start_time_seconds", 0)
    case.expect(found.get("process_resident_memory_bytes", 0) > 1e6 and found.get("process_cpu_seconds_total", -1) >= 0
                and abs(started - time.time()) < 600, f"the process's figures: {text}")
    status, head = case.request("HEAD", "/metrics")
    case.expect(status == 200 and head == "" and int(case.headers.get("content-length", 0)) > 1000,
                f"HEAD /metrics: {status} {case.headers}")
    case.stop()


# --- the simulated library, through the example client -----------------------

def example_client():
    case = Case("the example client on the simulated library", SIMULATOR, "--serve", "127.0.0.1:0")
    bare = f"http://127.0.0.1:{case.port}/"
    token_file, wrong_file = os.path.join(case.dir, "token"), os.path.join(case.dir, "wrong")
    for path, token in [(token_file, case.token), (wrong_file, "not-the-token-0123456789")]:
        with open(path, "w") as f:
            f.write(f"\n {token} \n")
        os.chmod(path, 0o600)
    with socket.socket() as unused:  # a port where nothing listens
        unused.bind(("127.0.0.1", 0))
        silent = f"http://token:{case.token}@127.0.0.1:{unused.getsockname()[1]}/"

    def client(*args):
        return subprocess.run([sys.executable, CLIENT, *args], capture_output=True, text=True, timeout=60)

    # The printed address, the token's other places in one written by hand,
    # and an address without it beside the token file.
    addresses = [[case.url], [f"{bare}?token={case.token}"], [f"{bare}#token={case.token}"],
                 [bare, "--token-file", token_file]]
    for address in addresses:
        result = client(*address, "--duration-ms", "500")
        case.expect(result.returncode == 0, f"the client on {address}: {result.returncode} {result.stderr}")
        lines = result.stdout.strip().split("\n")
        record = json.loads(lines[-1]) if lines and lines[-1].startswith("{") else {}
        case.expect("Scan Ended" in result.stdout and record.get("ended_by") == "duration",
                    f"the client on {address}: {result.stdout}")
    logs = [name for name in os.listdir(os.path.join(case.dir, "data")) if name.endswith(".csv")]
    case.expect(len(logs) == len(addresses), f"data logs: {logs}")

    # What keeps it from the service: one line on standard error, status 2.
    refused = "refuses the token (401)"
    for args, words in [([bare], "no token"),
                        ([f"http://token:not-the-token-0123456789@127.0.0.1:{case.port}/"], refused),
                        ([bare, "--token-file", wrong_file], refused),
                        ([case.url, "--token-file", os.path.join(case.dir, "missing")], "cannot be read"),
                        ([silent], "no answer from"),
                        ([f"http://token:{case.token}@127.0.0.1:99999/"], "99999"),
                        ([f"ftp://token:{case.token}@127.0.0.1:{case.port}/"], "not an address")]:
        result = client(*args, "--duration-ms", "500")
        case.expect(result.returncode == 2 and result.stderr.count("\n") == 1 and words in result.stderr
                    and result.stdout == "", f"the client on {args}: {result.returncode} {result.stderr!r}")
    case.expect(case.status()["scans"] == len(addresses), "a scan started by a client that had no service")
    case.stop()


# --- what each scan recorded: the data folder, its data log, markers --------

def basename(path):
    """The file name of a path as either platform writes it."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def journal_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def data_log_of_a_scan():
    # The simulated library tells its data folder: the status shows it with
    # its free space, and while the scan runs the file it writes, growing,
    # in the status and in "data_log" events; the record keeps the file's
    # final size, as does the journal's end line.
    case = Case("the data folder and the data log on the simulated library", SIMULATOR, "--serve", "127.0.0.1:0",
                env={"QZSIM_RATE_HZ": "20000"})
    folder = case.expect_reply(case.request("POST", "/api/v1/connect"), 200)["data_folder"]
    case.expect(isinstance(folder, dict) and basename(folder["path"]) == "data"
                and isinstance(folder["free_bytes"], int) and folder["free_bytes"] > 0
                and folder["min_free_bytes"] == 1 << 30, f"the data folder: {folder}")
    events = Events(case)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    began = time.monotonic()

    def running_log():
        log = (case.status()["scan"] or {}).get("data_log")
        return log if log and log["bytes"] > 0 else None

    first = case.wait_for(running_log, 5) or {}
    case.expect(basename(first.get("path", "")).endswith(".csv"), f"the running scan's data log: {first}")
    later = case.wait_for(lambda: (running_log() or {}).get("bytes", 0) > first.get("bytes", 0) and running_log(), 5)
    case.expect(later and later["path"] == first["path"] and later["bytes_per_s"] > 0 and later["last_growth"],
                f"the data log did not grow: {first}, then {later}")
    time.sleep(0.5)
    record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    elapsed = time.monotonic() - began
    listed = case.request("GET", "/api/v1/scans/1")[1]
    logs = [name for name in os.listdir(os.path.join(case.dir, "data")) if name.endswith(".csv")]
    size = os.path.getsize(os.path.join(case.dir, "data", logs[0])) if len(logs) == 1 else None
    for name, got in [("the stop's record", record), ("GET /api/v1/scans/1", listed)]:
        log = got.get("data_log") or {}
        case.expect(len(logs) == 1 and basename(log.get("path", "")) == logs[0] and log.get("bytes") == size,
                    f"{name}: {log}, the folder holds {logs} of {size} bytes")
    # The watcher reads at most 4 times a second; each reading that changed
    # is an event, its sizes growing.
    case.wait_for(lambda: events.texts()[-1:] == ["Scan Ended"], 5)
    grown = [data for name, data, _ in list(events.events) if name == "data_log"]
    sizes = [data["data_log"]["bytes"] for data in grown]
    case.expect(2 <= len(grown) <= 4 * elapsed + 2 and sizes == sorted(sizes)
                and all(data["scan"] == 1 and data["data_log"]["path"] == first.get("path")
                        and isinstance(data["free_bytes"], int) for data in grown),
                f"{len(grown)} data_log events in {elapsed:.1f} s: {grown[:3]}")
    if not WINDOWS:
        lines = journal_lines(os.path.join(case.dir, "data", "korvex-scans.jsonl"))
        case.expect([line["event"] for line in lines] == ["start", "end"]
                    and lines[1].get("data_log") == {"path": record["data_log"]["path"], "bytes": size},
                    f"the journal: {lines}")
    case.stop(signal.SIGINT if WINDOWS else signal.SIGTERM)


def no_data_folder():
    # The recording stand-in tells no folder: the status says none, the
    # record has no data log, and standard error says so once.
    case = Case("no data folder: the recording stand-in without --data-folder", RECORDER, "--serve", "127.0.0.1:0")
    status = case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect("data_folder" in status and status["data_folder"] is None, f"the status: {status}")
    for _ in range(2):
        case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
        record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
        case.expect("data_log" in record and record["data_log"] is None, f"the record: {record}")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    said = case.errors().count("does not tell where it writes its data logs")
    case.expect(said == 1, f"standard error: {case.errors()!r}")
    case.stop()


def markers():
    # Markers on the running scan: the reply, the event, the record and the
    # journal's end line agree; what a marker may not be is refused with
    # its code, and nothing is put on the scan then.
    journal = os.path.join(TMP, "markers.jsonl")
    case = Case("markers through the API", RECORDER, "--serve", "127.0.0.1:0", "--journal", journal)
    path = "/api/v1/scans/current/markers"
    case.expect_reply(case.request("POST", path, {"text": "too early"}), 409, "no scan", "no_scan")
    case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    case.expect_reply(case.request("POST", path, {"text": "between scans"}), 409, "no scan", "no_scan")
    events = Events(case)
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    # Quoted like any text; the bound is on the bytes of its UTF-8.
    texts = ["stimulus on", 'a "quoted"\nline\x01\u2028', "", "\u00e9" * 512, "x" * 1024]
    marked = []
    for text in texts:
        reply = case.expect_reply(case.request("POST", path, {"text": text}), 201)
        marked.append(reply.get("marker", {}))
        case.expect(reply.get("scan") == 1 and marked[-1].get("text") == text
                    and isinstance(marked[-1].get("at_ms"), int) and marked[-1]["at_ms"] >= 0
                    and re.fullmatch(r"\d{4}-.*T.*\.\d{3}\+00:00", marked[-1].get("time", "")),
                    f"the reply to {text[:20]!r}: {reply}")
    refusals = [
        ({"text": "\u00e9" * 513}, 422, "bad_value"),
        ({"text": "x" * 1025}, 422, "bad_value"),
        ({}, 400, "bad_field"),
        ({"text": 5}, 400, "bad_field"),
        ({"text": None}, 400, "bad_field"),
        ({"text": ["x"]}, 400, "bad_field"),
        ({"text": "x", "at_ms": 1}, 400, "unknown_field"),
    ]
    for body, status, code in refusals:
        case.expect_reply(case.request("POST", path, body), status, None, code)
    scan = case.status()["scan"]
    case.expect(scan["marker_count"] == len(texts) and "markers" not in scan, f"the status's scan: {scan}")
    case.wait_for(lambda: len([e for e in events.events if e[0] == "marker"]) == len(texts), 5)
    streamed = [data for name, data, _ in list(events.events) if name == "marker"]
    case.expect(streamed == [{"scan": 1, "marker": marker} for marker in marked], f"the marker events: {streamed}")
    times = [m.get("at_ms", -1) for m in marked]
    case.expect(times == sorted(times), f"the times: {marked}")
    record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    case.expect(record["markers"] == marked and record["marker_count"] == len(texts), f"the record: {record}")
    case.expect(case.request("GET", "/api/v1/scans/1")[1]["markers"] == marked, "GET /api/v1/scans/1's markers")
    case.expect_reply(case.request("POST", path, {"text": "after the end"}), 409, "no scan", "no_scan")
    lines = journal_lines(journal)
    case.expect([line["event"] for line in lines] == ["start", "end"] and lines[1].get("markers") == marked,
                f"the journal: {lines}")

    # The bound of a scan's markers, reached over one kept-alive connection
    # with the requests sent ahead of their replies.
    events.sock.close()
    case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
    count = 10_000
    body = json.dumps({"text": "m"})
    request = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{case.port}\r\nAuthorization: Bearer {case.token}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
    began = time.monotonic()
    sock = socket.create_connection(("127.0.0.1", case.port), timeout=20)
    sender = threading.Thread(target=lambda: sock.sendall(request * (count + 1)))
    sender.start()
    reader = sock.makefile("rb")
    statuses = []
    for _ in range(count + 1):
        status = int(reader.readline().split()[1])
        length = 0
        while (line := reader.readline()) not in (b"\r\n", b""):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        last = reader.read(length)
        statuses.append(status)
    sender.join()
    sock.close()
    took = time.monotonic() - began
    case.expect(statuses == [201] * count + [409] and json.loads(last).get("code") == "marker_limit",
                f"{statuses.count(201)} markers put, then {statuses[-1]} {last!r}")
    print(f"service: {count + 1} markers over one connection in {took:.1f} s")
    record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
    case.expect(record["marker_count"] == count and len(record["markers"]) == count,
                f"the record holds {record['marker_count']} markers")
    case.stop()


def small_tmpfs(size):
    """A wrapper that runs the program with a tmpfs of SIZE mounted on a new
    folder, in a mount namespace of its own, and that folder; none where
    that cannot be done (not root, or no namespaces)."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return None, None
    folder = tempfile.mkdtemp(dir=TMP)
    return ["unshare", "-m", "sh", "-c", f'mount -t tmpfs -o size={size} tmpfs "$0" && exec "$@"', folder], folder


def start_refused_for_space():
    # The free space of a 4 MiB tmpfs against MaxFilesize plus --min-free:
    # a start that would not fit is refused before any call of the library
    # (507, the message in the log); one that fits starts.
    wrapper, folder = small_tmpfs("4m")
    if wrapper:
        case = Case("a start refused on a small tmpfs", RECORDER, "--serve", "127.0.0.1:0", "--data-folder", folder,
                    "--min-free", "1M", wrapper=wrapper)
        rows = [({"max_size_kib": 4096}, 507), ({"max_size_kib": 2048}, 201), ({"auto_end": False}, 201)]
    else:
        print("SKIP: a small tmpfs needs root and a mount namespace: --min-free of 1000000T instead", file=sys.stderr)
        folder = os.path.join(TMP, "space")
        os.makedirs(folder)
        case = Case("a start refused by --min-free", RECORDER, "--serve", "127.0.0.1:0", "--data-folder", folder,
                    "--min-free", "1000000T")
        rows = [({"max_size_kib": 4096}, 507), ({"auto_end": False}, 507)]
    status = case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
    free = (status["data_folder"] or {}).get("free_bytes")
    case.expect(wrapper is None or free == 4 << 20, f"the tmpfs's free space: {status['data_folder']}")
    expected, started = ["EX_Connect 0"], 0
    for body, code in rows:
        reply = case.request("POST", "/api/v1/scans", body)
        if code == 507:
            size = r"4\.0 MiB" if "max_size_kib" in body else None
            text = (rf"^Not enough free space for a scan in {re.escape(folder)}: [\d.]+ \w+ free, but "
                    + (rf"the data log may grow to {size} \(MaxFilesize\) and " if size else "")
                    + r"[\d.]+ \w+ is to stay free \(--min-free\)$")
            case.expect_reply(reply, 507, text, "insufficient_storage")
            log = case.request("GET", "/api/v1/messages")[1]["messages"][-1]
            case.expect(log["text"] == reply[1].get("error") and log["tone"] == "failure" and log["scan"] is None,
                        f"the log's last message: {log}")
        else:
            case.expect_reply(reply, 201)
            case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
            expected += ended_scan(body.get("max_size_kib"))
            started += 1
    case.expect_calls(expected)
    case.expect(case.status()["scans"] == started, f"scans counted: {case.status()}")
    case.stop()


def stalled_log():
    # A data log that stops growing (the simulated library's
    # QZSIM_STALL_AFTER_MS), and one that never appears: one warning each,
    # failure-toned, and the scan goes on until it is stopped.
    rows = [
        ("a log that stops growing", SIMULATOR, [], {"QZSIM_STALL_AFTER_MS": "200"},
         r"^The data log has not grown for 0\.8 s: .*\.csv \(the scan goes on\)$"),
        ("no log at all", RECORDER, ["--data-folder", "data"], {},
         r"^No data log has appeared in .*data in 0\.8 s \(the scan goes on\)$"),
    ]
    for name, library, args, env, warning in rows:
        case = Case(f"a stalled data log: {name}", library, "--serve", "127.0.0.1:0", "--stall-warning", "800ms",
                    *args, env=env)
        case.expect_reply(case.request("POST", "/api/v1/connect"), 200)
        events = Events(case)
        case.expect_reply(case.request("POST", "/api/v1/scans", {"auto_end": False}), 201)
        case.wait_for(lambda: any(re.search(warning, text) for text in events.texts()), 5)
        time.sleep(1.2)  # past another stall's time: no second warning
        warned = [(data["text"], data["tone"]) for name, data, _ in list(events.events)
                  if name == "message" and data["tone"] == "failure"]
        case.expect(len(warned) == 1 and re.search(warning, warned[0][0]), f"the warnings: {warned}")
        case.expect(case.status()["state"] == "scanning", f"the scan did not go on: {case.status()}")
        record = case.expect_reply(case.request("POST", "/api/v1/scans/current/stop"), 200)
        case.expect(record["ended_by"] == "request", f"the record: {record}")
        case.stop()


rows = [main_path, automatic_end_and_defaults, duration_without_auto_end, signal_with_clients, example_client,
        json_lines_without_serve, library_ends_as_failures, unknown_device, connect_at_start, metrics,
        data_log_of_a_scan]
if WINDOWS:
    rows += [token_file_made_and_read]
if not WINDOWS:
    rows += [error_statuses, contract, security, token_file_and_address, listen_addresses, framing, hoarded_connections,
             admitted_limit, out_of_descriptors, shutdown_with_unread_stream, stop_during_connect, two_starts_at_once,
             stop_while_stopping, two_stops_at_once, start_defaults, commands_behind_a_start, signal_record,
             failed_writes, event_backlog_and_reconnect, resuming_past_the_log, many_subscribers, slow_subscriber_dropped,
             reader_that_goes_away, no_data_folder, markers, start_refused_for_space, stalled_log]
for row in rows:
    run_case(row)
shutil.rmtree(TMP, ignore_errors=True)
if failures:
    print(f"{len(failures)} failures in {count} cases", file=sys.stderr)
    sys.exit(1)
print(f"service: {count} cases pass")
