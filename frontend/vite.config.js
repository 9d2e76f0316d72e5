import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { iconFontAsWoff2Only } from './plugins/iconFontAsWoff2Only.js';
import { unusedStyles } from './plugins/unusedStyles.js';

// Tests read and write local times; a fixed zone away from UTC (and without summer time) makes
// them the same on every machine and keeps the zone offset in play.
if (process.env.VITEST) process.env.TZ = 'Asia/Yekaterinburg';

export default defineConfig({
    plugins: [vue(), iconFontAsWoff2Only(), unusedStyles()],
    // Relative asset addresses work both under the window's custom scheme and under http.
    base: './',
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        // The shell serves files by name; keep the logo and the fonts as files of their own.
        assetsInlineLimit: 0,
        cssCodeSplit: false,
        // The window's engine is a current WebKit; no legacy output is needed.
        target: 'es2020',
        reportCompressedSize: false,
        // Russian text escaped (\uXXXX): a script of ASCII alone is held once, as the bytes it
        // arrived in. One Cyrillic letter makes WebKit decode the whole bundle into a second,
        // two-byte copy for the page's life (about 0.7 MB more).
        rolldownOptions: { output: { charset: 'ascii' } },
    },
    test: {
        environment: 'jsdom',
        include: ['tests/**/*.test.js'],
        setupFiles: ['tests/setup.js'],
        restoreMocks: true,
        // A loaded machine (CI may have two cores) can take seconds to mount a page; the tests
        // wait for states, so a generous limit only matters when something hangs.
        testTimeout: 60000,
        hookTimeout: 60000,
    },
});
