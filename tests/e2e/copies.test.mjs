// Two copies of the real program (MORVENHALT_PROGRAM) on one storage folder: the second hands over
// to the first and ends without writing, so nothing one copy saved is overwritten by the other.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { call, programEnvironment, savedRules, startProgram, temporaryHome } from './program.mjs';

const program = process.env.MORVENHALT_PROGRAM;

// Every file in the storage folder with its bytes, to tell whether anything was written.
function snapshot(home) {
    const folder = join(home, 'Morvenhalt');
    return Object.fromEntries(
        readdirSync(folder)
            .sort()
            .map((name) => {
                const path = join(folder, name);
                const info = statSync(path);
                return [
                    name,
                    info.isFile() ? `${info.mtimeMs} ${readFileSync(path, 'base64')}` : 'other',
                ];
            }),
    );
}

// Runs a copy that is expected to end by itself; its status and everything it printed, once its
// output is closed.
function runToEnd(command, home) {
    const child = spawn(command[0], command.slice(1), {
        env: programEnvironment(home),
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = { stdout: '', stderr: '' };
    child.stdout.on('data', (chunk) => (output.stdout += chunk));
    child.stderr.on('data', (chunk) => (output.stderr += chunk));
    return new Promise((resolve) => {
        child.on('close', (code, signal) => resolve({ status: code ?? signal, ...output }));
    });
}

describe('two copies on one folder', () => {
    const running = [];
    after(() => {
        for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
    });

    test('the second prints the first one’s address, writes nothing and ends', async () => {
        assert.ok(program, 'MORVENHALT_PROGRAM names the program to test');
        const home = temporaryHome('copies');
        const first = await startProgram([program, '--browser'], { home });
        running.push(first);
        assert.equal(
            (await call(first, 'CreateRule', { condition: 'schedule', schedule_time: '07:05' }))
                .result,
            null,
        );
        const before = snapshot(home);

        const second = await runToEnd([program, '--browser'], home);
        assert.equal(second.status, 0, second.stderr);
        assert.ok(
            second.stdout.includes(first.address),
            `the second copy points at the first:\n${second.stdout}`,
        );
        assert.deepEqual(snapshot(home), before, 'the second copy wrote nothing');

        // The first copy goes on saving, and after it ends a new copy starts on its own.
        assert.equal(
            (await call(first, 'CreateRule', { condition: 'schedule', schedule_time: '08:05' }))
                .result,
            null,
        );
        first.child.kill('SIGINT');
        assert.equal(await first.exited, 0);
        assert.deepEqual(
            savedRules(home).map((rule) => rule.schedule_time),
            ['07:05', '08:05'],
        );
        const third = await startProgram([program, '--browser'], { home });
        running.push(third);
        assert.notEqual(third.address, first.address, 'a copy of its own, with a key of its own');
        third.child.kill('SIGINT');
        assert.equal(await third.exited, 0);
    });
});
