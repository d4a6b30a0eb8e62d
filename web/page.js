// What the page adds to what its HTML already shows (the answer and every report, which need
// no script): a live run of the release's module, two targets' reports side by side from the
// record of the run that made the release (targets.json), and a button that copies each
// report's exact bytes. Each part loads and fails apart, and each missing or unreadable file
// says so in the same plain words. Nothing is said of a run before it has happened.
(() => {
    'use strict';

    document.documentElement.dataset.script = 'started';
    const $ = (id) => document.getElementById(id);
    const hex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
    const fromHex = (text) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
    // Each byte as the character of that code: the program's bytes are what is shown and copied.
    const asText = (bytes) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');

    // The marks and their names, as the release wrote them into the legend.
    const marks = new Map(Array.from(document.querySelectorAll('#legend [data-byte]'), (item) => [
        parseInt(item.dataset.byte, 16),
        [item.querySelector('.mark').classList[1], item.dataset.name, item.dataset.names]]));
    const markOf = (byte) => marks.get(byte) ?? ['other', `the byte 0x${byte.toString(16).padStart(2, '0')}`,
        `bytes 0x${byte.toString(16).padStart(2, '0')}`];
    // A blank between others shows as the gap it makes; at a line's end, nothing shows it.
    const invisible = (byte) => byte !== 0x20 && (marks.has(byte) || byte < 0x20 || byte > 0x7e);
    const trailing = (byte) => byte === 0x20 || invisible(byte);
    const named = (run) => {
        const groups = [];
        for (const byte of run) {
            if (groups.length && groups.at(-1)[0] === byte) {
                groups.at(-1)[1] += 1;
            } else {
                groups.push([byte, 1]);
            }
        }
        const words = groups.map(([byte, count]) => (count === 1 ? markOf(byte)[1] : `${count} ${markOf(byte)[2]}`));
        return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
    };

    const element = (tag, className, text) => {
        const made = document.createElement(tag);
        made.className = className;
        made.textContent = text;
        return made;
    };
    const said = (words) => element('span', 'said', words);
    const marked = (run) => Array.from(run, (byte) => {
        const mark = element('span', `mark ${markOf(byte)[0]}`, String.fromCharCode(byte));
        mark.setAttribute('aria-hidden', 'true');
        return mark;
    });

    // Shows <bytes> in <pre> as the release's HTML shows every report: each line's text, each
    // byte a terminal shows nothing of as a mark that keeps the byte, and, for a screen
    // reader, what the line ends with, once. The pre keeps the bytes in hex.
    function show(pre, bytes) {
        pre.replaceChildren();
        pre.dataset.hex = hex(bytes);
        const lines = [];
        for (let start = 0; start < bytes.length;) {
            const feed = bytes.indexOf(0x0a, start);
            const end = feed < 0 ? bytes.length : feed + 1;
            lines.push(bytes.subarray(start, end));
            start = end;
        }
        for (const line of lines) {
            const span = element('span', 'line', '');
            let end = line.length;
            while (end && trailing(line[end - 1])) {
                end -= 1;
            }
            for (let at = 0; at < end;) {
                const start = at;
                const hidden = invisible(line[at]);
                while (at < end && invisible(line[at]) === hidden) {
                    at += 1;
                }
                const piece = line.subarray(start, at);
                span.append(...(hidden ? [...marked(piece), said(` (${named(piece)}) `)] : [asText(piece)]));
            }
            const ending = line.subarray(end);
            span.append(...(ending.length ? [said(`, ends with ${named(ending)}`), ...marked(ending)]
                : [said(', ends with no line end')]));
            pre.append(span);
        }
    }

    const announce = (sentence) => {
        $('announce').textContent = sentence;
    };
    const say = (id, sentence) => {
        $(id).textContent = sentence;
    };

    // Why a file could not be had, as one sentence that names it.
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
    // The sentence for a file the browser did not load itself (a script, a style).
    const whyNotLoaded = (file, what) => fetched(file, what).then(
        () => `${what}, ${file}, did not load: load the page again.`,
        (error) => (error.message === 'file' ? `${what}, ${file}, did not load: serve the whole unpacked page `
            + 'archive.' : error.message));

    const openedAsFile = () => say('page-status', 'This page was opened as a file, and this browser loads its '
        + 'program and its record of targets only from a web server: serve the unpacked page directory, for '
        + 'instance with python3 -m http.server, and open it at the address the server gives.');

    // Writes <bytes> to the clipboard as they are, line ends included. Without the clipboard
    // interface (a page served over plain http from another machine) the copy command does it.
    async function copyExactly(bytes) {
        const text = asText(bytes);
        if (navigator.clipboard?.writeText) {
            await navigator.clipboard.writeText(text);
            return;
        }
        let done = false;
        const put = (event) => {
            event.clipboardData.setData('text/plain', text);
            event.preventDefault();
            done = true;
        };
        document.addEventListener('copy', put, { once: true });
        document.execCommand('copy');
        document.removeEventListener('copy', put);
        if (!done) {
            throw new Error('this browser lets no page write to the clipboard');
        }
    }

    function addCopyButton(pre, what) {
        const button = element('button', 'copy', 'Copy exact bytes');
        button.type = 'button';
        button.append(element('span', 'visually-hidden', ` of ${what}`));
        const done = element('span', 'copied', '');
        button.addEventListener('click', async () => {
            const bytes = fromHex(pre.dataset.hex ?? '');
            try {
                await copyExactly(bytes);
                done.textContent = ` Copied ${bytes.length} bytes.`;
            } catch (error) {
                done.textContent = ` Not copied: ${String(error.message).replace(/\.$/, '')}.`;
            }
            announce(`${what}:${done.textContent}`);
        });
        const place = element('p', 'copy-line', '');
        place.append(button, done);
        pre.after(place);
    }

    const conditions = {
        run: [null, 'writable'],
        'run-full': ['NOSPC', 'on a full device', 'where every write fails with ENOSPC'],
        'run-closed': ['BADF', 'closed', 'so every write fails with EBADF'],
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
        const [failOutput, condition, how] = conditions[button];
        const result = await wasi.run(module, 'pointer-sizes', failOutput);
        say('condition', how ? `${condition}, ${how}` : condition);
        show($('stdout'), result.stdout);
        show($('stderr'), result.stderr);
        say('status', String(result.status));
        $('run-result').hidden = false;
        const sentence = `Ran with standard output ${condition}: exit status ${result.status}; it printed `
            + `${described(result.stdout, 'standard output')}, and ${described(result.stderr, 'standard error')}.`;
        say('browser-status', sentence);
        announce(sentence);
        document.body.dataset.run = button;
    }

    // The module's bytes, saying how far the download has come where the server gives its size.
    async function download(response, compression = null) {
        const size = Number(response.headers.get('content-length')) || 0;
        if (!response.body?.getReader) {
            return new Uint8Array(await response.arrayBuffer());
        }
        const reader = response.body.getReader();
        const chunks = [];
        let got = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) {
                break;
            }
            chunks.push(value);
            got += value.length;
            say('browser-status', `Loading the program: ${Math.round(got / 1024)}${size ? ` of ${Math.round(size / 1024)}`
                : ''} KiB…`);
        }
        const all = new Blob(chunks);
        const body = compression ? all.stream().pipeThrough(new DecompressionStream(compression)) : all.stream();
        return new Uint8Array(await new Response(body).arrayBuffer());
    }

    async function startProgram() {
        if (typeof WebAssembly !== 'object') {
            say('browser-status', 'This browser runs no WebAssembly, or has it turned off, so the program cannot '
                + 'run here: turn WebAssembly on or use another browser. Every target\'s report is shown all the '
                + 'same.');
            return 'no-webassembly';
        }
        if (typeof wasi !== 'object') {
            say('browser-status', await whyNotLoaded('wasi.js', 'The part of the page that runs the program'));
            return 'failed';
        }
        say('browser-status', 'Loading the program…');
        // A third of the size, compressed, where the browser can take it apart itself.
        const [file, compression] = typeof DecompressionStream === 'function' ? ['pointer-sizes.wasm.gz', 'gzip']
            : ['pointer-sizes.wasm', null];
        const response = await fetched(file, 'The program');
        let module;
        try {
            module = await WebAssembly.compile(await download(response, compression));
        } catch {
            say('browser-status', `The file ${file} is not a WebAssembly program this browser can compile (it may `
                + 'be damaged, or be another file): serve the one from the release\'s page archive.');
            return 'not-compiled';
        }
        const buttons = Object.keys(conditions).map($);
        for (const button of buttons) {
            button.addEventListener('click', async () => {
                document.body.dataset.program = 'running';
                buttons.forEach((each) => { each.disabled = true; });
                try {
                    await runOnce(module, button.id);
                    document.body.dataset.program = 'ran';
                } catch (error) {
                    say('browser-status', `The run stopped with an error it did not expect (${error}): load the `
                        + 'page again, or try another browser.');
                    document.body.dataset.program = 'failed';
                } finally {
                    buttons.forEach((each) => { each.disabled = false; });
                }
            });
        }
        $('run-controls').hidden = false;
        addCopyButton($('stdout'), 'the standard output of the run here');
        await runOnce(module, 'run');
        return 'ran';
    }

    // Sets two reports side by side and says where they differ, line by line.
    function compareTwo(reports) {
        const [left, right] = ['left', 'right'].map((side) => fromHex(reports.get($(side).value) ?? ''));
        show($('left-report'), left);
        show($('right-report'), right);
        say('left-name', `Left: ${$('left').value}`);
        say('right-name', `Right: ${$('right').value}`);
        const first = left.findIndex((byte, at) => byte !== right[at]);
        const at = first >= 0 ? first : (left.length === right.length ? -1 : Math.min(left.length, right.length));
        const lines = [$('left-report'), $('right-report')].map((pre) => Array.from(pre.querySelectorAll('.line')));
        let differ = 0;
        for (let index = 0; index < Math.max(lines[0].length, lines[1].length); index++) {
            const [l, r] = lines.map((side) => side[index]);
            const same = l && r && l.textContent === r.textContent;
            l?.classList.toggle('differs', !same);
            r?.classList.toggle('differs', !same);
            differ += same ? 0 : 1;
        }
        const byte = (bytes) => (at < bytes.length ? `0x${bytes[at].toString(16).padStart(2, '0')} `
            + `(${invisible(bytes[at]) ? markOf(bytes[at])[1] : `"${String.fromCharCode(bytes[at])}"`})` : 'its end');
        say('compare-status', at < 0 ? 'The two reports are the same bytes.'
            : `They differ from byte ${at + 1} on, where the left has ${byte(left)} and the right ${byte(right)}; `
              + `${differ} of ${Math.max(lines[0].length, lines[1].length)} lines differ, each outlined.`);
        document.body.dataset.compared = `${$('left').value} ${$('right').value}`;
    }

    async function startComparison() {
        const response = await fetched('targets.json', 'The record of every target');
        let targets;
        try {
            ({ targets } = await response.json());
            if (!Array.isArray(targets)) {
                throw new TypeError('no list of targets');
            }
        } catch {
            say('compare-status', 'The file targets.json is not the record of targets this page reads (it may be '
                + 'damaged, or be another file): serve the one from the release\'s page archive.');
            return 'not-read';
        }
        const released = targets.filter((target) => typeof target.report === 'string');
        const reports = new Map(released.map((target) => [target.name, target.report]));
        for (const side of ['left', 'right']) {
            $(side).replaceChildren(...released.map((target) => new Option(target.name, target.name)));
            $(side).addEventListener('change', () => compareTwo(reports));
        }
        // The first target, and the first one whose report differs from its.
        const other = released.findIndex((target) => target.report !== released[0]?.report);
        $('right').selectedIndex = other >= 0 ? other : Math.min(1, released.length - 1);
        if (!released.length) {
            say('compare-status', 'No target is released, so there is nothing to set side by side.');
            return 'empty';
        }
        compareTwo(reports);
        $('compare-controls').hidden = false;
        $('side-by-side').hidden = false;
        return 'shown';
    }

    // The style's legend shows only where style.css has loaded; without it, no byte is marked.
    async function checkStyle() {
        if (getComputedStyle($('legend')).display !== 'none') {
            return 'loaded';
        }
        const sentence = await whyNotLoaded('style.css', 'The page\'s style');
        document.querySelector('.without-style').textContent = `${sentence.replace(/\.$/, '')}; until it is `
            + 'served, the bytes a terminal shows nothing of are not marked.';
        return 'missing';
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
    $('compare').hidden = false;
    $('browser').hidden = false;
    for (const pre of document.querySelectorAll('table pre.bytes')) {
        addCopyButton(pre, pre.getAttribute('aria-label'));
    }
    settle('style', 'page-status', checkStyle());
    settle('compare', 'compare-status', startComparison());
    settle('program', 'browser-status', startProgram());
})();
