#!/usr/bin/python3
"""The panel's page in a real browser: Debian's headless Chromium, driven
through chromium-driver, on the real korvex-scan --serve, one server a case,
with the recording stand-in library (the calls the device sees) or the
simulated library (one whole run, and the data log it writes).

    browser.py PROGRAM RECORDER SIMULATOR [--screenshots DIR] [CASE...]

With --screenshots, the whole run on the simulated library also saves the
page at desktop and at phone width as DIR/web-desktop.png and
DIR/web-phone.png. CASE names run only the cases whose name holds it.
"""
import argparse
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time
import traceback

# No compiled copy of harness.py left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Failure, Folders, Relay, Server, chromium, network_events, until  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# The panel's table of enabled buttons: Connect, StartScan, EndScan. While
# Connect runs the notice covers them; while the scan ends they wait.
BUTTONS = {
    'disconnected': (True, False, False),
    'connecting': (False, False, False),
    'connected': (True, True, False),
    'scanning': (False, False, True),
    'stopping': (False, False, False),
    'unknown': (False, False, False),
}

STARTED = ['Scan Started', 'Configured for automatic scan-end']
RESTARTED = 'korvex-scan has restarted: the earlier log is gone'
# What the duration box takes, in the words of its refusals.
TIME_FORMS = ('seconds, as 10 or 1.5, or a number and a unit (ms, s, sec, m, min, h), as 90s or 2m, '
              'or several added up, as 1h 30min; from 1ms to 100 years')
NOT_TRACKED = 'not tracked: the device library does not tell where it writes its data logs'
# korvex-scan's note on standard error when the recording stand-in, which
# names no data folder, is connected.
NO_FOLDER = ('korvex-scan: the device library does not tell where it writes its data logs, and no --data-folder '
             'was given: the data log, the free space and the default journal are not tracked')


def scan_calls(size):
    """A scan started with the automatic end at size and ended by EndScan."""
    options = [f'EX_SetDataLogOptions 1 9 {size} 0'] if size else []
    return options + ['EX_Run 1', 'EX_CheckScanStatus*', 'EX_Stop 1', 'EX_Stop returns', 'EX_StopComplete 1',
                      'EX_CheckScanStatus*']


class Page:
    def __init__(self, driver):
        self.driver = driver

    def open(self, url):
        self.driver.get(url)
        until(lambda: self.state() != 'unknown', 'the page to have the first state')

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def element(self, name):
        return self.driver.find_element(By.ID, name)

    def state(self):
        return self.js('return document.body.dataset.state || "unknown"')

    def log(self):
        return self.js('return Array.from(document.querySelectorAll("#lines .text"), e => e.textContent)')

    def buttons(self):
        return tuple(self.element(name).is_enabled() for name in ('BtnConnect', 'btnStartScan', 'btnEndScan'))

    def description(self, name):
        """The accessible description that the browser has computed for the
        element, as a screen reader gets it."""
        root = self.driver.execute_cdp_cmd('DOM.getDocument', {})['root']['nodeId']
        node = self.driver.execute_cdp_cmd('DOM.querySelector', {'nodeId': root, 'selector': '#' + name})['nodeId']
        tree = self.driver.execute_cdp_cmd('Accessibility.getPartialAXTree', {'nodeId': node, 'fetchRelatives': False})
        return tree['nodes'][0].get('description', {}).get('value', '')

    def markers(self):
        return self.js('return Array.from(document.querySelectorAll("#markerList li"), '
                       'e => [e.querySelector("time").textContent, e.querySelector(".text").textContent])')

    def focused(self):
        return self.js('return document.activeElement && document.activeElement.id')

    def wait_state(self, state, timeout=15.0):
        until(lambda: self.state() == state, f'the state "{state}" (it is "{self.state()}")', timeout)
        self.expect_buttons(state)

    def expect_buttons(self, state):
        if self.buttons() != BUTTONS[state]:
            raise Failure(f'in the state "{state}" the buttons (Connect, StartScan, EndScan) are enabled '
                          f'{self.buttons()}, expected {BUTTONS[state]}')

    def wait_log(self, lines, timeout=15.0):
        until(lambda: self.log() == lines, f'the log {lines} (it is {self.log()})', timeout)

    def click(self, name):
        self.element(name).click()

    def type(self, name, text):
        field = self.element(name)
        field.clear()
        field.send_keys(text)


def expect(condition, what):
    if not condition:
        raise Failure(what)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f'{what}: {actual!r}, expected {expected!r}')


class Cases:
    def __init__(self, args):
        self.args = args
        self.folders = Folders('korvex-web-')
        self.driver = chromium(self.folders.new())
        self.page = Page(self.driver)
        self.servers = []
        self.relays = []

    def server(self, library='recorder', env=None):
        path = {'recorder': self.args.recorder, 'simulator': self.args.simulator, None: None}[library]
        server = Server(self.args.program, path, self.folders.new(), env)
        self.servers.append(server)
        return server

    def close(self):
        for server in self.servers:
            try:
                server.stop()
            except Failure:
                pass
        self.driver.quit()
        self.folders.remove()

    # --- the cases ---------------------------------------------------------

    def case_loads_from_its_own_origin_only(self):
        # A token of --token-file that holds what a URL must escape: the
        # printed line names the file, and the page opens on the address
        # with the token put in, escaped, as its password.
        token_file = os.path.join(self.folders.new(), 'token')
        with open(token_file, 'w') as file:
            file.write('k0rvex:t@ken/with#signs?and%25&more~\n')
        os.chmod(token_file, 0o600)
        server = self.server()
        url = server.start('--token-file', token_file)
        expect_equal(server.lines[0], f'http://{server.host}/ (token in {token_file})', 'the printed line')
        self.driver.get('about:blank')
        network_events(self.driver)  # what came before
        self.page.open(url)
        until(lambda: self.page.js('return document.readyState') == 'complete', 'the page to load')
        events = network_events(self.driver)
        # Every request of the page, the page's own among them.
        requested = [params['request']['url'] for method, params in events
                     if method == 'Network.requestWillBeSent' and params.get('documentURL', '').startswith(server.origin)]
        expect(requested, 'no request seen in the network log')
        foreign = [u for u in requested if not u.startswith(server.origin + '/')]
        expect(not foreign, f'requests to another origin: {foreign}')
        expect(any('/api/v1/events?' in u for u in requested), f'no event stream among {requested}')

        # The server's headers on the page itself.
        page = [params['response'] for method, params in events
                if method == 'Network.responseReceived' and params['type'] == 'Document']
        expect(page, 'no response for the page in the network log')
        headers = {k.lower(): v for k, v in page[0]['headers'].items()}
        csp = headers.get('content-security-policy', '')
        directives = {d.split()[0]: d.split()[1:] for d in csp.split(';') if d.strip()}
        expect(directives.get('default-src') == ["'self'"], f'Content-Security-Policy "{csp}": default-src')
        expect(directives.get('script-src', ["'self'"]) == ["'self'"], f'Content-Security-Policy "{csp}": script-src')
        expect("'unsafe-inline'" not in csp, f'Content-Security-Policy "{csp}" allows inline code')
        expect_equal(headers.get('x-content-type-options'), 'nosniff', 'X-Content-Type-Options')
        expect(headers.get('x-frame-options', '').upper() == 'DENY' or "frame-ancestors 'none'" in csp,
               'neither X-Frame-Options: DENY nor frame-ancestors \'none\'')

        # The token: out of the address bar, kept for the tab.
        expect('token' not in self.driver.current_url, f'the address bar still shows {self.driver.current_url}')
        expect_equal(self.page.js('return sessionStorage.getItem("korvex-token")'), server.token, 'the kept token')
        # Nothing refused by the policy, no script error.
        errors = [e['message'] for e in self.driver.get_log('browser') if e['level'] == 'SEVERE']
        expect(not errors, f'console errors: {errors}')

        # The start: the panel's texts and enabled states, the focus on Connect.
        self.page.wait_state('disconnected')
        expect_equal(self.page.focused(), 'BtnConnect', 'the focus at start')
        expect_equal(self.page.log(), [], 'the log at start')
        expect_equal(self.page.element('EditDevID').text, '', 'EditDevID at start')
        expect(self.page.element('chkEnableAutoEnd').is_selected(), 'auto-stop is not checked at start')
        expect_equal(self.page.element('txtLogMaxSize').get_attribute('value'), '5000', 'MaxFilesize at start')
        expect_equal(self.page.element('Label8').text, '( use no commas )', 'the caption of MaxFilesize')
        expect('KiB' in self.page.description('txtLogMaxSize'),
               f'the description of MaxFilesize "{self.page.description("txtLogMaxSize")}" gives no unit')
        expect(not self.page.element('Frame1').is_displayed(), 'the connecting notice is shown at start')
        expect(not self.driver.find_elements(By.ID, 'btnExit'), 'an Exit button on a page that cannot close')

        # Roles and names as a screen reader gets them: the panel's names.
        for name, role, label in [('BtnConnect', 'button', 'Connect'), ('btnStartScan', 'button', 'StartScan'),
                                  ('btnEndScan', 'button', 'EndScan'), ('btnClear', 'button', 'clear msgs'),
                                  ('chkEnableAutoEnd', 'checkbox', 'Enable auto-stop'),
                                  ('txtLogMaxSize', 'textbox', 'MaxFilesize'), ('EditMsg', 'log', 'Message log'),
                                  ('EditDevID', 'status', 'Device ID'), ('txtDuration', 'textbox', 'Scan duration'),
                                  ('txtMarker', 'textbox', 'Marker'), ('btnMarker', 'button', 'Add marker')]:
            element = self.page.element(name)
            expect_equal((element.aria_role, element.accessible_name), (role, label), f'the role and name of {name}')

    def case_the_token_stays_out_of_the_history(self):
        # A browser of its own on a new profile, quit as a user quits it, so
        # that the profile on disk holds what the browser keeps.
        server = self.server()
        url = server.start()
        profile = self.folders.new()
        driver = chromium(profile)
        try:
            page = Page(driver)
            page.open(url)
            until(lambda: driver.current_url == server.origin + '/',
                  f'the address without the token (it is {driver.current_url})')
            page.click('BtnConnect')
            page.wait_state('connected')
            page.click('btnStartScan')
            page.wait_state('scanning')
            page.click('btnEndScan')
            page.wait_state('connected')
            # A reload: the tab has kept the token.
            driver.refresh()
            page.wait_state('connected')
            page.wait_log(['Connected to: 1'] + STARTED + ['Scan Ended'])
            # Another tab on the address without the token: the page says
            # what to open.
            driver.switch_to.new_window('tab')
            driver.get(server.origin + '/')
            until(lambda: 'open the address that korvex-scan --serve printed' in page.element('link').text,
                  f'the page to ask for the printed address (it says "{page.element("link").text}")')
        finally:
            driver.quit()

        history = sqlite3.connect(f'file:{os.path.join(profile, "Default", "History")}?mode=ro', uri=True)
        try:
            urls = [row[0] for row in history.execute('SELECT url FROM urls')]
            visits = history.execute('SELECT COUNT(*) FROM visits').fetchone()[0]
            dump = '\n'.join(history.iterdump())
        finally:
            history.close()
        # The page's visits are there, and no table holds the token.
        expect(server.origin + '/' in urls and visits >= 2, f'the history holds {urls}, {visits} visits')
        expect(server.token not in dump, f'the history holds the token: {[u for u in urls if server.token in u]}')
        # Nor any other file of the profile, in ASCII or UTF-16, but the
        # open tabs' state that the browser keeps to restore them: their
        # addresses as opened (Sessions/) and the page's sessionStorage.
        held = []
        for folder, _, files in os.walk(profile):
            for name in files:
                path = os.path.relpath(os.path.join(folder, name), profile)
                if path.startswith((os.path.join('Default', 'Sessions', ''),
                                    os.path.join('Default', 'Session Storage', ''))):
                    continue
                with open(os.path.join(folder, name), 'rb') as file:
                    data = file.read()
                if any(form in data for form in (server.token.encode(), server.token.encode('utf-16-le'))):
                    held.append(path)
        expect(not held, f'the token is in {held}')

    def case_connect_shows_the_notice_then_the_id(self):
        server = self.server(env={'QZREC_CONNECT_MS': '1500', 'QZREC_ID': '-7'})
        self.page.open(server.start())
        self.page.click('BtnConnect')
        until(lambda: self.page.element('Frame1').is_displayed(), 'the connecting notice')
        expect_equal(self.page.element('Label4').text, 'CONNECTING ---- Please wait', 'the notice')
        self.page.wait_state('connecting')
        self.page.wait_state('connected')
        expect(not self.page.element('Frame1').is_displayed(), 'the notice stays after Connect')
        expect_equal(self.page.element('EditDevID').text, '-7', 'EditDevID')
        self.page.wait_log(['Connected to: -7'])
        expect_equal(self.page.element('txtScanVoltage').get_attribute('aria-disabled'), 'false',
                     'the note is still disabled after a connect')
        expect_equal(server.calls(), ['EX_Connect 0'], 'the calls')

    def case_start_with_the_automatic_end_then_end_scan(self):
        server = self.server(env={'QZREC_STOP_MS': '800'})
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        self.page.type('txtLogMaxSize', ' 8 ')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        self.page.wait_log(['Connected to: 1'] + STARTED)
        until(lambda: self.page.element('scanElapsed').text.startswith('0:00:0'), 'the elapsed time')
        # The automatic end at a size, with no data log to watch: no time
        # can be told, and the page says once why.
        expect_equal(self.page.element('scanLeft').text, '-', 'the time left with the automatic end, untracked')
        expect_equal(self.page.element('dataLogPath').text, NOT_TRACKED, 'the data log of the recording stand-in')
        expect(not self.page.element('dataLogBar').is_displayed(), 'a bar toward MaxFilesize for an untracked log')
        self.page.click('btnEndScan')
        self.page.wait_state('stopping')  # while EX_Stop takes its time
        self.page.wait_state('connected')
        self.page.wait_log(['Connected to: 1'] + STARTED + ['Scan Ended'])
        expect_equal(server.calls(), ['EX_Connect 0'] + scan_calls(8), 'the calls')
        expect('ended by EndScan' in self.page.element('lastScan').text, 'the last scan is not shown as ended')

    def case_start_without_the_automatic_end_and_a_duration(self):
        # Unchecked, MaxFilesize is not read: its text does not matter.
        server = self.server()
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        self.page.click('chkEnableAutoEnd')
        self.page.type('txtLogMaxSize', 'not a number')
        self.page.type('txtDuration', '2')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        expect(self.page.element('scanLeft').text in ('0:00:02', '0:00:01'),
               f'the time left of a 2 s scan: {self.page.element("scanLeft").text}')
        self.page.wait_state('connected', timeout=10)
        self.page.wait_log(['Connected to: 1', 'Scan Started', 'Scan Ended'])
        expect_equal(server.calls(), ['EX_Connect 0'] + scan_calls(None), 'the calls')
        expect('ended by its duration' in self.page.element('lastScan').text, 'the end by the duration')

    def case_the_automatic_end(self):
        server = self.server(env={'QZREC_AUTO_END_POLL': '400'})
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        self.page.wait_state('connected')
        self.page.wait_log(['Connected to: 1'] + STARTED + ['Scan Ended'])
        # The 400th status call reports the end, and the end procedure
        # follows it: no further status call.
        expect_equal(server.calls(untimed=False), ['EX_Connect 0', 'EX_SetDataLogOptions 1 9 5000 0', 'EX_Run 1',
                                                   'EX_CheckScanStatus*400', 'EX_Stop 1', 'EX_Stop returns',
                                                   'EX_StopComplete 1'], 'the calls')
        # The focus that went with StartScan to EndScan comes back to StartScan.
        expect_equal(self.page.focused(), 'btnStartScan', 'the focus after the automatic end')

    def case_refused_starts(self):
        server = self.server()
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        # A duration the page refuses is not logged by the server: the page
        # shows its refusal as a line of its own.
        rows = [('txtDuration', 'soon', f'Scan not started: Scan duration "soon" is not a time: {TIME_FORMS}', False)]
        # MaxFilesize: the panel's own message, once each, as the panel logs
        # its refusal: the text goes to the API as typed, and the panel's
        # rule judges it.
        rule = 'is not a whole number from 1 to 2147483647 (digits only, no commas)'
        rows += [('txtLogMaxSize', text, f'Scan not started: MaxFilesize "{text}" {rule}', True)
                 for text in ('0', ' 0 ', '2147483648', '99999999999999999999', '-5', '5,000')]
        for count, (field, text, words, logged) in enumerate(rows, start=2):
            self.page.type('txtDuration', '')
            self.page.type(field, text)
            self.page.click('btnStartScan')
            until(lambda: len(self.page.log()) >= count, f'a message for {field} "{text}"')
            lines = self.page.log()
            expect(len(lines) == count and lines[-1] == words,
                   f'after {field} "{text}" the log is {lines}, not one more line with "{words}"')
            expect_equal(words in server.messages(), logged, f'"{words}" in the server\'s log')
            if not logged:
                expect(self.page.js('return document.querySelector("#lines li:last-child").matches(".local")'),
                       f'the line for {field} "{text}" is not the page\'s own')
            self.page.expect_buttons('connected')
        expect_equal(server.calls(), ['EX_Connect 0'], 'the calls after refused starts')
        expect(self.page.js('return document.querySelectorAll("#lines .failure").length') == len(rows),
               'the refusals are not shown as failures')

    def case_the_duration_box_reads_seconds(self):
        # The forms of korvex-scan's times, to the millisecond sent.
        taken = [('10', 10_000), ('1.5', 1500), ('.5', 500), ('90s', 90_000), ('2m', 120_000), (' 2min ', 120_000),
                 ('1500ms', 1500), ('1ms', 1), ('0.25h', 900_000), ('1h 30min', 5_400_000), ('1m 0.5s 250ms', 60_750),
                 ('0.0015s', 2), ('0.000123456789h', 444), ('878400h', 3_162_240_000_000),
                 ('0000000000000000000000001s', 1000)]
        refused = ['0', '0s', '-1', '+5s', '0.9995ms', '878400h1ms', '99999999999999999999s', '5S', '5 s', '1h30',
                   '30 1h', '1.s', '1e3s', '1,5', 'soon', '.']
        # The command line refuses each of them too: the page's rule is its.
        for text in refused:
            cli = subprocess.run([self.args.program, '--duration', text], capture_output=True, text=True, timeout=20)
            expect(cli.returncode == 2 and 'is not a time' in cli.stderr,
                   f'korvex-scan --duration "{text}": {cli.returncode} {cli.stderr}')
        server = self.server()
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        self.page.click('chkEnableAutoEnd')
        status = lambda: server.request('GET', '/api/v1/status')[1]  # noqa: E731
        for number, (text, ms) in enumerate(taken, start=1):
            self.page.type('txtDuration', text)
            self.page.click('btnStartScan')
            # The scan's record, whether its duration or a stop ends it.
            until(lambda: status()['scans'] == number, f'the start with the duration "{text}"')
            server.request('POST', '/api/v1/scans/current/stop', {})
            last = until(lambda: (status()['last_scan'] or {}).get('number') == number and status()['last_scan'],
                         f'the record of the scan with the duration "{text}"')
            expect_equal(last['duration_ms'], ms, f'the duration_ms sent for "{text}"')
            # The page may not have seen the scan yet: its end first.
            until(lambda: self.page.element('lastScan').text.startswith(f'scan {number},'),
                  f'the page to show the end of scan {number}')
            self.page.wait_state('connected')
        lines = len(self.page.log())
        for text in refused:
            self.page.type('txtDuration', text)
            self.page.click('btnStartScan')
            lines += 1
            until(lambda: len(self.page.log()) >= lines, f'a message for the duration "{text}"')
            expect_equal(self.page.log()[lines - 1:],
                         [f'Scan not started: Scan duration "{text.strip()}" is not a time: {TIME_FORMS}'],
                         f'the log\'s last line after the duration "{text}"')
            self.page.expect_buttons('connected')
        expect_equal(server.request('GET', '/api/v1/status')[1]['scans'], len(taken), 'the scans started')

    def case_the_token_page(self):
        server = self.server()
        server.start()
        notice = self.page.element  # of the tab in front
        for address, head in [(server.origin + '/', 'TOKEN NEEDED ---- Open the address that korvex-scan printed'),
                              (f'http://token:not-the-token-0123456789@{server.host}/',
                               "TOKEN REFUSED ---- The server does not take this page's token")]:
            # A tab of its own, as a bookmark or a new tab opens it: no
            # token kept.
            self.driver.switch_to.new_window('tab')
            self.driver.get(address)
            until(lambda: notice('tokenNotice').is_displayed(), f'the token\'s notice on {address}')
            expect_equal(notice('tokenHead').text, head, f'the notice\'s head on {address}')
            expect('--token-file' in notice('tokenWhere').text, f'the notice names no token file: '
                   f'{notice("tokenWhere").text}')
            expect('"error"' not in self.driver.find_element(By.TAG_NAME, 'body').text, 'raw JSON on the page')
            self.page.expect_buttons('unknown')
            expect_equal(self.page.focused(), 'txtToken', 'the focus with the token\'s notice')
            # The token pasted from the file: the page takes it and goes live.
            self.page.type('txtToken', f' {server.token} ')
            self.page.click('btnToken')
            self.page.wait_state('disconnected')
            expect(not notice('tokenNotice').is_displayed(), 'the token\'s notice stays with the token taken')
            expect_equal(self.page.js('return sessionStorage.getItem("korvex-token")'), server.token, 'the kept token')
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])

    def case_log_text_holding_markup_is_text(self):
        # No library beside the program: the failed connect's reason quotes
        # LD_LIBRARY_PATH's relative entry, markup and all (in single quotes,
        # which the quote leaves as they are).
        markup = "<script>window.injected=1</script><img src=x onerror='window.injected=2'>"
        server = self.server(library=None, env={'LD_LIBRARY_PATH': markup})
        self.page.open(server.start())
        self.page.click('BtnConnect')
        until(lambda: self.page.log(), 'a message for the failed connect')
        lines = self.page.log()
        expect(len(lines) == 1 and lines[0].startswith('Failed to connect') and markup in lines[0],
               f'the log shows {lines}, not the text with the markup in it, once')
        expect(self.page.js('return document.querySelectorAll("#EditMsg script, #EditMsg img").length') == 0,
               'the log text became elements')
        expect(self.page.js('return window.injected === undefined'), 'the log text ran as script')
        self.page.wait_state('disconnected')

    def case_keyboard_only_from_connect_to_end_scan(self):
        server = self.server()
        self.page.open(server.start())
        keys = ActionChains(self.driver)
        expect_equal(self.page.focused(), 'BtnConnect', 'the focus at start')
        keys.send_keys(Keys.ENTER).perform()
        self.page.wait_state('connected')
        self.page.wait_log(['Connected to: 1'])
        expect_equal(self.page.focused(), 'BtnConnect', 'the focus after Connect')
        ActionChains(self.driver).send_keys(Keys.TAB).perform()
        expect_equal(self.page.focused(), 'btnStartScan', 'the focus after one Tab')
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.page.wait_state('scanning')
        expect_equal(self.page.focused(), 'btnEndScan', 'the focus once the scan runs')
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.page.wait_state('connected')
        self.page.wait_log(['Connected to: 1'] + STARTED + ['Scan Ended'])
        expect_equal(server.calls(), ['EX_Connect 0'] + scan_calls(5000), 'the calls')
        # The settings too: Space on the check box, typing into MaxFilesize.
        expect_equal(self.page.focused(), 'btnStartScan', 'the focus after EndScan')
        for _ in range(12):
            if self.page.focused() == 'chkEnableAutoEnd':
                break
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
        expect_equal(self.page.focused(), 'chkEnableAutoEnd', 'the focus after Tabs from StartScan')
        ActionChains(self.driver).send_keys(Keys.SPACE).perform()
        expect(not self.page.element('chkEnableAutoEnd').is_selected(), 'Space did not uncheck auto-stop')

    def case_the_log_after_a_lost_stream_and_a_restart(self):
        token_file = os.path.join(self.folders.new(), 'token')
        server = self.server()
        server.start('--token-file', token_file)
        relay = Relay(server)
        self.relays.append(relay)
        self.page.open(relay.url)
        self.page.click('BtnConnect')
        self.page.wait_log(['Connected to: 1'])

        # The stream lost: what is logged meanwhile comes once it is back,
        # each line once.
        relay.cut()
        until(lambda: self.page.state() == 'unknown', 'the page to see the stream lost')
        until(lambda: 'does not answer' in self.page.element('link').text, 'the page to say the server is gone')
        self.page.expect_buttons('unknown')
        expect_equal(server.request('POST', '/api/v1/scans', {'auto_end': False})[0], 201, 'a start by a script')
        expect_equal(server.request('POST', '/api/v1/scans/current/stop', {})[0], 200, 'a stop by a script')
        relay.resume()
        self.page.wait_state('connected', timeout=20)
        self.page.wait_log(['Connected to: 1', 'Scan Started', 'Scan Ended'])
        expect_equal(self.page.element('link').text, 'Live', 'the line of the stream once it is back')

        # clear msgs empties the page's log; the page opened again keeps it
        # cleared and shows what came after.
        self.page.click('btnClear')
        expect_equal(self.page.log(), [], 'the log after clear msgs')
        self.page.click('btnStartScan')
        self.page.wait_log(STARTED)
        self.page.open(relay.url)
        self.page.wait_log(STARTED)
        self.page.click('btnEndScan')
        self.page.wait_log(STARTED + ['Scan Ended'])

        # A new run on the same port and token, with a log of its own: the
        # page shows that log from its start, and nothing of the old one.
        port = server.host.rsplit(':', 1)[1]
        expect_equal(server.stop(), 143, 'the exit status after SIGTERM')
        until(lambda: 'does not answer' in self.page.element('link').text, 'the page to say the server is gone')
        server.env['QZREC_ID'] = '2'
        server.start('--token-file', token_file, address=f'127.0.0.1:{port}')
        # Before the new run logs anything, the old run's lines are gone,
        # and one line says so; a Connect, which sets the log anew, keeps it.
        self.page.wait_state('disconnected', timeout=20)
        expect_equal(self.page.log(), [RESTARTED], 'the log once the page has the new run')
        expect_equal(server.request('POST', '/api/v1/connect', {})[0], 200, 'a connect by a script')
        self.page.wait_state('connected')
        self.page.wait_log([RESTARTED, 'Connected to: 2'])
        self.page.click('btnStartScan')
        self.page.wait_log([RESTARTED, 'Connected to: 2'] + STARTED)
        self.page.click('btnEndScan')
        self.page.wait_log([RESTARTED, 'Connected to: 2'] + STARTED + ['Scan Ended'])
        self.page.click('btnClear')
        expect_equal(self.page.log(), [], 'the log after clear msgs')

    def case_the_reconnect_back_off(self):
        # The page's waits before each reopening of the stream, as asked of
        # setTimeout, run 25 times faster so that the cap comes soon.
        hook = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': """
            window.reopenWaits = [];
            const later = window.setTimeout;
            window.setTimeout = (callback, wait, ...rest) => {
                if (callback && callback.name === 'open') {
                    window.reopenWaits.push(wait);
                    wait /= 25;
                }
                return later(callback, wait, ...rest);
            };
        """})
        try:
            server = self.server()
            server.start()
            relay = Relay(server)
            self.relays.append(relay)
            self.page.open(relay.url)
            waits = lambda: self.page.js('return window.reopenWaits')  # noqa: E731
            until(lambda: self.page.element('link').text == 'Live', 'the stream')
            # Doubled from a quarter second at each loss, up to 5 s.
            start = len(waits())
            relay.cut()
            until(lambda: len(waits()) >= start + 8, 'eight reopenings')
            expect_equal(waits()[start:start + 8], [250, 500, 1000, 2000, 4000, 5000, 5000, 5000], 'the waits while the server is away')
            # Once the stream is back, the next loss waits a quarter second again.
            relay.resume()
            until(lambda: self.page.element('link').text == 'Live', 'the stream back')
            before = len(waits())
            relay.cut()
            until(lambda: len(waits()) > before, 'a reopening after the next loss')
            expect_equal(waits()[before], 250, 'the first wait after the stream was back')
            relay.resume()
            self.page.wait_state('disconnected')
        finally:
            self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', hook)

    def case_one_whole_run_on_the_simulated_library(self):
        # At the simulated device's 1000 sample sets a second, 64 KiB take
        # about a second.
        server = self.server('simulator')
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        self.page.type('txtLogMaxSize', '64')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        self.page.wait_state('connected', timeout=30)
        self.page.wait_log(['Connected to: 1'] + STARTED + ['Scan Ended'])
        expect('ended by automatic end' in self.page.element('lastScan').text,
               f'the last scan: {self.page.element("lastScan").text}')
        data = os.path.join(server.folder, 'data')
        # Beside the data logs, the journal of scans.
        logs = [os.path.join(data, name) for name in os.listdir(data) if name.endswith('.csv')]
        expect(len(logs) == 1, f'data logs: {logs}')
        size = os.path.getsize(logs[0])
        expect(48 * 1024 < size <= 64 * 1024, f'the data log holds {size} bytes, not close to 64 KiB')
        # A second scan, ended with EndScan, shows the log at its fullest.
        self.page.type('txtLogMaxSize', '5000')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        until(lambda: self.page.element('scanElapsed').text >= '0:00:01', 'a second of the scan')
        self.shots('scanning')
        self.page.click('btnEndScan')
        self.page.wait_state('connected')

        # Readable from 360 px: nothing wider than the screen.
        for width in (360, 1000):
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': 760, 'deviceScaleFactor': 1, 'mobile': width < 600})
            overflow = self.page.js('return document.documentElement.scrollWidth - window.innerWidth')
            expect(overflow <= 0, f'at {width} px the page is {overflow} px wider than the window')
        self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    def case_the_data_log_and_markers_on_the_simulated_library(self):
        # The simulated library says where it writes (QZSIM_DATA_DIR, here
        # the server's data/): the page shows the file it writes, growing,
        # with a bar toward MaxFilesize and the time left at that rate.
        server = self.server('simulator')
        self.page.open(server.start())
        self.page.click('BtnConnect')
        self.page.wait_state('connected')
        expect(self.page.element('txtMarker').get_attribute('disabled') is not None
               and not self.page.element('btnMarker').is_enabled(), 'markers can be sent with no scan running')
        self.page.type('txtLogMaxSize', '5000')
        self.page.click('btnStartScan')
        self.page.wait_state('scanning')
        data = os.path.join(server.folder, 'data')
        logs = lambda: [os.path.join(data, n) for n in os.listdir(data) if n.endswith('.csv')]  # noqa: E731
        until(lambda: len(logs()) == 1, 'the data log of the scan')
        until(lambda: self.page.element('dataLogPath').text == logs()[0],
              f'the page to show the data log {logs()[0]} (it shows "{self.page.element("dataLogPath").text}")')
        bar = self.page.element('dataLogBar')
        expect(bar.is_displayed(), 'no bar toward MaxFilesize with the automatic end armed')
        expect_equal((bar.aria_role, bar.accessible_name), ('progressbar', 'Data log toward MaxFilesize'),
                     'the role and name of the bar')
        expect_equal(float(bar.get_attribute('max')), 5000 * 1024.0, 'the bar\'s end')
        value = lambda: float(bar.get_attribute('value'))  # noqa: E731
        # The rate from two moves of the bar a second apart, each seen when
        # it moves.
        moved = until(lambda: value() > 0 and value(), 'the bar to move')
        first = until(lambda: value() != moved and value(), 'the bar to move again')
        at = time.monotonic()
        grown = until(lambda: value() > first + 64 * 1024 and value(), 'the bar to grow by 64 KiB')
        now = time.monotonic()
        size = self.page.element('dataLogSize').text
        expect(re.fullmatch(r'\d+(\.\d)? KiB of 4\.9 MiB', size), f'the size shown: "{size}"')
        # The time left, told from the rate the page has been given: within
        # a factor of two of the time the bar itself takes to its end.
        left = until(lambda: re.fullmatch(r'about (\d+):(\d\d):(\d\d) left', self.page.element('scanLeft').text),
                     f'a time left (it is "{self.page.element("scanLeft").text}")')
        seconds = int(left[1]) * 3600 + int(left[2]) * 60 + int(left[3])
        expected = (5000 * 1024 - grown) / ((grown - first) / (now - at))
        expect(expected / 2 < seconds < expected * 2, f'{left[0]} for {expected:.0f} s to the end at the bar\'s rate')

        # Markers: typed and sent, one with markup (which is text), one a
        # script's; all in the list, as they are after a reload.
        sent = ['the first one', 'a <b>html</b> note <img src=x onerror="window.injected=1">']
        for text in sent:
            self.page.type('txtMarker', text)
            self.page.element('txtMarker').send_keys(Keys.ENTER)
            until(lambda: [t for _, t in self.page.markers()][-1:] == [text], f'the marker "{text}" in the list')
            expect_equal(self.page.element('txtMarker').get_attribute('value'), '', 'the box after a marker is sent')
        expect_equal(server.request('POST', '/api/v1/scans/current/markers', {'text': 'by a script'})[0], 201,
                     'a marker by a script')
        sent.append('by a script')
        until(lambda: [t for _, t in self.page.markers()] == sent, f'the markers {sent} (they are {self.page.markers()})')
        expect(self.page.js('return document.querySelectorAll("#markerList b, #markerList img").length') == 0
               and self.page.js('return window.injected === undefined'), 'a marker\'s text became elements')
        shown = self.page.markers()
        expect(all(re.fullmatch(r'\d:\d\d:\d\d\.\d', t) for t, _ in shown), f'the markers\' times: {shown}')
        self.driver.refresh()
        until(lambda: self.page.markers() == shown, f'the markers after a reload (they are {self.page.markers()})')
        # Refused by the server: its error, as for the other buttons.
        self.page.js('document.getElementById("txtMarker").value = "x".repeat(1025)')
        self.page.click('btnMarker')
        until(lambda: self.page.log()[-1:] == ["a marker's text is at most 1024 bytes"],
              f'the refusal in the log (it is {self.page.log()[-2:]})')
        number = server.request('GET', '/api/v1/status')[1]['scan']['number']
        self.page.click('btnEndScan')
        self.page.wait_state('connected')
        expect_equal([m['text'] for m in server.request('GET', f'/api/v1/scans/{number}')[1]['markers']], sent,
                     'the markers in the scan\'s record')
        # Once it has ended: the log's path stays, the bar goes, and no
        # marker can be sent.
        expect_equal(self.page.element('dataLogPath').text, logs()[0], 'the data log after the scan')
        expect(not self.page.element('dataLogBar').is_displayed(), 'the bar stays after the scan')
        expect(not self.page.element('btnMarker').is_enabled(), 'a marker can be sent after the scan')
        expect_equal(self.page.markers(), shown, 'the markers after the scan')

    def shots(self, when):
        if not self.args.screenshots:
            return
        os.makedirs(self.args.screenshots, exist_ok=True)
        for name, width, height, scale in [('web-desktop.png', 760, 700, 1), ('web-phone.png', 360, 740, 2)]:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': height, 'deviceScaleFactor': scale, 'mobile': width < 600})
            self.page.js('document.activeElement.blur()')
            path = os.path.join(self.args.screenshots, name)
            self.driver.get_screenshot_as_file(path)
            print(f'screenshot ({when}): {path}')
        self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('program')
    parser.add_argument('recorder')
    parser.add_argument('simulator')
    parser.add_argument('--screenshots', metavar='DIR')
    parser.add_argument('only', nargs='*')
    args = parser.parse_intermixed_args()

    cases = Cases(args)
    failed = set()
    try:
        names = [n for n in dir(cases) if n.startswith('case_') and (not args.only or any(o in n for o in args.only))]
        for name in sorted(names, key=lambda n: getattr(Cases, n).__code__.co_firstlineno):
            title = name[len('case_'):].replace('_', ' ')
            try:
                getattr(cases, name)()
                print(f'ok: {title}')
            except Exception as error:  # noqa: BLE001 - every case is reported
                failed.add(name)
                print(f'FAIL: {title}: {error}', file=sys.stderr)
                if not isinstance(error, Failure):
                    traceback.print_exc()
                for server in cases.servers:
                    if server.process is not None:
                        print(f'--- standard output: {server.lines[-20:]}\n--- standard error: {server.stderr()}',
                              file=sys.stderr)
            finally:
                # Each server ends on SIGTERM as korvex-scan does, with
                # nothing else on standard error than the signal's notice
                # and the note of an untracked data log (a sanitized build's
                # reports, for one).
                for server in cases.servers:
                    try:
                        running = server.process is not None
                        status = server.stop(signal.SIGTERM)
                        expect(not running or status == 128 + signal.SIGTERM, f'exit status {status} after SIGTERM')
                        other = [line for line in server.stderr().splitlines()
                                 if not line.startswith('korvex-scan: SIG') and line != NO_FOLDER]
                        expect(not other, 'standard error: ' + '\n'.join(other)[:3000])
                    except Failure as error:
                        print(f'FAIL: {title}: {error}', file=sys.stderr)
                        failed.add(name)
                cases.servers.clear()
                for relay in cases.relays:
                    relay.close()
                cases.relays.clear()
    finally:
        cases.close()
    print(f'{len(names) - len(failed)} of {len(names)} cases passed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
