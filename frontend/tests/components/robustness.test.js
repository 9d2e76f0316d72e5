import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $, $$, mountPage, text } from '../helpers/mountPage.js';

// Whatever the program hands over, the page keeps drawing: it shows what it can and writes
// failures to the console, and never throws while rendering.
let page;
afterEach(() => page?.unmount());

async function startWith(answers) {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBackend(answers);
    page = mountPage();
    await page.startup();
    await page.tick(2000);
    return { consoleError, consoleWarn };
}

function renderErrors(spy) {
    return spy.mock.calls.filter((args) => String(args[0]).includes('[Vue warn]'));
}

describe('odd answers from the program', () => {
    it.each([
        ['no lists at all', { GetRules: null, GetLogs: null }],
        ['objects instead of lists', { GetRules: { a: 1 }, GetLogs: 'log' }],
        [
            'rules and entries with missing fields',
            {
                GetRules: [{}, { status: 'active', condition: 'timer', enabled: true }, null, 7],
                GetLogs: [{}, { level: 'fatal' }, null],
            },
        ],
        [
            'figures of the wrong shape',
            {
                GetRules: [timerRule('a'), timerRule('b')],
                GetRemainingTime: (id) => (id === 'a' ? 'soon' : 42),
            },
        ],
        [
            'a timer of zero length',
            {
                GetRules: [timerRule('z', { timer_minutes: 0 })],
                GetRemainingTime: { formatted: '00:00', percent: null, remaining: 0, total: 0 },
            },
        ],
        ['an unknown status', { GetRules: [timerRule('u', { status: 'sleeping' })] }],
        ['no version', { GetAppVersion: null }],
    ])('%s', async (_name, answers) => {
        const { consoleError, consoleWarn } = await startWith(answers);
        expect($('.layout')).not.toBeNull();
        expect($('.tile-add')).not.toBeNull();
        expect($('.statusbar')).not.toBeNull();
        expect(renderErrors(consoleError)).toEqual([]);
        expect(renderErrors(consoleWarn)).toEqual([]);
    });

    it('draws wrong-shaped figures as no figures', async () => {
        await startWith({
            GetRules: [timerRule('a')],
            GetRemainingTime: 'soon',
        });
        expect(text('.tile-time')).toBe('--:--');
    });

    it('keeps a rule of unknown status out of every group but counts it in the total', async () => {
        await startWith({ GetRules: [timerRule('u', { status: 'sleeping' }), timerRule('a')] });
        expect($$('.tile-rule')).toHaveLength(1);
        expect(text('.status-total')).toBe('Всего: 2');
    });
});
