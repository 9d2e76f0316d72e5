import { describe, expect, it } from 'vitest';
import { classIsWritten, dropUnusedRules } from '../../plugins/unusedStyles.js';

// What a built page's script might hold: whole class names, and a stem it completes at run time.
const script = `
    const root = 'p-button p-component';
    const severity = (s) => \`p-button-\${s}\`;
    const message = "p-toast-message-" + type;
    h('span', { class: 'pi pi-play p-disabled' });
`;

describe('classIsWritten', () => {
    it.each([
        ['p-button', true, 'written whole'],
        ['p-button-danger', true, 'completed from the written stem p-button-'],
        ['p-toast-message-error', true, 'completed from a longer stem'],
        ['pi-play', true, 'an icon the page shows'],
        ['p-datatable', false, 'a component the page never writes'],
        ['p-datatable-thead', false, 'a part of that component'],
        ['pi-camera', false, 'an icon the page never shows'],
        ['p-buttonset', false, 'a written name is no stem of a longer word'],
        ['p-calendar', false, 'the bare prefix p- is no stem'],
    ])('%s: %s (%s)', (name, written) => {
        expect(classIsWritten(name, script)).toBe(written);
    });
});

describe('dropUnusedRules', () => {
    const rules = (css) => dropUnusedRules(css, script).css.replace(/\s+/g, ' ').trim();

    it.each([
        ['a rule of a written class', '.p-button{color:red}', '.p-button{color:red}'],
        ['a rule of a class never written', '.p-datatable .p-datatable-thead{color:red}', ''],
        [
            'a modifier completed at run time',
            '.p-button.p-button-danger{color:red}',
            '.p-button.p-button-danger{color:red}',
        ],
        [
            'a used icon, and an unused one',
            '.pi-play:before{content:"a"}.pi-camera:before{content:"b"}',
            '.pi-play:before{content:"a"}',
        ],
        [
            'a list keeps its live selectors',
            '.p-button:hover,.p-calendar td{color:red}',
            '.p-button:hover{color:red}',
        ],
        [
            'a class inside :not() is not required',
            '.p-button:not(.p-datepicker){color:red}',
            '.p-button:not(.p-datepicker){color:red}',
        ],
        [
            'the page\u2019s own classes are left alone',
            '.tile .title,body{margin:0}',
            '.tile .title,body{margin:0}',
        ],
        ['an at-rule left empty goes', '@media (max-width:960px){.p-datatable{width:1px}}', ''],
        [
            'an at-rule with a live rule stays',
            '@media (max-width:960px){.p-datatable{width:1px}.p-button{width:2px}}',
            '@media (max-width:960px){.p-button{width:2px}}',
        ],
        [
            'key frames and fonts stay',
            '@keyframes spin{from{opacity:0}to{opacity:1}}@font-face{font-family:x}',
            '@keyframes spin{from{opacity:0}to{opacity:1}}@font-face{font-family:x}',
        ],
    ])('%s', (_, css, kept) => {
        expect(rules(css)).toBe(kept);
    });

    it('counts the rules it drops', () => {
        const sheet = '.p-button{a:b}.p-datatable{a:b}.p-tree{a:b}.pi-camera:before{a:b}';
        expect(dropUnusedRules(sheet, script).dropped).toBe(3);
    });
});
