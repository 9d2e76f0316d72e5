import { afterEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $, $$, flush, mountPage, text } from '../helpers/mountPage.js';

// What the page does with what its host tells it: how it was started, its events, and the word
// it sends back about its dialogs.
let page;
afterEach(() => page?.unmount());

async function startedPage(answers = {}, options = {}) {
    const backend = installFakeBackend(answers, options);
    page = mountPage();
    await page.startup();
    backend.clear();
    return backend;
}

describe('a view rebuilt after it was let go', () => {
    it('shows no splash and shows the main view once its state is read', async () => {
        window.localStorage.setItem('theme', 'light');
        const rules = deferred();
        const backend = installFakeBackend(
            {
                GetRules: () => rules.promise,
                GetSettings: { close_behavior: 'exit', log_level: 'error' },
            },
            { shell: { resumed: true } },
        );
        page = mountPage();
        await flush();
        expect($('.splash')).toBeNull();
        expect($('.layout')).toBeNull();
        expect(backend.names()).toEqual([
            'GetAppVersion',
            'GetSettings',
            'IsAutoStartEnabled',
            'IsRunning',
            'GetRules',
        ]);
        rules.resolve([timerRule('a')]);
        await flush();
        expect($('.splash')).toBeNull();
        expect($('.layout')).not.toBeNull();
        expect(document.body.classList.contains('light-theme')).toBe(true);
        expect(text('.toolbar-version')).toBe('v2.0.1');
        expect($$('.tile-rule')).toHaveLength(1);
        expect(backend.names().slice(5)).toEqual(['GetLogs', 'GetRemainingTimes']);
        backend.clear();
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes']);
        backend.emit('open-settings', true);
        await flush();
        expect(text('.settings-close')).toBe('Выйти');
    });
});

describe('dialogs reported to the host', () => {
    function reports() {
        return window.shell.setDialogOpen.mock.calls.map(([open]) => open);
    }

    it.each([
        ['settings', '.toolbar-settings', '.settings-dialog .settings-cancel'],
        ['rule editor', '.tile-add', '.create-dialog .p-dialog-header-close'],
        ['log detail', '.log-row', '.log-dialog .p-dialog-header-close'],
    ])('says open and closed around the %s dialog', async (_name, opener, closer) => {
        await startedPage({
            GetLogs: [{ timestamp: '2026-01-01T10:00:00Z', message: 'запись', level: 'info' }],
        });
        expect(reports()).toEqual([]);
        $(opener).click();
        await flush();
        expect(reports()).toEqual([true]);
        $(closer).click();
        await flush();
        expect(reports()).toEqual([true, false]);
    });

    it('says nothing more while a dialog opened again is still open', async () => {
        const backend = await startedPage();
        backend.emit('open-settings', true);
        await flush();
        backend.emit('open-settings', true);
        await flush();
        expect(reports()).toEqual([true]);
    });

    it('opens its dialogs on a host without the function', async () => {
        await startedPage({}, { shell: { setDialogOpen: undefined } });
        $('.toolbar-settings').click();
        await flush();
        expect($('.settings-dialog')).not.toBeNull();
    });
});

describe('events from the program', () => {
    it('re-reads the rules and the log when the program changed them', async () => {
        const backend = await startedPage({ GetRules: [timerRule('a')] });
        backend.answers.GetRules = [timerRule('a', { status: 'completed' })];
        backend.answers.GetLogs = [
            { timestamp: '2026-01-01T10:00:00Z', message: 'Срабатывание', level: 'info' },
        ];
        backend.emit('rules-changed');
        await flush();
        // No rule is left to count down, so there are no figures to ask for.
        expect(backend.names()).toEqual(['IsRunning', 'GetRules', 'GetLogs']);
        expect($$('.tile-done')).toHaveLength(1);
        expect(text('.log-message')).toBe('Срабатывание');
    });

    it('shows a file that could not be saved as an error message', async () => {
        const backend = await startedPage();
        backend.emit('save-failed', { file: 'rules.json', reason: 'Нет места на диске' });
        await flush();
        const message = $('.p-toast-message-error');
        expect(message).not.toBeNull();
        expect(text('.p-toast-message-error .p-toast-detail')).toBe(
            'Не удалось сохранить rules.json: Нет места на диске',
        );
    });

    it('keeps such a message until the page can be seen', async () => {
        const backend = installFakeBackend();
        page = mountPage();
        backend.emit('save-failed', { file: 'log.json', reason: 'занято' });
        await page.startup();
        backend.emit('window-hidden');
        backend.emit('save-failed', { file: 'settings.json', reason: 'только чтение' });
        await flush();
        const details = () => $$('.p-toast-detail').map((el) => el.textContent);
        expect(details()).toEqual(['Не удалось сохранить log.json: занято']);
        backend.emit('window-shown');
        await flush();
        expect(details()).toEqual([
            'Не удалось сохранить log.json: занято',
            'Не удалось сохранить settings.json: только чтение',
        ]);
    });
});

describe('window buttons', () => {
    it.each([
        ['browser', false],
        ['window', true],
        [undefined, true],
    ])('in mode %s are shown: %s', async (mode, shown) => {
        await startedPage({}, { shell: { mode } });
        expect($('.win-controls') !== null).toBe(shown);
        expect($('.toolbar-settings')).not.toBeNull();
    });

    it('leave maximising by a double click out of browser mode too', async () => {
        await startedPage({}, { shell: { mode: 'browser' } });
        await page.wrapper.find('.toolbar-left').trigger('dblclick');
        expect(window.shell.toggleMaximise).not.toHaveBeenCalled();
    });
});
