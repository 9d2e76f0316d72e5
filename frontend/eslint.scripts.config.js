// The program's scripts outside the page, linted from the top folder of the checkout (the test
// command does this):
//   frontend/node_modules/.bin/eslint --config frontend/eslint.scripts.config.js \
//       backend/shell/bridge.js 'tests/e2e/*.mjs' 'tools/*.mjs'
// The configuration lives here because its packages are the page's.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

export default [
    js.configs.recommended,
    prettier,
    {
        // The page side of the bridge: a plain script the host injects before the page's own.
        files: ['backend/shell/bridge.js'],
        languageOptions: {
            ecmaVersion: 2022,
            sourceType: 'script',
            globals: { ...globals.browser },
        },
    },
    {
        // The end-to-end drivers and the tools run in Node; the functions they hand to the
        // browser to evaluate run in the page.
        files: ['tests/e2e/**/*.mjs', 'tools/**/*.mjs'],
        languageOptions: {
            ecmaVersion: 2022,
            sourceType: 'module',
            globals: { ...globals.node, ...globals.browser },
        },
    },
];
