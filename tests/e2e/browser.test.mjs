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
        page.on('pageerror', (error) => assert.fail(String(error)));
        await page.goto(running.address);
        await page.waitForSelector('.splash-status');
        await page.waitForSelector('.layout', { timeout: 60000 });
        assert.equal(await page.locator('.splash-status').count(), 0);
        // The key left the address bar once the cookie had it.
        assert.equal(new URL(page.url()).searchParams.has('key'), false);
        assert.equal(await page.evaluate(() => window.backend.App.GetAppVersion()), VERSION);
        await shoot(page, 'main-view');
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

    test('an event sent by the program reaches every open page', async () => {
        // A second page of the same browser needs no key: the cookie lets it in.
        const { page: second } = await openMainView(context, `http://127.0.0.1:${running.port}/`);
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

    test('a page of another origin on this host cannot call the program', async () => {
        // Same site (cookies do not care for ports), another origin: the browser sends our cookie
        // along, and the Origin header gives the page away.
        const other = createServer((request, response) => {
            response.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>other</p>');
        });
        await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
        try {
            const page = await context.newPage();
            await page.goto(`http://127.0.0.1:${other.address().port}/`);
            const outcome = await page.evaluate(async (port) => {
                const rule = {
                    condition: 'timer',
                    timer_minutes: 5,
                    actions: [{ type: 'monitor_off', process_name: '', delay: 0 }],
                };
                try {
                    const response = await fetch(`http://127.0.0.1:${port}/.morvenhalt/call`, {
                        method: 'POST',
                        credentials: 'include',
                        mode: 'no-cors',
                        body: JSON.stringify({ id: 1, op: 'CreateRule', args: [rule] }),
                    });
                    return response.type;
                } catch (error) {
                    return String(error);
                }
            }, running.port);
            assert.equal(outcome, 'opaque');
            await page.close();
        } finally {
            other.close();
        }
        assert.equal(savedRules(running.home).length, 1);
        assert.equal((await call(running, 'GetRules')).result.length, 1);
    });

    test('closing with "exit" asks in the page; No keeps it, Yes stops the program', async () => {
        const settings = (await call(running, 'GetSettings')).result;
        await call(running, 'SaveSettings', { ...settings, close_behavior: 'exit' });
        const question = main.locator('dialog.morvenhalt-question');

        await main.click('.toolbar [aria-label="Закрыть"]');
        await question.waitFor();
        assert.equal(await question.locator('h2').textContent(), QUESTION_TITLE);
        assert.equal(await question.locator('p').textContent(), QUESTION_TEXT);
        await shoot(main, 'exit-question');
        await question.locator('button.no').click();
        await question.waitFor({ state: 'detached' });
        assert.equal((await call(running, 'IsQuitting')).result, false);

        await main.click('.toolbar [aria-label="Закрыть"]');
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
