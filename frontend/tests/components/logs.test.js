import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, localTimestamp } from '../helpers/fakeBackend.js';
import { $, $$, flush, mountPage, text } from '../helpers/mountPage.js';

let page;
afterEach(() => page?.unmount());

async function startedPage(answers) {
    const backend = installFakeBackend(answers);
    page = mountPage();
    await page.startup();
    backend.clear();
    return backend;
}

function at(hours, minutes, daysAgo = 0) {
    const date = new Date();
    date.setDate(date.getDate() - daysAgo);
    date.setHours(hours, minutes, 5, 0);
    return localTimestamp(date);
}

const LOGS = [
    { timestamp: at(9, 0, 1), message: 'Создано правило: Закрыть a.exe', level: 'success' },
    { timestamp: at(0, 1), message: 'Срабатывание правила: Закрыть a.exe', level: 'info' },
    { timestamp: at(0, 2), message: 'Ошибка (close): exit 128 | нет процесса', level: 'error' },
    { timestamp: at(0, 3), message: 'Удалено правило: Закрыть a.exe', level: 'warning' },
    { timestamp: at(0, 4), message: 'Что-то новое', level: 'debug' },
];

describe('event log panel', () => {
    it('lists the newest first with level icons, colours and short times', async () => {
        await startedPage({ GetLogs: LOGS });
        const rows = $$('.log-row');
        expect(rows.map((r) => r.querySelector('.log-message').textContent)).toEqual(
            [...LOGS].reverse().map((l) => l.message),
        );
        expect(rows.map((r) => r.querySelector('.log-icon').className)).toEqual([
            'pi pi-info-circle log-icon',
            'pi pi-exclamation-triangle log-icon',
            'pi pi-times-circle log-icon',
            'pi pi-info-circle log-icon',
            'pi pi-check-circle log-icon',
        ]);
        expect(rows[0].querySelector('.log-icon').style.color).toBe('rgb(33, 150, 243)');
        expect(rows[2].querySelector('.log-icon').style.color).toBe('rgb(244, 67, 54)');
        expect(rows[0].querySelector('.log-time').textContent).toBe('00:04:05');
        expect(rows[4].querySelector('.log-time').textContent).toMatch(/^\d\d\.\d\d 09:00:05$/);
        expect(text('.logs-panel .panel-count')).toBe('5');
        expect($('.logs-clear')).not.toBeNull();
        expect($('.logs-empty')).toBeNull();
    });

    it('shows the empty state with a zero count and no trash button', async () => {
        await startedPage({ GetLogs: [] });
        expect(text('.logs-empty')).toBe('История пуста');
        expect($('.logs-empty .pi-inbox')).not.toBeNull();
        expect(text('.logs-panel .panel-count')).toBe('0');
        expect($('.logs-clear')).toBeNull();
    });

    it('clears at once, without asking, and re-reads everything', async () => {
        const backend = await startedPage({ GetLogs: LOGS });
        backend.answers.GetLogs = [];
        $('.logs-clear').click();
        await flush();
        expect(backend.names().slice(0, 4)).toEqual([
            'ClearLogs',
            'IsRunning',
            'GetRules',
            'GetLogs',
        ]);
        expect(text('.logs-empty')).toBe('История пуста');
    });

    it('lists entries with missing fields without breaking', async () => {
        await startedPage({ GetLogs: [{}, null, { message: 'без времени', timestamp: 'вчера' }] });
        expect($$('.log-row')).toHaveLength(2);
        expect(text('.log-row .log-time')).toBe('вчера');
    });
});

describe('log detail dialog', () => {
    it.each([
        [0, 'Информация', 'p-tag-success'],
        [1, 'Предупреждение', 'p-tag-warning'],
        [2, 'Ошибка', 'p-tag-danger'],
        [3, 'Информация', 'p-tag-success'],
        [4, 'Успех', 'p-tag-success'],
    ])('row %i shows the level %s', async (row, name, tagClass) => {
        await startedPage({ GetLogs: LOGS });
        $$('.log-row')[row].click();
        await flush();
        expect(text('.log-dialog .p-dialog-title')).toBe('Детали события');
        const tag = $('.log-detail .p-tag');
        expect(tag.textContent.trim()).toBe(name);
        expect(tag.classList.contains(tagClass)).toBe(true);
    });

    it('shows the full time and the whole message with its line breaks', async () => {
        const message = 'Ошибка (close): exit status 1 | строка один\nстрока два';
        await startedPage({
            GetLogs: [{ timestamp: at(7, 4), message, level: 'error' }],
        });
        $('.log-row').click();
        await flush();
        const labels = $$('.log-detail-label').map((l) => l.textContent);
        expect(labels).toEqual(['Время:', 'Уровень:', 'Сообщение:']);
        expect($('.log-detail-message').textContent).toBe(message);
        expect(text('.log-detail-value')).toMatch(/\d{4}.*07:04:05$/);
        $('.log-dialog .p-dialog-footer .p-button').click();
        await flush();
        expect($('.log-dialog')).toBeNull();
    });

    it('keeps showing the clicked entry after the log is read again', async () => {
        const backend = await startedPage({ GetLogs: LOGS });
        $$('.log-row')[2].click();
        await flush();
        backend.answers.GetLogs = [];
        vi.spyOn(console, 'error').mockImplementation(() => {});
        await page.wrapper.find('.toolbar-run').trigger('click');
        await flush();
        expect($('.log-detail-message').textContent).toBe(LOGS[2].message);
    });
});
