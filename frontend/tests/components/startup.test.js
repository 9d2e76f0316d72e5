import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $, flush, mountPage, text } from '../helpers/mountPage.js';

let page;
afterEach(() => page?.unmount());

function splash() {
    const fill = $('.splash-progress-fill');
    return {
        status: text('.splash-status'),
        progress: fill ? parseFloat(fill.style.width) : null,
    };
}

function subscribed() {
    return window.shell.on.mock.calls.map(([name]) => name);
}

describe('start-up sequence', () => {
    it('shows each stage with its progress, in order, and then the main view', async () => {
        const backend = installFakeBackend({
            GetRules: [timerRule('rule_1')],
            GetRemainingTime: { formatted: '14:59', percent: 99.9, remaining: 899000, total: 9e5 },
        });
        page = mountPage();
        await flush();
        // The splash reads the version for itself, the page once more, then step 2 runs at once.
        expect(backend.names()).toEqual([
            'GetAppVersion',
            'GetAppVersion',
            'GetSettings',
            'IsAutoStartEnabled',
        ]);
        expect(splash()).toEqual({ status: 'Инициализация программы...', progress: 10 });
        backend.clear();
        // Stage by stage: [ms to advance before the look, status, progress, calls made by then].
        const stages = [
            [399, 'Инициализация программы...', 10, []],
            [1, 'Загрузка настроек...', 14, ['GetSettings', 'IsAutoStartEnabled']],
            [600, 'Запрос прогноза погоды...', 40, ['GetSettings', 'IsAutoStartEnabled']],
            [600, 'Анализ процессов в системе...', 50, []],
            [600, 'Бегу за кофе...', 60, ['IsRunning', 'GetRules', 'GetLogs', 'GetRemainingTimes']],
            [
                1200,
                'Загрузка правил и логов...',
                80,
                ['IsRunning', 'GetRules', 'GetLogs', 'GetRemainingTimes'],
            ],
            [800, 'Готово!', 100, []],
        ];
        for (const [advance, status, progress, calls] of stages) {
            await page.tick(advance);
            expect(splash()).toEqual({ status, progress });
            expect(backend.names()).toEqual(calls);
            backend.clear();
        }
        expect($('.layout')).toBeNull();
        expect(subscribed()).not.toContain('open-settings');

        await page.tick(499);
        expect($('.splash')).not.toBeNull();
        await page.tick(1);
        expect($('.splash')).toBeNull();
        expect($('.layout')).not.toBeNull();
        expect(subscribed().filter((name) => name === 'open-settings')).toHaveLength(1);
        expect(text('.toolbar-version')).toBe('v2.0.1');
    });

    it('starts the splash at its first text with no progress', async () => {
        installFakeBackend({ GetAppVersion: () => new Promise(() => {}) });
        page = mountPage();
        expect(splash()).toEqual({ status: 'Инициализация...', progress: 0 });
        expect($('.splash-tip').textContent.length).toBeGreaterThan(10);
    });

    it('shows "v" alone when the version cannot be read, and still starts', async () => {
        installFakeBackend({ GetAppVersion: new Error('нет связи') });
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        page = mountPage();
        await flush();
        expect(text('.splash-version')).toBe('v');
        await page.startup();
        expect($('.layout')).not.toBeNull();
        expect(text('.toolbar-version')).toBe('v');
        expect(consoleError).toHaveBeenCalled();
    });

    it('goes on to the main view when every call fails', async () => {
        const failing = new Error('backend down');
        const ops = ['IsRunning', 'GetRules', 'GetLogs', 'GetSettings', 'IsAutoStartEnabled'];
        installFakeBackend(Object.fromEntries(ops.map((op) => [op, failing])));
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        page = mountPage();
        await page.startup();
        expect($('.layout')).not.toBeNull();
        expect(text('.status-active')).toBe('Активных: 0');
        expect(text('.status-total')).toBe('Всего: 0');
        const messages = consoleError.mock.calls.map(([first]) => first);
        expect(messages).toContain('Ошибка загрузки:');
        expect(messages).toContain('Ошибка загрузки настроек:');
    });

    it('starts without a bridge at all and shows an empty page', async () => {
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        page = mountPage();
        await page.startup();
        expect($('.layout')).not.toBeNull();
        expect(text('.logs-empty')).toBe('История пуста');
        expect(consoleError).toHaveBeenCalled();
    });
});

describe('open-settings event', () => {
    it('does nothing during the splash and opens the settings after it', async () => {
        const backend = installFakeBackend();
        page = mountPage();
        await page.tick(2000);
        backend.emit('open-settings', true);
        await flush();
        expect($('.settings-dialog')).toBeNull();

        await page.startup();
        backend.clear();
        backend.emit('open-settings', true);
        await flush();
        expect(backend.names()).toEqual(['GetSettings', 'IsAutoStartEnabled']);
        expect($('.settings-dialog')).not.toBeNull();
    });

    it('reads the form again when the dialog is already open', async () => {
        const backend = installFakeBackend({
            GetSettings: { close_behavior: 'exit', log_level: 'error' },
        });
        page = mountPage();
        await page.startup();
        backend.emit('open-settings', true);
        await flush();
        expect(text('.settings-close')).toBe('Выйти');
        backend.answers.GetSettings = { close_behavior: 'minimize', log_level: 'info' };
        backend.emit('open-settings', true);
        await flush();
        expect(text('.settings-close')).toBe('Свернуть в трей');
        expect(text('.settings-level')).toBe('Все события');
    });
});

describe('theme', () => {
    it.each([
        ['light', true],
        ['dark', false],
        ['blue', false],
        [null, false],
    ])('a saved theme %s starts light: %s', async (saved, light) => {
        if (saved !== null) window.localStorage.setItem('theme', saved);
        installFakeBackend();
        page = mountPage();
        await page.startup();
        expect(document.body.classList.contains('light-theme')).toBe(light);
        expect($('.toolbar-theme .pi').className).toContain(light ? 'pi-moon' : 'pi-sun');
    });

    it('switches, keeps the choice and switches back', async () => {
        installFakeBackend();
        page = mountPage();
        await page.startup();
        await page.wrapper.find('.toolbar-theme').trigger('click');
        expect(document.body.classList.contains('light-theme')).toBe(true);
        expect(window.localStorage.getItem('theme')).toBe('light');
        expect(page.wrapper.find('.toolbar-theme').attributes('aria-label')).toBe('Тёмная тема');
        await page.wrapper.find('.toolbar-theme').trigger('click');
        expect(document.body.classList.contains('light-theme')).toBe(false);
        expect(window.localStorage.getItem('theme')).toBe('dark');
        expect(page.wrapper.find('.toolbar-theme').attributes('aria-label')).toBe('Светлая тема');
    });
});
