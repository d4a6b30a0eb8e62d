// The part of WASI preview 1 a command-line program needs to start, write its standard
// streams and end, for a browser: no arguments past its name, no environment, an empty
// standard input. Every other call answers ENOSYS, so a module that needs more fails in its
// own words rather than at instantiation. A classic script, not a module: a browser that will
// not load a module from a file:// page still runs this, and the page can say why it cannot go on.

const wasi = (() => {
    const ERRNO = { SUCCESS: 0, BADF: 8, NOSPC: 51, NOSYS: 52, SPIPE: 70 };
    const CHARACTER_DEVICE = 2;

    // proc_exit unwinds the module with this, carrying the status.
    class Exit {
        constructor(status) {
            this.status = status;
        }
    }

    // Runs <module> (a WebAssembly.Module) once, as program <name>. <failOutput> is the errno
    // name every write to standard output answers (NOSPC for a full device, BADF for a closed
    // stream), or null for writes that succeed. Resolves to { stdout, stderr, status }, the
    // streams as Uint8Arrays.
    async function run(module, name, failOutput = null) {
        const args = [new TextEncoder().encode(`${name}\0`)];
        const written = { 1: [], 2: [] };
        let memory;
        const view = () => new DataView(memory.buffer);
        const bytes = (pointer, length) => new Uint8Array(memory.buffer, pointer, length);

        const calls = {
            args_sizes_get(count, size) {
                view().setUint32(count, args.length, true);
                view().setUint32(size, args.reduce((sum, arg) => sum + arg.length, 0), true);
                return ERRNO.SUCCESS;
            },
            args_get(pointers, buffer) {
                for (const [index, arg] of args.entries()) {
                    view().setUint32(pointers + 4 * index, buffer, true);
                    bytes(buffer, arg.length).set(arg);
                    buffer += arg.length;
                }
                return ERRNO.SUCCESS;
            },
            environ_sizes_get(count, size) {
                view().setUint32(count, 0, true);
                view().setUint32(size, 0, true);
                return ERRNO.SUCCESS;
            },
            environ_get: () => ERRNO.SUCCESS,
            fd_fdstat_get(fd, stat) {
                if (fd > 2 || (fd === 1 && failOutput === 'BADF')) {
                    return ERRNO.BADF;
                }
                bytes(stat, 24).fill(0);
                view().setUint8(stat, CHARACTER_DEVICE);
                view().setBigUint64(stat + 8, ~0n, true);
                view().setBigUint64(stat + 16, ~0n, true);
                return ERRNO.SUCCESS;
            },
            fd_write(fd, iovs, count, done) {
                if (!(fd in written)) {
                    return ERRNO.BADF;
                }
                if (fd === 1 && failOutput) {
                    return ERRNO[failOutput];
                }
                let total = 0;
                for (let i = 0; i < count; i++) {
                    const pointer = view().getUint32(iovs + 8 * i, true);
                    const length = view().getUint32(iovs + 8 * i + 4, true);
                    written[fd].push(bytes(pointer, length).slice());
                    total += length;
                }
                view().setUint32(done, total, true);
                return ERRNO.SUCCESS;
            },
            fd_read(fd, iovs, count, done) {
                if (fd !== 0) {
                    return ERRNO.BADF;
                }
                view().setUint32(done, 0, true);
                return ERRNO.SUCCESS;
            },
            fd_close: (fd) => (fd > 2 ? ERRNO.BADF : ERRNO.SUCCESS),
            fd_seek: (fd) => (fd > 2 ? ERRNO.BADF : ERRNO.SPIPE),
            proc_exit(status) {
                throw new Exit(status);
            },
        };

        // With no prototype, and only the calls' own names: a module that imports from
        // "__proto__", or a name every object inherits, reaches nothing of the page's.
        const imports = Object.create(null);
        for (const { module: from, name: call, kind } of WebAssembly.Module.imports(module)) {
            if (kind === 'function') {
                imports[from] ??= Object.create(null);
                imports[from][call] = (from === 'wasi_snapshot_preview1' && Object.hasOwn(calls, call) && calls[call])
                    || (() => ERRNO.NOSYS);
            }
        }
        const instance = await WebAssembly.instantiate(module, imports);
        memory = instance.exports.memory;
        let status = 0;
        try {
            instance.exports._start();
        } catch (thrown) {
            if (!(thrown instanceof Exit)) {
                throw thrown;
            }
            status = thrown.status;
        }
        const joined = (chunks) => {
            const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
            chunks.reduce((offset, chunk) => (all.set(chunk, offset), offset + chunk.length), 0);
            return all;
        };
        return { stdout: joined(written[1]), stderr: joined(written[2]), status };
    }

    return { run };
})();

// The page's own script marks the document as it starts. Once every deferred script has run,
// a document without that mark lost page.js, and nothing else would say so.
if (typeof window === 'object') {
    window.addEventListener('load', async () => {
        if (document.documentElement.dataset.script) {
            return;
        }
        let why = 'did not load: load the page again.';
        try {
            const response = await fetch('page.js', { method: 'HEAD' });
            if (!response.ok) {
                why = `is missing from the page's directory (the server answered ${response.status}): serve the `
                    + 'whole unpacked page archive.';
            }
        } catch (error) {
            why = `could not be fetched (${error.message}): check that the server serving this page is still `
                + 'running, and load the page again.';
        }
        document.getElementById('page-status').textContent = `The page's script, page.js, ${why} The reports `
            + 'below show all the same, but the program cannot run here.';
        document.body.dataset.program = 'failed';
        document.body.dataset.compare = 'failed';
    });
}
