// Browser mode end to end: the real program (MORVENHALT_PROGRAM) serves its page to Debian's
// Chromium, driven by Playwright. Screenshots go to MORVENHALT_ARTIFACTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { call, savedRules, startProgram, temporaryHome, VERSION } from './program.mjs';

const program = process.env.MORVENHALT_PROGRAM;
const artifacts = process.env.MORVENHALT_ARTIFACTS ?? join(process.cwd(), 'artifacts');
mkdirSync(artifacts, { recursive: true });
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

const QUESTION_TITLE = 'Выход из приложения';
const QUESTION_TEXT = 'Все активные таймеры будут остановлены. Выйти из приложения?';

let browser;
before(async () => {
    assert.ok(program, 'MORVENHALT_PROGRAM names the program to test');
    browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
});
after(async () => {
    await browser?.close();
});

// A screenshot once the page's transitions have run, so it shows what a person sees.
async function shoot(page, name) {
    await page.waitForFunction(() =>
        document.getAnimations().every((animation) => animation.playState !== 'running'),
    );
    await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

async function openMainView(context, address) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(address);
    await page.waitForSelector('.layout', { timeout: 60000 });
    return { page, errors };
}

describe('the page in a browser', () => {
    let running;
    let context;
    let main;

    before(async () => {
        running = await startProgram([program, '--browser'], { home: temporaryHome('browser') });
        context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    });
    after(async () => {
        await context?.close();
        if (running && running.child.exitCode === null) running.child.kill('SIGKILL');
    });

    test('the printed address opens the page; the splash gives way to the main view', async () => {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(String(error)));
        page.on('console', (message) => {
            if (message.type() === 'error') errors.push(message.text());
        });
        await page.goto(running.address);
        await page.waitForSelector('.splash-status');
        await page.waitForSelector('.layout', { timeout: 60000 });
        assert.equal(await page.locator('.splash-status').count(), 0);
        // The key left the address bar; the tab keeps it, and no cookie carries it.
        assert.equal(new URL(page.url()).searchParams.has('key'), false);
        assert.equal(await page.evaluate(() => document.cookie), '');
        assert.deepEqual((await context.cookies()).length, 0);
        assert.equal(await page.evaluate(() => window.backend.App.GetAppVersion()), VERSION);
        assert.deepEqual(await page.evaluate(() => [window.shell.mode, window.shell.platform]), [
            'browser',
            'linux',
        ]);
        // The page's own policy let every script, style and font of the build load.
        assert.deepEqual(errors, []);
        await shoot(page, 'main-view');
        // A reload cannot send the key in a header: the page's files need none, and the tab's
        // stored key lets the reloaded page call again.
        await page.reload();
        await page.waitForSelector('.layout', { timeout: 30000 });
        assert.equal(await page.evaluate(() => window.backend.App.GetAppVersion()), VERSION);
        assert.deepEqual(errors, []);
        main = page;
    });

    test('a rule made in the editor shows its tile and is saved', async () => {
        const name = 'e2e-browser-mode-test.exe';
        await main.click('.tile-add');
        await main.waitForSelector('.create-dialog');
        await main.fill('.create-dialog .action-custom', name);
        await main.click('.create-dialog .editor-save');
        const tile = main.locator('.tile-rule', { hasText: name });
        await tile.waitFor({ timeout: 60000 });
        await shoot(main, 'rule-tile');
        const rules = savedRules(running.home);
        assert.equal(rules.length, 1);
        assert.equal(rules[0].condition, 'timer');
        assert.equal(rules[0].actions[0].process_name, name);
    });

    test('a tile in its warning time shows the warning, and the page postpones it', async () => {
        const name = 'e2e-warned-rule.exe';
        const rule = {
            condition: 'timer',
            timer_minutes: 0.05,
            warn_seconds: 300,
            actions: [{ type: 'close', process_name: name }],
        };
        assert.equal((await call(running, 'CreateRule', rule)).result, null);
        const { id } = (await call(running, 'GetRules')).result.find(
            (r) => r.actions[0].process_name === name,
        );
        const tile = main.locator('.tile-rule', { hasText: name });
        // The checker looks every 5 s; a loaded machine may take much longer to get there.
        await tile.locator('.rule-warning').waitFor({ timeout: 120000 });
        await shoot(main, 'rule-warning');
        await tile.locator('.warning-postpone').click();
        // Ten minutes off, with a warning of five: the strip goes until the warning comes again.
        await tile.locator('.rule-warning').waitFor({ state: 'detached', timeout: 60000 });
        const figures = (await call(running, 'GetRemainingTimes')).result[id];
        assert.equal(figures.warning_remaining, undefined, JSON.stringify(figures));
        const messages = (await call(running, 'GetLogs')).result.map((entry) => entry.message);
        assert.ok(
            messages.includes(`Правило отложено на 10 мин: Закрыть ${name}`),
            messages.join('\n'),
        );
        assert.ok(!messages.some((m) => m.startsWith('Ошибка (close)')), 'the rule did not run');
        const stored = savedRules(running.home).find((r) => r.id === id);
        assert.equal(stored.enabled, true);
        assert.equal(stored.status, 'active');
        assert.equal((await call(running, 'DeleteRule', id)).result, null);
    });

    test('an event sent by the program reaches every open page', async () => {
        // A second tab opened at the printed address, as the tray's "show" opens it.
        const { page: second } = await openMainView(context, running.address);
        await main.evaluate(() => {
            window.__notes = [];
            window.shell.on('show-notification', (note) => window.__notes.push(note));
        });
        await call(running, 'ShowNotification', 'Заголовок', 'Текст');
        await main.waitForFunction(() => window.__notes.length === 1);
        assert.deepEqual(await main.evaluate(() => window.__notes[0]), {
            title: 'Заголовок',
            message: 'Текст',
        });
        // The tray's "Настройки" sends this one; the page opens its settings dialog.
        await call(running, 'OpenSettings');
        await main.waitForSelector('.settings-dialog');
        await second.waitForSelector('.settings-dialog');
        await shoot(main, 'settings-by-event');
        await main.keyboard.press('Escape');
        await second.keyboard.press('Escape');
        await second.close();
    });

    test('a page on another local port gets no key and can neither call nor frame the program', async () => {
        // Another account's server on another port of this host. Browsers send a host's cookies to
        // all its ports, so it sees every cookie our page could have; it records what it gets.
        const seen = [];
        const other = createServer((request, response) => {
            seen.push({ url: request.url, headers: request.headers });
            response.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>other</p>');
        });
        await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
        const otherOrigin = `http://127.0.0.1:${other.address().port}`;
        try {
            // The tab held our page first, so its session holds our key: for our origin only.
            const page = await context.newPage();
            await page.goto(running.address);
            await page.waitForSelector('.layout', { timeout: 30000 });
            await page.goto(`${otherOrigin}/`);
            assert.equal(await page.evaluate(() => sessionStorage.getItem('morvenhalt-key')), null);
            const outcome = await page.evaluate(
                async ({ port, ours }) => {
                    const rule = {
                        condition: 'timer',
                        timer_minutes: 5,
                        actions: [{ type: 'monitor_off', process_name: '', delay: 0 }],
                    };
                    const body = JSON.stringify({ id: 1, op: 'CreateRule', args: [rule] });
                    const target = `http://127.0.0.1:${port}/.morvenhalt/call`;
                    const results = {};
                    // A simple request needs no permission to be sent; it carries every cookie.
                    try {
                        const response = await fetch(target, {
                            method: 'POST',
                            credentials: 'include',
                            mode: 'no-cors',
                            body,
                        });
                        results.simple = response.type;
                    } catch (error) {
                        results.simple = String(error);
                    }
                    // The key header needs the program's permission, which it never gives.
                    try {
                        await fetch(target, {
                            method: 'POST',
                            headers: { 'X-Morvenhalt-Key': 'guess' },
                            body,
                        });
                        results.withHeader = 'sent';
                    } catch (error) {
                        results.withHeader = error.name;
                    }
                    // Our page in a frame of this one: the program forbids it.
                    const frame = document.createElement('iframe');
                    frame.src = ours;
                    document.body.append(frame);
                    await new Promise((resolve) => {
                        frame.onload = resolve;
                        setTimeout(resolve, 5000);
                    });
                    return results;
                },
                { port: running.port, ours: `http://127.0.0.1:${running.port}/` },
            );
            assert.equal(outcome.simple, 'opaque');
            assert.equal(outcome.withHeader, 'TypeError');
            const framed = page.frames().find((frame) => frame !== page.mainFrame());
            assert.ok(framed, 'the frame exists');
            // A refused frame shows the browser's error page, not ours.
            assert.match(framed.url(), /^chrome-error:/);
            assert.equal(await framed.locator('.layout').count(), 0);
            assert.notEqual(
                await framed.evaluate(() => typeof window.backend).catch(() => 'no access'),
                'object',
            );
            await page.close();
        } finally {
            other.close();
        }
        assert.ok(seen.length >= 2, 'the other server was visited');
        assert.equal(JSON.stringify(seen).includes(running.key), false, JSON.stringify(seen));
        assert.equal(savedRules(running.home).length, 1);
        assert.equal((await call(running, 'GetRules')).result.length, 1);
    });

    test('closing with "exit" asks in the page; No keeps it, Yes stops the program', async () => {
        const settings = (await call(running, 'GetSettings')).result;
        await call(running, 'SaveSettings', { ...settings, close_behavior: 'exit' });
        const question = main.locator('dialog.morvenhalt-question');
        // A tab has no window buttons of ours (the page leaves them out in browser mode): the
        // close request is the page's call, as its close button makes it in the window.
        const requestClose = () =>
            main.evaluate(() => {
                window.backend.App.RequestClose();
            });
        // No toolbar close button in a tab: it would close nothing.
        assert.equal(await main.locator('.toolbar [aria-label="Закрыть"]').count(), 0);

        await requestClose();
        await question.waitFor();
        assert.equal(await question.locator('h2').textContent(), QUESTION_TITLE);
        assert.equal(await question.locator('p').textContent(), QUESTION_TEXT);
        await shoot(main, 'exit-question');
        await question.locator('button.no').click();
        await question.waitFor({ state: 'detached' });
        assert.equal((await call(running, 'IsQuitting')).result, false);

        await requestClose();
        await question.locator('button.yes').click();
        assert.equal(await running.exited, 0);
    });
});

describe('stopping from the terminal', () => {
    test('Ctrl+C stops the program cleanly and keeps what it saved', async () => {
        const running = await startProgram([program, '--browser'], {
            home: temporaryHome('sigint'),
        });
        const rule = {
            condition: 'schedule',
            schedule_time: '23:59',
            actions: [{ type: 'monitor_off', process_name: '', delay: 0 }],
        };
        assert.equal((await call(running, 'CreateRule', rule)).result, null);
        running.child.kill('SIGINT');
        assert.equal(await running.exited, 0);
        assert.equal(savedRules(running.home).length, 1);
    });
});
