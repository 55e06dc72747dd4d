#!/usr/bin/env python3
"""docs/service.md against the running service: its endpoints, its error
codes, the fields of its replies (and the words that state, tone and
ended_by take) and the lines of its stream, read from the page itself,
each checked by real requests to korvex-scan --serve, both ways: what the
page lists is answered, and what is answered the page lists.

    python3 tests/service/docs_check.py build/bin/korvex-scan [RECORDER] [DOC]

RECORDER is the recording stand-in of the device library (by default the
build's tests/cli/recorder/), whose slow and failing calls drive the codes
of a busy or failing device; DOC is docs/service.md by default. Everything
stays on 127.0.0.1 and ends within some seconds.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.abspath(sys.argv[1])
RECORDER = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    os.path.dirname(os.path.dirname(PROGRAM)), "tests", "cli", "recorder", "libQZ_USB2k.so")
DOC = sys.argv[3] if len(sys.argv) > 3 else os.path.join(HERE, "..", "..", "docs", "service.md")

# The documented codes that no request here produces, and why.
NOT_DRIVEN = {
    "internal": "a fault of the service itself, never expected",
    "marker_limit": "needs 10,000 markers on a scan: tests/service/cases.py's row of markers reaches it",
}
# The documented lines of the stream that no stream here shows, and why.
EVENTS_NOT_DRIVEN = {
    "keep-alive": "comes after 15 s without an event",
}

failures = []


def fail(text):
    failures.append(text)
    print(f"FAIL: {text}", file=sys.stderr)


# --- what the page says -------------------------------------------------------

def section(text, heading):
    """The text under HEADING (a whole line) down to the next heading of its level or above."""
    level = len(heading) - len(heading.lstrip("#"))
    start = text.index("\n" + heading + "\n") + len(heading) + 2
    end = re.search(rf"^#{{1,{level}}} ", text[start:], re.M)
    return text[start:start + end.start()] if end else text[start:]


def table(text, head):
    """The rows of the table whose header row starts with HEAD, as lists of cells."""
    lines = text.split("\n")
    first = next(i for i, line in enumerate(lines) if line.startswith(head))
    rows = []
    for line in lines[first + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def read_doc():
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    endpoints = section(text, "## Endpoints")
    routes = []
    for heading in re.findall(r"^### (.*`[A-Z]+ /.*)$", endpoints, re.M):
        for method, path in re.findall(r"`([A-Z]+) (/[^`]*)`", heading):
            # A query in brackets is optional; N stands for a number.
            path = re.sub(r"\[.*\]", "", path).replace("=N", "=0").replace("/N", "/1")
            routes.append((method, path))
    codes = {row[1].strip("`"): int(row[0]) for row in table(endpoints, "| status | code |")}
    replies = {}
    for name, cell in table(endpoints, "| reply | its fields |"):
        key = name.split()[0]
        # The fields after "only ...:" are optional: allowed, not required.
        cell, _, optional = cell.partition("; only ")
        fields = set(re.findall(r"`([a-z_]+)`", cell))
        for other in re.findall(r"the (\w+)'s", cell):
            fields |= replies[other]
        replies[key] = fields
        replies[key + " optional"] = set(re.findall(r"`([a-z_]+)`", optional))
    lines = section(endpoints, "#### The lines of the stream")
    events = set()
    for bullet in re.split(r"\n- ", lines):
        data = re.search(r"`event: (\w+)` and\s+`data: (\{[^`]*\})`", bullet)
        if data:
            replies["event " + data.group(1)] = set(re.findall(r'"(\w+)":', data.group(2)))
        events |= set(re.findall(r"`event: (\w[\w-]*)`", bullet))
        events |= {"retry" for _ in re.findall(r"`retry: \d+`", bullet)}
        events |= set(re.findall(r"`: ([\w-]+)`", bullet))
    # The values of the fields that take one of a few words: those quoted
    # after the field's name, to the end of its bullet or paragraph.
    values = {}
    for field in ("state", "tone", "ended_by"):
        after = re.search(rf'`"?{field}"?`(?::| is)', endpoints)
        end = re.search(r"\n\n|\n- ", endpoints[after.end():])
        values[field] = set(re.findall(r'`"([a-z-]+)"`', endpoints[after.end():after.end() + end.start()]))
    return routes, codes, replies, events, values


# --- the running service ------------------------------------------------------

class Service:
    """korvex-scan --serve in a folder of its own, on the recording stand-in."""

    def __init__(self, folder, *options, **env):
        os.makedirs(folder)
        shutil.copy(PROGRAM, folder)
        shutil.copy(RECORDER, folder)
        self.out = open(os.path.join(folder, "out"), "w+b")
        token_file = os.path.join(folder, "token")
        self.process = subprocess.Popen(
            [os.path.join(folder, os.path.basename(PROGRAM)), "--serve", "127.0.0.1:0", "--token-file", token_file,
             *options],
            cwd=folder, env=dict(os.environ, **env), stdout=self.out, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        line = ""
        while "\n" not in line and time.monotonic() < deadline:
            time.sleep(0.02)
            with open(os.path.join(folder, "out"), encoding="utf-8", errors="replace") as f:
                line = f.read()
        match = re.match(r"http://127\.0\.0\.1:(\d+)/ ", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"no URL line: {line!r}")
        self.port = int(match.group(1))
        with open(token_file) as f:
            self.token = f.read().strip()
        self.replies = []  # every (status, body) seen, for the error fields

    def request(self, method, path, body=None, headers=None, token=True, content_type="application/json",
                connection=None):
        """(status, JSON or text, headers) of one request."""
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        all_headers = {"Authorization": "Bearer " + self.token} if token else {}
        if body is not None:
            all_headers["Content-Type"] = content_type
            body = body if isinstance(body, (str, bytes)) else json.dumps(body)
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read().decode("utf-8")
        if own:
            connection.close()
        kind = response.getheader("Content-Type", "")
        reply = (response.status, json.loads(data) if data and kind.startswith("application/json") else data,
                 dict(response.getheaders()))
        self.replies.append(reply)
        return reply

    def raw(self, data):
        """The status and JSON body of a raw request on a socket of its own."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(data.encode())
            answer = b""
            while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"}"):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
        head, _, body = answer.decode(errors="replace").partition("\r\n\r\n")
        reply = (int(head.split()[1]) if head else 0, json.loads(body) if body.startswith("{") else body, {})
        self.replies.append(reply)
        return reply

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("the service did not end at SIGTERM")
        self.out.close()


class Stream:
    """An event stream read on a thread of its own: the kind of each line."""

    def __init__(self, service, query="", read=True):
        self.lines = []  # ("retry" | "event" | "id" | "data" | "comment", value)
        self.sock = socket.socket()
        if not read:  # a client that reads nothing, on a small buffer
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.settimeout(20)
        self.sock.connect(("127.0.0.1", service.port))
        self.sock.sendall(f"GET /api/v1/events?token={service.token}{query} HTTP/1.1\r\n"
                          f"Host: 127.0.0.1:{service.port}\r\n\r\n".encode())
        if read:
            self.read()

    def read(self):
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        data = b""
        try:
            while chunk := self.sock.recv(65536):
                data += chunk
                if b"\r\n\r\n" in data and not self.lines:
                    data = data.split(b"\r\n\r\n", 1)[1]
                *done, data = data.split(b"\n")
                for line in done:
                    line = line.decode()
                    if line.startswith(":"):
                        self.lines.append(("comment", line[1:].strip()))
                    elif ": " in line:
                        self.lines.append(tuple(line.split(": ", 1)))
        except OSError:
            pass

    def events(self):
        return [value for field, value in list(self.lines) if field == "event"]


def wait_for(test, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.02)
    return False


# --- the checks ---------------------------------------------------------------

def compare(what, documented, got, optional=frozenset()):
    got = set(got) - optional
    if got - documented:
        fail(f"{what}: fields not in docs/service.md: {sorted(got - documented)}")
    if documented - got:
        fail(f"{what}: documented fields missing from the reply: {sorted(documented - got)}")


def check(routes, codes, replies, events, values):
    tmp = tempfile.mkdtemp()
    produced = {}  # code: status

    def expect(reply, code):
        status, body = reply[0], reply[1]
        got = body.get("code") if isinstance(body, dict) else None
        if got != code:
            fail(f"{code}: the request got {status} {body!r}")
        else:
            produced[code] = status

    # A slow connect and a slow stop, so that a request finds each running.
    # The stand-in writes no data log: the data folder gets one that grows
    # by the hand of this check.
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    service = Service(os.path.join(tmp, "main"), "--data-folder", data, QZREC_CONNECT_MS="700", QZREC_STOP_MS="700",
                      QZREC_LOG=os.path.join(tmp, "calls"))
    stream = Stream(service)
    markers = "/api/v1/scans/current/markers"
    try:
        status = service.request("GET", "/api/v1/status")[1]
        compare("the status", replies["status"], status)
        expect(service.request("POST", markers, {"text": "x"}), "no_scan")
        expect(service.request("GET", "/api/v1/status", token=False), "unauthorized")
        expect(service.request("GET", "/api/v1/status", headers={"Host": "evil.example"}), "forbidden_host")
        expect(service.request("GET", "/api/v1/status", headers={"Origin": "http://evil.example"}),
               "forbidden_origin")
        expect(service.request("GET", "/api/v1/nonexistent"), "not_found")
        expect(service.request("DELETE", "/api/v1/status"), "method_not_allowed")
        if service.replies[-1][2].get("Allow") != "GET, HEAD":
            fail(f"a 405 of the status: Allow {service.replies[-1][2].get('Allow')}")
        expect(service.request("POST", "/api/v1/connect", "{"), "bad_json")
        expect(service.request("POST", "/api/v1/connect", {"foo": 1}), "unknown_field")
        expect(service.request("GET", "/api/v1/messages?after=x"), "bad_query")
        expect(service.request("POST", "/api/v1/connect", {"pad": "x" * (65 << 10)}), "too_large")
        expect(service.request("POST", "/api/v1/connect", "{}", content_type="text/plain"), "unsupported_media_type")
        expect(service.request("POST", "/api/v1/scans"), "not_connected")
        expect(service.request("POST", "/api/v1/scans/current/stop"), "no_scan")
        host = f"Host: 127.0.0.1:{service.port}\r\nAuthorization: Bearer {service.token}\r\n"
        expect(service.raw(f"POST /api/v1/connect HTTP/1.1\r\n{host}Content-Type: application/json\r\n"
                           "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"), "bad_request")
        expect(service.raw(f"GET /api/v1/status HTTP/1.1\r\n{host}X-Pad: {'x' * (17 << 10)}\r\n\r\n"),
               "headers_too_large")
        expect(service.raw(f"GET /api/v1/status HTTP/1.2\r\n{host}\r\n"), "unsupported_version")

        def meanwhile(path, state, other, code):
            """The reply of a POST of PATH, during which, in STATE, a POST of OTHER gets CODE."""
            reply = []
            thread = threading.Thread(target=lambda: reply.append(service.request("POST", path)))
            thread.start()
            wait_for(lambda: service.request("GET", "/api/v1/status")[1]["state"] == state)
            expect(service.request("POST", other), code)
            thread.join()
            return reply[0][1]

        connected = meanwhile("/api/v1/connect", "connecting", "/api/v1/scans", "connect_running")
        compare("a connect's reply", replies["status"], connected)
        compare("the data folder", replies["data_folder"], connected["data_folder"] or {})

        expect(service.request("POST", "/api/v1/scans", {"auto_end": "yes"}), "bad_field")
        expect(service.request("POST", "/api/v1/scans", {"max_size_kib": 0}), "bad_value")
        start = service.request("POST", "/api/v1/scans", {"auto_end": False})
        compare("a start's reply", replies["start"], start[1])
        compare("the running scan", replies["scan"], start[1]["scan"])
        if start[0] != 201 or start[2].get("Location") != f"/api/v1/scans/{start[1]['number']}":
            fail(f"a start: {start[0]}, Location {start[2].get('Location')}")
        expect(service.request("POST", "/api/v1/scans"), "scan_running")
        with open(os.path.join(data, "log.csv"), "wb", buffering=0) as log:
            for _ in range(3):
                log.write(b"0" * 4096)
                time.sleep(0.3)
        wait_for(lambda: "data_log" in stream.events(), 5)
        marked = service.request("POST", markers, {"text": "x"})
        compare("a marker's reply", replies["marked"], marked[1])
        compare("a marker", replies["marker"], marked[1]["marker"])
        expect(service.request("POST", markers, {"text": "x" * 1025}), "bad_value")
        scans = service.request("GET", "/api/v1/scans")[1]
        compare("the scans", replies["scans"], scans)
        compare("a running scan of the scans", replies["scan"] | replies["listed"], scans["scans"][0])
        compare("a data log", replies["data_log"], scans["scans"][0]["data_log"] or {})

        # A connect while the device stops is refused at once; a start or
        # a stop would wait for the stop's end and be judged then.
        compare("a stop's reply", replies["stop"],
                meanwhile("/api/v1/scans/current/stop", "stopping", "/api/v1/connect", "stopping"))
        compare("the last scan", replies["record"], service.request("GET", "/api/v1/status")[1]["last_scan"])
        compare("an ended scan of the scans", replies["record"] | replies["listed"],
                service.request("GET", "/api/v1/scans/1")[1])
        messages = service.request("GET", "/api/v1/messages")[1]
        compare("the messages", replies["messages"], messages)
        for message in messages["messages"]:
            compare(f"message {message['seq']}", replies["message"], message)

        # Every documented endpoint once a scan has ended (so that scan 1
        # exists); the stream is the one open since the start, the POSTs
        # are the ones driven above or any other.
        driven = {("POST", "/api/v1/connect"), ("POST", "/api/v1/scans"), ("POST", "/api/v1/scans/current/stop"),
                  ("POST", markers)}
        for method, path in routes:
            if (method, path) in driven:
                continue
            got = (200 if stream.lines else 404) if path.startswith("/api/v1/events") else \
                service.request(method, path)[0]
            if got in (404, 405):
                fail(f"{method} {path}, documented, gets {got}")
            # A HEAD answers as the GET, without the body; the stream takes GET only.
            if method == "GET":
                head = service.request("HEAD", path)
                want = (405, "GET") if path.startswith("/api/v1/events") else (got, None)
                if (head[0], head[2].get("Allow")) != want or head[1]:
                    fail(f"HEAD {path}: {head[0]} {head[1]!r}, Allow {head[2].get('Allow')}, expected {want}")

        # 10,050 refused starts (messages 2 to 10,051 of a log of 10,000):
        # a stream that asks for the first ones gets a gap.
        body = json.dumps({"max_size_kib": "x"})

        def refused(n):
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=20)
            for _ in range(n):
                connection.request("POST", "/api/v1/scans", body=body, headers={
                    "Authorization": "Bearer " + service.token, "Content-Type": "application/json"})
                connection.getresponse().read()
            connection.close()

        # A client that reads nothing from here on falls more than 1 MiB
        # behind: the server drops it with an event that says so.
        newest = service.request("GET", "/api/v1/messages")[1]["next"]
        behind = Stream(service, f"&after={newest}", read=False)
        threads = [threading.Thread(target=refused, args=(10_050 // 4 + (i < 2),)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        gap = Stream(service, "&after=1")
        wait_for(lambda: "gap" in gap.events(), 5)
        behind.read()
        wait_for(lambda: "dropped" in behind.events(), 5)
        # A client that reads none of its backlog holds the drain of a stop
        # open for its 1.5 s.
        unread = Stream(service, read=False)

        # 256 kept-alive connections hold every slot: one more gets 503.
        held = []
        try:
            for _ in range(256):
                connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
                service.request("GET", "/api/v1/status", connection=connection)
                held.append(connection)
            # The two streams hold two of them: some of the last requests got 503 already.
            expect(service.replies[-1], "too_many_connections")
        finally:
            for connection in held:
                connection.close()

        # A stop: a connection kept alive from before is answered 503
        # while the streams drain, and every stream gets its closing event.
        kept = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
        wait_for(lambda: service.request("GET", "/api/v1/status", connection=kept)[0] == 200)
        last = Stream(service, f"&after={service.request('GET', '/api/v1/messages?after=10051')[1]['next']}")
        wait_for(lambda: "state" in last.events())
        service.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        try:
            expect(service.request("GET", "/api/v1/status", connection=kept), "service_stopping")
        except (OSError, http.client.HTTPException) as error:
            fail(f"service_stopping: a kept-alive connection during the drain: {error!r}")
        wait_for(lambda: "closing" in last.events(), 3)
        unread.sock.close()
    finally:
        service.stop()

    # A library whose connect fails.
    failing = Service(os.path.join(tmp, "failing"), QZREC_CONNECT_RESULT="0", QZREC_LOG=os.path.join(tmp, "calls2"))
    try:
        expect(failing.request("POST", "/api/v1/connect"), "device_failed")
    finally:
        failing.stop()
    # A data folder that can never have the free space asked for.
    spaceless = Service(os.path.join(tmp, "spaceless"), "--data-folder", data, "--min-free", "1000000T",
                        QZREC_LOG=os.path.join(tmp, "calls3"))
    try:
        spaceless.request("POST", "/api/v1/connect")
        expect(spaceless.request("POST", "/api/v1/scans"), "insufficient_storage")
    finally:
        spaceless.stop()
    failing.replies += spaceless.replies
    shutil.rmtree(tmp, ignore_errors=True)

    for code, status in codes.items():
        if code in NOT_DRIVEN:
            continue
        if code not in produced:
            fail(f"{code}: documented, never produced here (drive it, or say why in NOT_DRIVEN)")
        elif produced[code] != status:
            fail(f"{code}: documented with {status}, answered with {produced[code]}")
    for code in set(produced) | set(NOT_DRIVEN):
        if code not in codes:
            fail(f"{code}: produced, not in the codes of docs/service.md")
    for reply in service.replies + failing.replies:
        if isinstance(reply[1], dict) and reply[0] >= 400:
            compare(f"an error ({reply[0]})", replies["error"], reply[1], replies["error optional"])
            if reply[1].get("code") not in codes:
                fail(f"the code of {reply[0]} {reply[1]} is not documented")

    streams = stream.lines + gap.lines + behind.lines + last.lines
    seen = {field: set() for field in values}

    def gather(data):
        if isinstance(data, dict):
            for field, value in data.items():
                if field in seen and isinstance(value, str):
                    seen[field].add(value)
                gather(value)
        elif isinstance(data, list):
            for item in data:
                gather(item)

    gather([reply[1] for reply in service.replies])
    gather([json.loads(value) for field, value in streams if field == "data"])
    for field, words in seen.items():
        if words - values[field]:
            fail(f"{field}: values seen that docs/service.md does not list: {sorted(words - values[field])}")
    kinds = {value for field, value in streams if field == "event"}
    kinds |= {field for field, _ in stream.lines if field == "retry"}
    kinds |= {value for field, value in stream.lines if field == "comment"}
    for field, value in streams:
        if field == "event":
            name = value
        elif field == "data" and name not in ("state", "message"):
            compare(f"the data of a {name} event", replies.get("event " + name, set()), json.loads(value))
    for kind in events - kinds - set(EVENTS_NOT_DRIVEN):
        fail(f"the stream's {kind}: documented, never seen")
    for kind in kinds - events:
        fail(f"the stream's {kind}: seen, not documented")
    fields = {field for field, _ in streams}
    if fields - {"retry", "event", "id", "data", "comment"}:
        fail(f"lines of the stream that are not documented: {fields}")
    return produced


def main():
    routes, codes, replies, events, values = read_doc()
    for name in ("status", "data_folder", "scan", "data_log", "record", "listed", "marker", "start", "stop", "marked",
                 "message", "messages", "scans", "error"):
        if not replies.get(name):
            fail(f"docs/service.md lists no fields of the {name} reply")
    if not routes or not codes or not events:
        fail(f"docs/service.md: endpoints {routes}, codes {codes}, events {events}")
    if failures:
        sys.exit(1)
    produced = check(routes, codes, replies, events, values)
    if failures:
        print(f"{len(failures)} disagreements with docs/service.md", file=sys.stderr)
        sys.exit(1)
    print(f"docs/service.md agrees: {len(routes)} endpoints, {len(produced)} of {len(codes)} codes produced "
          f"({', '.join(sorted(NOT_DRIVEN))} not driven), {len(events)} kinds of stream line")


main()
