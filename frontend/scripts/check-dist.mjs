#!/usr/bin/env node
// Checks that the build has the shape the program embeds and serves: dist/index.html and an
// assets folder with one script bundle, one style sheet, the logo (also the page's icon) and the
// icon font, all addressed relative to the page. Prints the sizes; exits non-zero on the first broken rule.
// Usage: node scripts/check-dist.mjs [DIST] [FIGURES_JSON]
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join, resolve } from 'node:path';

const dist = resolve(process.argv[2] ?? 'dist');
const figuresPath = process.argv[3];
const problems = [];
const expect = (ok, what) => ok || problems.push(what);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const assets = readdirSync(join(dist, 'assets'));
const ofType = (ext) => assets.filter((name) => name.endsWith(ext));

expect(
    readdirSync(dist).sort().join() === 'assets,index.html',
    'dist holds only index.html and assets',
);
expect(ofType('.js').length === 1, 'one script bundle');
expect(ofType('.css').length === 1, 'one style sheet');
expect(ofType('.png').length === 1 && ofType('.png')[0].startsWith('logo-256'), 'the logo');
expect(
    ofType('.woff2').some((n) => n.startsWith('primeicons')),
    'the icon font',
);
expect(
    ['.eot', '.woff', '.ttf', '.svg'].every((ext) => ofType(ext).length === 0),
    'the icon font in WOFF2 alone',
);
expect(/<html lang="ru">/.test(html), 'document language ru');
expect(/<meta charset="UTF-8"/i.test(html), 'UTF-8');
expect(/<title>Morvenhalt<\/title>/.test(html), 'the title');
expect(
    /<body>\s*<div id="app"><\/div>\s*<\/body>/.test(html),
    'a body with the empty app element only',
);
const scripts = [...html.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1]);
const sheets = [...html.matchAll(/<link rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
const icons = [...html.matchAll(/<link rel="icon"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
expect(scripts.length === 1 && /type="module"/.test(html), 'one module script');
expect(sheets.length === 1, 'one style sheet link');
expect(
    icons.length === 1 && icons[0] === `./assets/${ofType('.png')[0]}`,
    'the logo as the page icon',
);
for (const address of [...scripts, ...sheets, ...icons]) {
    expect(address.startsWith('./assets/'), `a relative address: ${address}`);
}
expect(
    sheets.length === 1 && sheets[0] === `./assets/${ofType('.css')[0]}`,
    'the style sheet link names the built sheet',
);
const css = readFileSync(join(dist, 'assets', ofType('.css')[0]), 'utf8');
expect(!/url\(\/assets/.test(css), 'font addresses in the style sheet are relative');
// The component set's theme and the icon set keep the rules of what the page uses alone: a
// component and an icon it uses, and a component and an icon it does not.
expect(/\.p-dialog-header\b/.test(css) && /\.pi-cog:before/.test(css), 'the rules the page uses');
expect(
    !/\.p-datatable\b/.test(css) && !/\.pi-camera:before/.test(css),
    'no rules for components and icons the page does not use',
);

const script = readFileSync(join(dist, 'assets', ofType('.js')[0]), 'utf8');
// In UTF-8, only ASCII text takes one byte a character.
expect(Buffer.byteLength(script) === script.length, 'the script bundle in ASCII alone');
expect(/\\u0422\\u0430\\u0439\\u043c\\u0435\\u0440/i.test(script), 'Russian text as escapes');

const size = (name) => {
    const bytes = readFileSync(join(dist, 'assets', name));
    return { bytes: statSync(join(dist, 'assets', name)).size, gzip: gzipSync(bytes).length };
};
const figures = { script: size(ofType('.js')[0]), styleSheet: size(ofType('.css')[0]) };
console.log(`script bundle ${figures.script.bytes} B (gzip ${figures.script.gzip} B)`);
console.log(`style sheet ${figures.styleSheet.bytes} B (gzip ${figures.styleSheet.gzip} B)`);
if (figuresPath) writeFileSync(figuresPath, JSON.stringify(figures, null, 2) + '\n');

if (problems.length > 0) {
    console.error(`dist is not as the program expects:\n  ${problems.join('\n  ')}`);
    process.exit(1);
}
console.log('dist has the expected shape');
