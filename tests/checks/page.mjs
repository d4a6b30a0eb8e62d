// Serves the release's page on 127.0.0.1 and opens it in headless Chromium, with every other
// host unreachable, through the DevTools protocol on a pipe. Fails unless:
//   - the page's run of its module shows what runners/wasi-run gives for the same module,
//     byte for byte: standard output, standard error and status, writable and on a full
//     device, and status 1 with the program's error line when standard output is closed;
//   - served a module built from a changed program, the page shows that program's output;
//   - the page's table shows each target of the record (targets.json) as it stands there, with
//     a report for every program archive in the release directory;
//   - nothing reached the console as an error, and no request went elsewhere.
// It writes a screenshot of the page.
//
//   node page.mjs --page=WEB.tar.gz --dist=DIR --changed=OTHER.wasm --wasi-run=RUNNER
//                 --chromium=PROGRAM --work=DIR --screenshot=FILE.png
//
// Its own failures (a missing file, a browser that does not start) end 125 with one line.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';

const options = Object.fromEntries(process.argv.slice(2).map((arg) => arg.replace(/^--/, '').split(/=(.*)/s, 2)));
const quit = (why) => {
    process.stderr.write(`page: ${why}\n`);
    process.exit(125);
};
for (const name of ['page', 'dist', 'changed', 'wasi-run', 'chromium', 'work', 'screenshot']) {
    if (!options[name]) {
        quit(`--${name} is not given`);
    }
}

const faults = [];
const expect = (what, seen, wanted) => {
    if (JSON.stringify(seen) !== JSON.stringify(wanted)) {
        faults.push(`${what}: the page shows ${JSON.stringify(seen)}, not ${JSON.stringify(wanted)}`);
    }
};

// The page, unpacked as a user would.
rmSync(options.work, { recursive: true, force: true });
mkdirSync(options.work, { recursive: true });
if (spawnSync('tar', ['-xzf', options.page, '-C', options.work], { stdio: 'inherit' }).status !== 0) {
    quit(`cannot unpack ${options.page}`);
}
const [top] = readdirSync(options.work);
const root = join(options.work, top);
const record = JSON.parse(readFileSync(join(root, 'targets.json'), 'utf8'));

// What node's own WASI gives, through the runner, with standard output on a pipe or on
// /dev/full and an empty standard input.
const oracle = (module, stdout) => {
    const ran = spawnSync(options['wasi-run'], [module], { stdio: ['ignore', stdout, 'pipe'], env: {} });
    if (ran.status === 125 || ran.error) {
        quit(`${options['wasi-run']} cannot run ${module}: ${ran.error ?? ran.stderr}`);
    }
    return { stdout: ran.stdout?.toString('hex') ?? '', stderr: ran.stderr.toString('hex'), status: ran.status };
};

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
    '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
const requests = [];
const server = createServer((request, response) => {
    requests.push(request.url);
    try {
        const path = new URL(request.url, 'http://127.0.0.1').pathname;
        const body = readFileSync(join(root, path === '/' ? 'index.html' : decodeURIComponent(path)));
        response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
        response.end(body);
    } catch {
        response.writeHead(404);
        response.end();
    }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

// Chromium keeps its singleton socket in TMPDIR, and a socket's path holds at most 107 bytes:
// the browser's own files (its profile, its TMPDIR, the home it writes its settings to) go in
// a directory of this run's, in TMPDIR if its path is short enough, else in /tmp, and go
// with the run.
const socketRoom = 107 - '/tmp/org.chromium.Chromium.XXXXXX/SingletonSocket'.length;
const own = mkdtempSync(join(tmpdir().length + 30 <= socketRoom ? tmpdir() : '/tmp', 'pointer-sizes-page-'));
process.on('exit', () => rmSync(own, { recursive: true, force: true }));
const profile = join(own, 'profile');
const flags = [`--user-data-dir=${profile}`, '--headless', '--remote-debugging-pipe', '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-proxy-server', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--hide-scrollbars',
    '--window-size=1280,900'];
// Chromium's sandbox refuses to start as root.
if (process.getuid() === 0) {
    flags.push('--no-sandbox');
}
const logFile = join(options.work, 'chromium.log');
const log = openSync(logFile, 'w');
const tmp = join(own, 'tmp');
const home = join(own, 'home');
mkdirSync(tmp);
mkdirSync(home);
const browser = spawn(options.chromium, [...flags, 'about:blank'], {
    stdio: ['ignore', log, log, 'pipe', 'pipe'],
    env: { ...process.env, TMPDIR: tmp, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache') },
});
browser.on('error', (error) => quit(`cannot start ${options.chromium}: ${error.message}`));
// A browser that goes away before it is told to says why in its log, not on the pipe.
let closing = false;
browser.on('exit', (code, signal) => {
    if (closing) {
        return;
    }
    const lastWords = readFileSync(logFile, 'utf8').trim().split('\n').slice(-3).join(' | ');
    quit(`${options.chromium} ended (${signal ?? `status ${code}`}) before the test was done; its last lines: ${lastWords}`);
});
// Until the page is asked for, a silence is the browser's; after, the page's.
let asked = false;
const deadline = setTimeout(() => {
    if (!asked) {
        quit('the browser did not answer within 120 s');
    }
    process.stderr.write('the page is not true to the program:\n  it did not finish within 120 s\n');
    process.exit(1);
}, 120_000);

// The DevTools protocol: JSON messages, each ended by a NUL, on descriptors 3 and 4.
let next = 1;
const waiting = new Map();
const events = [];
let received = '';
browser.stdio[4].on('data', (chunk) => {
    received += chunk;
    let end;
    while ((end = received.indexOf('\0')) >= 0) {
        const message = JSON.parse(received.slice(0, end));
        received = received.slice(end + 1);
        if (message.id && waiting.has(message.id)) {
            const { resolve, reject } = waiting.get(message.id);
            waiting.delete(message.id);
            message.error ? reject(new Error(JSON.stringify(message.error))) : resolve(message.result);
        } else if (message.method) {
            events.push(message);
        }
    }
});
const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        browser.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });

const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
const page = (method, params) => send(method, params, sessionId);
for (const domain of ['Runtime', 'Log', 'Page', 'Network']) {
    await page(`${domain}.enable`);
}
const evaluate = async (expression) => {
    const { result, exceptionDetails } = await page('Runtime.evaluate',
        { expression, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) {
        throw new Error(`${expression}: ${exceptionDetails.text}`);
    }
    return result.value;
};
const settled = async (run) => {
    for (let tries = 0; tries < 300; tries++) {
        // Until the parser reaches it, a document just navigated to has no body.
        const state = await evaluate(`[document.body?.dataset.state, document.body?.dataset.run]`);
        if (state[0] === 'failed') {
            throw new Error(`the page failed: ${await evaluate(`document.getElementById('condition').textContent`)}`);
        }
        if (state[0] === 'ready' && state[1] === run) {
            return;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`the page's run "${run}" did not end`);
};
// What the page shows of its run: each stream as the bytes it keeps and the text it shows.
const shown = () => evaluate(`(() => {
    const pre = (id) => document.getElementById(id);
    return { stdout: pre('stdout').dataset.hex, stderr: pre('stderr').dataset.hex,
             status: Number(pre('status').textContent), stdoutText: pre('stdout').textContent,
             blanks: pre('stdout').querySelectorAll('.blank').length,
             lineEnds: pre('stdout').querySelectorAll('.lf').length };
})()`);
const load = async () => {
    asked = true;
    await page('Page.navigate', { url });
    await settled('run');
};
const runAgain = async (button) => {
    await evaluate(`document.getElementById('${button}').click()`);
    await settled(button);
    return shown();
};
const asText = (hex) => Buffer.from(hex, 'hex').toString('latin1');
const count = (hex, byte) => Buffer.from(hex, 'hex').filter((b) => b === byte).length;

try {
    const released = join(root, 'pointer-sizes.wasm');
    await load();
    const first = await shown();
    const wanted = oracle(released, 'pipe');
    expect('standard output', first.stdout, wanted.stdout);
    expect('standard error', first.stderr, wanted.stderr);
    expect('status', first.status, wanted.status);
    expect('the text shown', first.stdoutText, asText(wanted.stdout));
    expect('blanks marked', first.blanks, count(wanted.stdout, 0x20));
    expect('line ends marked', first.lineEnds, count(wanted.stdout, 0x0a));

    const full = await runAgain('run-full');
    const fullWanted = oracle(released, openSync('/dev/full', 'w'));
    expect('on a full device, standard output', full.stdout, '');
    expect('on a full device, standard error', full.stderr, fullWanted.stderr);
    expect('on a full device, status', full.status, fullWanted.status);
    const closed = await runAgain('run-closed');
    expect('with standard output closed, standard output', closed.stdout, '');
    expect('with standard output closed, standard error',
        asText(closed.stderr), 'pointer-sizes: write error: Bad file descriptor\n');
    expect('with standard output closed, status', closed.status, 1);
    expect('run again', (await runAgain('run')).stdout, wanted.stdout);

    // The table: each target of the record as it stands there.
    const table = await evaluate(`Array.from(document.querySelectorAll('#target-rows tr'), (row) => ({
        cells: Array.from(row.cells, (cell) => cell.textContent).slice(0, 6),
        report: row.querySelector('pre')?.dataset.hex ?? null }))`);
    expect('the number of targets', table.length, record.targets.length);
    for (const [index, target] of record.targets.entries()) {
        const row = table[index] ?? { cells: [], report: null };
        expect(`the row of ${target.name}`, row.cells, [target.name, `${target.triple}, ${target.abi}`,
            target.byte_order, target.width, target.link, target.passed]);
        expect(`the report of ${target.name}`, row.report, target.report);
    }
    const archives = readdirSync(options.dist)
        .map((file) => file.match(/^pointer-sizes-[^-]+-(.+)\.(tar\.gz|zip)$/)?.[1])
        .filter((name) => name && name !== 'web');
    const reported = record.targets.filter((target) => target.report !== null).map((target) => target.name);
    expect('the targets with a report', reported.sort(), archives.sort());
    const [leftReport, rightReport] = await evaluate(`['left-report', 'right-report'].map(
        (id) => document.getElementById(id).dataset.hex)`);
    expect('the two side by side', [leftReport, rightReport], record.targets.filter((t) => t.report).slice(0, 2)
        .map((t) => t.report));

    await page('Emulation.setDeviceMetricsOverride', { width: 1280, height: 2400, deviceScaleFactor: 1, mobile: false });
    const { data } = await page('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    writeFileSync(options.screenshot, Buffer.from(data, 'base64'));

    // The page runs the module it is served, whatever that prints.
    copyFileSync(options.changed, released);
    await load();
    const changed = await shown();
    const changedWanted = oracle(released, 'pipe');
    expect('a changed program, standard output', changed.stdout, changedWanted.stdout);
    expect('a changed program, status', changed.status, changedWanted.status);
    if (changed.stdout === wanted.stdout) {
        faults.push('the changed program prints what the released one does: it shows nothing');
    }
} catch (error) {
    faults.push(`the page could not be read: ${error.message}`);
}

for (const { method, params } of events) {
    if (method === 'Runtime.exceptionThrown') {
        faults.push(`an exception on the page: ${params.exceptionDetails.exception?.description ?? params.exceptionDetails.text}`);
    } else if (method === 'Runtime.consoleAPICalled' && ['error', 'assert', 'warning'].includes(params.type)) {
        faults.push(`the console: ${params.args.map((arg) => arg.value ?? arg.description).join(' ')}`);
    } else if (method === 'Log.entryAdded' && ['error', 'warning'].includes(params.entry.level)) {
        faults.push(`the console: ${params.entry.text} ${params.entry.url ?? ''}`);
    }
}
const origin = new URL(url).origin;
const elsewhere = events.filter(({ method, params }) => method === 'Network.requestWillBeSent' &&
    !params.request.url.startsWith('data:') && new URL(params.request.url).origin !== origin).map(({ params }) => params.request.url);
if (elsewhere.length) {
    faults.push(`the page asked another host: ${elsewhere.join(' ')}`);
}
const held = readdirSync(root).map((file) => `/${file}`);
const page404 = requests.filter((path) => !held.includes(path));
if (page404.length) {
    faults.push(`the page asked for files it does not hold: ${page404.join(' ')}`);
}

closing = true;
const ended = new Promise((resolve) => browser.on('exit', resolve));
await send('Browser.close').catch(() => browser.kill());
await ended;
clearTimeout(deadline);
server.close();
if (faults.length) {
    process.stderr.write(`the page is not true to the program:\n  ${faults.join('\n  ')}\n`);
    process.exit(1);
}
process.stdout.write(`the page shows the program's own bytes, its errors and ${record.targets.length} targets; ` +
    `screenshot in ${options.screenshot}\n`);
