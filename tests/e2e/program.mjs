// Starts Morvenhalt in browser mode for a test and hands back the address it printed. The program
// runs with folders of the test's own for its files, so no test touches the user's rules.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ADDRESS = /(http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+))/;

// The version the build gives the program: project(VERSION) of the top CMakeLists.txt.
export const VERSION = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8').match(
    /project\(\w+ VERSION ([0-9.]+)/,
)[1];

// A port nobody listens on at this moment.
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

export function temporaryHome(name) {
    return mkdtempSync(join(tmpdir(), `morvenhalt-${name}-`));
}

// The environment of a program run on its own folders below `home`, with no display: browser
// mode, as on a machine without one.
export function programEnvironment(home) {
    return {
        ...process.env,
        APPDATA: home,
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_DATA_HOME: join(home, 'data'),
        HOME: home,
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
    };
}

// command: [program, ...arguments]. Resolves once the address line is out; `exited` resolves with
// the exit status (or the signal's name) when the program ends.
export function startProgram(command, { home, env = {}, waitMs = 30000 } = {}) {
    const child = spawn(command[0], command.slice(1), {
        env: { ...programEnvironment(home), ...env },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = { stdout: '', stderr: '' };
    const exited = new Promise((resolve) => {
        child.on('exit', (code, signal) => resolve(code ?? signal));
    });
    child.stderr.on('data', (chunk) => {
        output.stderr += chunk;
    });
    const address = new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            reject(new Error(`no address within ${waitMs} ms; stderr:\n${output.stderr}`));
        }, waitMs);
        child.stdout.on('data', (chunk) => {
            output.stdout += chunk;
            const found = ADDRESS.exec(output.stdout);
            if (found) {
                clearTimeout(timer);
                resolve({ address: found[1], port: Number(found[2]), key: found[3] });
            }
        });
        exited.then((status) => {
            clearTimeout(timer);
            reject(
                new Error(
                    `the program ended (${status}) before it printed an address:\n${output.stderr}`,
                ),
            );
        });
    });
    return address.then((found) => ({ ...found, child, exited, output, home }));
}

// The rules the program saved, read from its folder.
export function savedRules(home) {
    const file = join(home, 'Morvenhalt', 'rules.json');
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
}

// A bridge call over HTTP with the run's key in its header, as the page makes it.
export async function call(program, op, ...args) {
    const origin = `http://127.0.0.1:${program.port}`;
    const response = await fetch(`${origin}/.morvenhalt/call`, {
        method: 'POST',
        headers: {
            'Content-Type': 'application/json',
            Origin: origin,
            'X-Morvenhalt-Key': program.key,
        },
        body: JSON.stringify({ id: 1, op, args }),
    });
    if (!response.ok) throw new Error(`${op}: HTTP ${response.status}`);
    return response.json();
}
