// Serves the release's page on 127.0.0.1 and opens it in one browser engine (browsers.mjs),
// with every other host unreachable, as visitors would: on a desktop, a wide screen, a phone
// upright and on its side and, with the browser's text at twice its size, a small phone; in
// the light and the dark scheme, with forced colours, with scripts off, printed, opened as a
// file, and with each of its files missing or wrong. Fails unless:
//   - the page's run of its module shows what runners/wasi-run gives for the same module,
//     byte for byte: standard output, standard error and status, writable and on a full
//     device, and status 1 with the program's error line when standard output is closed; the
//     compressed module it fetches is that module;
//   - served a module built from a changed program, the page shows that program's output;
//   - the pages it links to are in the archive: README's text, and every other file of the
//     release with its SHA-256 sum;
//   - the page's HTML itself, before any script and with scripts off, says how many targets
//     print each size, shows each distinct report once with the targets that printed it, and
//     each target of the record (targets.json) as it stands there, with a report for every
//     program archive in the release directory; the side-by-side view sets two that differ;
//   - at every size the document is no wider than the window, every report's box lies inside
//     it, and no line of any report wraps;
//   - exactly the bytes a terminal shows nothing of are marked (a blank only at a line's end),
//     each mark drawn by the page at least 4.5:1 against what it is drawn on, and still drawn
//     with forced colours; the accessibility tree reads each line as its text and one phrase
//     of what it ends with (Chromium), and there is one live region;
//   - "Copy exact bytes" puts the program's bytes on the clipboard, carriage returns kept;
//   - the accessibility checker (axe-core, as pinned in page-checker/) finds no violation;
//   - each file that cannot load says so in its own sentence, no run button is offered where
//     the program cannot run, the reports still show, and nothing is said of a run that did
//     not happen;
//   - printed, the page has no button, and its grouped reports come before every target's;
//   - nothing reached the console as an error where nothing failed, and no request went elsewhere.
// It keeps a screenshot of each size and scheme in the directory --screenshots names.
//
//   node page.mjs --engine=chromium|firefox --browser=PROGRAM --websocket=ws/wrapper.mjs
//        --page=WEB.tar.gz --dist=DIR --readme=README.md --changed=OTHER.wasm --wasi-run=RUNNER
//        --checker=axe.min.js --pdftotext=PROGRAM --work=DIR --screenshots=DIR [--visit=NAME]
//
// --visit runs only the browser's visit of that name (light, light-large-text, light-forced,
// dark, light-no-scripts), as a broken page's row asks. --websocket names the ws module (Debian's node-ws): node 18 has no WebSocket of its own.
//
// Its own failures (a missing file, a browser that does not start) end 125 with one line.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { start } from './browsers.mjs';

const options = Object.fromEntries(process.argv.slice(2).map((arg) => arg.replace(/^--/, '').split(/=(.*)/s, 2)));
const quit = (why) => {
    process.stderr.write(`page: ${why}\n`);
    process.exit(125);
};
for (const name of ['engine', 'browser', 'websocket', 'page', 'dist', 'readme', 'changed', 'wasi-run', 'checker', 'pdftotext',
    'work', 'screenshots']) {
    if (!options[name]) {
        quit(`--${name} is not given`);
    }
}
const checker = (() => {
    try {
        return readFileSync(options.checker, 'utf8');
    } catch (error) {
        return quit(`cannot read the accessibility checker: ${error.message}`);
    }
})();

const faults = [];
let phase = '';
const fault = (text) => faults.push(`${options.engine}, ${phase}: ${text}`);
const expect = (what, seen, wanted) => {
    if (JSON.stringify(seen) !== JSON.stringify(wanted)) {
        fault(`${what}: the page shows ${JSON.stringify(seen)}, not ${JSON.stringify(wanted)}`);
    }
};

// The page, unpacked as a user would.
rmSync(options.work, { recursive: true, force: true });
mkdirSync(options.work, { recursive: true });
mkdirSync(options.screenshots, { recursive: true });
if (spawnSync('tar', ['-xzf', options.page, '-C', options.work], { stdio: 'inherit' }).status !== 0) {
    quit(`cannot unpack ${options.page}`);
}
const [top] = readdirSync(options.work);
const root = join(options.work, top);
const record = JSON.parse(readFileSync(join(root, 'targets.json'), 'utf8'));
const released = join(root, 'pointer-sizes.wasm');

// What node's own WASI gives, through the runner, with standard output on a pipe or on
// /dev/full and an empty standard input.
const oracle = (module, stdout) => {
    const ran = spawnSync(options['wasi-run'], [module], { stdio: ['ignore', stdout, 'pipe'], env: {} });
    if (ran.status === 125 || ran.error) {
        quit(`${options['wasi-run']} cannot run ${module}: ${ran.error ?? ran.stderr}`);
    }
    return { stdout: ran.stdout?.toString('hex') ?? '', stderr: ran.stderr.toString('hex'), status: ran.status };
};
const wanted = oracle(released, 'pipe');

// Each way of serving the page is a directory of the server's: the page as released, and the
// page with one of its files missing or replaced.
const module = (bytes) => ({ 'pointer-sizes.wasm': bytes, 'pointer-sizes.wasm.gz': bytes && gzipSync(bytes) });
const served = {
    page: {},
    'no-module': module(null),
    'no-record': { 'targets.json': null },
    'no-wasi': { 'wasi.js': null },
    'no-page-script': { 'page.js': null },
    'no-style': { 'style.css': null },
    'not-a-module': { 'pointer-sizes.wasm': readFileSync(join(root, 'index.html')),
        'pointer-sizes.wasm.gz': readFileSync(join(root, 'index.html')) },
    changed: module(readFileSync(options.changed)),
    // The page as released, its module sent as over a slow network: its first tenth, then the
    // rest once the test has seen what the page says meanwhile (or 20 s on).
    slow: {},
};
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
    '.wasm': 'application/wasm', '.gz': 'application/gzip', '.svg': 'image/svg+xml' };
const held = readdirSync(root);
const strays = [];
const server = createServer((request, response) => {
    const [, way, file] = new URL(request.url, 'http://127.0.0.1').pathname.match(/^\/([^/]+)\/(.*)$/) ?? [];
    const name = file === '' ? 'index.html' : decodeURIComponent(file ?? '');
    if (!served[way] || !held.includes(name)) {
        strays.push(request.url);
    }
    const body = served[way] && name in served[way] ? served[way][name]
        : (held.includes(name) ? readFileSync(join(root, name)) : null);
    if (body === null) {
        response.writeHead(404);
        response.end();
        return;
    }
    response.writeHead(200, { 'content-type': types[extname(name)] ?? 'application/octet-stream',
        'content-length': body.length });
    if (way !== 'slow' || !name.startsWith('pointer-sizes.wasm')) {
        response.end(body);
        return;
    }
    const piece = Math.ceil(body.length / 10);
    response.write(body.subarray(0, piece));
    const rest = () => response.end(body.subarray(piece));
    Promise.race([new Promise((resolve) => { slowSeen = resolve; }), pause(20_000)]).then(rest);
});
let slowSeen = () => {};
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const urlOf = (way, file = 'index.html') => `http://127.0.0.1:${server.address().port}/${way}/${file}`;

// The browser's own files go in a directory of this run's where a socket's path fits in
// 107 bytes (Chromium keeps its singleton socket there), in TMPDIR if its path is short
// enough, else in /tmp, and go with the run. Its name holds this process's number: one whose
// process is gone (a SIGKILL, or a browser that wrote on after it was killed) is this user's
// to remove, and the next run does.
const deepestSocket = '/pointer-sizes-page-4194304-XXXXXX/b-XXXXXX/chromium-tmp/org.chromium.Chromium.XXXXXX/SingletonSocket';
const base = tmpdir().length + deepestSocket.length <= 107 ? tmpdir() : '/tmp';
for (const name of readdirSync(base)) {
    const [, pid] = /^pointer-sizes-page-([0-9]+)-/.exec(name) ?? [];
    const left = join(base, name);
    if (pid && !existsSync(`/proc/${pid}`) && lstatSync(left).isDirectory() && lstatSync(left).uid === process.getuid()) {
        rmSync(left, { recursive: true, force: true });
        console.log(`removed ${left}, which a page test that did not end left`);
    }
}
const own = mkdtempSync(join(base, `pointer-sizes-page-${process.pid}-`));
// A browser's helpers may still write for a moment after it is killed: the removal is tried
// again for up to 5 s, and one that still fails is said.
process.on('exit', () => {
    const pause = new Int32Array(new SharedArrayBuffer(4));
    for (let tries = 1; ; tries += 1) {
        try {
            rmSync(own, { recursive: true, force: true });
            return;
        } catch (error) {
            if (tries === 50) {
                process.stderr.write(`page: cannot remove ${own}: ${error.message}\n`);
                return;
            }
            Atomics.wait(pause, 0, 0, 100);
        }
    }
});
// Stopped by a signal, it cleans up as at any end (the browsers too), then ends by that signal.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
        process.emit('exit', 128);
        process.kill(process.pid, signal);
    });
}

// Until the page is asked for, a silence is the browser's; after, the page's.
let asked = false;
const deadline = setTimeout(() => {
    if (!asked) {
        quit('the browser did not answer within 120 s');
    }
    process.stderr.write(`the page is not true to the program:\n  ${options.engine}, ${phase}: it did not finish within 240 s\n`);
    process.exit(1);
}, 240_000);

const sizes = { desktop: [1280, 900], wide: [1920, 1080], landscape: [844, 390], phone: [390, 844],
    'small phone': [320, 640] };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const asText = (hex) => Buffer.from(hex, 'hex').toString('latin1');

// The test's own reading of a report: its lines, what a terminal shows nothing of in each
// (any byte but a printable one, and a blank at the line's end), and the words that stand for them.
const NAMES = { 0x20: ['blank', 'a blank', 'blanks'], 0x09: ['tab', 'a tab', 'tabs'],
    0x0d: ['cr', 'a carriage return', 'carriage returns'], 0x0a: ['lf', 'a line feed', 'line feeds'] };
const nameOf = (byte) => NAMES[byte] ?? ['other', `the byte 0x${byte.toString(16).padStart(2, '0')}`,
    `bytes 0x${byte.toString(16).padStart(2, '0')}`];
const unseen = (byte) => byte !== 0x20 && (byte < 0x21 || byte > 0x7e);
const linesOf = (hex) => Buffer.from(hex, 'hex').toString('latin1').match(/[^\n]*\n|[^\n]+$/g) ?? [];
const ending = (line) => line.match(/[^\x21-\x7e]*$/)[0];
const words = (run) => {
    const groups = [];
    for (const byte of Buffer.from(run, 'latin1')) {
        groups.at(-1)?.[0] === byte ? (groups.at(-1)[1] += 1) : groups.push([byte, 1]);
    }
    const named = groups.map(([byte, count]) => (count === 1 ? nameOf(byte)[1] : `${count} ${nameOf(byte)[2]}`));
    return named.length < 2 ? named.join('') : `${named.slice(0, -1).join(', ')} and ${named.at(-1)}`;
};
// The marks a report must carry, in order, and what a screen reader must hear of each line.
const marksOf = (hex) => linesOf(hex).flatMap((line) => {
    const end = ending(line);
    const body = line.slice(0, line.length - end.length);
    return [...Buffer.from(body, 'latin1')].filter(unseen).concat([...Buffer.from(end, 'latin1')])
        .map((byte) => nameOf(byte)[0]);
});
const spokenOf = (hex) => linesOf(hex).map((line) => {
    const end = ending(line);
    const body = line.slice(0, line.length - end.length).replace(/[^\x20-\x7e]+/g, (run) => ` (${words(run)}) `);
    return `${body}${end ? `, ends with ${words(end)}` : ', ends with no line end'}`;
});

// Waits until the page's parts have settled (each says so on the body), and the program's
// run <run>, if it is to run, has ended.
async function settled(browser, run = null) {
    for (let tries = 0; tries < 300; tries++) {
        const [compare, program, ran] = await browser.evaluate(`[document.body?.dataset.compare,
            document.body?.dataset.program, document.body?.dataset.run]`);
        if (compare && program && (!run || (program === 'ran' && ran === run) || ['failed', 'not-compiled',
            'no-webassembly'].includes(program))) {
            return { compare, program };
        }
        await pause(100);
    }
    throw new Error(`the page did not settle${run ? ` with its run "${run}"` : ''}`);
}

// What a report's box shows: the bytes it keeps, the text it shows (without what is there
// for screen readers alone), and the marks drawn in it.
const reading = `(pre) => {
    if (!pre) { return null; }
    const shown = pre.cloneNode(true);
    shown.querySelectorAll('.said').forEach((said) => said.remove());
    return { hex: pre.dataset.hex ?? '', text: shown.textContent,
             marks: Array.from(pre.querySelectorAll('.mark'), (mark) => mark.classList[1]) };
}`;
// What the page shows of its run.
const shown = (browser) => browser.evaluate(`(() => {
    const $ = (id) => document.getElementById(id);
    const read = ${reading};
    const visible = (element) => Boolean(element && element.offsetParent);
    return { stdout: read($('stdout')), stderr: read($('stderr')),
             status: $('status').textContent === '' ? null : Number($('status').textContent),
             result: !$('run-result').hidden,
             buttons: Array.from(document.querySelectorAll('#run-controls button'))
                 .filter((button) => visible(button) && !button.disabled).map((button) => button.id),
             said: Object.fromEntries(['page-status', 'browser-status', 'compare-status', 'announce']
                 .map((id) => [id, $(id).textContent])),
             without: Array.from(document.querySelectorAll('.without-style'), (p) => p.textContent).join(' ') };
})()`);
// The tables as the HTML has them: each group's report and targets, each target's cells and report.
const tablesShown = (browser) => browser.evaluate(`(() => {
    const read = ${reading};
    return {
        groups: Array.from(document.querySelectorAll('#report-groups tbody tr'), (row) => ({
            report: read(row.querySelector('pre')),
            targets: Array.from(row.querySelectorAll('ul.targets a'), (a) => a.textContent),
            visible: Boolean(row.offsetParent) })),
        targets: Array.from(document.querySelectorAll('#target-rows tr'), (row) => ({
            cells: Array.from(row.cells, (cell) => cell.textContent).slice(0, 6),
            header: row.cells[0].tagName === 'TH' && row.cells[0].scope === 'row',
            report: read(row.querySelector('pre')),
            visible: Boolean(row.offsetParent) })),
        answer: document.getElementById('answer')?.textContent ?? '',
    };
})()`);

async function open(browser, way, size, more = {}) {
    asked = true;
    const [width, height] = sizes[size];
    await browser.open(way.startsWith('file:') ? way : urlOf(way, more.file),
        { width, height, ...more });
}

// The document no wider than the window, every report's box inside it, and each report line
// on one row, whatever the page's own markup: a box too narrow for its lines scrolls, and no
// line breaks.
const fitting = (browser) => browser.evaluate(`(() => {
    const width = document.documentElement.clientWidth;
    const outside = [];
    if (document.documentElement.scrollWidth > width) {
        outside.push('the document is ' + document.documentElement.scrollWidth + ' px wide in a window of ' + width);
    }
    const name = (pre) => pre.id || pre.getAttribute('aria-label') || 'a report';
    for (const pre of document.querySelectorAll('pre.bytes')) {
        if (!pre.offsetParent) { continue; }
        const box = pre.getBoundingClientRect();
        if (box.left < -0.5 || box.right > width + 0.5) {
            outside.push(name(pre) + "'s box lies at " + Math.round(box.left) + '..' + Math.round(box.right) + ' px');
        }
        // Each of its lines on one row: as many rows of text as the bytes it keeps have lines.
        const lines = (pre.dataset.hex ?? '').match(/../g)?.map((pair) => parseInt(pair, 16))
            .reduce((count, byte, at, all) => count + (byte === 10 || at === all.length - 1 ? 1 : 0), 0) ?? 0;
        const range = document.createRange();
        range.selectNodeContents(pre);
        // The middles of the pieces it draws, a row apart where they are a third of a line apart.
        const middles = Array.from(range.getClientRects()).filter((rect) => rect.width > 1 && rect.height > 1)
            .map((rect) => rect.top + rect.height / 2).sort((a, b) => a - b);
        const apart = parseFloat(getComputedStyle(pre).fontSize) / 3;
        const rows = middles.filter((middle, at) => at === 0 || middle - middles[at - 1] > apart).length;
        if (rows > lines) {
            outside.push(name(pre) + ' wraps its ' + lines + ' lines onto ' + rows + ' rows');
        }
    }
    return [...new Set(outside)];
})()`);

// Each mark against what it is drawn on, from the colours the browser computed: drawn by its
// borders or its ground at 4.5:1, or, with <forced> colours, by anything that differs from
// what is behind it.
const contrasts = (browser, forced = false) => browser.evaluate(`(() => {
    const rgb = (text) => (text.match(/rgba?\\(([^)]*)\\)/)?.[1] ?? '0, 0, 0, 0').split(/[ ,/]+/).map(Number);
    const luminance = ([r, g, b]) => [r, g, b].map((c) => c / 255)
        .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const opaque = (colour) => colour.length < 4 || colour[3] > 0;
    const behind = (element) => {
        for (let at = element; at; at = at.parentElement) {
            const colour = rgb(getComputedStyle(at).backgroundColor);
            if (opaque(colour)) { return colour; }
        }
        return [255, 255, 255];
    };
    const low = [];
    // Whatever stands for a byte in a report, or in the legend: each span but the lines and
    // the words for screen readers.
    for (const element of document.querySelectorAll('pre.bytes span:not(.line):not(.said), .legend .mark')) {
        if (!element.offsetParent) { continue; }
        const where = element.className + ' in ' + (element.closest('[id]')?.id ?? 'the page');
        const style = getComputedStyle(element, '::before');
        const ground = behind(element);
        const drawn = ['Top', 'Right', 'Bottom', 'Left'].filter((side) => parseFloat(style['border' + side + 'Width']) > 0)
            .map((side) => rgb(style['border' + side + 'Color'])).concat([rgb(style.backgroundColor)]).filter(opaque);
        const needed = ${forced ? 1.01 : 4.5};
        if (!drawn.some((colour) => ratio(colour, ground) >= needed)) {
            low.push(where + ': no part of its mark stands out from what is behind it'
                + (drawn.length ? ' (at best ' + Math.max(...drawn.map((colour) => ratio(colour, ground))).toFixed(2) + ':1)' : ''));
        }
        if (style.content !== '""' && style.content !== 'none' && style.content !== 'normal') {
            low.push(where + ': its mark is the text ' + style.content + ', which a font must have');
        }
    }
    return [...new Set(low)];
})()`);

// Each report as the page must show it: its bytes, its text, and a mark for each byte a
// terminal shows nothing of and for no other.
function expectReport(what, seen, hex) {
    expect(`the bytes of ${what}`, seen?.hex, hex);
    expect(`the text of ${what}`, seen?.text, asText(hex));
    expect(`the marks in ${what}`, seen?.marks, marksOf(hex));
}

async function accessible(browser, report = true) {
    const { violations } = await browser.evaluateAsync(`(() => {
        ${checker}
        return axe.run(document, { resultTypes: ['violations'] });
    })()`);
    for (const violation of violations) {
        fault(`the accessibility checker: ${violation.id} (${violation.help}) at ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
    }
    const live = await browser.evaluate(`Array.from(document.querySelectorAll(
        '[role=status], [role=alert], [role=log], [aria-live], output'), (element) => element.id || element.tagName)`);
    if (!report) {
        return;
    }
    expect('the live regions', live, ['announce']);
    if (browser.accessibleNodes) {
        const first = record.targets.find((target) => target.report);
        for (const [selector, hex] of [['#stdout', wanted.stdout], [`#target-${first.name} pre`, first.report]]) {
            const nodes = await browser.accessibleNodes(selector);
            expect(`what a screen reader reads of ${selector}`, nodes.filter((node) => node.role === 'StaticText')
                .map((node) => node.name).join(''), spokenOf(hex).join(''));
        }
    }
}

const noProblems = (browser) => browser.problems().forEach(fault);
// Where a file is missing the console says so, and that is the browser's word, not a fault.
const noRequestsElsewhere = (browser) => browser.problems().filter((text) => !text.startsWith('the console:'))
    .forEach(fault);

// The page's HTML itself: the answer, the groups and every target, as the record has them.
async function tablesTrue(browser) {
    const { groups, targets, answer } = await tablesShown(browser);
    const released = record.targets.filter((target) => target.report);
    const distinct = [...new Set(released.map((target) => target.report))];
    expect('the number of distinct reports', groups.length, distinct.length);
    for (const [index, report] of distinct.entries()) {
        expectReport(`distinct report ${index + 1}`, groups[index]?.report, report);
        expect(`the targets that printed report ${index + 1}`, groups[index]?.targets,
            released.filter((target) => target.report === report).map((target) => target.name));
    }
    expect('the number of targets', targets.length, record.targets.length);
    for (const [index, target] of record.targets.entries()) {
        const row = targets[index] ?? { cells: [], report: null };
        expect(`the row of ${target.name}`, row.cells, [target.name, `${target.triple}, ${target.abi}`,
            target.byte_order, target.width, target.link, target.passed]);
        if (target.report) {
            expectReport(`the report of ${target.name}`, row.report, target.report);
        } else {
            expect(`the report of ${target.name}`, row.report, null);
        }
        expect(`the row header of ${target.name}`, row.header, true);
    }
    if ([...groups, ...targets].some((row) => !row.visible)) {
        fault('a row of a table is not shown');
    }
    // The answer counts the released targets of each width.
    const widths = {};
    released.forEach((target) => { widths[target.width] = (widths[target.width] ?? 0) + 1; });
    for (const [width, many] of Object.entries(widths)) {
        if (!answer.includes(`${width} bytes on ${many} target`)) {
            fault(`the answer "${answer}" does not say that ${many} targets print ${width} bytes`);
        }
    }
    const archives = readdirSync(options.dist)
        .map((file) => file.match(/^pointer-sizes-[^-]+-(.+)\.(tar\.gz|zip)$/)?.[1])
        .filter((name) => name && name !== 'web');
    expect('the targets with a report', released.map((target) => target.name).sort(), archives.sort());
}

async function truth(browser) {
    phase = 'writable';
    const first = await shown(browser);
    expectReport('the standard output', first.stdout, wanted.stdout);
    expect('standard error', first.stderr?.hex, wanted.stderr);
    expect('status', first.status, wanted.status);
    if (!/^Ran with standard output writable: exit status 0; it printed 5 lines/.test(first.said.announce)) {
        fault(`the run is announced as "${first.said.announce}", not with its status and what it printed`);
    }

    const runAgain = async (button) => {
        await browser.evaluate(`document.getElementById('${button}').click()`);
        await settled(browser, button);
        return shown(browser);
    };
    phase = 'on a full device';
    const full = await runAgain('run-full');
    const fullWanted = oracle(released, openSync('/dev/full', 'w'));
    expect('standard output', full.stdout?.hex, '');
    expect('standard error', full.stderr?.hex, fullWanted.stderr);
    expect('status', full.status, fullWanted.status);
    if (!full.said['browser-status'].startsWith('Ran with standard output on a full device: exit status 1')) {
        fault(`the run is said as "${full.said['browser-status']}"`);
    }
    phase = 'standard output closed';
    const closed = await runAgain('run-closed');
    expect('standard output', closed.stdout?.hex, '');
    expect('standard error', asText(closed.stderr?.hex ?? ''), 'pointer-sizes: write error: Bad file descriptor\n');
    expect('status', closed.status, 1);
    phase = 'run again';
    expect('standard output', (await runAgain('run')).stdout?.hex, wanted.stdout);

    phase = 'the tables';
    await tablesTrue(browser);
    // Side by side: the first target, and the first whose report differs from its.
    const reported = record.targets.filter((t) => t.report);
    const other = reported.find((target) => target.report !== reported[0].report) ?? reported[1];
    const sideBySide = await browser.evaluate(`['left-report', 'right-report'].map(
        (id) => document.getElementById(id).dataset.hex)`);
    expect('the two side by side', sideBySide, [reported[0].report, other.report]);
    const { said } = await shown(browser);
    if (!said['compare-status'].startsWith('They differ from byte 1 on')) {
        fault(`the comparison says "${said['compare-status']}", not where the two differ`);
    }

    // The clipboard after each "Copy exact bytes": a report with carriage returns, and the run.
    phase = 'copied';
    const crlf = reported.find((target) => target.report.includes('0d0a')) ?? reported[0];
    for (const [what, selector, hex] of [[`the report of ${crlf.name}`, `#target-${crlf.name} button.copy`, crlf.report],
        ['the run', '#browser button.copy', wanted.stdout]]) {
        const copied = await browser.evaluateAsync(`(async () => {
            document.querySelector('${selector}').click();
            await new Promise((resolve) => setTimeout(resolve, 300));
            return navigator.clipboard.readText();
        })()`, { activated: true }).catch((error) => `(the clipboard could not be read: ${error.message})`);
        expect(`the clipboard after copying ${what}`, Buffer.from(copied, 'latin1').toString('hex'), hex);
    }
}

// A part that could not load says so in its own words, and nothing of a run that did not happen.
async function failure(browser, way, more, { part, says, ran }) {
    phase = `served with ${way}${more.webAssembly === false ? ' and no WebAssembly' : ''}`;
    await open(browser, way, 'phone', more);
    await settled(browser, ran ? 'run' : null);
    const seen = await shown(browser);
    const text = part === 'without-style' ? seen.without : seen.said[part];
    if (!text.includes(says)) {
        fault(`the ${part} part says "${text}", not that ${says}`);
    }
    if (ran) {
        expect('standard output', seen.stdout?.hex, wanted.stdout);
    } else {
        if (seen.result || seen.status !== null) {
            fault('it shows the result of a run that did not happen');
        }
        expect('the run buttons offered', seen.buttons, []);
    }
    const { groups, targets } = await tablesShown(browser);
    expect('the rows of the tables', [groups.length, targets.length],
        [new Set(record.targets.filter((target) => target.report).map((target) => target.report)).size,
            record.targets.length]);
    await browser.screenshot(join(options.screenshots, `${options.engine}-${way}${more.webAssembly === false
        ? '-no-webassembly' : ''}.png`));
    noRequestsElsewhere(browser);
}

async function visit(settings, body) {
    const { scheme = 'light', scripts = true, largeText = false, forcedColours = false } = settings;
    const name = [scheme, scripts ? '' : 'no-scripts', largeText ? 'large-text' : '', forcedColours ? 'forced' : '']
        .filter(Boolean).join('-');
    // A broken page is judged in the one visit that shows its fault: the others prove nothing of it.
    if (options.visit !== undefined && options.visit !== name) {
        return;
    }
    const log = join(options.work, `${options.engine}-${name}.log`);
    const browser = await start(options.engine, { program: options.browser, websocket: options.websocket,
        own: mkdtempSync(join(own, 'b-')), log, scheme, scripts, largeText, forcedColours, quit })
        .catch((error) => quit(`cannot drive ${options.browser}: ${error.message}`));
    try {
        await body(browser);
    } catch (error) {
        fault(`the page could not be read: ${error.message}`);
    }
    await browser.close();
}

// The compressed module the page fetches is the released one.
phase = 'the archive';
if (!existsSync(join(root, 'pointer-sizes.wasm.gz'))) {
    fault('it holds no pointer-sizes.wasm.gz');
} else if (!gunzipSync(readFileSync(join(root, 'pointer-sizes.wasm.gz'))).equals(readFileSync(released))) {
    fault('pointer-sizes.wasm.gz is not pointer-sizes.wasm compressed');
}

// Where the size of the text is the browser's: a report line on one row at every width.
const looks = async (browser, label, size) => {
    phase = `${label}, ${size}`;
    await open(browser, 'page', size);
    await settled(browser, 'run');
    (await fitting(browser)).forEach(fault);
    (await contrasts(browser)).forEach(fault);
    await accessible(browser);
    await browser.screenshot(join(options.screenshots, `${options.engine}-${label}-${size.replace(' ', '-')}.png`));
    noProblems(browser);
};

await visit({}, async (browser) => {
    phase = 'loading';
    await open(browser, 'page', 'desktop');
    await settled(browser, 'run');
    await truth(browser);
    noProblems(browser);
    for (const size of Object.keys(sizes)) {
        await looks(browser, 'light', size);
    }

    // The pages it links to, in the archive: README's text, and every other file of the
    // release with its sum.
    for (const file of ['readme.html', 'downloads.html']) {
        phase = file;
        const linked = await browser.evaluate(`Array.from(document.querySelectorAll('a[href]'),
            (a) => a.getAttribute('href'))`);
        for (const size of ['desktop', 'small phone']) {
            await open(browser, 'page', size, { file });
            (await fitting(browser)).forEach(fault);
            await accessible(browser, false);
            noProblems(browser);
        }
        if (file === 'downloads.html') {
            const listed = await browser.evaluate(`Array.from(document.querySelectorAll('tbody tr'),
                (row) => [row.cells[0].textContent, row.cells[1].textContent])`);
            const files = readdirSync(options.dist).filter((name) => /(\.tar\.gz|\.zip|\.deb|\.rpm|-build-record\.txt)$/
                .test(name) && !name.endsWith('-web.tar.gz')).sort();
            expect('the files listed with their sums', listed, files.map((name) => [name,
                createHash('sha256').update(readFileSync(join(options.dist, name))).digest('hex')]));
        } else {
            const text = await browser.evaluate(`document.querySelector('pre').textContent`);
            expect('README\'s text', text, readFileSync(options.readme, 'utf8'));
        }
        await open(browser, 'page', 'desktop');
        await settled(browser, 'run');
        if (!linked.includes(file)) {
            fault(`the page does not link to ${file}`);
        }
    }

    // While the module comes, the page says how far it has come.
    phase = 'a slow network';
    await open(browser, 'slow', 'phone');
    const progress = [];
    const part = /^Loading the program: ([0-9]+) of ([0-9]+) KiB/;
    for (let tries = 0; tries < 200 && (await browser.evaluate('document.body.dataset.program')) !== 'ran'; tries++) {
        progress.push(await browser.evaluate(`document.getElementById('browser-status').textContent`));
        const [, got, size] = part.exec(progress.at(-1)) ?? [];
        if (got && Number(got) < Number(size)) {
            break;
        }
        await pause(50);
    }
    slowSeen();
    await settled(browser, 'run');
    const [, got, size] = part.exec(progress.at(-1) ?? '') ?? [];
    if (!got || Number(got) >= Number(size)) {
        fault(`while the module loaded, the page said only: ${[...new Set(progress)].join(' | ')}`);
    }
    noProblems(browser);

    phase = 'a changed program';
    await open(browser, 'changed', 'desktop');
    await settled(browser, 'run');
    const changed = await shown(browser);
    const changedWanted = oracle(options.changed, 'pipe');
    expect('standard output', changed.stdout?.hex, changedWanted.stdout);
    expect('status', changed.status, changedWanted.status);
    if (changed.stdout?.hex === wanted.stdout) {
        fault('the changed program prints what the released one does: it shows nothing');
    }
    noProblems(browser);

    await failure(browser, 'no-module', {}, { part: 'browser-status', says: 'pointer-sizes.wasm.gz, is missing' });
    await failure(browser, 'not-a-module', {}, { part: 'browser-status', says: 'is not a WebAssembly program' });
    await failure(browser, 'no-record', {}, { part: 'compare-status', says: 'targets.json, is missing', ran: true });
    await failure(browser, 'no-wasi', {}, { part: 'browser-status', says: 'wasi.js, is missing' });
    await failure(browser, 'no-page-script', {}, { part: 'page-status', says: 'page.js, is missing' });
    await failure(browser, 'no-style', {}, { part: 'without-style', says: 'style.css, is missing', ran: true });
    await failure(browser, 'page', { webAssembly: false }, { part: 'browser-status', says: 'runs no WebAssembly' });

    // Printed: nothing to press, and the answer and the grouped reports before every target's.
    phase = 'printed';
    await open(browser, 'page', 'desktop');
    await settled(browser, 'run');
    const pdf = join(options.work, `${options.engine}-printed.pdf`);
    await browser.print(pdf);
    const printed = spawnSync(options.pdftotext, ['-layout', pdf, '-'], { encoding: 'utf8' });
    if (printed.status !== 0) {
        quit(`${options.pdftotext} cannot read the printed page: ${printed.stderr}`);
    }
    for (const label of ['Copy exact bytes', 'Run again', 'Run with standard output']) {
        if (printed.stdout.includes(label)) {
            fault(`the printed page shows the button "${label}"`);
        }
    }
    const at = ['On each target', 'What the targets printed', 'Every target'].map((text) => printed.stdout.indexOf(text));
    if (at.includes(-1) || !(at[0] < at[1] && at[1] < at[2])) {
        fault(`the printed page does not give the answer, the grouped reports and every target in that order (at ${at})`);
    }
    noProblems(browser);

    // Opened as a file, a browser either runs it all as from a server, or says it cannot.
    phase = 'opened as a file';
    await open(browser, `file://${root}/index.html`, 'phone');
    await settled(browser);
    const asFile = await shown(browser);
    if (asFile.said['page-status'].includes('opened as a file')) {
        if (asFile.result) {
            fault('it shows the result of a run that did not happen');
        }
    } else {
        await settled(browser, 'run');
        expect('standard output', (await shown(browser)).stdout?.hex, wanted.stdout);
    }
    await browser.screenshot(join(options.screenshots, `${options.engine}-file.png`));
    browser.problems();
});

// The browser's text at twice its size, and the page at 400%, which leaves 320 px of a
// 1280 px window.
await visit({ largeText: true }, async (browser) => {
    for (const size of ['small phone', 'landscape', 'desktop']) {
        await looks(browser, 'large-text', size);
    }
});

await visit({ forcedColours: true }, async (browser) => {
    phase = 'forced colours';
    await open(browser, 'page', 'desktop');
    await settled(browser, 'run');
    (await contrasts(browser, true)).forEach(fault);
    await browser.screenshot(join(options.screenshots, `${options.engine}-forced-colours.png`));
    noProblems(browser);
});

await visit({ scheme: 'dark' }, async (browser) => {
    for (const size of ['desktop', 'phone']) {
        phase = `dark, ${size}`;
        await open(browser, 'page', size);
        await settled(browser, 'run');
        // The browser asks for the dark scheme, and the page takes it: light text on a dark ground.
        const [darkAsked, text, ground] = await browser.evaluate(`[matchMedia('(prefers-color-scheme: dark)').matches,
            getComputedStyle(document.body).color, getComputedStyle(document.body).backgroundColor]`);
        expect('the dark scheme asked for', darkAsked, true);
        const light = (colour) => colour.match(/\d+/g).slice(0, 3).reduce((sum, c) => sum + Number(c), 0) > 3 * 128;
        expect('light text on a dark ground', [light(text), light(ground)], [true, false]);
        (await fitting(browser)).forEach(fault);
        (await contrasts(browser)).forEach(fault);
        await accessible(browser);
        await browser.screenshot(join(options.screenshots, `${options.engine}-dark-${size}.png`));
        noProblems(browser);
    }
});

await visit({ scripts: false }, async (browser) => {
    phase = 'scripts off';
    await open(browser, 'page', 'phone');
    // With no script, the page's state is whatever its document says.
    await pause(500);
    const seen = await browser.evaluate(`Array.from(document.querySelectorAll('body *'))
        .filter((element) => element.offsetParent && element.children.length === 0 && element.textContent.trim())
        .map((element) => element.textContent.replace(/\\s+/g, ' ').trim())`);
    if (!seen.some((text) => text.startsWith('JavaScript is off in this browser'))) {
        fault(`no sentence says that JavaScript is off; the page shows: ${seen.join(' | ')}`);
    }
    for (const [text] of [['Standard output was'], ['The page\'s script has not started'], ['Loading']]) {
        if (seen.some((shownText) => shownText.startsWith(text))) {
            fault(`it shows "${text}…" where nothing ran`);
        }
    }
    await tablesTrue(browser);
    (await fitting(browser)).forEach(fault);
    await browser.screenshot(join(options.screenshots, `${options.engine}-no-scripts.png`));
    noRequestsElsewhere(browser);
});

clearTimeout(deadline);
server.close();
phase = 'the server';
for (const path of strays) {
    fault(`the page asked for a file it does not hold: ${path}`);
}
if (faults.length) {
    process.stderr.write(`the page is not true to the program:\n  ${[...new Set(faults)].join('\n  ')}\n`);
    process.exit(1);
}
process.stdout.write(`${options.engine}: the page shows the program's own bytes, its errors and ` +
    `${record.targets.length} targets, at ${Object.keys(sizes).length} sizes, with large text, light, dark and ` +
    `forced colours, and printed; screenshots in ${options.screenshots}\n`);
