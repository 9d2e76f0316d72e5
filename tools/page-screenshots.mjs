#!/usr/bin/env node
// Shows the built page (frontend/dist) in headless Chromium with a sample backend injected in
// place of the program, and saves what a person would see at 1024 x 768 under OUTDIR: the splash,
// the main view in both themes, the rule editor, the settings dialog and a log entry. Also writes
// figures.json with the time from navigation to the splash's first paint and what the idle main
// view changes in three seconds, and fails when the idle view runs any animation other than a
// timer's colour fading, or asks for a file that is not there.
// Usage: node tools/page-screenshots.mjs [OUTDIR]   (default artifacts/page)
import { createReadStream, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'frontend', 'dist');
const outDir = resolve(process.argv[2] ?? join(root, 'artifacts', 'page'));
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');
const { installSampleBackend } = await import(
    pathToFileURL(join(root, 'frontend', 'src', 'dev', 'sampleBackend.js')).href
);

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.woff2': 'font/woff2',
    '.woff': 'font/woff',
    '.ttf': 'font/ttf',
    '.eot': 'application/vnd.ms-fontobject',
};

// Serves dist read-only on the loopback address; nothing outside dist is reachable.
function serve() {
    const server = createServer((req, res) => {
        let path;
        try {
            path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
        } catch {
            res.writeHead(400).end();
            return;
        }
        const file = normalize(join(dist, path === '/' ? 'index.html' : path));
        if (!file.startsWith(dist + sep) || !existsSync(file) || !statSync(file).isFile()) {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, {
            'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        });
        createReadStream(file).pipe(res);
    });
    return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

function browserPath() {
    for (const candidate of [
        process.env.CHROMIUM,
        '/usr/bin/chromium',
        '/usr/bin/chromium-browser',
    ]) {
        if (candidate && existsSync(candidate)) return candidate;
    }
    throw new Error('Chromium not found (apt-get install chromium, or set CHROMIUM)');
}

// Waits until no dialog and no mask is left; a mask that outlives its dialog would swallow the
// next click.
async function closed(page) {
    await page.waitForFunction(() => !document.querySelector('.p-dialog-mask'), null, {
        timeout: 5000,
    });
}

async function shoot(page, name) {
    // Let colour transitions (0.3 s) and bar widths (0.5 s) settle first.
    await page.waitForTimeout(700);
    await page.screenshot({ path: join(outDir, `${name}.png`) });
    console.log(`saved ${name}.png`);
}

// Watches the main view sit still for three seconds: which tiles the page changes, and which
// animations run. A timer's colour may fade when its hue moves on; nothing else may move.
async function idleCost(page) {
    return page.evaluate(async () => {
        const grid = document.querySelector('.tiles-grid');
        const tiles = new Set();
        let mutations = 0;
        const observer = new MutationObserver((records) => {
            for (const record of records) {
                mutations++;
                const node =
                    record.target.nodeType === 1 ? record.target : record.target.parentElement;
                const tile = node?.closest('.tile');
                if (tile) tiles.add(tile);
            }
        });
        observer.observe(grid, {
            subtree: true,
            attributes: true,
            characterData: true,
            childList: true,
        });
        const fading = (animation) => {
            const target = animation.effect?.target;
            const property = animation.transitionProperty;
            return (
                (property === 'background-color' && target?.matches('.tile-progress *')) ||
                (property === 'color' && target?.matches('.tile-time'))
            );
        };
        const unexpected = new Set();
        for (let i = 0; i < 12; i++) {
            for (const animation of document.getAnimations()) {
                if (animation.playState !== 'running' || fading(animation)) continue;
                const target = animation.effect?.target;
                const name = animation.transitionProperty ?? animation.animationName;
                unexpected.add(`${name} on ${target?.className || target?.tagName}`);
            }
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
        observer.disconnect();
        return { tilesChanged: tiles.size, mutations, unexpected: [...unexpected] };
    });
}

async function main() {
    if (!existsSync(join(dist, 'index.html')))
        throw new Error('build the page first (npm run build)');
    mkdirSync(outDir, { recursive: true });
    const server = await serve();
    const url = `http://127.0.0.1:${server.address().port}/`;
    const browser = await chromium.launch({
        executablePath: browserPath(),
        args: ['--no-sandbox'],
    });
    const errors = [];
    try {
        const context = await browser.newContext({
            viewport: { width: 1024, height: 768 },
        });
        await context.addInitScript(`(${installSampleBackend.toString()})(window);`);
        const page = await context.newPage();
        page.on('pageerror', (error) => errors.push(String(error)));
        page.on('response', (response) => {
            if (response.status() === 404) errors.push(`not found: ${response.url()}`);
        });

        await page.goto(url);
        await page.waitForSelector('.splash-status');
        const firstPaint = await page.evaluate(() => {
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            return paint ? Math.round(paint.startTime) : null;
        });
        await page.waitForFunction(() => {
            const status = document.querySelector('.splash-status');
            return status && status.textContent.includes('Анализ');
        });
        await page.screenshot({ path: join(outDir, 'splash.png') });
        console.log('saved splash.png');

        await page.waitForSelector('.layout', { timeout: 15000 });
        await page.mouse.move(1000, 740);
        await shoot(page, 'main-dark');
        const idle = await idleCost(page);
        errors.push(...idle.unexpected.map((what) => `animation while idle: ${what}`));

        await page.hover('.tile-rule >> nth=1');
        await shoot(page, 'main-dark-hover');

        await page.click('.tile-rule >> nth=1 >> .tile-edit');
        await page.waitForSelector('.create-dialog');
        await page.click('.create-dialog .action-add');
        await page.click('.create-dialog .action-block >> nth=2 >> .action-process');
        await page.click('.p-dropdown-item:has-text("explorer.exe")');
        await page.mouse.move(10, 10);
        await shoot(page, 'editor');
        await page.keyboard.press('Escape');
        await closed(page);

        await page.click('.tile-add');
        await page.waitForSelector('.create-dialog');
        await page.click('.create-dialog .action-process');
        await page.waitForSelector('.p-dropdown-panel');
        await shoot(page, 'editor-new-list');
        // The first Escape closes the open list and hands the focus back to it a moment later;
        // the second then closes the dialog.
        await page.keyboard.press('Escape');
        await page.waitForTimeout(200);
        await page.keyboard.press('Escape');
        await closed(page);

        await page.click('.toolbar-settings');
        await page.waitForSelector('.settings-dialog');
        await shoot(page, 'settings');
        await page.click('.settings-dialog .settings-cancel');
        await closed(page);

        await page.click('.log-row >> nth=1');
        await page.waitForSelector('.log-dialog');
        await shoot(page, 'log-detail');
        await page.keyboard.press('Escape');
        await closed(page);

        await page.click('.toolbar-theme');
        await page.mouse.move(1000, 740);
        await shoot(page, 'main-light');
        await page.click('.toolbar-settings');
        await page.waitForSelector('.settings-dialog');
        await shoot(page, 'settings-light');
        await page.keyboard.press('Escape');
        await closed(page);
        await page.click('.tile-rule >> nth=1 >> .tile-edit');
        await page.waitForSelector('.create-dialog');
        await shoot(page, 'editor-light');

        writeFileSync(
            join(outDir, 'figures.json'),
            JSON.stringify(
                {
                    splashFirstContentfulPaintMs: firstPaint,
                    idleTilesChangedIn3s: idle.tilesChanged,
                    idleMutationsIn3s: idle.mutations,
                },
                null,
                2,
            ) + '\n',
        );
        console.log(`first contentful paint of the splash: ${firstPaint} ms`);
    } finally {
        await browser.close();
        server.close();
    }
    if (errors.length > 0) throw new Error(`page errors:\n${errors.join('\n')}`);
}

main().catch((error) => {
    console.error(error.message ?? error);
    process.exit(1);
});
