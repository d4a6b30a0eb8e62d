// The part of runners/wasi-run that runs in node: loads the module and starts it. With
// --log-calls=FILE first, it writes each call of the module's to a WASI function into FILE,
// a line each, "PID name(argument,...)", before making it, and once the module has ended, the
// size its memory grew to, "PID memory BYTES". Any failure of its own ends with status 125
// and one line on stderr.
import { openSync, writeSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const quit = (why) => {
    process.stderr.write(`wasi-run: ${why}\n`);
    process.exit(125);
};
const given = process.argv.slice(2);
const logOption = '--log-calls=';
const log = given[0]?.startsWith(logOption) ? given.shift().slice(logOption.length) : undefined;
// "--" ends the runner's options, so that a program whose name starts with "-" can be run.
if (given[0] === '--') {
    given.shift();
}
const [program, ...args] = given;
if (program === undefined) {
    quit('usage: wasi-run [--log-calls=FILE] [--] PROGRAM.wasm [ARG...]');
}

let file;
if (log !== undefined) {
    try {
        file = openSync(log, 'w');
    } catch (error) {
        quit(`cannot write the log of calls: ${error.message}`);
    }
}
const logLine = (line) => {
    try {
        writeSync(file, `${process.pid} ${line}\n`);
    } catch (error) {
        quit(`cannot write the log of calls: ${error.message}`);
    }
};

// The module's imports, each writing its call to the log first where there is one.
function logged(functions) {
    if (file === undefined) {
        return functions;
    }
    return Object.fromEntries(Object.entries(functions).map(([name, call]) => [name, (...values) => {
        logLine(`${name}(${values.join(',')})`);
        return call(...values);
    }]));
}

try {
    const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: process.env, returnOnExit: true });
    const module = await WebAssembly.compile(await readFile(program));
    const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: logged(wasi.wasiImport) });
    process.exitCode = wasi.start(instance);
    // Memory only grows: its size at the end is the most the module took.
    if (file !== undefined && instance.exports.memory instanceof WebAssembly.Memory) {
        logLine(`memory ${instance.exports.memory.buffer.byteLength}`);
    }
} catch (error) {
    quit(`${program}: ${error.message}`);
}
