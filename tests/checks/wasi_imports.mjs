// The page's WASI (web/wasi.js) against a module that imports what no WASI call is: from a
// module named "__proto__", and names that every plain object inherits. Fails unless no such
// import reaches Object.prototype, and each answers ENOSYS as an unknown call must.
//
//   node wasi_imports.mjs web/wasi.js
//
// Status 1 with the fault; its own failures end 125 with one line.
import { readFileSync } from 'node:fs';
import { runInThisContext } from 'node:vm';

const quit = (why) => {
    process.stderr.write(`wasi_imports: ${why}\n`);
    process.exit(125);
};
const [script] = process.argv.slice(2);
if (!script) {
    quit('usage: node wasi_imports.mjs web/wasi.js');
}
let wasi;
try {
    // A classic script, as the page loads it: its one name is its last expression here.
    wasi = runInThisContext(`${readFileSync(script, 'utf8')}\nwasi;`, { filename: script });
} catch (error) {
    quit(`cannot load ${script}: ${error.message}`);
}

// A module of three imports of type () -> i32, which _start calls, adds up and hands to
// proc_exit: "__proto__"."polluted", and "constructor" and "toString" of
// wasi_snapshot_preview1, then proc_exit itself; it exports a memory and _start.
const name = (text) => [text.length, ...new TextEncoder().encode(text)];
const leb128 = (n) => (n < 0x80 ? [n] : [(n & 0x7f) | 0x80, ...leb128(n >> 7)]);
const section = (id, bytes) => [id, ...leb128(bytes.length), ...bytes];
const imports = [['__proto__', 'polluted', 0], ['wasi_snapshot_preview1', 'constructor', 0],
    ['wasi_snapshot_preview1', 'toString', 0], ['wasi_snapshot_preview1', 'proc_exit', 1]];
const bytes = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, [3, 0x60, 0, 1, 0x7f, 0x60, 1, 0x7f, 0, 0x60, 0, 0]),
    ...section(2, [imports.length, ...imports.flatMap(([from, call, type]) => [...name(from), ...name(call), 0, type])]),
    ...section(3, [1, 2]),
    ...section(5, [1, 0, 1]),
    ...section(7, [2, ...name('memory'), 2, 0, ...name('_start'), 0, 4]),
    // _start: call 0, call 1, i32.add, call 2, i32.add, call 3 (proc_exit)
    ...section(10, [1, 12, 0, 0x10, 0, 0x10, 1, 0x6a, 0x10, 2, 0x6a, 0x10, 3, 0x0b])]);

const ENOSYS = 52;
const faults = [];
let result;
try {
    result = await wasi.run(new WebAssembly.Module(bytes), 'imports');
} catch (error) {
    faults.push(`the module did not run: ${error.message}`);
}
if ('polluted' in {}) {
    faults.push('an import from "__proto__" was set on Object.prototype');
}
if (result && result.status !== 3 * ENOSYS) {
    faults.push(`the three calls that are not WASI's answered ${result.status} in all, not ${3 * ENOSYS} (ENOSYS each)`);
}
if (faults.length) {
    process.stderr.write(`${faults.join('\n')}\n`);
    process.exit(1);
}
process.stdout.write(`${script}: imports that are no WASI call reach nothing of the page's and answer ENOSYS\n`);
