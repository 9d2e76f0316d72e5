// Rules that come back and rules that wait for a program, end to end in the real program
// (MORVENHALT_PROGRAM, browser mode): made through the bridge as the page makes them, watched
// through the program's own log and the files its actions write.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { call, startProgram, temporaryHome } from './program.mjs';

const program = process.env.MORVENHALT_PROGRAM;
// The checker looks every 5 s; a loaded two-core machine may take much longer.
const DEADLINE_MS = 120000;

// Waits for a state, asking every quarter second; fails naming the state it never saw.
async function waitFor(what, isThere) {
    const end = Date.now() + DEADLINE_MS;
    for (;;) {
        const seen = await isThere();
        if (seen) return seen;
        if (Date.now() > end) assert.fail(`never saw: ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 250));
    }
}

async function logMessages(running) {
    const answer = await call(running, 'GetLogs');
    return answer.result.map((entry) => entry.message);
}

function count(messages, text) {
    return messages.filter((message) => message === text).length;
}

describe('rules that repeat and rules that wait for a program', () => {
    let running;
    let home;
    const children = [];

    before(async () => {
        assert.ok(program, 'MORVENHALT_PROGRAM names the program to test');
        home = temporaryHome('rules');
        running = await startProgram([program, '--browser'], { home });
    });
    after(() => {
        for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
        if (running && running.child.exitCode === null) running.child.kill('SIGKILL');
    });

    test('a repeating three-second timer runs twice', async () => {
        // Its action leaves a line in a file each time it runs.
        const marks = join(home, 'marks');
        const script = join(home, 'mark-run');
        writeFileSync(script, `#!/bin/sh\necho ran >> '${marks}'\n`);
        chmodSync(script, 0o755);
        const rule = {
            condition: 'timer',
            timer_minutes: 0.05,
            repeat: true,
            actions: [{ type: 'start', process_name: script }],
        };
        assert.equal((await call(running, 'CreateRule', rule)).result, null);
        await waitFor('the timer ran twice', () => {
            const lines = existsSync(marks) ? readFileSync(marks, 'utf8').trim().split('\n') : [];
            return lines.length >= 2;
        });
        const rules = (await call(running, 'GetRules')).result;
        const repeating = rules.find((r) => r.repeat === true);
        assert.ok(repeating, 'the rule carries its repeat');
        assert.equal(repeating.status, 'active');
        const messages = await logMessages(running);
        assert.ok(count(messages, 'Все действия выполнены успешно') >= 2);
        // Stop it before the other checks, so its entries do not crowd them out of the log.
        assert.equal((await call(running, 'DeleteRule', repeating.id)).result, null);
    });

    test('a program started under a unique name fires the start rule, and its end the exit rule', async () => {
        const name = `mvh-e2e-${randomBytes(4).toString('hex')}`;
        const copy = join(home, name);
        copyFileSync('/bin/sleep', copy);
        chmodSync(copy, 0o755);
        // Each rule's action leaves a file behind, so the test sees that it ran.
        const marker = (what) => {
            const script = join(home, `mark-${what}`);
            writeFileSync(script, `#!/bin/sh\ntouch '${join(home, what)}'\n`);
            chmodSync(script, 0o755);
            return script;
        };
        const waitingFor = (condition, what) => ({
            condition,
            event_process: name,
            actions: [{ type: 'start', process_name: marker(what) }],
        });
        assert.equal(
            (await call(running, 'CreateRule', waitingFor('process_start', 'started'))).result,
            null,
        );
        assert.equal(
            (await call(running, 'CreateRule', waitingFor('process_exit', 'ended'))).result,
            null,
        );
        const statusOf = async (condition) =>
            (await call(running, 'GetRules')).result.find((r) => r.condition === condition)?.status;
        // The first pass that looks at the rules sees the name absent, so what follows is a
        // start. A timer of no length made after them fires at that pass: once it has, the
        // program may start.
        const probe = { condition: 'timer', timer_minutes: 0, actions: [] };
        assert.equal((await call(running, 'CreateRule', probe)).result, null);
        await waitFor('a pass of the checker after the rules were made', async () =>
            (await call(running, 'GetRules')).result.some(
                (r) => r.condition === 'timer' && r.status === 'completed',
            ),
        );
        assert.equal(await statusOf('process_start'), 'active');

        const child = spawn(copy, ['600'], { stdio: 'ignore' });
        children.push(child);
        await waitFor('the start rule ran its action', () => existsSync(join(home, 'started')));
        await waitFor(
            'the start rule completed',
            async () => (await statusOf('process_start')) === 'completed',
        );
        assert.equal(await statusOf('process_exit'), 'active');
        assert.equal(existsSync(join(home, 'ended')), false);

        child.kill('SIGKILL');
        await waitFor('the exit rule ran its action', () => existsSync(join(home, 'ended')));
        await waitFor(
            'the exit rule completed',
            async () => (await statusOf('process_exit')) === 'completed',
        );
    });

    test('a busy core fires a processor rule, and a quiet network a rule that waits for quiet', async () => {
        const marker = (what) => {
            const script = join(home, `mark-${what}`);
            writeFileSync(script, `#!/bin/sh\ntouch '${join(home, what)}'\n`);
            chmodSync(script, 0o755);
            return script;
        };
        // Three seconds at or above 1 % of all cores: a core kept busy by the test is enough on
        // any machine, however many cores it has.
        const busy = spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' });
        children.push(busy);
        const cpu = {
            condition: 'resource',
            resource_type: 'cpu',
            resource_threshold: 1,
            timer_minutes: 0.05,
            actions: [{ type: 'start', process_name: marker('busy') }],
        };
        // Three seconds at or below a gigabyte a second in and out: any machine but a saturated
        // link is that quiet.
        const network = {
            condition: 'resource',
            resource_type: 'network',
            resource_threshold: 1000000,
            resource_below: true,
            timer_minutes: 0.05,
            actions: [{ type: 'start', process_name: marker('quiet') }],
        };
        assert.equal((await call(running, 'CreateRule', cpu)).result, null);
        assert.equal((await call(running, 'CreateRule', network)).result, null);
        await waitFor('the processor rule ran its action', () => existsSync(join(home, 'busy')));
        busy.kill('SIGKILL');
        await waitFor('the network rule ran its action', () => existsSync(join(home, 'quiet')));
        const resourceRules = async () =>
            (await call(running, 'GetRules')).result
                .filter((r) => r.condition === 'resource')
                .map((r) => [r.resource_type, r.resource_below === true, r.status]);
        const done = [
            ['cpu', false, 'completed'],
            ['network', true, 'completed'],
        ];
        await waitFor(
            'both load rules completed',
            async () => JSON.stringify(await resourceRules()) === JSON.stringify(done),
        );
    });
});
