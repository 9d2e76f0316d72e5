import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $, $$, flush, mountPage, text } from '../helpers/mountPage.js';

let page;
afterEach(() => page?.unmount());

function figures(percent, formatted) {
    return { formatted, percent, remaining: 0, total: 0 };
}

async function startedPage(answers) {
    const backend = installFakeBackend(answers);
    page = mountPage();
    await page.startup();
    backend.clear();
    return backend;
}

describe('refresh loop', () => {
    it('asks for the figures of each running timer every second, in list order', async () => {
        const backend = await startedPage({
            GetRules: [
                timerRule('t1'),
                timerRule('off', { enabled: false }),
                timerRule('done', { status: 'completed' }),
                timerRule('sched', { condition: 'schedule', schedule_time: '10:00' }),
                timerRule('t2'),
            ],
            GetRemainingTime: (id) =>
                figures(id === 't1' ? 80 : 20, id === 't1' ? '12:00' : '03:00'),
        });
        await page.tick(1000);
        expect(backend.calls).toEqual([
            ['GetRemainingTime', 't1'],
            ['GetRemainingTime', 't2'],
        ]);
        await page.tick(1000);
        expect(backend.callsOf('GetRemainingTime')).toHaveLength(4);
        expect(backend.names()).not.toContain('GetRules');
    });

    it('moves the bar and the time as new figures arrive', async () => {
        let percent = 100;
        await startedPage({
            GetRules: [timerRule('t1')],
            GetRemainingTime: () => figures(percent, percent === 100 ? '15:00' : '07:30'),
        });
        const bar = () => $('.tile-progress .p-progressbar-value');
        expect(text('.tile-time')).toBe('15:00');
        expect(bar().style.width).toBe('100%');
        expect($('.tile-timer').style.getPropertyValue('--timer-color')).toBe('hsl(120, 75%, 45%)');
        percent = 50;
        await page.tick(1000);
        expect(text('.tile-time')).toBe('07:30');
        expect(bar().style.width).toBe('50%');
        expect($('.tile-timer').style.getPropertyValue('--timer-color')).toBe('hsl(60, 75%, 45%)');
    });

    it('asks nothing while the automation is paused', async () => {
        const backend = await startedPage({ IsRunning: false, GetRules: [timerRule('t1')] });
        await page.tick(5000);
        expect(backend.calls).toEqual([]);
        expect(text('.status-left')).toBe('На паузе');
    });

    it('keeps the last figures when one call fails and goes on with the next rule', async () => {
        let fail = false;
        await startedPage({
            GetRules: [timerRule('t1'), timerRule('t2')],
            GetRemainingTime: (id) => {
                if (fail && id === 't1') throw new Error('нет ответа');
                return figures(fail ? 40 : 90, fail ? '06:00' : '13:30');
            },
        });
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        fail = true;
        await page.tick(1000);
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['13:30', '06:00']);
    });

    it('stops when the page goes away', async () => {
        const backend = await startedPage({ GetRules: [timerRule('t1')] });
        page.wrapper.unmount();
        await vi.advanceTimersByTimeAsync(3000);
        expect(backend.calls).toEqual([]);
    });
});

describe('refreshAll', () => {
    it('reads the flag, the rules, the logs, then each running timer', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('a'), timerRule('b', { enabled: false }), timerRule('c')],
        });
        await page.wrapper.find('.toolbar-run').trigger('click');
        await flush();
        expect(backend.calls).toEqual([
            ['ToggleRunning'],
            ['IsRunning'],
            ['GetRules'],
            ['GetLogs'],
            ['GetRemainingTime', 'a'],
            ['GetRemainingTime', 'c'],
        ]);
    });

    it('stops at a failed read, keeps what was already read, and logs it', async () => {
        const backend = await startedPage({
            IsRunning: true,
            GetRules: [timerRule('a')],
            GetLogs: [{ timestamp: '2026-01-01T10:00:00Z', message: 'старое', level: 'info' }],
        });
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        backend.answers.IsRunning = false;
        backend.answers.GetRules = new Error('сбой');
        await page.wrapper.find('.toolbar-run').trigger('click');
        await flush();
        expect(backend.names()).toEqual(['ToggleRunning', 'IsRunning', 'GetRules']);
        expect(consoleError).toHaveBeenCalledWith('Ошибка загрузки:', expect.any(Error));
        expect(text('.toolbar-run')).toBe('Старт');
        expect($$('.tile-rule')).toHaveLength(1);
        expect(text('.log-message')).toBe('старое');
    });

    it('leaves a rule without figures when its call fails, shown as --:-- and empty', async () => {
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        await startedPage({ GetRules: [timerRule('a')], GetRemainingTime: new Error('нет') });
        expect(text('.tile-time')).toBe('--:--');
        expect($('.tile-progress .p-progressbar-value').style.width).toBe('0%');
        expect($('.tile-timer').style.getPropertyValue('--timer-color')).toBe('hsl(0, 75%, 45%)');
    });
});

describe('toolbar and status bar', () => {
    it.each([
        [true, 'Пауза', 'pi-pause', 'p-button-warning', 'Работает', 'pi-play-circle'],
        [false, 'Старт', 'pi-play', 'p-button-success', 'На паузе', 'pi-pause-circle'],
    ])('running %s shows %s', async (running, label, icon, style, status, statusIcon) => {
        await startedPage({ IsRunning: running });
        const button = $('.toolbar-run');
        expect(button.textContent.trim()).toBe(label);
        expect(button.querySelector('.p-button-icon').className).toContain(icon);
        expect(button.className).toContain(style);
        expect(text('.status-left')).toBe(status);
        expect($('.status-left .pi').className).toContain(statusIcon);
    });

    it('counts enabled active rules and every rule, whatever its status', async () => {
        await startedPage({
            GetRules: [
                timerRule('a'),
                timerRule('b', { enabled: false }),
                timerRule('c', { status: 'completed' }),
                timerRule('d', { status: 'failed' }),
                timerRule('e', { status: 'mystery' }),
                timerRule('f', { condition: 'schedule', schedule_time: '08:00' }),
            ],
        });
        expect(text('.status-active')).toBe('Активных: 2');
        expect(text('.status-total')).toBe('Всего: 6');
        expect(text('.rules-panel .panel-count')).toBe('2');
        expect(text('.status-right')).toBe('Morvenhalt');
    });

    it('counts nothing with no rules', async () => {
        await startedPage({});
        expect(text('.status-active')).toBe('Активных: 0');
        expect(text('.status-total')).toBe('Всего: 0');
        expect(text('.rules-panel .panel-count')).toBe('0');
    });

    it('drives the window through the shell and the close through the program', async () => {
        const backend = await startedPage({});
        await page.wrapper.find('.win-minimise').trigger('click');
        await page.wrapper.find('.win-maximise').trigger('click');
        await page.wrapper.find('.toolbar-left').trigger('dblclick');
        await page.wrapper.find('.win-close').trigger('click');
        await flush();
        expect(window.shell.minimise).toHaveBeenCalledTimes(1);
        expect(window.shell.toggleMaximise).toHaveBeenCalledTimes(2);
        expect(backend.names()).toEqual(['RequestClose']);
    });

    it('marks the toolbar as the drag area and its buttons as not', async () => {
        await startedPage({});
        expect($('.toolbar').style.getPropertyValue('--window-drag')).toBe('drag');
        expect($('.toolbar-right').style.getPropertyValue('--window-drag')).toBe('none');
    });
});
