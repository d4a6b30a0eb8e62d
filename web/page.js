// Runs the release's module in this browser and lays out every target's report from the
// record of the run that made the release (targets.json).
import { run } from './wasi.js';

const $ = (id) => document.getElementById(id);
const hex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
const fromHex = (text) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));

// Shows <bytes> in <pre> as they are: the text keeps every byte (each as the character of
// that code), blanks and line ends get a mark a terminal would not show, and the pre keeps
// the bytes in hex for whoever must compare them exactly.
function show(pre, bytes) {
    pre.replaceChildren();
    pre.dataset.hex = hex(bytes);
    const marked = { 0x20: 'blank', 0x0a: 'lf', 0x0d: 'cr', 0x09: 'tab' };
    let plain = '';
    const flush = () => {
        if (plain) {
            pre.append(plain);
            plain = '';
        }
    };
    for (const byte of bytes) {
        const mark = marked[byte] ?? (byte < 0x20 || byte > 0x7e ? 'other' : null);
        if (!mark) {
            plain += String.fromCharCode(byte);
            continue;
        }
        flush();
        const span = document.createElement('span');
        span.className = mark;
        span.textContent = String.fromCharCode(byte);
        if (mark === 'other') {
            span.title = `byte 0x${byte.toString(16).padStart(2, '0')}`;
        }
        pre.append(span);
    }
    flush();
}

const conditions = {
    run: [null, 'writable'],
    'run-full': ['NOSPC', 'a full device: every write fails with ENOSPC'],
    'run-closed': ['BADF', 'closed: every write fails with EBADF'],
};

async function runOnce(module, button) {
    const [failOutput, condition] = conditions[button];
    const result = await run(module, 'pointer-sizes', failOutput);
    $('condition').textContent = condition;
    show($('stdout'), result.stdout);
    show($('stderr'), result.stderr);
    $('status').textContent = String(result.status);
    document.body.dataset.run = button;
}

function layOutTargets(record) {
    $('version').textContent = record.version;
    const rows = $('target-rows');
    for (const target of record.targets) {
        const row = rows.insertRow();
        row.dataset.target = target.name;
        const cells = [target.name, `${target.triple}, ${target.abi}`, target.byte_order, target.width, target.link,
            target.passed];
        for (const text of cells) {
            row.insertCell().textContent = text;
        }
        const report = row.insertCell();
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
}

async function start() {
    const [record, module] = await Promise.all([
        fetch('targets.json').then((response) => response.json()),
        fetch('pointer-sizes.wasm')
            .then((response) => response.arrayBuffer())
            .then((bytes) => WebAssembly.compile(bytes)),
    ]);
    layOutTargets(record);
    for (const button of Object.keys(conditions)) {
        $(button).addEventListener('click', async () => {
            document.body.dataset.state = 'running';
            await runOnce(module, button);
            document.body.dataset.state = 'ready';
        });
        $(button).disabled = false;
    }
    await runOnce(module, 'run');
    document.body.dataset.state = 'ready';
}

start().catch((error) => {
    document.body.dataset.state = 'failed';
    $('condition').textContent = `the page could not run the program: ${error}`;
    throw error;
});
