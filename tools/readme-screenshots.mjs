#!/usr/bin/env node
// Takes the README's screenshots from the real program: starts it in browser mode with folders of
// its own, makes a few rules through the page's own bridge, and saves what a person sees in
// Debian's Chromium: the main view in both themes and the rule editor.
// Usage: node tools/readme-screenshots.mjs PROGRAM [OUTDIR]   (default docs/screenshots)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const program = process.argv[2];
const outDir = resolve(process.argv[3] ?? join(root, 'docs', 'screenshots'));
// The size the page is laid out for: the rules beside the log, and the editor whole.
const VIEWPORT = { width: 1024, height: 768 };
const DEADLINE_MS = 60000;

// Rules of every kind a newcomer meets first: countdowns, a time of day, several actions.
const RULES = [
    {
        condition: 'timer',
        timer_minutes: 90,
        pause_on_activity: true,
        actions: [{ type: 'close', process_name: 'firefox', delay: 0 }],
    },
    {
        condition: 'timer',
        timer_minutes: 40,
        actions: [
            { type: 'close', process_name: 'steam', delay: 0 },
            { type: 'monitor_off', process_name: '', delay: 5 },
        ],
    },
    {
        condition: 'timer',
        timer_minutes: 15,
        actions: [{ type: 'close', process_name: 'telegram-desktop', delay: 0 }],
    },
    {
        condition: 'schedule',
        schedule_time: '23:30',
        actions: [
            { type: 'close', process_name: 'obs', delay: 0 },
            { type: 'start', process_name: 'backup.sh', delay: 10 },
        ],
    },
];

function browserPath() {
    for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium']) {
        if (candidate && existsSync(candidate)) return candidate;
    }
    throw new Error('Chromium not found (apt-get install chromium, or set CHROMIUM)');
}

// Starts the program in browser mode and resolves with the address it prints.
function startProgram(home) {
    const child = spawn(program, ['--browser'], {
        env: {
            ...process.env,
            APPDATA: home,
            XDG_CONFIG_HOME: join(home, 'config'),
            XDG_DATA_HOME: join(home, 'data'),
            HOME: home,
            DISPLAY: '',
            WAYLAND_DISPLAY: '',
        },
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const exited = new Promise((done) => child.on('exit', (code, signal) => done(code ?? signal)));
    const address = new Promise((done, fail) => {
        let text = '';
        const timer = setTimeout(
            () => fail(new Error(`the program printed no address within ${DEADLINE_MS} ms`)),
            DEADLINE_MS,
        );
        child.stdout.on('data', (chunk) => {
            text += chunk;
            const found = /http:\/\/127\.0\.0\.1:\d+\/\?key=[0-9a-f]+/.exec(text);
            if (found) {
                clearTimeout(timer);
                done(found[0]);
            }
        });
        exited.then((status) => {
            clearTimeout(timer);
            fail(new Error(`the program ended (${status}) before it printed an address`));
        });
    });
    return { child, exited, address };
}

// A screenshot once the page's transitions have run and no dialog is on its way in or out.
async function shoot(page, name) {
    // No hover and no focus ring left over from the click that got here.
    await page.mouse.move(VIEWPORT.width - 5, VIEWPORT.height - 5);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(
        () => document.getAnimations().every((animation) => animation.playState !== 'running'),
        null,
        { timeout: DEADLINE_MS },
    );
    await page.screenshot({ path: join(outDir, `${name}.png`) });
    console.log(`saved ${join(outDir, name)}.png`);
}

async function main() {
    if (!program || !existsSync(program)) {
        throw new Error('usage: node tools/readme-screenshots.mjs PROGRAM [OUTDIR]');
    }
    mkdirSync(outDir, { recursive: true });
    const home = mkdtempSync(join(tmpdir(), 'morvenhalt-screenshots-'));
    const running = startProgram(home);
    let browser;
    try {
        const address = await running.address;
        browser = await chromium.launch({ executablePath: browserPath(), args: ['--no-sandbox'] });
        const page = await browser.newPage({ viewport: VIEWPORT });
        const errors = [];
        page.on('pageerror', (error) => errors.push(String(error)));

        await page.goto(address);
        await page.waitForSelector('.layout', { timeout: DEADLINE_MS });
        for (const rule of RULES) {
            const answer = await page.evaluate((r) => window.backend.App.CreateRule(r), rule);
            if (answer) throw new Error(`CreateRule: ${answer}`);
        }
        // Open the page afresh, as a person would find it with these rules saved.
        await page.goto(address);
        await page.waitForFunction(
            (count) => document.querySelectorAll('.tile-rule').length >= count,
            RULES.length,
            { timeout: DEADLINE_MS },
        );
        await shoot(page, 'main-dark');

        await page.click('.tile-rule >> nth=1 >> .tile-edit');
        await page.waitForSelector('.create-dialog', { timeout: DEADLINE_MS });
        await shoot(page, 'editor');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('.p-dialog-mask'), null, {
            timeout: DEADLINE_MS,
        });

        await page.click('.toolbar-theme');
        await page.waitForFunction(() => document.body.classList.contains('light-theme'), null, {
            timeout: DEADLINE_MS,
        });
        await shoot(page, 'main-light');
        if (errors.length > 0) throw new Error(`page errors:\n${errors.join('\n')}`);
    } finally {
        await browser?.close();
        running.child.kill('SIGTERM');
        await running.exited;
        rmSync(home, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error.message ?? error);
    process.exit(1);
});
