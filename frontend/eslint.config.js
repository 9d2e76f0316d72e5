import js from '@eslint/js';
import pluginVue from 'eslint-plugin-vue';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

export default [
    { ignores: ['dist/', 'generated/', 'node_modules/', 'test-results/'] },
    js.configs.recommended,
    ...pluginVue.configs['flat/recommended'],
    prettier,
    {
        languageOptions: {
            ecmaVersion: 2022,
            sourceType: 'module',
            globals: { ...globals.browser },
        },
        rules: {
            // Regions of the page edit the fields of the form records that App owns and hands
            // them; replacing a prop itself stays forbidden.
            'vue/no-mutating-props': ['error', { shallowOnly: true }],
            'vue/multi-word-component-names': 'off',
            'no-console': 'off',
        },
    },
    {
        files: ['tests/**/*.js', 'scripts/**/*.mjs', '*.config.js'],
        languageOptions: { globals: { ...globals.browser, ...globals.node } },
    },
];
