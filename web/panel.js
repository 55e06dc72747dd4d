// The panel in a browser. Every button is a request to korvex-scan's API;
// what the page shows comes from its event stream: the state (buttons,
// device ID, the connecting notice, the scan's times), the message log, the
// running scan's data log and its markers.
'use strict';

(() => {
    const api = '/api/v1';
    const $ = (id) => document.getElementById(id);
    const ui = {
        link: $('link'),
        work: $('work'),
        log: $('EditMsg'),
        lines: $('lines'),
        connect: $('BtnConnect'),
        devId: $('EditDevID'),
        start: $('btnStartScan'),
        end: $('btnEndScan'),
        note: $('txtScanVoltage'),
        notice: $('Frame1'),
        autoEnd: $('chkEnableAutoEnd'),
        maxSize: $('txtLogMaxSize'),
        duration: $('txtDuration'),
        state: $('scanState'),
        elapsed: $('scanElapsed'),
        left: $('scanLeft'),
        lastScan: $('lastScan'),
        logPath: $('dataLogPath'),
        logSize: $('dataLogSize'),
        logBar: $('dataLogBar'),
        markerForm: $('markerForm'),
        marker: $('txtMarker'),
        addMarker: $('btnMarker'),
        markers: $('markerList'),
        clear: $('btnClear'),
    };
    // The server keeps the newest 10,000 messages; so does the page.
    const maxLines = 10000;

    // --- the token: from the address opened, then kept for this tab only ---

    // korvex-scan prints the page's address with the token as the password
    // of its user part, which Chromium keeps out of its history; an
    // address with ?token= or #token= is taken too. The page keeps the
    // token for the tab (a reload finds it) and opens its address again
    // without it, so that the tab's address no longer holds it.
    const tokenKey = 'korvex-token';
    const token = (() => {
        const url = new URL(document.URL);
        const fragment = new URLSearchParams(url.hash.slice(1));
        const given = url.password ? decodeURIComponent(url.password)
                                   : url.searchParams.get('token') || fragment.get('token');
        if (given) {
            sessionStorage.setItem(tokenKey, given);
            url.username = '';
            url.password = '';
            url.searchParams.delete('token');
            url.hash = '';
            location.replace(url.href);
            return null;
        }
        return sessionStorage.getItem(tokenKey) || '';
    })();

    // Without a token the server takes, the token's notice covers the
    // bands, as Frame1 does while Connect runs: open the printed address
    // again, or paste the token from the token file (korvex-scan
    // --token-file FILE leaves it out of the address it prints). It is
    // made here, so that the page itself holds no word of a token.
    const tokenNotice = (() => {
        const make = (tag, properties, ...children) => {
            const element = Object.assign(document.createElement(tag), properties);
            element.append(...children);
            return element;
        };
        const head = make('p', {id: 'tokenHead', className: 'head'});
        const field = make('input', {type: 'password', id: 'txtToken', autocomplete: 'off', spellcheck: false});
        const form = make('form', {id: 'tokenForm', className: 'field'}, make('label', {htmlFor: 'txtToken'}, 'Token'),
                          field, make('button', {type: 'submit', id: 'btnToken'}, 'Use token'));
        const where = make('p', {id: 'tokenWhere'},
                           "-- or paste the token: the line in the file that korvex-scan's --token-file names");
        const notice = make('div', {id: 'tokenNotice', className: 'notice', hidden: true, tabIndex: -1}, head, where,
                            form);
        notice.setAttribute('role', 'alert');
        notice.setAttribute('aria-labelledby', head.id);
        form.addEventListener('submit', (event) => {
            event.preventDefault();
            const given = field.value.trim();
            if (given) {
                sessionStorage.setItem(tokenKey, given);
                location.reload();
            }
        });
        ui.work.append(notice);
        return {notice, head, field};
    })();

    function askToken(refused) {
        tokenNotice.head.textContent = refused ? "TOKEN REFUSED ---- The server does not take this page's token"
                                               : 'TOKEN NEEDED ---- Open the address that korvex-scan printed';
        if (tokenNotice.notice.hidden) {
            const before = document.activeElement;
            tokenNotice.notice.hidden = false;
            ui.work.querySelectorAll('.band').forEach((band) => { band.inert = true; });
            // The keyboard's place goes to the field rather than be lost.
            if (!before || before === document.body || ui.work.contains(before)) {
                tokenNotice.field.focus();
            }
        }
    }

    function tokenTaken() {
        if (!tokenNotice.notice.hidden) {
            tokenNotice.notice.hidden = true;
            ui.work.querySelectorAll('.band').forEach((band) => { band.inert = false; });
        }
    }

    async function call(method, path, body) {
        const init = {method, cache: 'no-store', headers: {Authorization: 'Bearer ' + token}};
        if (body !== undefined) {
            init.headers['Content-Type'] = 'application/json';
            init.body = body;
        }
        let response;
        try {
            response = await fetch(api + path, init);
        } catch (failure) {
            return {ok: false, status: 0, error: 'The server does not answer'};
        }
        let data = null;
        try {
            data = await response.json();
        } catch (failure) {
            data = null;
        }
        const error = data && typeof data.error === 'string' ? data.error
                                                             : `${response.status} ${response.statusText}`.trim();
        return {ok: response.ok, status: response.status, data, error};
    }

    // --- the message log -----------------------------------------------------

    const log = {
        instance: null, // the server run the log belongs to
        lastSeq: 0,     // the newest message shown (or cleared)
        clearedSeq: 0,  // clear msgs: nothing up to this one is shown again
        local: [],      // replies' errors shown in the log: {text, item, at}
        restart: null,  // the line that says the server has restarted
    };

    const clearKey = 'korvex-cleared';
    function loadCleared() {
        try {
            const kept = JSON.parse(sessionStorage.getItem(clearKey) || 'null');
            if (kept && kept.instance === log.instance && Number.isInteger(kept.seq)) {
                log.clearedSeq = kept.seq;
            }
        } catch (failure) {
            sessionStorage.removeItem(clearKey);
        }
    }

    function atBottom() {
        return ui.log.scrollHeight - ui.log.scrollTop - ui.log.clientHeight < 4;
    }

    function clockOf(iso) {
        const when = new Date(iso);
        return Number.isNaN(when.getTime()) ? '' : when.toLocaleTimeString([], {hour12: false});
    }

    function addLine(text, tone, iso, seq) {
        const stick = atBottom();
        const item = document.createElement('li');
        item.className = tone === 'failure' ? 'failure' : 'step';
        if (seq !== undefined) {
            item.dataset.seq = String(seq);
        } else {
            item.classList.add('local');
        }
        const time = document.createElement('time');
        if (iso) {
            time.dateTime = iso;
        }
        time.textContent = clockOf(iso || new Date().toISOString());
        const words = document.createElement('span');
        words.className = 'text';
        // The log's texts come from the device library and the user: text,
        // never markup.
        words.textContent = text.replace(/\r?\n$/, '');
        item.append(time, words);
        ui.lines.append(item);
        while (ui.lines.childElementCount > maxLines) {
            if (ui.lines.firstElementChild === log.restart) {
                log.restart = null;
            }
            ui.lines.firstElementChild.remove();
        }
        if (stick) {
            ui.log.scrollTop = ui.log.scrollHeight;
        }
        return item;
    }

    // A Connect that sets the log anew keeps the restart's line (the new
    // run's backlog may hold one before the page has shown anything);
    // clear msgs removes it too.
    function clearLines(all = true) {
        if (all) {
            log.restart = null;
        }
        ui.lines.replaceChildren(...(log.restart ? [log.restart] : []));
        log.local = [];
    }

    function showMessage(message) {
        if (!Number.isInteger(message.seq) || message.seq <= log.lastSeq) {
            return; // already shown: a backlog overlapping what came live
        }
        log.lastSeq = message.seq;
        if (message.seq <= log.clearedSeq) {
            return;
        }
        if (message.set) {
            clearLines(false);
        }
        // A reply's error already shown gives way to the same message from
        // the log, so that it is not shown twice.
        const twin = log.local.findIndex((entry) => entry.text === message.text);
        if (twin >= 0) {
            log.local[twin].item.remove();
            log.local.splice(twin, 1);
        }
        addLine(String(message.text), message.tone, message.time, message.seq);
    }

    // An error a reply gave, unless the log has shown it since the request.
    function showReplyError(text, seqBefore) {
        const shown = Array.from(ui.lines.children).some(
            (item) => Number(item.dataset.seq) > seqBefore && item.querySelector('.text').textContent === text);
        if (!shown) {
            log.local.push({text, item: addLine(text, 'failure')});
        }
    }

    ui.clear.addEventListener('click', () => {
        clearLines();
        log.clearedSeq = log.lastSeq;
        sessionStorage.setItem(clearKey, JSON.stringify({instance: log.instance, seq: log.clearedSeq}));
    });

    // --- the state -----------------------------------------------------------

    const names = {
        disconnected: 'Not yet connected',
        connecting: 'Connecting',
        connected: 'Connected, idle',
        scanning: 'Scan running',
        stopping: 'Ending the scan',
    };
    const endedBy = {
        'auto-end': 'automatic end',
        duration: 'its duration',
        request: 'EndScan',
        signal: 'a signal',
        failure: 'a failure',
    };

    let status = null;   // the last state event
    let linkUp = false;  // the event stream is open
    let scanClock = null; // {elapsed, at, duration} of the running scan
    let orphan = null;    // the control whose focus waits for its successor
    document.addEventListener('focusin', (event) => {
        if (event.target !== ui.notice) {
            orphan = null;
        }
    });

    // H:MM:SS, as korvex-scan's progress line; with tenths for a scan's
    // record, which may be shorter than a second.
    function duration(ms, tenths = false) {
        const seconds = Math.max(0, Math.floor(ms / 1000));
        const h = Math.floor(seconds / 3600);
        const m = Math.floor(seconds / 60) % 60;
        const s = seconds % 60;
        const fraction = tenths ? `.${Math.floor(Math.max(0, ms) / 100) % 10}` : '';
        return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}${fraction}`;
    }

    // As korvex-scan writes sizes: bytes below a KiB, then KiB, MiB...
    // with one decimal below 10.
    function bytesText(bytes) {
        if (bytes < 1024) {
            return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
        }
        const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
        let value = bytes / 1024;
        let unit = 0;
        while (value >= 1024 && unit + 1 < units.length) {
            value /= 1024;
            ++unit;
        }
        return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
    }

    // The running scan's data log: {scan, log} as the last state or
    // data_log event gave it (log null until the watcher finds the file).
    let liveLog = null;

    // With the automatic end armed the scan ends when its data log reaches
    // MaxFilesize; at the rate the log grows, that is an estimate, and
    // none while it does not grow. A duration ends it at a known time.
    function timeLeft(elapsed) {
        const byDuration = scanClock.duration === null ? null : Math.max(0, scanClock.duration - elapsed);
        if (scanClock.maxBytes === null) {
            return byDuration === null ? 'until ended' : duration(byDuration + 999);
        }
        const log = liveLog && liveLog.scan === scanClock.number ? liveLog.log : null;
        const rate = log && log.bytes_per_s > 0 ? log.bytes_per_s : 0;
        const bySize = rate ? Math.max(0, scanClock.maxBytes - log.bytes) / rate * 1000 : null;
        if (bySize !== null && (byDuration === null || bySize < byDuration)) {
            return `about ${duration(bySize + 999)} left`;
        }
        return byDuration === null ? '-' : duration(byDuration + 999);
    }

    function showTimes() {
        if (!scanClock) {
            ui.elapsed.textContent = '-';
            ui.left.textContent = '-';
            return;
        }
        const elapsed = scanClock.elapsed + (performance.now() - scanClock.at);
        ui.elapsed.textContent = duration(elapsed);
        ui.left.textContent = timeLeft(elapsed);
    }

    // The data log's row: the running scan's log, with a bar toward
    // MaxFilesize when the automatic end is armed, else the last scan's.
    // Without a data folder the device library's logs are not watched.
    function showDataLog() {
        const running = scanClock !== null;
        const log = running ? (liveLog && liveLog.scan === scanClock.number ? liveLog.log : null)
                            : status && status.last_scan && status.last_scan.data_log;
        const folder = status && status.data_folder;
        const maxBytes = running ? scanClock.maxBytes : null;
        if (log) {
            ui.logPath.textContent = log.path;
            ui.logSize.textContent = bytesText(log.bytes) + (maxBytes === null ? '' : ` of ${bytesText(maxBytes)}`);
        } else if (running && folder) {
            ui.logPath.textContent = `none yet in ${folder.path}`;
            ui.logSize.textContent = '';
        } else if (!folder && status && status.device_id !== null) {
            ui.logPath.textContent = 'not tracked: the device library does not tell where it writes its data logs';
            ui.logSize.textContent = '';
        } else {
            ui.logPath.textContent = '-';
            ui.logSize.textContent = '';
        }
        ui.logBar.hidden = !(maxBytes !== null && (log || folder));
        if (!ui.logBar.hidden) {
            ui.logBar.max = maxBytes;
            ui.logBar.value = Math.min(log ? log.bytes : 0, maxBytes);
        }
    }

    // --- the markers of the running scan ---------------------------------

    // The list is the markers of scan `scan`: those its record held when
    // the page asked for it, and those of the events since. It stays once
    // the scan has ended, until the next scan starts.
    const marks = {scan: null, keys: new Set(), asked: 0, stale: true};

    function markerKey(marker) {
        return `${marker.at_ms}|${marker.time}|${marker.text}`;
    }

    function addMarker(marker) {
        const key = markerKey(marker);
        if (marks.keys.has(key)) {
            return;
        }
        marks.keys.add(key);
        const item = document.createElement('li');
        const time = document.createElement('time');
        time.dateTime = String(marker.time);
        time.textContent = duration(marker.at_ms, true);
        const words = document.createElement('span');
        words.className = 'text';
        // A marker is anyone's text: text, never markup.
        words.textContent = String(marker.text);
        item.append(time, words);
        ui.markers.append(item);
    }

    function forMarkers(number) {
        marks.scan = number;
        marks.keys.clear();
        ui.markers.replaceChildren();
        ui.markers.setAttribute('aria-label', number === null ? 'Markers of the scan' : `Markers of scan ${number}`);
    }

    // The markers the scan holds: from its record, with those that the
    // events have brought meanwhile after them.
    async function loadMarkers(number) {
        const asked = ++marks.asked;
        marks.stale = false;
        const reply = await call('GET', `/scans/${number}`);
        if (asked !== marks.asked || marks.scan !== number) {
            return;
        }
        if (!reply.ok || !reply.data || !Array.isArray(reply.data.markers)) {
            marks.stale = true; // asked again at the next state
            return;
        }
        // The keys and the items are in the same order: the events'.
        const items = Array.from(ui.markers.children);
        const live = Array.from(marks.keys, (key, at) => [key, items[at]]);
        forMarkers(number);
        reply.data.markers.forEach(addMarker);
        for (const [key, item] of live) {
            if (!marks.keys.has(key)) {
                marks.keys.add(key);
                ui.markers.append(item);
            }
        }
    }

    function showMarkers(state) {
        const running = status && status.scan && (state === 'scanning' || state === 'stopping');
        if (running && (status.scan.number !== marks.scan || marks.stale)) {
            if (status.scan.number !== marks.scan) {
                forMarkers(status.scan.number);
            }
            loadMarkers(status.scan.number);
        }
        ui.marker.disabled = state !== 'scanning';
        ui.addMarker.disabled = state !== 'scanning';
    }
    setInterval(showTimes, 250);

    function render() {
        const state = linkUp && status ? status.state : null;
        const before = document.activeElement;

        // The panel's table: Connect except while a scan runs, StartScan
        // when connected and idle, EndScan while a scan runs. While Connect
        // runs the notice covers all three, as in the panel; while the scan
        // ends they wait for "Scan Ended".
        ui.connect.disabled = !(state === 'disconnected' || state === 'connected');
        ui.start.disabled = state !== 'connected';
        ui.end.disabled = state !== 'scanning';
        ui.note.setAttribute('aria-disabled', String(!(status && status.device_id !== null)));
        ui.devId.textContent = status && status.device_id !== null ? String(status.device_id) : '';

        // A button that loses the focus by being disabled hands it on once
        // the one that takes its place is enabled (StartScan to EndScan and
        // back, Connect to itself after the notice), as the panel's focus
        // moves on: the keyboard never loses its place.
        if (before instanceof HTMLButtonElement && before.disabled) {
            orphan = before;
        }
        const connecting = state === 'connecting';
        if (connecting && ui.notice.hidden) {
            ui.notice.hidden = false;
            ui.work.querySelectorAll('.band').forEach((band) => { band.inert = true; });
            if (ui.work.contains(before)) {
                orphan = orphan || ui.connect;
                ui.notice.focus();
            }
        } else if (!connecting && !ui.notice.hidden) {
            ui.work.querySelectorAll('.band').forEach((band) => { band.inert = false; });
            ui.notice.hidden = true;
        }
        if (orphan && !connecting) {
            const next = {btnStartScan: ui.end, btnEndScan: ui.start}[orphan.id] || orphan;
            const now = document.activeElement;
            const free = !now || now === document.body || now === orphan || now === ui.notice;
            if (!free) {
                orphan = null;
            } else if (!next.disabled) {
                orphan = null;
                next.focus();
            }
        }

        ui.state.textContent = state ? names[state] || state : '-';
        if (status && status.scan && (state === 'scanning' || state === 'stopping')) {
            const scan = status.scan;
            scanClock = {
                number: scan.number,
                elapsed: scan.elapsed_ms,
                at: performance.now(),
                duration: Number.isInteger(scan.duration_ms) ? scan.duration_ms : null,
                maxBytes: Number.isInteger(scan.max_size_kib) ? scan.max_size_kib * 1024 : null,
            };
            ui.state.textContent = `${names[state]}: scan ${scan.number}`;
        } else {
            scanClock = null;
        }
        showTimes();
        showDataLog();
        showMarkers(state);
        const last = status && status.last_scan;
        ui.lastScan.textContent = last
            ? `scan ${last.number}, ${duration(last.elapsed_ms, true)}, ended by ${endedBy[last.ended_by] || last.ended_by}`
            : '-';
        document.body.dataset.state = state || 'unknown';
    }

    function onState(next) {
        if (next.scan) {
            liveLog = {scan: next.scan.number, log: next.scan.data_log || null};
        }
        if (log.instance !== null && next.instance !== log.instance) {
            // The server has restarted: its log and its numbers are new.
            log.instance = next.instance;
            log.lastSeq = 0;
            log.clearedSeq = 0;
            sessionStorage.removeItem(clearKey);
            clearLines();
            log.restart = addLine('korvex-scan has restarted: the earlier log is gone', 'step');
            forMarkers(null);
            status = next;
            render();
            reopen(0);
            return;
        }
        const first = log.instance === null;
        if (first) {
            log.instance = next.instance;
            loadCleared();
        }
        status = next;
        render();
        if (first) {
            // For the browser's performance tools and bench/web/.
            performance.mark('korvex-first-state');
        }
    }

    // --- the event stream, reopened after every loss -------------------------

    let source = null;
    let retry = null;
    let delay = 250;

    function setLink(kind, text) {
        ui.link.dataset.link = kind;
        ui.link.textContent = text;
    }

    function open() {
        retry = null;
        const url = `${api}/events?token=${encodeURIComponent(token)}&after=${log.lastSeq}`;
        source = new EventSource(url);
        source.addEventListener('open', () => {
            linkUp = true;
            marks.stale = true; // the markers made while the stream was away
            delay = 250;
            tokenTaken();
            setLink('up', 'Live');
        });
        source.addEventListener('state', (event) => onState(JSON.parse(event.data)));
        source.addEventListener('message', (event) => showMessage(JSON.parse(event.data)));
        source.addEventListener('data_log', (event) => {
            const figures = JSON.parse(event.data);
            if (scanClock && figures.scan === scanClock.number) {
                liveLog = {scan: figures.scan, log: figures.data_log || null};
                showDataLog();
                showTimes();
            }
        });
        source.addEventListener('marker', (event) => {
            const marked = JSON.parse(event.data);
            if (marked.scan === marks.scan) {
                addMarker(marked.marker);
            }
        });
        // The server no longer holds the messages that came after the last
        // one shown: one line says so (at a first open, none were shown).
        source.addEventListener('gap', (event) => {
            const oldest = JSON.parse(event.data).oldest;
            if (log.lastSeq > 0 && Number.isInteger(oldest) && oldest > log.lastSeq + 1) {
                addLine(`${oldest - 1 - log.lastSeq} messages are gone: the server keeps only its newest`, 'step');
            }
        });
        source.addEventListener('error', () => lost());
    }

    function reopen(after) {
        if (source) {
            source.close();
            source = null;
        }
        log.lastSeq = after;
        open();
    }

    async function lost() {
        if (source) {
            source.close();
            source = null;
        }
        linkUp = false;
        render();
        if (retry !== null) {
            return;
        }
        // Why it was lost: the server is gone, or it refuses the token.
        const probe = await call('GET', '/status');
        const wait = delay;
        delay = Math.min(delay * 2, 5000);
        const again = `retrying in ${Math.max(1, Math.round(wait / 1000))} s`;
        if (probe.status === 401) {
            askToken(true);
            setLink('down', `The server refuses this page's token (open the address korvex-scan printed); ${again}`);
        } else if (probe.status === 0) {
            setLink('down', `The server does not answer; ${again}`);
        } else {
            setLink('down', `The event stream was lost; ${again}`);
        }
        retry = setTimeout(open, wait);
    }

    // --- the buttons: one request each ---------------------------------------

    async function command(path, body) {
        const seqBefore = log.lastSeq;
        const reply = await call('POST', path, body);
        if (!reply.ok) {
            showReplyError(reply.error, seqBefore);
        }
        return reply;
    }

    // A time as korvex-scan's --duration reads one: "10" and "1.5" are
    // seconds, alone; "1500ms", "90s", "2m", "0.25h" are a number and a
    // unit, and "1h 30min" adds such terms up. Counted in microseconds, as
    // there, so that "0.5ms" is below the least time rather than rounded
    // up to it; from 1 ms to a hundred years (the longest duration_ms that
    // the server takes), rounded to the millisecond. Null when refused.
    const timeUnits = {ms: 1e3, s: 1e6, sec: 1e6, m: 6e7, min: 6e7, h: 3.6e9};
    const longestUs = 100 * 366 * 24 * 3.6e9;
    const timeForms = 'seconds, as 10 or 1.5, or a number and a unit (ms, s, sec, m, min, h), as 90s or 2m, ' +
                      'or several added up, as 1h 30min; from 1ms to 100 years';
    function milliseconds(text) {
        const term = /(\d*)(?:\.(\d+))?([a-z]*)/y;
        let total = 0;
        for (let first = true; first || term.lastIndex < text.length; first = false) {
            if (!first) {
                term.lastIndex += /^ */.exec(text.slice(term.lastIndex))[0].length;
            }
            const [, whole, fraction = '', name] = term.exec(text);
            if (whole === '' && fraction === '') {
                return null;
            }
            let unit = 1e6;
            if (name !== '') {
                if (!Object.hasOwn(timeUnits, name)) {
                    return null;
                }
                unit = timeUnits[name];
            } else if (!first || term.lastIndex < text.length) {
                return null; // a number alone stands alone
            }
            const count = whole === '' ? 0 : Number(whole);
            if (count > Math.floor(longestUs / unit)) {
                return null;
            }
            // 0.d1d2d3... of the unit, from the last digit back.
            let part = 0;
            for (let at = fraction.length; at-- > 0;) {
                part = Math.floor((part + Number(fraction[at]) * unit) / 10);
            }
            total += count * unit + part;
            if (total > longestUs) {
                return null;
            }
        }
        return total < 1000 ? null : Math.floor((total + 500) / 1000);
    }

    // The start's body, or the page's own refusal of the duration.
    function startBody() {
        const fields = [`"auto_end":${ui.autoEnd.checked}`];
        // As the panel: MaxFilesize is read only when auto-stop is on. It
        // goes as the text typed, which the server judges by the panel's
        // rule, so that a refusal quotes exactly that text.
        if (ui.autoEnd.checked) {
            fields.push(`"max_size_kib":${JSON.stringify(ui.maxSize.value)}`);
        }
        const time = ui.duration.value.trim();
        if (time !== '') {
            const ms = milliseconds(time);
            if (ms === null) {
                return {refused: `Scan not started: Scan duration "${time}" is not a time: ${timeForms}`};
            }
            fields.push(`"duration_ms":${ms}`);
        }
        return {body: `{${fields.join(',')}}`};
    }

    ui.connect.addEventListener('click', () => command('/connect', '{}'));
    ui.start.addEventListener('click', () => {
        const start = startBody();
        if (start.refused) {
            showReplyError(start.refused, log.lastSeq);
        } else {
            command('/scans', start.body);
        }
    });
    ui.end.addEventListener('click', () => command('/scans/current/stop', '{}'));
    ui.markerForm.addEventListener('submit', async (event) => {
        event.preventDefault();
        const reply = await command('/scans/current/markers', JSON.stringify({text: ui.marker.value}));
        if (reply.ok && reply.data && reply.data.marker) {
            ui.marker.value = '';
            if (reply.data.scan === marks.scan) {
                addMarker(reply.data.marker);
            }
        }
    });

    if (token === null) {
        return; // the address without the token is being opened
    }
    // BtnConnect holds the focus when the page is first shown, once the
    // first state has enabled it.
    orphan = ui.connect;
    render();
    if (!token) {
        askToken(false);
        setLink('down', 'No token: open the address that korvex-scan --serve printed');
    } else {
        open();
    }
})();
