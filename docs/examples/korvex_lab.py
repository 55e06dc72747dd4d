#!/usr/bin/env python3
"""Many rigs from one script, each a korvex-scan --serve; Python's standard
library only, beside korvex_client.py (whose Service it uses).

It reads a list of rigs, connects each, starts a scan on all of them at
once, follows their events (their messages go to standard error, the rig's
address in front), stops them all after --seconds or at Ctrl-C, and prints
one line per rig on standard output: its address, then its scan's record as
JSON, or "failed:" and why.

    python3 korvex_lab.py rigs.txt --seconds 60
    python3 korvex_lab.py rigs.txt --all-or-none --no-auto-end

The list holds a rig a line, its address (HOST:PORT) and the file of the
token that its --token-file reads; # starts a comment:

    rig1.lab.example:8700  /etc/korvex/rig1.token
    192.168.20.12:8700     /etc/korvex/rig2.token

A rig that cannot be reached, connected or started is reported and the
others carry on; with --all-or-none the others are stopped at once. The
exit status is 0 when every rig recorded a scan, 1 otherwise, 2 for a list
that cannot be read. More: docs/lab.md.
"""

import argparse
import http.client
import json
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from korvex_client import Service, Unusable  # noqa: E402

# How long the records may take once the stops are sent.
RECORD_WAIT_S = 60


class Rig:
    def __init__(self, address, token_file):
        self.address = address
        self.failure = None  # why it recorded nothing
        self.number = None  # of its scan, once started
        self.after = 0  # the log's last seq before the start
        self.record = None
        self.ended = threading.Event()  # its record is in, or it never will be
        try:
            self.service = Service(f"http://{address}/", token_file)
        except Unusable as error:
            self.fail("token", error)

    def fail(self, what, error):
        if self.failure is None:
            self.failure = f"{what}: {error}"
        self.ended.set()

    def connect(self):
        try:
            if self.service.call("GET", "status")["state"] != "connected":
                self.service.call("POST", "connect")
            self.after = self.service.call("GET", "messages?after=0")["next"]
        except (Unusable, RuntimeError, OSError, http.client.HTTPException, ValueError) as error:
            self.fail("connect", error)

    def start(self, settings, ready):
        ready.wait()
        try:
            started = self.service.call("POST", "scans", settings)
            self.number = (started.get("scan") or started)["number"]
        except (Unusable, RuntimeError, OSError, http.client.HTTPException, ValueError) as error:
            self.fail("start", error)

    def follow(self):
        """The rig's events until its scan's record, which the state after
        the scan's end carries."""
        try:
            for name, data in self.service.events(self.after):
                if name == "message":
                    print(f"{self.address} {data['time']} {data['text']}", file=sys.stderr, flush=True)
                elif name == "state" and (data["last_scan"] or {}).get("number") == self.number:
                    self.record = data["last_scan"]
                    break
                elif name in ("closing", "dropped"):
                    raise RuntimeError(f"the stream ended ({name}): {data.get('error')}")
            else:
                raise RuntimeError("the stream ended without the scan's record")
        except (Unusable, RuntimeError, OSError, http.client.HTTPException, ValueError) as error:
            self.fail("events", error)
        self.ended.set()

    def stop(self):
        if self.number is None or self.ended.is_set():
            return
        try:
            self.service.call("POST", "scans/current/stop")
        except RuntimeError as error:
            if " 409 " not in f" {error} ":  # the scan had ended by itself already
                self.fail("stop", error)
        except (Unusable, OSError, http.client.HTTPException, ValueError) as error:
            self.fail("stop", error)


def read_rigs(path):
    rigs = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 2:
                raise ValueError(f"{path}:{number}: not ADDRESS TOKEN-FILE: {line.strip()!r}")
            rigs.append(words)
    if not rigs:
        raise ValueError(f"{path}: no rigs")
    return rigs


def each(rigs, work, *args):
    """work(rig, *args) on every rig at once: the threads, to join."""
    threads = [threading.Thread(target=work, args=(rig, *args), daemon=True) for rig in rigs]
    for thread in threads:
        thread.start()
    return threads


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rigs", help="the list of rigs: ADDRESS TOKEN-FILE a line")
    parser.add_argument("--seconds", type=float, help="stop the scans after this long (default: at Ctrl-C)")
    parser.add_argument("--max-size-kib", type=int, help="each scan ends by itself once its data log is this large")
    parser.add_argument("--no-auto-end", action="store_true", help="no automatic end at the maximum size")
    parser.add_argument("--all-or-none", action="store_true",
                        help="a rig that cannot connect starts none; one that cannot start stops the others")
    args = parser.parse_args()
    try:
        rigs = [Rig(address, token_file) for address, token_file in read_rigs(args.rigs)]
    except (OSError, ValueError) as error:
        print(f"korvex_lab: {error}", file=sys.stderr)
        return 2

    usable = [rig for rig in rigs if rig.failure is None]
    for thread in each(usable, Rig.connect):
        thread.join()
    usable = [rig for rig in usable if rig.failure is None]
    if args.all_or_none and len(usable) < len(rigs):
        usable = []
    settings = {"auto_end": not args.no_auto_end}
    if args.max_size_kib is not None:
        settings["max_size_kib"] = args.max_size_kib
    # Every start is sent at once, once every thread is ready to send it.
    ready = threading.Event()
    starts = each(usable, Rig.start, settings, ready)
    ready.set()
    for thread in starts:
        thread.join()
    started = [rig for rig in usable if rig.number is not None]
    for rig in started:
        threading.Thread(target=rig.follow, daemon=True).start()

    stop_now = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop_now.set())
    if args.all_or_none and len(started) < len(usable):
        stop_now.set()
    # Until the time is up, a signal, or every scan has ended by itself.
    deadline = None if args.seconds is None else time.monotonic() + args.seconds
    while not stop_now.is_set() and not all(rig.ended.is_set() for rig in started):
        if deadline is not None and time.monotonic() >= deadline:
            break
        stop_now.wait(0.1)
    for thread in each(started, Rig.stop):
        thread.join()
    for rig in started:
        if not rig.ended.wait(RECORD_WAIT_S):
            rig.fail("events", f"no record within {RECORD_WAIT_S} s of the stop")

    for rig in rigs:
        if rig.record is not None:
            print(f"{rig.address} {json.dumps(rig.record)}")
        else:
            print(f"{rig.address} failed: {rig.failure or 'not started: another rig failed (--all-or-none)'}")
    return 0 if all(rig.record is not None for rig in rigs) else 1


if __name__ == "__main__":
    sys.exit(main())
