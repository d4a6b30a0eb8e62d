// Serves the release's page on 127.0.0.1 and opens it in one browser engine (browsers.mjs),
// with every other host unreachable, as visitors would: on a desktop and on two phones, in
// the light and the dark scheme, with scripts off, opened as a file, and with each of its
// files missing or wrong. Fails unless:
//   - the page's run of its module shows what runners/wasi-run gives for the same module,
//     byte for byte: standard output, standard error and status, writable and on a full
//     device, and status 1 with the program's error line when standard output is closed;
//   - served a module built from a changed program, the page shows that program's output;
//   - the page's table shows each target of the record (targets.json) as it stands there, with
//     a report for every program archive in the release directory;
//   - at every size the document is no wider than the window, and each line of the run's
//     report, its marks included, lies inside it;
//   - each mark is drawn by the page, named in the accessibility tree in words and absent
//     from its text, at least 4.5:1 against what it is drawn on (a blank's shade 3:1);
//   - the accessibility checker (axe-core, as pinned in page-checker/) finds no violation;
//   - each part that cannot load says so in its own sentence, the other part still shows, and
//     nothing is said of a run that did not happen;
//   - nothing reached the console as an error where nothing failed, and no request went elsewhere.
// It keeps a screenshot of each size and scheme in the directory --screenshots names.
//
//   node page.mjs --engine=chromium|firefox --browser=PROGRAM --websocket=ws/wrapper.mjs
//        --page=WEB.tar.gz --dist=DIR --changed=OTHER.wasm --wasi-run=RUNNER
//        --checker=axe.min.js --work=DIR --screenshots=DIR
//
// --websocket names the ws module (Debian's node-ws): node 18 has no WebSocket of its own.
//
// Its own failures (a missing file, a browser that does not start) end 125 with one line.
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { start } from './browsers.mjs';

const options = Object.fromEntries(process.argv.slice(2).map((arg) => arg.replace(/^--/, '').split(/=(.*)/s, 2)));
const quit = (why) => {
    process.stderr.write(`page: ${why}\n`);
    process.exit(125);
};
for (const name of ['engine', 'browser', 'websocket', 'page', 'dist', 'changed', 'wasi-run', 'checker', 'work', 'screenshots']) {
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
const served = {
    page: {},
    'no-module': { 'pointer-sizes.wasm': null },
    'no-record': { 'targets.json': null },
    'not-a-module': { 'pointer-sizes.wasm': readFileSync(join(root, 'index.html')) },
    changed: { 'pointer-sizes.wasm': readFileSync(options.changed) },
};
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
    '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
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
    response.writeHead(200, { 'content-type': types[extname(name)] ?? 'application/octet-stream' });
    response.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const urlOf = (way) => `http://127.0.0.1:${server.address().port}/${way}/index.html`;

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

const sizes = { desktop: [1280, 900], 'small phone': [320, 640], phone: [390, 844] };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const asText = (hex) => Buffer.from(hex, 'hex').toString('latin1');
const count = (hex, byte) => Buffer.from(hex, 'hex').filter((b) => b === byte).length;

// Waits until both parts of the page have settled (each says so on the body), and the
// program's run <run>, if it is to run, has ended.
async function settled(browser, run = null) {
    for (let tries = 0; tries < 300; tries++) {
        const [table, program, ran] = await browser.evaluate(`[document.body?.dataset.table,
            document.body?.dataset.program, document.body?.dataset.run]`);
        if (table && program && (!run || (program === 'ran' && ran === run) || ['failed', 'not-compiled',
            'no-webassembly'].includes(program))) {
            return { table, program };
        }
        await pause(100);
    }
    throw new Error(`the page did not settle${run ? ` with its run "${run}"` : ''}`);
}

// What the page shows of its run: each stream as the bytes it keeps and the text it shows.
const shown = (browser) => browser.evaluate(`(() => {
    const pre = (id) => document.getElementById(id);
    return { stdout: pre('stdout').dataset.hex ?? '', stderr: pre('stderr').dataset.hex ?? '',
             status: pre('status').textContent === '' ? null : Number(pre('status').textContent),
             stdoutText: pre('stdout').textContent,
             blanks: pre('stdout').querySelectorAll('.blank').length,
             lineEnds: pre('stdout').querySelectorAll('.lf').length,
             result: !pre('run-result').hidden,
             said: { page: pre('page-status').textContent, browser: pre('browser-status').textContent,
                     targets: pre('targets-status').textContent } };
})()`);
const tableShown = (browser) => browser.evaluate(`Array.from(document.querySelectorAll('#target-rows tr'),
    (row) => ({ cells: Array.from(row.cells, (cell) => cell.textContent).slice(0, 6),
                header: row.cells[0].tagName === 'TH' && row.cells[0].scope === 'row',
                report: row.querySelector('pre')?.dataset.hex ?? null }))`);

async function open(browser, way, size, more = {}) {
    asked = true;
    const [width, height] = sizes[size];
    await browser.open(way.startsWith('file:') ? way : urlOf(way), { width, height, ...more });
}

// The document no wider than the window, every report's box no wider than its contents
// need, and every piece of the run's report inside the window.
const fitting = (browser) => browser.evaluate(`(() => {
    const width = document.documentElement.clientWidth;
    const outside = [];
    if (document.documentElement.scrollWidth > width) {
        outside.push('the document is ' + document.documentElement.scrollWidth + ' px wide in a window of ' + width);
    }
    for (const pre of document.querySelectorAll('pre.bytes')) {
        if (pre.offsetParent && pre.scrollWidth > pre.clientWidth) {
            outside.push((pre.id || 'a report in the table') + ' is cut: ' + pre.scrollWidth + ' px in a box of ' + pre.clientWidth);
        }
    }
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('stdout'));
    for (const rect of range.getClientRects()) {
        if (rect.left < -0.5 || rect.right > width + 0.5) {
            outside.push('a piece of the run\\'s report lies at ' + Math.round(rect.left) + '..' + Math.round(rect.right) + ' px');
        }
    }
    return outside;
})()`);

// Each mark against what it is drawn on, from the colours the browser computed.
const contrasts = (browser) => browser.evaluate(`(() => {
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
    for (const element of document.querySelectorAll('.lf, .cr, .tab, .blank')) {
        if (!element.offsetParent) { continue; }
        const where = element.className + ' in ' + (element.closest('[id]')?.id ?? 'the page');
        if (element.classList.contains('blank')) {
            const shade = rgb(getComputedStyle(element).backgroundColor);
            const bar = rgb(getComputedStyle(element).boxShadow);
            const against = behind(element.parentElement);
            if (ratio(shade, against) < 3) { low.push(where + ': its shade is ' + ratio(shade, against).toFixed(2) + ':1'); }
            if (ratio(bar, shade) < 3) { low.push(where + ': its bar is ' + ratio(bar, shade).toFixed(2) + ':1'); }
            continue;
        }
        const style = getComputedStyle(element, '::before');
        const sides = ['Top', 'Right', 'Bottom', 'Left'].filter((side) => parseFloat(style['border' + side + 'Width']) > 0)
            .map((side) => rgb(style['border' + side + 'Color'])).filter(opaque);
        if (sides.length === 0) { low.push(where + ': no mark is drawn'); }
        for (const colour of sides) {
            if (ratio(colour, behind(element)) < 4.5) { low.push(where + ': ' + ratio(colour, behind(element)).toFixed(2) + ':1'); }
        }
        if (style.content !== '""' && style.content !== 'none' && style.content !== 'normal') {
            low.push(where + ': its mark is the text ' + style.content + ', which a font must have');
        }
    }
    return [...new Set(low)];
})()`);

async function accessible(browser) {
    const { violations } = await browser.evaluateAsync(`(() => {
        ${checker}
        return axe.run(document, { resultTypes: ['violations'] });
    })()`);
    for (const violation of violations) {
        fault(`the accessibility checker: ${violation.id} (${violation.help}) at ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
    }
    // Marked bytes are named in words, and are not part of the text read out.
    const marks = await browser.evaluate(`Array.from(document.querySelectorAll('#stdout span'),
        (span) => [span.getAttribute('role'), span.getAttribute('aria-label')])`);
    const names = { 0x20: 'blank', 0x0a: 'line feed' };
    const markedBytes = [...Buffer.from(wanted.stdout, 'hex')].filter((byte) => names[byte]);
    expect('the names of the marked bytes', marks, markedBytes.map((byte) => ['img', names[byte]]));
    if (browser.accessibleNodes) {
        const nodes = await browser.accessibleNodes('#stdout');
        expect('the images the accessibility tree names in the output', nodes.filter((node) => node.role === 'image')
            .map((node) => node.name), markedBytes.map((byte) => names[byte]));
        expect('the text the accessibility tree reads out of the output', nodes.filter((node) => node.role === 'StaticText')
            .map((node) => node.name).join(''), asText(wanted.stdout).replace(/[ \n]/g, ''));
    }
}

const noProblems = (browser) => browser.problems().forEach(fault);
// Where a file is missing the console says so, and that is the browser's word, not a fault.
const noRequestsElsewhere = (browser) => browser.problems().filter((text) => !text.startsWith('the console:'))
    .forEach(fault);

async function truth(browser) {
    phase = 'writable';
    const first = await shown(browser);
    expect('standard output', first.stdout, wanted.stdout);
    expect('standard error', first.stderr, wanted.stderr);
    expect('status', first.status, wanted.status);
    expect('the text shown', first.stdoutText, asText(wanted.stdout));
    expect('blanks marked', first.blanks, count(wanted.stdout, 0x20));
    expect('line ends marked', first.lineEnds, count(wanted.stdout, 0x0a));
    if (!/exit status 0; it printed 5 lines/.test(first.said.browser)) {
        fault(`the run is announced as "${first.said.browser}", not with its status and what it printed`);
    }

    const runAgain = async (button) => {
        await browser.evaluate(`document.getElementById('${button}').click()`);
        await settled(browser, button);
        return shown(browser);
    };
    phase = 'on a full device';
    const full = await runAgain('run-full');
    const fullWanted = oracle(released, openSync('/dev/full', 'w'));
    expect('standard output', full.stdout, '');
    expect('standard error', full.stderr, fullWanted.stderr);
    expect('status', full.status, fullWanted.status);
    phase = 'standard output closed';
    const closed = await runAgain('run-closed');
    expect('standard output', closed.stdout, '');
    expect('standard error', asText(closed.stderr), 'pointer-sizes: write error: Bad file descriptor\n');
    expect('status', closed.status, 1);
    phase = 'run again';
    expect('standard output', (await runAgain('run')).stdout, wanted.stdout);

    phase = 'the table';
    const table = await tableShown(browser);
    expect('the number of targets', table.length, record.targets.length);
    for (const [index, target] of record.targets.entries()) {
        const row = table[index] ?? { cells: [], report: null };
        expect(`the row of ${target.name}`, row.cells, [target.name, `${target.triple}, ${target.abi}`,
            target.byte_order, target.width, target.link, target.passed]);
        expect(`the report of ${target.name}`, row.report, target.report);
        expect(`the row header of ${target.name}`, row.header, true);
    }
    const archives = readdirSync(options.dist)
        .map((file) => file.match(/^pointer-sizes-[^-]+-(.+)\.(tar\.gz|zip)$/)?.[1])
        .filter((name) => name && name !== 'web');
    const reported = record.targets.filter((target) => target.report !== null).map((target) => target.name);
    expect('the targets with a report', reported.sort(), archives.sort());
    const sideBySide = await browser.evaluate(`['left-report', 'right-report'].map(
        (id) => document.getElementById(id).dataset.hex)`);
    expect('the two side by side', sideBySide, record.targets.filter((t) => t.report).slice(0, 2).map((t) => t.report));
}

// A part that could not load says so in its own words, and nothing of a run that did not happen.
async function failure(browser, way, more, { part, says, ran }) {
    phase = `served with ${way}${more.webAssembly === false ? ' and no WebAssembly' : ''}`;
    await open(browser, way, 'phone', more);
    await settled(browser, ran ? 'run' : null);
    const seen = await shown(browser);
    if (!seen.said[part].includes(says)) {
        fault(`the ${part} part says "${seen.said[part]}", not that ${says}`);
    }
    if (ran) {
        expect('standard output', seen.stdout, wanted.stdout);
    } else if (seen.result || seen.status !== null) {
        fault('it shows the result of a run that did not happen');
    }
    const rows = (await tableShown(browser)).length;
    expect('the number of targets in the table', rows, part === 'targets' ? 0 : record.targets.length);
    await browser.screenshot(join(options.screenshots, `${options.engine}-${way}${more.webAssembly === false
        ? '-no-webassembly' : ''}.png`));
    noRequestsElsewhere(browser);
}

async function visit(scheme, scripts, body) {
    const log = join(options.work, `${options.engine}-${scheme}${scripts ? '' : '-no-scripts'}.log`);
    const browser = await start(options.engine, { program: options.browser, websocket: options.websocket,
        own: mkdtempSync(join(own, 'b-')), log, scheme, scripts, quit }).catch((error) => quit(`cannot drive ${options.browser}: ${error.message}`));
    try {
        await body(browser);
    } catch (error) {
        fault(`the page could not be read: ${error.message}`);
    }
    await browser.close();
}

await visit('light', true, async (browser) => {
    phase = 'loading';
    await open(browser, 'page', 'desktop');
    await settled(browser, 'run');
    await truth(browser);
    noProblems(browser);
    for (const size of Object.keys(sizes)) {
        phase = `light, ${size}`;
        await open(browser, 'page', size);
        await settled(browser, 'run');
        (await fitting(browser)).forEach(fault);
        (await contrasts(browser)).forEach(fault);
        await accessible(browser);
        await browser.screenshot(join(options.screenshots, `${options.engine}-light-${size.replace(' ', '-')}.png`));
        noProblems(browser);
    }

    phase = 'a changed program';
    await open(browser, 'changed', 'desktop');
    await settled(browser, 'run');
    const changed = await shown(browser);
    const changedWanted = oracle(options.changed, 'pipe');
    expect('standard output', changed.stdout, changedWanted.stdout);
    expect('status', changed.status, changedWanted.status);
    if (changed.stdout === wanted.stdout) {
        fault('the changed program prints what the released one does: it shows nothing');
    }
    noProblems(browser);

    await failure(browser, 'no-module', {}, { part: 'browser', says: 'pointer-sizes.wasm, is missing' });
    await failure(browser, 'not-a-module', {}, { part: 'browser', says: 'is not a WebAssembly program' });
    await failure(browser, 'no-record', {}, { part: 'targets', says: 'targets.json, is missing', ran: true });
    await failure(browser, 'page', { webAssembly: false }, { part: 'browser', says: 'runs no WebAssembly' });

    // Opened as a file, a browser either runs it all as from a server, or says it cannot.
    phase = 'opened as a file';
    await open(browser, `file://${root}/index.html`, 'phone');
    await settled(browser);
    const asFile = await shown(browser);
    if (asFile.said.page.includes('opened as a file')) {
        if (asFile.result) {
            fault('it shows the result of a run that did not happen');
        }
    } else {
        await settled(browser, 'run');
        expect('standard output', (await shown(browser)).stdout, wanted.stdout);
    }
    await browser.screenshot(join(options.screenshots, `${options.engine}-file.png`));
    browser.problems();
});

await visit('dark', true, async (browser) => {
    for (const size of ['desktop', 'phone']) {
        phase = `dark, ${size}`;
        await open(browser, 'page', size);
        await settled(browser, 'run');
        // The browser asks for the dark scheme, and the page takes it: light text on a dark ground.
        const [asked, text, ground] = await browser.evaluate(`[matchMedia('(prefers-color-scheme: dark)').matches,
            getComputedStyle(document.body).color, getComputedStyle(document.body).backgroundColor]`);
        expect('the dark scheme asked for', asked, true);
        const light = (colour) => colour.match(/\d+/g).slice(0, 3).reduce((sum, c) => sum + Number(c), 0) > 3 * 128;
        expect('light text on a dark ground', [light(text), light(ground)], [true, false]);
        (await fitting(browser)).forEach(fault);
        (await contrasts(browser)).forEach(fault);
        await accessible(browser);
        await browser.screenshot(join(options.screenshots, `${options.engine}-dark-${size}.png`));
        noProblems(browser);
    }
});

await visit('light', false, async (browser) => {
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
    for (const [text] of [['How standard output was'], ['Nothing has been run'], ['Loading']]) {
        if (seen.some((shownText) => shownText.startsWith(text))) {
            fault(`it shows "${text}…" where nothing ran`);
        }
    }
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
    `${record.targets.length} targets, at ${Object.keys(sizes).length} sizes, light and dark; screenshots in ` +
    `${options.screenshots}\n`);
