#!/usr/bin/env python3
"""A small client of korvex-scan --serve, in Python's standard library only.

It connects to the device, starts a scan, follows the event stream until
"Scan Ended", and prints each message, then the ended scan's record as JSON
on the last line.

    korvex-scan --serve 8080            # prints http://token:...@127.0.0.1:8080/
    python3 korvex_client.py 'http://token:...@127.0.0.1:8080/' --duration-ms 10000
    python3 korvex_client.py http://127.0.0.1:8080/ --token-file ~/.korvex-token --duration-ms 10000

The token is read from --token-file FILE when given (the file that
korvex-scan --serve --token-file FILE reads), else from the address's
password, or from ?token= or #token= in an address written by hand. Its
errors and exit statuses: docs/service.md, "The example client".
"""

import argparse
import http.client
import json
import sys
import urllib.parse


class Unusable(Exception):
    """The service cannot be used: no token, a refused one, no answer."""


class Service:
    def __init__(self, url, token_file=None):
        parts = urllib.parse.urlsplit(url)
        try:
            self.host, self.port = parts.hostname, parts.port or 80
        except ValueError as error:
            raise Unusable(f"{url}: {error}") from None
        if parts.scheme != "http" or not self.host:
            raise Unusable(f"{url}: not an address as korvex-scan prints it (http://token:TOKEN@HOST:PORT/)")
        if token_file:
            try:
                with open(token_file, encoding="ascii") as f:
                    self.token = f.read(4096).strip()
            except (OSError, UnicodeDecodeError) as error:
                raise Unusable(f"{token_file}: the token file cannot be read: {error}") from None
            if not self.token:
                raise Unusable(f"{token_file}: the token file holds no token")
        else:
            given = [urllib.parse.parse_qs(part).get("token", [None])[0] for part in (parts.query, parts.fragment)]
            self.token = urllib.parse.unquote(parts.password) if parts.password else given[0] or given[1]
            if not self.token:
                raise Unusable(f"{url}: no token: give the address that korvex-scan --serve printed "
                               "(http://token:TOKEN@HOST:PORT/), or the file of its --token-file with --token-file")

    def reply(self, method, path, body=None, headers=None, timeout=60):
        """(connection, response) of one request; no answer and 401 raise Unusable."""
        headers = dict(headers or {}, Authorization="Bearer " + self.token)
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.request(method, "/api/v1/" + path, body=body, headers=headers)
            response = connection.getresponse()
        except (OSError, http.client.HTTPException) as error:
            connection.close()
            raise Unusable(f"no answer from {self.host}:{self.port}: {error or type(error).__name__}") from None
        if response.status == 401:
            connection.close()
            raise Unusable(f"{self.host}:{self.port} refuses the token (401): give the address that korvex-scan "
                           "--serve printed, or the file of its --token-file")
        return connection, response

    def call(self, method, path, body=None):
        """The reply's JSON; an error reply raises with the service's own text."""
        headers = {}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        connection, response = self.reply(method, path, body, headers)
        try:
            data = response.read()
        finally:
            connection.close()
        try:
            reply = json.loads(data)
        except ValueError:
            reply = {"error": data.decode("utf-8", "replace")[:200]}
        if response.status >= 400:
            raise RuntimeError(f"{method} {path}: {response.status} {reply.get('error')}")
        return reply

    def events(self, after):
        """(name, data) of each event after message seq `after`, as they come."""
        _, response = self.reply("GET", f"events?after={after}", timeout=None)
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
    parser.add_argument("--token-file", metavar="FILE", help="read the token from FILE, as korvex-scan --token-file")
    parser.add_argument("--duration-ms", type=int, help="end the scan after this long")
    parser.add_argument("--max-size-kib", type=int, help="end the scan once its data log is this large")
    parser.add_argument("--no-auto-end", action="store_true", help="no automatic end at the maximum size")
    args = parser.parse_args()

    service = Service(args.url, args.token_file)
    if service.call("GET", "status")["state"] != "connected":
        service.call("POST", "connect")
    # Only the messages from here on: the log's newest seq before the start.
    after = service.call("GET", "messages?after=0")["next"]
    settings = {"auto_end": not args.no_auto_end}
    if args.duration_ms is not None:
        settings["duration_ms"] = args.duration_ms
    if args.max_size_kib is not None:
        settings["max_size_kib"] = args.max_size_kib
    started = service.call("POST", "scans", settings)
    number = (started.get("scan") or started)["number"]  # the bare scan, or a status holding it
    # "Scan Ended" comes first, then the state with the ended scan's record
    # (the panel logs the end before its buttons are back): wait for both.
    ended, record = False, None
    for name, data in service.events(after):
        if name == "message":
            print(data["time"], data["text"], flush=True)
            ended = ended or data["text"] == "Scan Ended"
        elif name == "state" and (data["last_scan"] or {}).get("number") == number:
            record = data["last_scan"]
        elif name == "closing" and record is None:
            sys.exit(f"korvex_client: the service stopped before the scan's record: {data.get('error')}")
        if ended and record is not None:
            break
    if record is None:
        sys.exit("korvex_client: the stream ended without the scan's record")
    print(json.dumps(record))


if __name__ == "__main__":
    try:
        main()
    except Unusable as error:
        print(f"korvex_client: {error}", file=sys.stderr)
        sys.exit(2)
    except (RuntimeError, OSError, http.client.HTTPException, ValueError) as error:
        sys.exit(f"korvex_client: {error}")
