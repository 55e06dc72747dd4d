#!/usr/bin/env python3
"""A small client of korvex-scan --serve, in Python's standard library only.

It connects to the device, starts a scan, follows the event stream until
"Scan Ended", and prints each message, then the ended scan's record as JSON
on the last line.

    korvex-scan --serve 8080            # prints http://token:...@127.0.0.1:8080/
    python3 korvex_client.py 'http://token:...@127.0.0.1:8080/' --duration-ms 10000

The token is taken from the address's password, or from ?token= or
#token= in an address written by hand.
"""

import argparse
import http.client
import json
import sys
import urllib.parse


class Service:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port or 80
        given = [urllib.parse.parse_qs(part).get("token", [None])[0] for part in (parts.query, parts.fragment)]
        self.token = urllib.parse.unquote(parts.password) if parts.password else given[0] or given[1]
        if not self.token:
            raise SystemExit(f"{url}: no token in the address")

    def connection(self, timeout=60):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def call(self, method, path, body=None):
        """The reply's JSON; an error reply raises with the service's own text."""
        headers = {"Authorization": "Bearer " + self.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        connection = self.connection()
        connection.request(method, "/api/v1/" + path, body=body, headers=headers)
        response = connection.getresponse()
        reply = json.loads(response.read())
        connection.close()
        if response.status >= 400:
            raise RuntimeError(f"{method} {path}: {response.status} {reply['error']}")
        return reply

    def events(self, after):
        """(name, data) of each event after message seq `after`, as they come."""
        connection = self.connection(timeout=None)
        connection.request("GET", f"/api/v1/events?after={after}",
                           headers={"Authorization": "Bearer " + self.token})
        response = connection.getresponse()
        if response.status != 200:
            raise RuntimeError(f"events: {response.status}")
        name, data = None, []
        for raw in response:
            line = raw.decode("utf-8").rstrip("\r\n")
            if not line:
                if name and data:
                    yield name, json.loads("\n".join(data))
                name, data = None, []
            elif line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                data.append(line[len("data: "):])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("url", help="the URL that korvex-scan --serve printed")
    parser.add_argument("--duration-ms", type=int, help="end the scan after this long")
    parser.add_argument("--max-size-kib", type=int, help="end the scan once its data log is this large")
    parser.add_argument("--no-auto-end", action="store_true", help="no automatic end at the maximum size")
    args = parser.parse_args()

    service = Service(args.url)
    if service.call("GET", "status")["state"] != "connected":
        service.call("POST", "connect")
    # Only the messages from here on: the log's newest seq before the start.
    after = service.call("GET", "messages?after=0")["next"]
    settings = {"auto_end": not args.no_auto_end}
    if args.duration_ms is not None:
        settings["duration_ms"] = args.duration_ms
    if args.max_size_kib is not None:
        settings["max_size_kib"] = args.max_size_kib
    scan = service.call("POST", "scans", settings)
    # "Scan Ended" comes first, then the state with the ended scan's record
    # (the panel logs the end before its buttons are back): wait for both.
    ended, record = False, None
    for name, data in service.events(after):
        if name == "message":
            print(data["time"], data["text"], flush=True)
            ended = ended or data["text"] == "Scan Ended"
        elif name == "state" and (data["last_scan"] or {}).get("number") == scan["number"]:
            record = data["last_scan"]
        if ended and record is not None:
            break
    if record is None:
        sys.exit("the scan's record is missing")
    print(json.dumps(record))


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError) as error:
        sys.exit(f"korvex_client: {error}")
