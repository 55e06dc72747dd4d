// The panel in a browser. Every button is a request to korvex-scan's API;
// what the page shows comes from its event stream: the state (buttons,
// device ID, the connecting notice, the scan's times) and the message log.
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
            ui.lines.firstElementChild.remove();
        }
        if (stick) {
            ui.log.scrollTop = ui.log.scrollHeight;
        }
        return item;
    }

    function clearLines() {
        ui.lines.replaceChildren();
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
            clearLines();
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

    function showTimes() {
        if (!scanClock) {
            ui.elapsed.textContent = '-';
            ui.left.textContent = '-';
            return;
        }
        const elapsed = scanClock.elapsed + (performance.now() - scanClock.at);
        ui.elapsed.textContent = duration(elapsed);
        ui.left.textContent =
            scanClock.duration === null ? 'until ended' : duration(Math.max(0, scanClock.duration - elapsed) + 999);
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
                elapsed: scan.elapsed_ms,
                at: performance.now(),
                duration: Number.isInteger(scan.duration_ms) ? scan.duration_ms : null,
            };
            ui.state.textContent = `${names[state]}: scan ${scan.number}`;
        } else {
            scanClock = null;
        }
        showTimes();
        const last = status && status.last_scan;
        ui.lastScan.textContent = last
            ? `scan ${last.number}, ${duration(last.elapsed_ms, true)}, ended by ${endedBy[last.ended_by] || last.ended_by}`
            : '-';
        document.body.dataset.state = state || 'unknown';
    }

    function onState(next) {
        if (log.instance !== null && next.instance !== log.instance) {
            // The server has restarted: its log and its numbers are new.
            log.instance = next.instance;
            log.lastSeq = 0;
            log.clearedSeq = 0;
            sessionStorage.removeItem(clearKey);
            clearLines();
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
            delay = 250;
            setLink('up', 'Live');
        });
        source.addEventListener('state', (event) => onState(JSON.parse(event.data)));
        source.addEventListener('message', (event) => showMessage(JSON.parse(event.data)));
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

    function startBody() {
        const fields = [`"auto_end":${ui.autoEnd.checked}`];
        // As the panel: MaxFilesize is read only when auto-stop is on. It
        // goes as the text typed, which the server judges by the panel's
        // rule, so that a refusal quotes exactly that text.
        if (ui.autoEnd.checked) {
            fields.push(`"max_size_kib":${JSON.stringify(ui.maxSize.value)}`);
        }
        const seconds = ui.duration.value.trim();
        if (seconds !== '') {
            const value = Number(seconds);
            fields.push(`"duration_ms":${Number.isFinite(value) ? String(Math.round(value * 1000))
                                                                 : JSON.stringify(seconds)}`);
        }
        return `{${fields.join(',')}}`;
    }

    ui.connect.addEventListener('click', () => command('/connect', '{}'));
    ui.start.addEventListener('click', () => command('/scans', startBody()));
    ui.end.addEventListener('click', () => command('/scans/current/stop', '{}'));

    if (token === null) {
        return; // the address without the token is being opened
    }
    // BtnConnect holds the focus when the page is first shown, once the
    // first state has enabled it.
    orphan = ui.connect;
    render();
    if (!token) {
        setLink('down', 'No token: open the address that korvex-scan --serve printed');
    } else {
        open();
    }
})();
