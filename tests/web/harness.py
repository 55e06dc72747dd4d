"""The real korvex-scan --serve and Debian's Chromium, for the browser cases
(tests/web/browser.py) and the browser benchmark (bench/web/bench.py).

Server runs the program in a folder of its own with one device library
beside it (the recording stand-in, the simulated library, the bench device,
or none), parses the URL line it prints, and reads back the calls the
recorder logged. chromium() starts a headless Chromium through
chromium-driver, with a fresh profile and the browser's network log on.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# The page's address: printed with the token as the password of its user
# part; a token in the query or the fragment is read too, so that the
# history case can be shown to fail on those. With --token-file the address
# leaves the token out and names the file, and the page is opened as a
# person opens it then: with the file's token put in as that password.
URL_LINE = re.compile(r'^(http://\S+?)(?: \(token in (.+)\))?$')
# Standard output's lines are "TIME TEXT"; the URL line comes first.
TIME = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ')


class Failure(Exception):
    pass


def until(condition, what, timeout=15.0, interval=0.02):
    """Waits for condition() to be true (and returns its value), or fails."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'waited {timeout:g} s for {what}')
        time.sleep(interval)


class Server:
    """korvex-scan --serve in FOLDER, with LIBRARY (a path, or None) beside it."""

    def __init__(self, program, library, folder, env=None):
        self.folder = folder
        os.makedirs(os.path.join(folder, 'data'), exist_ok=True)
        self.program = shutil.copy(program, folder)
        if library:
            shutil.copy(library, folder)
        self.env = dict(os.environ)
        self.env.update({
            'QZREC_LOG': os.path.join(folder, 'calls'),
            'QZSIM_DATA_DIR': os.path.join(folder, 'data'),
            'QZSIM_CONNECT_MS': '0',
        })
        self.env.update(env or {})
        self.process = None

    def start(self, *arguments, address='127.0.0.1:0', timeout=20.0):
        """Starts the program and waits for its URL line; returns the URL."""
        self.lines = []
        self.url = None
        found = threading.Event()
        self.err = open(os.path.join(self.folder, 'err'), 'w')
        self.process = subprocess.Popen([self.program, '--serve', address, *arguments], cwd=self.folder,
                                        env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.err, text=True)

        def read(stream):
            for line in stream:
                line = line.rstrip('\r\n')
                self.lines.append(line)
                match = URL_LINE.match(line)
                if match and self.url is None:
                    url, named = match.groups()
                    parts = urllib.parse.urlsplit(url)
                    self.host = parts.netloc.rpartition('@')[2]
                    if named:
                        with open(os.path.join(self.folder, named)) as file:
                            self.token = file.read().strip()
                        url = f'http://token:{urllib.parse.quote(self.token, safe="")}@{self.host}/'
                    else:
                        given = [urllib.parse.parse_qs(part).get('token', [''])[0] for part in (parts.query, parts.fragment)]
                        self.token = urllib.parse.unquote(parts.password or '') or given[0] or given[1]
                    self.url, self.origin = url, 'http://' + self.host
                    found.set()
            found.set()

        self.reader = threading.Thread(target=read, args=(self.process.stdout,), daemon=True)
        self.reader.start()
        if not found.wait(timeout) or self.url is None:
            self.stop()
            raise Failure(f'no URL line from korvex-scan --serve; standard error: {self.stderr()}')
        return self.url

    def stop(self, signum=signal.SIGTERM, timeout=20.0):
        """Signals the program and waits for it; returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signum)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure('korvex-scan did not end after its signal')
        self.reader.join(5)
        self.err.close()
        self.process = None
        return status

    def stderr(self):
        with open(os.path.join(self.folder, 'err')) as file:
            return file.read()

    def messages(self):
        """Standard output's messages, without their time."""
        return [TIME.sub('', line) for line in self.lines if TIME.match(line)]

    def request(self, method, path, body=None):
        """An API request as a script would make it: (status, JSON reply)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method)
        request.add_header('Authorization', 'Bearer ' + self.token)
        if data is not None:
            request.add_header('Content-Type', 'application/json')
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, json.loads(reply.read() or b'null')
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b'null')

    def calls(self, untimed=True):
        """The recorder's calls, one a line, with consecutive status calls
        folded into EX_CheckScanStatus*N (*, when untimed)."""
        path = os.path.join(self.folder, 'calls')
        if not os.path.exists(path):
            return []
        folded, polls = [], 0
        with open(path) as file:
            for line in file:
                line = line.rstrip('\r\n')
                if line.startswith('EX_CheckScanStatus '):
                    polls += 1
                    continue
                if polls:
                    folded.append('EX_CheckScanStatus*' + ('' if untimed else str(polls)))
                polls = 0
                folded.append(line)
        if polls:
            folded.append('EX_CheckScanStatus*' + ('' if untimed else str(polls)))
        return folded


class Relay:
    """A loopback relay in front of a server, to cut the browser's
    connections (the event stream among them) and refuse new ones for a
    while, as a lost network does. The browser meets the relay's address;
    each request's Host and Origin are rewritten to the server's, which
    accepts only its own."""

    def __init__(self, server):
        self.target = server.host
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.host = '127.0.0.1:%d' % self.listener.getsockname()[1]
        self.url = server.url.replace(server.host, self.host, 1)
        self.open = True
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def cut(self):
        """Closes every connection; new ones are closed at once until resume()."""
        with self.lock:
            self.open = False
            for sock in self.sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
            self.sockets.clear()

    def resume(self):
        with self.lock:
            self.open = True

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if not self.open:
                    client.close()
                    continue
                address, port = self.target.rsplit(':', 1)
                try:
                    upstream = socket.create_connection((address, int(port)))
                except OSError:  # the server is not there: nor is the relay
                    client.close()
                    continue
                self.sockets += [client, upstream]
            threading.Thread(target=self.requests, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self.pipe, args=(upstream, client), daemon=True).start()

    def pipe(self, source, sink):
        """Server to client; when either end closes, so does the other."""
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def requests(self, client, upstream):
        """Client to server, request by request: each head rewritten, then
        its body as its Content-Length says."""
        buffer = b''
        try:
            while True:
                while b'\r\n\r\n' not in buffer:
                    data = client.recv(65536)
                    if not data:
                        return
                    buffer += data
                head, buffer = buffer.split(b'\r\n\r\n', 1)
                lines = head.split(b'\r\n')
                length = 0
                for i, line in enumerate(lines):
                    name, _, value = line.partition(b':')
                    name = name.strip().lower()
                    if name == b'host':
                        lines[i] = b'Host: ' + self.target.encode()
                    elif name == b'origin':
                        lines[i] = b'Origin: http://' + self.target.encode()
                    elif name == b'content-length':
                        length = int(value.strip())
                while len(buffer) < length:
                    data = client.recv(65536)
                    if not data:
                        return
                    buffer += data
                upstream.sendall(b'\r\n'.join(lines) + b'\r\n\r\n' + buffer[:length])
                buffer = buffer[length:]
        except OSError:
            pass

    def close(self):
        self.cut()
        self.listener.close()


CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync']


def chromium(profile, width=1000, height=760):
    """A headless Chromium on a fresh profile, with its performance (network)
    and console logs kept."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for flag in CHROMIUM_FLAGS + [f'--user-data-dir={profile}', f'--window-size={width},{height}']:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    driver_path = shutil.which('chromedriver') or '/usr/bin/chromedriver'
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=options)


def network_events(driver):
    """The network events of the driver's tab since the last call, as
    (method, params); the browser's own pages, in other targets, are left
    out."""
    events = []
    tab = driver.current_window_handle
    for entry in driver.get_log('performance'):
        logged = json.loads(entry['message'])
        message = logged['message']
        if message.get('method', '').startswith('Network.') and logged.get('webview') == tab:
            events.append((message['method'], message.get('params', {})))
    return events


class Folders:
    """A temporary folder whose subfolders are numbered, removed at the end."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.count = 0

    def new(self):
        self.count += 1
        path = os.path.join(self.root, str(self.count))
        os.makedirs(path)
        return path

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
