#!/usr/bin/python3
"""The browser panel's benchmark: the real korvex-scan --serve on the bench
device library (bench/cli/clidevice.c), and the page in Debian's headless
Chromium.

    bench.py FOLDER [--rounds N] [--loads N] [--messages N] [--markdown FILE]

FOLDER holds korvex-scan with the bench device library beside it (the
build's bench/cli/). Three parts, each with medians:

- first paint: the page loaded afresh N times; the browser's own first
  paint and first contentful paint, and the moment the first state is
  shown (the page's "korvex-first-state" mark), from the navigation's start;
- event to screen: scans started and ended through the API, each message
  from the time the server logged it to the first frame the page drew
  after inserting it (the clocks are the same machine's; the server's time
  has milliseconds, hence up to 1 ms more);
- poll rate: --poll-interval 0, scans that the bench library ends by
  itself at a fixed status call, in rounds that alternate between the page
  open (its event stream live) and no browser at all; the rate is the bench
  library's count of status calls a second.
"""
import argparse
import datetime
import os
import statistics
import sys
import time

# No compiled copy of harness.py left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'web'))

from harness import Folders, Server, chromium, until  # noqa: E402

# Records, for each line the log gains, when it was inserted and when the
# first frame after it was drawn: a task queued from the frame's callback
# runs once that frame is painted.
WATCH = '''
window.shown = [];
new MutationObserver((records) => {
    const inserted = performance.timeOrigin + performance.now();
    const items = records.flatMap((r) => Array.from(r.addedNodes)).filter((n) => n.dataset && n.dataset.seq);
    requestAnimationFrame(() => setTimeout(() => {
        const painted = performance.timeOrigin + performance.now();
        for (const item of items) {
            window.shown.push({seq: Number(item.dataset.seq), inserted, painted});
        }
    }, 0));
}).observe(document.getElementById('lines'), {childList: true});
'''


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def epoch_ms(iso):
    return datetime.datetime.fromisoformat(iso).timestamp() * 1000.0


def first_paint(server, driver, loads):
    rows = {'first-paint': [], 'first-contentful-paint': [], 'korvex-first-state': []}
    for _ in range(loads):
        driver.get(server.url)
        until(lambda: driver.execute_script(
            'return performance.getEntriesByName("korvex-first-state").length'), 'the first state', 20)
        for name in rows:
            entries = driver.execute_script(f'return performance.getEntriesByName("{name}").map(e => e.startTime)')
            if entries:
                rows[name].append(entries[0])
    return rows


def event_to_screen(server, driver, messages):
    driver.get(server.url)
    until(lambda: driver.execute_script('return document.body.dataset.state') == 'connected', 'connected', 20)
    driver.execute_script(WATCH)
    logged = {}
    start = server.request('GET', '/api/v1/messages?after=0')[1]['next']
    while len(logged) < messages:
        after = max(logged, default=start)
        for path, body in (('/api/v1/scans', {'auto_end': False}), ('/api/v1/scans/current/stop', {})):
            status, _ = server.request('POST', path, body)
            if status not in (200, 201):
                raise RuntimeError(f'POST {path}: {status}')
            time.sleep(0.02)
        _, reply = server.request('GET', f'/api/v1/messages?after={after}')
        for message in reply['messages']:
            logged[message['seq']] = epoch_ms(message['time'])
    until(lambda: {s['seq'] for s in driver.execute_script('return window.shown')} >= set(logged),
          'every message shown', 20)
    shown = driver.execute_script('return window.shown')
    delays = [s['painted'] - logged[s['seq']] for s in shown if s['seq'] in logged]
    inserted = [s['inserted'] - logged[s['seq']] for s in shown if s['seq'] in logged]
    return delays, inserted


def poll_rate(server, out, polls):
    """One scan at --poll-interval 0 ended by the bench library at status
    call `polls`: its status calls a second."""
    before = os.path.getsize(out) if os.path.exists(out) else 0
    status, _ = server.request('POST', '/api/v1/scans', {'auto_end': False})
    if status != 201:
        raise RuntimeError(f'start: {status}')
    until(lambda: os.path.exists(out) and os.path.getsize(out) > before, 'the scan to end by itself', 120, 0.05)
    until(lambda: server.request('GET', '/api/v1/status')[1]['state'] == 'connected', 'the end', 30)
    with open(out) as file:
        file.seek(before)
        return float(file.readline().split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('folder')
    parser.add_argument('--rounds', type=int, default=8)
    parser.add_argument('--loads', type=int, default=30)
    parser.add_argument('--messages', type=int, default=400)
    parser.add_argument('--polls', type=int, default=50_000_000)
    parser.add_argument('--markdown')
    args = parser.parse_args()

    folders = Folders('korvex-web-bench-')
    out = os.path.join(folders.root, 'scans.txt')
    program = os.path.join(args.folder, 'korvex-scan')
    library = os.path.join(args.folder, 'libQZ_USB2k.so')
    lines = []
    servers = []
    try:
        driver = chromium(folders.new())
        try:
            # First paint and event to screen, at the default poll interval.
            # A bench library that never ends a scan by itself: the API ends them.
            server = Server(program, library, folders.new(),
                            {'KXBENCH_OUT': os.path.join(folders.root, 'x.txt'), 'KXBENCH_END_POLL': str(10**15)})
            servers.append(server)
            server.start()
            paints = first_paint(server, driver, args.loads)
            server.request('POST', '/api/v1/connect', {})
            delays, inserted = event_to_screen(server, driver, args.messages)
            server.stop()

            # The poll rate, page open and no page, alternating.
            server = Server(program, library, folders.new(), {'KXBENCH_OUT': out, 'KXBENCH_END_POLL': str(args.polls)})
            servers.append(server)
            server.start('--poll-interval', '0')
            server.request('POST', '/api/v1/connect', {})
            rates = {'page open': [], 'no page': []}
            for _ in range(args.rounds):
                for kind in ('no page', 'page open'):
                    if kind == 'page open':
                        driver.get(server.url)
                        until(lambda: driver.execute_script('return document.body.dataset.state') == 'connected',
                              'the page', 20)
                    else:
                        driver.get('about:blank')
                    rates[kind].append(poll_rate(server, out, args.polls))
            server.stop()
        finally:
            driver.quit()
    finally:
        for server in servers:
            server.stop()  # one that ended already is left as it is
        folders.remove()

    def row(name, values, unit, scale=1.0):
        median, p99 = statistics.median(values) / scale, percentile(values, 0.99) / scale
        lines.append(f'| {name} | {median:.1f} {unit} | {p99:.1f} {unit} | {len(values)} |')

    lines += ['| measure | median | p99 | samples |', '|---|---|---|---|']
    row('first paint (from navigation start)', paints['first-paint'], 'ms')
    row('first contentful paint', paints['first-contentful-paint'], 'ms')
    row('first state shown (korvex-first-state)', paints['korvex-first-state'], 'ms')
    row('message logged -> inserted in the page', inserted, 'ms')
    row('message logged -> drawn on screen', delays, 'ms')
    row('poll rate, no page', rates['no page'], 'M calls/s', 1e6)
    row('poll rate, page open', rates['page open'], 'M calls/s', 1e6)
    ratios = [p / n for p, n in zip(rates['page open'], rates['no page'])]
    lines.append('')
    lines.append(f'poll rate with the page open / without: median of {len(ratios)} side-by-side rounds '
                 f'{statistics.median(ratios):.3f} (goal >= 0.95); ratio of the medians '
                 f'{statistics.median(rates["page open"]) / statistics.median(rates["no page"]):.3f}')
    lines.append(f'event to screen p99 {percentile(delays, 0.99):.1f} ms (goal <= 50 ms)')
    text = '\n'.join(lines)
    print(text)
    if args.markdown:
        with open(args.markdown, 'w') as file:
            file.write(text + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
