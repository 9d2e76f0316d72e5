import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../helpers/fakeBackend.js';
import { $, flush, mountPage, text } from '../helpers/mountPage.js';
import { choose, tick } from '../helpers/widgets.js';

let page;
afterEach(() => page?.unmount());

async function openSettings(answers = {}) {
    const backend = installFakeBackend(answers);
    page = mountPage();
    await page.startup();
    backend.clear();
    $('.toolbar-settings').click();
    await flush();
    return backend;
}

async function save() {
    $('.settings-dialog .settings-save').click();
    await flush();
}

describe('settings dialog', () => {
    it('reads the settings and the system state before it shows', async () => {
        const backend = await openSettings({
            GetSettings: { close_behavior: 'exit', auto_start: false, log_level: 'warning' },
            IsAutoStartEnabled: true,
        });
        expect(backend.names()).toEqual(['GetSettings', 'IsAutoStartEnabled']);
        expect(text('.settings-dialog .p-dialog-title')).toBe('Настройки');
        expect([...document.querySelectorAll('.settings-title')].map((t) => t.textContent)).toEqual(
            ['Запуск', 'Поведение', 'Логирование'],
        );
        expect($('#settings-autostart').checked).toBe(true);
        expect(text('.settings-close')).toBe('Выйти');
        expect(text('.settings-level')).toBe('Ошибки и предупреждения');
    });

    it.each([
        ['no settings file', {}, 'ask'],
        ['the default', { close_behavior: 'ask' }, 'ask'],
        ['a value the list does not offer', { close_behavior: 'hide' }, 'hide'],
    ])(
        'shows what closing does with %s and saves the stored value untouched',
        async (_n, settings, stored) => {
            const backend = await openSettings({ GetSettings: settings });
            expect(text('.settings-level')).toBe('Все события');
            expect(text('.settings-close .p-dropdown-label')).toBe('Свернуть в трей');
            expect(backend.names()).not.toContain('SaveSettings');
            backend.clear();
            await save();
            expect(backend.calls.slice(0, 2)).toEqual([
                ['DisableAutoStart'],
                ['SaveSettings', { close_behavior: stored, auto_start: false, log_level: 'info' }],
            ]);
        },
    );

    it.each([
        ['linux', 'Запускать автоматически при входе в систему'],
        ['windows', 'Запускать автоматически при входе в Windows'],
        [undefined, 'Запускать автоматически при входе в Windows'],
    ])('names the logon of %s', async (platform, label) => {
        const backend = installFakeBackend({}, { shell: { platform } });
        page = mountPage();
        await page.startup();
        backend.clear();
        $('.toolbar-settings').click();
        await flush();
        expect(text('label[for="settings-autostart"]')).toBe(label);
    });

    it('switches start at logon first, then saves, hides and reads the form again', async () => {
        const backend = await openSettings({ GetSettings: { log_level: 'debug' } });
        await tick($('#settings-autostart'));
        await choose($('.settings-close'), 'Свернуть в трей');
        backend.clear();
        await save();
        expect(backend.calls).toEqual([
            ['EnableAutoStart'],
            ['SaveSettings', { close_behavior: 'minimize', auto_start: true, log_level: 'debug' }],
            ['GetSettings'],
            ['IsAutoStartEnabled'],
        ]);
        expect($('.settings-dialog')).toBeNull();
        expect(backend.names()).not.toContain('GetLogs');
    });

    it.each([
        [new Error('Отказано в доступе.'), 'Не удалось сохранить настройки:\nОтказано в доступе.'],
        [new Error(''), 'Не удалось сохранить настройки:\nПроизошла неизвестная ошибка'],
    ])('alerts when start at logon fails and saves nothing', async (error, alertText) => {
        const backend = await openSettings({ DisableAutoStart: error });
        const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        backend.clear();
        await save();
        expect(backend.names()).toEqual(['DisableAutoStart']);
        expect(alert).toHaveBeenCalledWith(alertText);
        expect(consoleError).toHaveBeenCalledWith('Ошибка сохранения настроек:', error);
        expect($('.settings-dialog')).toBeNull();
    });

    it('alerts when saving fails after start at logon was switched', async () => {
        const backend = await openSettings({ SaveSettings: new Error('диск полон') });
        const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
        vi.spyOn(console, 'error').mockImplementation(() => {});
        backend.clear();
        await save();
        expect(backend.names()).toEqual(['DisableAutoStart', 'SaveSettings']);
        expect(alert).toHaveBeenCalledWith('Не удалось сохранить настройки:\nдиск полон');
    });

    it('loses unsaved changes when opened again', async () => {
        await openSettings({ GetSettings: { close_behavior: 'exit' } });
        await choose($('.settings-close'), 'Свернуть в трей');
        $('.settings-dialog .settings-cancel').click();
        await flush();
        expect($('.settings-dialog')).toBeNull();
        $('.toolbar-settings').click();
        await flush();
        expect(text('.settings-close')).toBe('Выйти');
    });

    it('still opens with the previous form when reading fails', async () => {
        const backend = await openSettings({ GetSettings: { close_behavior: 'exit' } });
        $('.settings-dialog .settings-cancel').click();
        await flush();
        backend.answers.IsAutoStartEnabled = new Error('нет доступа');
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        $('.toolbar-settings').click();
        await flush();
        expect(consoleError).toHaveBeenCalledWith('Ошибка загрузки настроек:', expect.any(Error));
        expect(text('.settings-close')).toBe('Выйти');
    });
});
