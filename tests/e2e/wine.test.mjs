// The Windows executable under Wine: it serves the page and answers a bridge call, and started
// without arguments it opens its address in Edge's app mode. MORVENHALT_WINDOWS_PROGRAM names
// morvenhalt.exe, MORVENHALT_FAKE_EDGE the stand-in for msedge.exe; WINE and WINEPREFIX say how
// to run them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { call, freePort, startProgram, temporaryHome, VERSION } from './program.mjs';

const exe = process.env.MORVENHALT_WINDOWS_PROGRAM;
const fakeEdge = process.env.MORVENHALT_FAKE_EDGE;
const wine = process.env.WINE ?? 'wine';
// Wine shows the Unix root as drive Z:.
const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');
const EDGE_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe';

const started = [];
after(() => {
    for (const { child } of started) {
        if (child.exitCode === null) child.kill('SIGKILL');
        // A Wine service started along with the program may hold its output pipes open.
        child.stdout.destroy();
        child.stderr.destroy();
    }
});

async function startUnderWine(args, env = {}) {
    const program = await startProgram([wine, exe, ...args], {
        home: temporaryHome('wine'),
        env,
        waitMs: 120000,
    });
    started.push(program);
    return program;
}

describe('morvenhalt.exe under Wine', () => {
    test('--browser --port serves the page and answers a bridge call', async () => {
        assert.ok(exe && existsSync(exe), 'MORVENHALT_WINDOWS_PROGRAM names morvenhalt.exe');
        const port = await freePort();
        const program = await startUnderWine(['--browser', `--port=${port}`]);
        assert.equal(program.port, port);

        const refused = await fetch(`http://127.0.0.1:${port}/`);
        assert.equal(refused.status, 403);

        const page = await fetch(program.address);
        assert.equal(page.status, 200);
        const cookie = page.headers.get('set-cookie');
        assert.equal(
            cookie,
            `morvenhalt_${port}=${program.key}; HttpOnly; SameSite=Strict; Path=/`,
        );
        const html = await page.text();
        assert.match(html, /<script src="\/\.morvenhalt\/bridge\.js" data-transport="http">/);
        assert.match(html, /assets\/.*\.js/);

        assert.deepEqual(await call(program, 'GetAppVersion'), { id: 1, result: VERSION });
        const before = (await call(program, 'GetRules')).result.length;
        const rule = {
            condition: 'schedule',
            schedule_time: '23:59',
            actions: [{ type: 'monitor_off', process_name: '', delay: 0 }],
        };
        assert.deepEqual(await call(program, 'CreateRule', rule), { id: 1, result: null });
        assert.equal((await call(program, 'GetRules')).result.length, before + 1);
        program.child.kill('SIGKILL');
    });

    test('started without arguments it opens the address in Edge app mode, and again on show', async () => {
        assert.ok(fakeEdge && existsSync(fakeEdge), 'MORVENHALT_FAKE_EDGE names the stand-in');
        execFileSync(wine, ['reg', 'add', EDGE_KEY, '/ve', '/d', windowsPath(fakeEdge), '/f'], {
            stdio: 'ignore',
        });
        try {
            const log = join(temporaryHome('edge'), 'edge.txt');
            const port = await freePort();
            const program = await startUnderWine([`--port=${port}`], {
                MORVENHALT_FAKE_EDGE_LOG: windowsPath(log),
            });
            // The stand-in writes its command line once it has been started.
            const edgeStarted = async () => {
                while (!existsSync(log)) await new Promise((resolve) => setTimeout(resolve, 100));
                const commandLine = readFileSync(log, 'utf8');
                rmSync(log, { force: true });
                return commandLine;
            };
            const commandLine = await edgeStarted();
            assert.ok(
                commandLine.endsWith(` --app=${program.address}`),
                `Edge was started as: ${commandLine}`,
            );
            // The tray's "Показать окно" calls ShowWindow, which opens the page again.
            assert.deepEqual(await call(program, 'ShowWindow'), { id: 1, result: null });
            assert.equal(await edgeStarted(), commandLine);
            program.child.kill('SIGKILL');
        } finally {
            execFileSync(wine, ['reg', 'delete', EDGE_KEY, '/f'], { stdio: 'ignore' });
        }
    });
});
