// The two browser engines the page test opens the page in, each driven by the protocol it
// speaks itself, so that no driver library stands between the test and the browser:
// Chromium by its DevTools protocol on a pipe, Firefox by WebDriver BiDi on a local socket.
// Both offer one face:
//
//   const browser = await start('chromium' | 'firefox',
//                               { program, websocket, own, log, scheme, scripts, largeText, forcedColours, quit })
//   await browser.open(url, { width, height, webAssembly })   a fresh load at that viewport
//   await browser.evaluate(expression)                        its value, through JSON, read where
//                                                             it works with scripts off too
//   await browser.evaluateAsync(expression, { activated })    the same, a promise awaited; activated
//                                                             as by a click of the user's, which
//                                                             the clipboard asks for
//   await browser.accessibleNodes(selector)                   (Chromium) the accessibility
//                                                             tree's nodes there
//   await browser.screenshot(file)                            the whole document, as PNG
//   await browser.print(file)                                 the document printed, as PDF
//   browser.problems()                                        console errors, exceptions, and
//                                                             requests to another origin
//   await browser.close()
//
// A colour scheme, whether scripts run, text at twice its size (the browser's own text size,
// not a zoom of the page) and forced colours (as a high-contrast theme forces them) are
// settings of the browser, given at the start: Firefox takes them only as preferences, read
// when it starts. Either lets the page read back the clipboard it writes. <websocket> is the path of the
// ws module, whose WebSocket Firefox is reached by.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether a process of group <group> is still there, and not yet a zombie.
function groupRunning(group) {
    return readdirSync('/proc').filter((pid) => /^[0-9]+$/.test(pid)).some((pid) => {
        try {
            const [state, , pgrp] = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
            return state !== 'Z' && Number(pgrp) === group;
        } catch {
            return false;
        }
    });
}

// Starts <program> with its own home, config and cache under <own>, its output in <log>.
// A browser that goes away before it is told to says why in its log.
function launch(name, program, args, { own, log, quit }, stdio) {
    const home = join(own, `${name}-home`);
    const tmp = join(own, `${name}-tmp`);
    mkdirSync(home, { recursive: true });
    mkdirSync(tmp, { recursive: true });
    const out = openSync(log, 'a');
    // In a process group of its own, with every helper it starts: the group is what is killed.
    const child = spawn(program, args, {
        stdio: ['ignore', out, out, ...stdio],
        env: { ...process.env, TMPDIR: tmp, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
            XDG_CACHE_HOME: join(home, '.cache') },
        detached: true,
    });
    child.closing = false;
    // However the test ends, no browser of its outlives it: it is killed with its helpers,
    // which have ended (up to 5 s) before the test's own files are taken away, which they
    // would otherwise write into (the network service writes its state as it stops).
    process.prependListener('exit', () => {
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {
            return;
        }
        const pause = new Int32Array(new SharedArrayBuffer(4));
        for (let tries = 0; tries < 50 && groupRunning(child.pid); tries += 1) {
            Atomics.wait(pause, 0, 0, 100);
        }
    });
    child.on('error', (error) => quit(`cannot start ${program}: ${error.message}`));
    child.on('exit', (code, signal) => {
        if (!child.closing) {
            const lastWords = readFileSync(log, 'utf8').trim().split('\n').slice(-3).join(' | ');
            quit(`${program} ended (${signal ?? `status ${code}`}) before the test was done; its last lines: ${lastWords}`);
        }
    });
    return child;
}

// Whether a request for <url> goes to another origin than the pages opened.
const elsewhere = (url, origins) => !url.startsWith('data:') && !origins.has(new URL(url).origin);

// Asks the browser to close (<ask>), kills it if it cannot be asked, and waits for its end.
async function closed(child, ask, then = () => {}) {
    child.closing = true;
    const ended = new Promise((resolve) => child.on('exit', resolve));
    await ask().catch(() => child.kill());
    then();
    await ended;
}

const asJson = (expression) => `(async () => JSON.stringify(await (${expression})))()`;

async function chromium({ program, own, log, scheme, scripts, largeText, forcedColours, quit }) {
    const flags = [`--user-data-dir=${join(own, 'chromium-profile')}`, '--headless', '--remote-debugging-pipe',
        '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-proxy-server',
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--hide-scrollbars', '--window-size=1280,900'];
    // Chromium's sandbox refuses to start as root.
    if (process.getuid() === 0) {
        flags.push('--no-sandbox');
    }
    const child = launch('chromium', program, [...flags, 'about:blank'], { own, log, quit }, ['pipe', 'pipe']);
    // A browser that went away closes its pipes: its end, with its last lines, is what says so.
    for (const pipe of [child.stdio[3], child.stdio[4]]) {
        pipe.on('error', () => {});
    }

    // JSON messages, each ended by a NUL, on descriptors 3 and 4.
    let next = 1;
    const waiting = new Map();
    const events = [];
    let received = '';
    child.stdio[4].on('data', (chunk) => {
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
            child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
        });
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const page = (method, params) => send(method, params, sessionId);
    for (const domain of ['Runtime', 'Log', 'Page', 'Network', 'DOM', 'Accessibility']) {
        await page(`${domain}.enable`);
    }
    await page('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: scheme },
        { name: 'forced-colors', value: forcedColours ? 'active' : 'none' }] });
    await page('Emulation.setScriptExecutionDisabled', { value: !scripts });
    if (largeText) {
        await page('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
    }
    await send('Browser.grantPermissions', { permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'] });
    await page('Emulation.setFocusEmulationEnabled', { enabled: true });
    let noWebAssembly = null;
    const origins = new Set();

    return {
        name: 'chromium',
        async open(url, { width, height, webAssembly = true }) {
            origins.add(new URL(url).origin);
            await page('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: width < 600 });
            if (!webAssembly && !noWebAssembly) {
                ({ identifier: noWebAssembly } = await page('Page.addScriptToEvaluateOnNewDocument',
                    { source: 'delete globalThis.WebAssembly;' }));
            } else if (webAssembly && noWebAssembly) {
                await page('Page.removeScriptToEvaluateOnNewDocument', { identifier: noWebAssembly });
                noWebAssembly = null;
            }
            const loaded = events.length;
            await page('Page.navigate', { url });
            for (let tries = 0; !events.slice(loaded).some((event) => event.method === 'Page.loadEventFired'); tries++) {
                if (tries > 300) {
                    throw new Error(`${url} did not load within 30 s`);
                }
                await pause(100);
            }
        },
        async evaluate(expression, { activated = false } = {}) {
            const { result, exceptionDetails } = await page('Runtime.evaluate',
                { expression: asJson(expression), returnByValue: true, awaitPromise: true, userGesture: activated });
            if (exceptionDetails) {
                throw new Error(`${expression.slice(0, 200)}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
            }
            return result.value === undefined ? undefined : JSON.parse(result.value);
        },
        evaluateAsync(expression, how = {}) {
            return this.evaluate(expression, how);
        },
        // The accessibility tree's nodes under the element <selector> names, in order: each
        // one's role and name.
        async accessibleNodes(selector) {
            const { root } = await page('DOM.getDocument', { depth: 0 });
            const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector });
            const { nodes } = await page('Accessibility.queryAXTree', { nodeId });
            // An image's children are presentational: no screen reader reads them.
            const byId = new Map(nodes.map((node) => [node.nodeId, node]));
            const inImage = (node) => {
                for (let up = byId.get(node.parentId); up; up = byId.get(up.parentId)) {
                    if (up.role?.value === 'image') {
                        return true;
                    }
                }
                return false;
            };
            return nodes.filter((node) => !node.ignored && !inImage(node))
                .map((node) => ({ role: node.role?.value, name: node.name?.value ?? '' }));
        },
        async screenshot(file) {
            const { data } = await page('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
            writeFileSync(file, Buffer.from(data, 'base64'));
        },
        async print(file) {
            const { data } = await page('Page.printToPDF', { printBackground: false });
            writeFileSync(file, Buffer.from(data, 'base64'));
        },
        problems() {
            const found = [];
            for (const { method, params } of events) {
                if (method === 'Runtime.exceptionThrown') {
                    found.push(`an exception: ${params.exceptionDetails.exception?.description ?? params.exceptionDetails.text}`);
                } else if (method === 'Runtime.consoleAPICalled' && ['error', 'assert', 'warning'].includes(params.type)) {
                    found.push(`the console: ${params.args.map((arg) => arg.value ?? arg.description).join(' ')}`);
                } else if (method === 'Log.entryAdded' && ['error', 'warning'].includes(params.entry.level)) {
                    found.push(`the console: ${params.entry.text} ${params.entry.url ?? ''}`);
                } else if (method === 'Network.requestWillBeSent' && elsewhere(params.request.url, origins)) {
                    found.push(`a request to another origin: ${params.request.url}`);
                }
            }
            events.length = 0;
            return found;
        },
        close: () => closed(child, () => send('Browser.close')),
    };
}

// Preferences that keep Firefox to the page: every connection but to 127.0.0.1 goes to a
// proxy that is not there, and nothing starts that would want one.
const firefoxPreferences = {
    'network.proxy.type': 1,
    'network.proxy.http': '127.0.0.1',
    'network.proxy.http_port': 9,
    'network.proxy.ssl': '127.0.0.1',
    'network.proxy.ssl_port': 9,
    'network.proxy.allow_hijacking_localhost': false,
    'network.proxy.no_proxies_on': '127.0.0.1',
    'network.trr.mode': 5,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
    'app.update.disabledForTesting': true,
    'app.normandy.enabled': false,
    'messaging-system.rsexperimentloader.enabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'toolkit.telemetry.enabled': false,
    'browser.safebrowsing.malware.enabled': false,
    'browser.safebrowsing.phishing.enabled': false,
    'browser.shell.checkDefaultBrowser': false,
    'browser.startup.homepage_override.mstone': 'ignore',
    'extensions.update.enabled': false,
    'browser.region.update.enabled': false,
};

const valueOf = (expression, reply) => {
    if (reply.type === 'exception') {
        throw new Error(`${expression.slice(0, 200)}: ${reply.exceptionDetails.text}`);
    }
    return reply.result.type === 'string' ? JSON.parse(reply.result.value) : undefined;
};

async function firefox({ program, websocket, own, log, scheme, scripts, largeText, forcedColours, quit }) {
    const { WebSocket } = await import(pathToFileURL(websocket));
    const profile = join(own, `firefox-profile-${scheme}-${scripts ? 'scripts' : 'no-scripts'}`
        + `${largeText ? '-large-text' : ''}${forcedColours ? '-forced-colours' : ''}`);
    mkdirSync(profile, { recursive: true });
    const preferences = { ...firefoxPreferences,
        // 0 is dark, 1 light, whatever the desktop says.
        'layout.css.prefers-color-scheme.content-override': scheme === 'dark' ? 0 : 1,
        'javascript.enabled': scripts,
        // The page reads back what it copied without the menu that asks the user first.
        'dom.events.testing.asyncClipboard': true,
        // 2: the system's colours always, as a high-contrast theme has it.
        'browser.display.document_color_use': forcedColours ? 2 : 0,
        ...(largeText ? { 'font.size.variable.x-western': 32, 'font.size.monospace.x-western': 26 } : {}) };
    writeFileSync(join(profile, 'user.js'), Object.entries(preferences)
        .map(([key, value]) => `user_pref(${JSON.stringify(key)}, ${JSON.stringify(value)});\n`).join(''));
    const child = launch('firefox', program,
        ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port=0', 'about:blank'],
        { own, log, quit }, []);
    // It says where it listens in its log.
    let address;
    for (let tries = 0; !address; tries++) {
        if (tries > 600) {
            quit(`${program} did not say where WebDriver BiDi listens within 60 s`);
        }
        await pause(100);
        address = readFileSync(log, 'utf8').match(/WebDriver BiDi listening on (ws:\/\/\S+)/)?.[1];
    }
    const socket = new WebSocket(`${address}/session`);
    await new Promise((resolve, reject) => {
        socket.addEventListener('open', resolve, { once: true });
        socket.addEventListener('error', () => reject(new Error(`cannot reach WebDriver BiDi at ${address}`)),
            { once: true });
    });
    let next = 1;
    const waiting = new Map();
    const events = [];
    socket.addEventListener('message', ({ data }) => {
        const message = JSON.parse(data);
        if (message.id && waiting.has(message.id)) {
            const { resolve, reject } = waiting.get(message.id);
            waiting.delete(message.id);
            message.type === 'error' ? reject(new Error(`${message.error}: ${message.message}`)) : resolve(message.result);
        } else if (message.type === 'event') {
            events.push(message);
        }
    });
    const send = (method, params = {}) =>
        new Promise((resolve, reject) => {
            const id = next++;
            waiting.set(id, { resolve, reject });
            socket.send(JSON.stringify({ id, method, params }));
        });
    await send('session.new', { capabilities: {} });
    await send('session.subscribe', { events: ['log.entryAdded', 'network.beforeRequestSent'] });
    const { contexts: [{ context }] } = await send('browsingContext.getTree', {});
    let noWebAssembly = null;
    const origins = new Set();

    return {
        name: 'firefox',
        async open(url, { width, height, webAssembly = true }) {
            origins.add(new URL(url).origin);
            await send('browsingContext.setViewport', { context, viewport: { width, height }, devicePixelRatio: 1 });
            if (!webAssembly && !noWebAssembly) {
                ({ script: noWebAssembly } = await send('script.addPreloadScript',
                    { functionDeclaration: '() => { delete globalThis.WebAssembly; }' }));
            } else if (webAssembly && noWebAssembly) {
                await send('script.removePreloadScript', { script: noWebAssembly });
                noWebAssembly = null;
            }
            await send('browsingContext.navigate', { context, url, wait: 'complete' });
        },
        // A sandbox of its own sees the page's document even where the page's scripts do not
        // run; a promise is awaited only in the page's own realm.
        async evaluate(expression) {
            const reply = await send('script.evaluate', { expression: `JSON.stringify(${expression})`,
                target: { context, sandbox: 'page-test' }, awaitPromise: false });
            return valueOf(expression, reply);
        },
        async evaluateAsync(expression, { activated = false } = {}) {
            return valueOf(expression, await send('script.evaluate',
                { expression: asJson(expression), target: { context }, awaitPromise: true, userActivation: activated }));
        },
        async screenshot(file) {
            const { data } = await send('browsingContext.captureScreenshot', { context, origin: 'document' });
            writeFileSync(file, Buffer.from(data, 'base64'));
        },
        async print(file) {
            const { data } = await send('browsingContext.print', { context, background: false });
            writeFileSync(file, Buffer.from(data, 'base64'));
        },
        problems() {
            const found = [];
            for (const { method, params } of events) {
                if (method === 'log.entryAdded' && ['error', 'warn'].includes(params.level)) {
                    found.push(`the console: ${params.text}`);
                } else if (method === 'network.beforeRequestSent' && elsewhere(params.request.url, origins)) {
                    found.push(`a request to another origin: ${params.request.url}`);
                }
            }
            events.length = 0;
            return found;
        },
        close: () => closed(child, () => send('browser.close'), () => socket.close()),
    };
}

export const start = (engine, settings) => ({ chromium, firefox })[engine](settings);
