#!/usr/bin/env python3
"""korvex-scan --serve's benchmark, side by side in one run, medians.

    python3 bench/service/bench.py FOLDER --responder PROGRAM [--rounds N] [--only PART] [--markdown FILE]
                                   [RUNNER...]

FOLDER holds korvex-scan (or korvex-scan.exe) and the benchmark's device
library beside it under the device library's name (bench/cli/clidevice.c:
it answers at once and reports each scan's status calls and their rate).
PROGRAM is the bare responder (bench/service/responder.cpp), the status
request's limit. RUNNER runs the programs (wine for a Windows build).

A comparison is made in rounds (--rounds, at least 8): each round measures
its two sides back to back, in turns of order, and gives one ratio; the
figure is the median of the rounds' ratios, with their spread (least and
greatest), so that a slow moment of the machine moves one ratio, not the
figure. The parts:

  rate      the poll rate at --poll-interval 0 with --serve, one client
            asking the status 100 times a second and one event subscriber,
            against the same program without --serve (goal: ratio >= 0.95)
  scrape    the poll rate at --poll-interval 0 with --serve and a GET
            /metrics every 100 ms, against --serve without it (goal: ratio
            >= 0.98)
  stop      a stop request at the default poll interval, from its sending
            to the start of EX_Stop, as the bench library takes it on the
            same clock (goal: p99 <= 2 ms); and to its reply, which comes
            after EX_StopComplete and "Scan Ended"
  status    a status request during a scan, on a kept-alive connection
            (goal: p99 <= 1 ms), against the bare responder giving the same
            reply's bytes, captured from the server at the start (goal: p99
            at most 1.5 times the responder's)
  clients   100 clients, each making 100 status requests at once: every
            one answered, no error
  marker    a marker's request during a scan, from its sending to the
            arrival of its "marker" event on an event stream open beside it
            (goal: p99 <= 5 ms), one marker at a time on a kept-alive
            connection
  idle      --serve with no client for 5 s: the run's thread's wake-ups
            (voluntary context switches; goal: none) (Linux only)
"""

import argparse
import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("runner", nargs="*")
parser.add_argument("--responder", required=True, help="the bare responder, bench-service-responder")
parser.add_argument("--rounds", type=int, default=8)
parser.add_argument("--markdown")
parser.add_argument("--only", choices=("rate", "scrape", "stop", "clients", "marker", "idle"),
                    help="one part (stop: with status)")
args = parser.parse_intermixed_args()
if args.rounds < 8:
    parser.error("--rounds: at least 8, for a median of ratios that a slow round does not move")
args.folder = os.path.abspath(args.folder)
program = os.path.join(args.folder, "korvex-scan.exe" if args.runner else "korvex-scan")
work = tempfile.mkdtemp()
rows = []
# The rate's scans end at this status call (about 0.3 s at --poll-interval 0 on
# Linux, about 1 s under Wine).
END_POLL = 100_000_000
# The scrape's scans: about 10 times as long, for some 30 scrapes a side.
SCRAPE_END_POLL = 10 * END_POLL
# The status requests of each side of a round.
STATUS_REQUESTS = 2000
# The markers timed, on one scan (which may hold 10,000).
MARKERS = 3000


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def paired(measure_a, measure_b):
    """Runs the rounds: each measures a and b back to back, the one first
    in one round and the other in the next, and gives the ratio a / b of
    their figures. Returns the figures of a and of b, and the ratios."""
    a, b = [], []
    for i in range(args.rounds):
        if i % 2:
            b.append(measure_b())
            a.append(measure_a())
        else:
            a.append(measure_a())
            b.append(measure_b())
    return a, b, [x / y for x, y in zip(a, b)]


def ratios_cell(ratios):
    return (f"ratio: median of {len(ratios)} rounds {statistics.median(ratios):.3f} "
            f"(spread {min(ratios):.3f} to {max(ratios):.3f})")


class Serve:
    def __init__(self, *options, env=None):
        self.out = os.path.join(work, "scans")
        if os.path.exists(self.out):
            os.remove(self.out)
        # The bench library needs an end: by default one that never comes.
        environment = dict(os.environ, KXBENCH_OUT=self.out, KXBENCH_END_POLL=str(10**15))
        environment.update(env or {})
        self.process = subprocess.Popen(args.runner + [program, "--serve", "127.0.0.1:0", "--quiet", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment,
                                        cwd=args.folder)
        url = self.process.stdout.readline().decode().strip()
        match = re.match(r"http://token:(\w+)@127\.0\.0\.1:(\d+)/", url)
        self.token, self.port = match.group(1), int(match.group(2))
        self.headers = {"Authorization": "Bearer " + self.token, "Content-Type": "application/json"}
        self.connection = self.connect()

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def call(self, method, path, body=None, connection=None):
        return call(connection or self.connection, self.headers, method, path, body)

    def close(self):
        self.process.terminate()
        self.process.wait(30)


def call(connection, headers, method, path, body=None):
    connection.request(method, "/api/v1/" + path, body=json.dumps(body) if body is not None else None,
                       headers=headers)
    response = connection.getresponse()
    return response.status, json.loads(response.read())


class Responder:
    """The bare responder, giving the bytes of the server's status reply
    as it gives them now (its head and body, read from a socket of our own
    with the same request's head as http.client sends)."""

    def __init__(self, serve):
        with socket.create_connection(("127.0.0.1", serve.port), timeout=60) as raw:
            head = "".join(f"{name}: {value}\r\n" for name, value in serve.headers.items())
            raw.sendall(f"GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:{serve.port}\r\n"
                        f"Accept-Encoding: identity\r\n{head}\r\n".encode())
            reply = b""
            while b"\r\n\r\n" not in reply:
                reply += raw.recv(65536) or self.cut(reply)
            length = re.search(rb"\r\ncontent-length: *(\d+)\r\n", reply, re.IGNORECASE)
            assert length, reply
            whole = reply.index(b"\r\n\r\n") + 4 + int(length.group(1))
            while len(reply) < whole:
                reply += raw.recv(65536) or self.cut(reply)
        assert reply.startswith(b"HTTP/1.1 200 ") and len(reply) == whole, reply
        self.reply = reply
        with open(os.path.join(work, "reply"), "wb") as f:
            f.write(reply)
        # The file by a name in the working folder: under Wine as well.
        self.process = subprocess.Popen(args.runner + [os.path.abspath(args.responder), "reply"],
                                        stdout=subprocess.PIPE, cwd=work)
        self.port = int(self.process.stdout.readline())

    @staticmethod
    def cut(reply):
        raise RuntimeError(f"the server closed before the end of its reply: {reply!r}")

    def close(self):
        self.process.terminate()
        self.process.wait(30)


def scan_line(path):
    with open(path) as f:
        polls, rate, *_ = f.readline().split()
    return float(rate)


def rate_without_serve(end_poll):
    out = os.path.join(work, "plain")
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ, KXBENCH_OUT=out, KXBENCH_END_POLL=str(end_poll))
    subprocess.run(args.runner + [program, "--poll-interval", "0", "--quiet"], env=env, cwd=args.folder, check=True)
    return scan_line(out)


def asker(serve, stop):
    """A status request 100 times a second."""
    connection = serve.connect()
    while not stop.is_set():
        serve.call("GET", "status", connection=connection)
        time.sleep(0.01)


def subscriber(serve, stop):
    connection = serve.connect()
    connection.request("GET", "/api/v1/events", headers=serve.headers)
    response = connection.getresponse()
    while not stop.is_set() and response.readline():
        pass


def scraper(serve, stop):
    """Prometheus's scrape, every 100 ms."""
    connection = serve.connect()
    while not stop.is_set():
        connection.request("GET", "/metrics", headers=serve.headers)
        response = connection.getresponse()
        assert response.status == 200 and b"korvex_status_calls_total" in response.read()
        time.sleep(0.1)


def rate_with_serve(end_poll, clients):
    """The rate of one scan with --serve while each of clients runs; the
    first of them ends before the server."""
    serve = Serve("--poll-interval", "0", env={"KXBENCH_END_POLL": str(end_poll)})
    serve.call("POST", "connect")
    stop = threading.Event()
    threads = [threading.Thread(target=client, args=(serve, stop), daemon=True) for client in clients]
    for thread in threads:
        thread.start()
    serve.call("POST", "scans", {})
    while serve.call("GET", "status")[1]["state"] != "connected":
        time.sleep(0.05)
    stop.set()
    if threads:
        threads[0].join()  # its last request answered before the server ends
    serve.close()
    return scan_line(serve.out)


def part_rate():
    served, plain, ratios = paired(lambda: rate_with_serve(END_POLL, [asker, subscriber]),
                                   lambda: rate_without_serve(END_POLL))
    ratio = statistics.median(ratios)
    rows.append(("poll rate, --poll-interval 0, status calls/s", f"{statistics.median(plain):,.0f} without --serve",
                 f"{statistics.median(served):,.0f} with --serve", ratios_cell(ratios), ">= 0.95", ratio >= 0.95))


def part_scrape():
    scraped, bare, ratios = paired(lambda: rate_with_serve(SCRAPE_END_POLL, [scraper]),
                                   lambda: rate_with_serve(SCRAPE_END_POLL, []))
    ratio = statistics.median(ratios)
    rows.append(("poll rate, --poll-interval 0, --serve, status calls/s", f"{statistics.median(bare):,.0f} unscraped",
                 f"{statistics.median(scraped):,.0f} with a scrape every 100 ms", ratios_cell(ratios), ">= 0.98",
                 ratio >= 0.98))


def part_stop_and_status():
    stop_at = os.path.join(work, "stop-at")
    if os.path.exists(stop_at):
        os.remove(stop_at)
    serve = Serve("--no-auto-end", env={"KXBENCH_STOP_AT": stop_at})
    serve.call("POST", "connect")
    # The bench library's clock: CLOCK_MONOTONIC on Linux; under Wine its
    # QueryPerformanceCounter, which is Linux's CLOCK_MONOTONIC_RAW.
    clock = time.CLOCK_MONOTONIC_RAW if args.runner else time.CLOCK_MONOTONIC
    sent, replied = [], []
    for i in range(200):
        serve.call("POST", "scans", {})
        time.sleep(0.002 + (i % 7) * 0.0007)  # every phase of the poll interval
        sent.append(time.clock_gettime_ns(clock))
        status, record = serve.call("POST", "scans/current/stop")
        replied.append(time.clock_gettime_ns(clock))
        assert status == 200 and record["ended_by"] == "request", record
    with open(stop_at) as f:
        stopped = [int(line) for line in f]
    assert len(stopped) == len(sent), (len(stopped), len(sent))
    for before, at, after in zip(sent, stopped, replied):
        assert before <= at <= after, "EX_Stop outside its request: not the same clock"
    to_stop = [(at - before) / 1e6 for before, at in zip(sent, stopped)]
    stops = [(after - before) / 1e6 for before, after in zip(sent, replied)]
    serve.call("POST", "scans", {})
    responder = Responder(serve)
    responder_connection = http.client.HTTPConnection("127.0.0.1", responder.port, timeout=60)
    statuses, bare = [], []

    def timed(connection, into):
        """One round's side: its status requests' p99, in ms."""
        times = []
        for _ in range(STATUS_REQUESTS):
            began = time.perf_counter()
            call(connection, serve.headers, "GET", "status")
            times.append((time.perf_counter() - began) * 1e3)
        into.extend(times)
        return percentile(times, 99)

    # A round's worth of each first, not counted: both sides warmed up.
    timed(serve.connection, [])
    timed(responder_connection, [])
    _, _, ratios = paired(lambda: timed(serve.connection, statuses), lambda: timed(responder_connection, bare))
    responder.close()
    serve.call("POST", "scans/current/stop")
    serve.close()
    rows.append(("stop request -> EX_Stop, ms", f"median {statistics.median(to_stop):.3f}",
                 f"p99 {percentile(to_stop, 99):.3f}", f"n {len(to_stop)}", "p99 <= 2",
                 percentile(to_stop, 99) <= 2))
    rows.append(("stop request -> its reply (after \"Scan Ended\"), ms", f"median {statistics.median(stops):.3f}",
                 f"p99 {percentile(stops, 99):.3f}", f"n {len(stops)}", "", None))
    rows.append(("status request during a scan, ms", f"median {statistics.median(statuses):.3f}",
                 f"p99 {percentile(statuses, 99):.3f}", f"n {len(statuses)}", "p99 <= 1",
                 percentile(statuses, 99) <= 1))
    rows.append((f"the bare responder, the same reply ({len(responder.reply)} bytes), ms",
                 f"median {statistics.median(bare):.3f}", f"p99 {percentile(bare, 99):.3f}", f"n {len(bare)}", "",
                 None))
    rows.append(("status request's p99 / the bare responder's", "", "", ratios_cell(ratios), "<= 1.5",
                 statistics.median(ratios) <= 1.5))


def part_clients():
    serve = Serve()
    answered, errors = [], []
    barrier = threading.Barrier(100)

    def client():
        try:
            connection = serve.connect()
            barrier.wait()
            for _ in range(100):
                status, _ = serve.call("GET", "status", connection=connection)
                (answered if status == 200 else errors).append(status)
        except Exception as error:  # every failure counts
            errors.append(repr(error))

    threads = [threading.Thread(target=client) for _ in range(100)]
    began = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    seconds = time.perf_counter() - began
    serve.close()
    rows.append(("100 clients x 100 status requests at once", f"{len(answered)} answered", f"{len(errors)} errors",
                 f"{seconds:.2f} s", "10000, 0", len(answered) == 10000 and not errors))


def part_marker():
    serve = Serve("--no-auto-end")
    serve.call("POST", "connect")
    serve.call("POST", "scans", {})
    stream = socket.create_connection(("127.0.0.1", serve.port), timeout=60)
    stream.sendall(f"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:{serve.port}\r\n"
                   f"Authorization: Bearer {serve.token}\r\n\r\n".encode())
    seen = b""
    while b"event: state" not in seen:
        seen += stream.recv(65536)
    times = []
    for i in range(MARKERS):
        wanted = f'"text":"m{i}"'.encode()
        seen = b""
        began = time.perf_counter()
        serve.connection.request("POST", "/api/v1/scans/current/markers", body=json.dumps({"text": f"m{i}"}),
                                 headers=serve.headers)
        while wanted not in seen:
            seen = seen[-len(wanted):] + stream.recv(65536)
        times.append((time.perf_counter() - began) * 1e3)
        response = serve.connection.getresponse()
        response.read()
        assert response.status == 201, response.status
    stream.close()
    serve.call("POST", "scans/current/stop")
    serve.close()
    rows.append(("marker request -> its \"marker\" event, ms", f"median {statistics.median(times):.3f}",
                 f"p99 {percentile(times, 99):.3f}", f"n {len(times)}", "p99 <= 5", percentile(times, 99) <= 5))


def part_idle():
    if args.runner:
        return
    serve = Serve()

    def switches():
        with open(f"/proc/{serve.process.pid}/task/{serve.process.pid}/status") as f:
            return int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))

    time.sleep(0.5)
    before = switches()
    time.sleep(5)
    woken = switches() - before
    serve.close()
    rows.append(("idle with --serve, no client, 5 s", f"{woken} wake-ups of the run's thread", "", "", "0",
                 woken == 0))


parts = {"rate": part_rate, "scrape": part_scrape, "stop": part_stop_and_status, "clients": part_clients,
         "marker": part_marker, "idle": part_idle}
for name, part in parts.items():
    if args.only in (None, name):
        part()
table = ["| figure | | | | goal | met |", "|---|---|---|---|---|---|"]
table += [f"| {a} | {b} | {c} | {d} | {e} | {'' if ok is None else 'yes' if ok else 'NO'} |" for a, b, c, d, e, ok in rows]
print("\n".join(table))
if args.markdown:
    with open(args.markdown, "w") as f:
        f.write("\n".join(table) + "\n")
