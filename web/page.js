// Runs the release's module in this browser and lays out every target's report from the
// record of the run that made the release (targets.json). The two parts load and fail apart:
// the table needs no WebAssembly, and each failure says in one sentence what is missing and
// what to do. Nothing is said of a run before it has happened.
(() => {
    'use strict';

    const $ = (id) => document.getElementById(id);
    const hex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
    const fromHex = (text) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));

    // Each byte a terminal would not show: its mark's class, and what a screen reader says.
    const marked = { 0x20: ['blank', 'blank'], 0x0a: ['lf', 'line feed'], 0x0d: ['cr', 'carriage return'],
        0x09: ['tab', 'tab'] };

    // Shows <bytes> in <pre> as they are: the text keeps every byte (each as the character of
    // that code), each marked byte is an image the page draws, named in words, and the pre
    // keeps the bytes in hex for whoever must compare them exactly.
    function show(pre, bytes) {
        pre.replaceChildren();
        pre.dataset.hex = hex(bytes);
        let plain = '';
        const flush = () => {
            if (plain) {
                pre.append(plain);
                plain = '';
            }
        };
        for (const byte of bytes) {
            const code = `0x${byte.toString(16).padStart(2, '0')}`;
            const [mark, name] = marked[byte] ?? (byte < 0x20 || byte > 0x7e ? ['other', `byte ${code}`] : []);
            if (!mark) {
                plain += String.fromCharCode(byte);
                continue;
            }
            flush();
            const span = document.createElement('span');
            span.className = mark;
            span.setAttribute('role', 'img');
            span.setAttribute('aria-label', name);
            span.textContent = String.fromCharCode(byte);
            pre.append(span);
        }
        flush();
    }

    const say = (id, sentence) => {
        $(id).textContent = sentence;
    };

    // Why a file could not be had, as the end of a sentence that names it.
    class Missing extends Error {}
    async function fetched(file, what) {
        let response;
        try {
            response = await fetch(file);
        } catch (error) {
            if (location.protocol === 'file:') {
                throw new Missing('file');
            }
            throw new Missing(`${what}, ${file}, could not be fetched (${error.message}): check that the server `
                + 'serving this page is still running, and load the page again.');
        }
        if (!response.ok) {
            throw new Missing(`${what}, ${file}, is missing from the page's directory (the server answered `
                + `${response.status}): serve the whole unpacked page archive.`);
        }
        return response;
    }

    const openedAsFile = () => say('page-status', 'This page was opened as a file, and this browser loads its '
        + 'program and its record of targets only from a web server: serve the unpacked page directory, for '
        + 'instance with python3 -m http.server, and open it at the address the server gives.');

    const conditions = {
        run: [null, 'writable'],
        'run-full': ['NOSPC', 'a full device: every write fails with ENOSPC'],
        'run-closed': ['BADF', 'closed: every write fails with EBADF'],
    };

    const described = (bytes, stream) => {
        if (bytes.length === 0) {
            return `nothing on ${stream}`;
        }
        const text = new TextDecoder().decode(bytes);
        const lines = text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
        const counted = `${lines} ${lines === 1 ? 'line' : 'lines'} (${bytes.length} bytes) on ${stream}`;
        return lines === 1 ? `${counted}: ${text.trim()}` : counted;
    };

    async function runOnce(module, button) {
        const [failOutput, condition] = conditions[button];
        const result = await wasi.run(module, 'pointer-sizes', failOutput);
        $('condition').textContent = condition;
        show($('stdout'), result.stdout);
        show($('stderr'), result.stderr);
        $('status').textContent = String(result.status);
        $('run-result').hidden = false;
        say('browser-status', `Ran with standard output ${condition.replace(/:.*/, '')}: exit status `
            + `${result.status}; it printed ${described(result.stdout, 'standard output')}, and `
            + `${described(result.stderr, 'standard error')}.`);
        document.body.dataset.run = button;
    }

    async function startProgram() {
        if (typeof WebAssembly !== 'object') {
            say('browser-status', 'This browser runs no WebAssembly, or has it turned off, so the program cannot '
                + 'run here: turn WebAssembly on or use another browser. Every target\'s report below is shown all '
                + 'the same.');
            return 'no-webassembly';
        }
        say('browser-status', 'Loading the program…');
        const bytes = await (await fetched('pointer-sizes.wasm', 'The program')).arrayBuffer();
        let module;
        try {
            module = await WebAssembly.compile(bytes);
        } catch {
            say('browser-status', 'The file pointer-sizes.wasm is not a WebAssembly program this browser can '
                + 'compile (it may be damaged, or be another file): serve the one from the release\'s page archive.');
            return 'not-compiled';
        }
        for (const button of Object.keys(conditions)) {
            $(button).addEventListener('click', async () => {
                document.body.dataset.program = 'running';
                await runOnce(module, button);
                document.body.dataset.program = 'ran';
            });
        }
        $('run-controls').hidden = false;
        await runOnce(module, 'run');
        return 'ran';
    }

    function layOutTargets(record) {
        if (!Array.isArray(record?.targets)) {
            throw new TypeError('no list of targets');
        }
        const columns = Array.from(document.querySelectorAll('#target-table thead th'), (th) => th.textContent);
        const rows = $('target-rows');
        for (const target of record.targets) {
            const row = rows.insertRow();
            row.dataset.target = target.name;
            const name = document.createElement('th');
            name.scope = 'row';
            name.textContent = target.name;
            row.append(name);
            const cells = [`${target.triple}, ${target.abi}`, target.byte_order, target.width, target.link,
                target.passed];
            for (const [index, text] of cells.entries()) {
                const cell = row.insertCell();
                cell.dataset.column = columns[index + 1];
                cell.textContent = text;
            }
            const report = row.insertCell();
            report.dataset.column = columns[cells.length + 1];
            if (target.report === null) {
                report.textContent = 'not released';
                continue;
            }
            const pre = document.createElement('pre');
            pre.className = 'bytes';
            show(pre, fromHex(target.report));
            report.append(pre);
            for (const side of ['left', 'right']) {
                $(side).add(new Option(target.name, target.name));
            }
        }
        const reports = Object.fromEntries(record.targets.map((target) => [target.name, target.report]));
        const compare = () => {
            const [left, right] = ['left', 'right'].map((side) => fromHex(reports[$(side).value] ?? ''));
            show($('left-report'), left);
            show($('right-report'), right);
            document.body.dataset.compared = `${$('left').value} ${$('right').value}`;
        };
        $('left').addEventListener('change', compare);
        $('right').addEventListener('change', compare);
        if ($('right').options.length > 1) {
            $('right').selectedIndex = 1;
        }
        compare();
        $('target-table').hidden = false;
        $('compare').hidden = $('left').options.length === 0;
    }

    async function startTable() {
        say('targets-status', 'Loading the record of every target…');
        const response = await fetched('targets.json', 'The record of every target');
        try {
            layOutTargets(await response.json());
        } catch {
            say('targets-status', 'The file targets.json is not the record of targets this page reads (it may be '
                + 'damaged, or be another file): serve the one from the release\'s page archive.');
            return 'not-read';
        }
        say('targets-status', '');
        return 'shown';
    }

    // Each part ends in a state the page keeps on its body, for whoever checks it.
    const settle = (part, id, promise) => promise.then((state) => {
        document.body.dataset[part] = state;
    }, (error) => {
        document.body.dataset[part] = 'failed';
        if (error.message === 'file') {
            say(id, '');
            openedAsFile();
        } else {
            say(id, error instanceof Missing ? error.message
                : `The page stopped with an error it did not expect (${error}): load it again, or try another browser.`);
        }
    });

    say('page-status', '');
    settle('table', 'targets-status', startTable());
    settle('program', 'browser-status', startProgram());
})();
