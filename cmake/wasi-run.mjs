// The part of cmake/wasi-run that runs in node: loads the module and starts it.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
try {
    const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: process.env, returnOnExit: true });
    const module = await WebAssembly.compile(await readFile(program));
    const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
    process.exitCode = wasi.start(instance);
} catch (error) {
    process.stderr.write(`wasi-run: ${program}: ${error.message}\n`);
    process.exitCode = 125;
}
