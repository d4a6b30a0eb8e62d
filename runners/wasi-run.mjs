// The part of runners/wasi-run that runs in node: loads the module and starts it. Any
// failure of its own ends with status 125 and one line on stderr.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
const quit = (why) => {
    process.stderr.write(`wasi-run: ${why}\n`);
    process.exit(125);
};
if (program === undefined) {
    quit('usage: wasi-run PROGRAM.wasm [ARG...]');
}
try {
    const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: process.env, returnOnExit: true });
    const module = await WebAssembly.compile(await readFile(program));
    const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
    process.exitCode = wasi.start(instance);
} catch (error) {
    quit(`${program}: ${error.message}`);
}
