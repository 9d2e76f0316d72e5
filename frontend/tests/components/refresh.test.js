import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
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
    it('asks once a second for the figures of all rules in one call', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('t1'), timerRule('t2')],
            GetRemainingTime: (id) => figures(id === 't1' ? 80 : 20, '12:00'),
        });
        await page.tick(1000);
        expect(backend.calls).toEqual([['GetRemainingTimes']]);
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes', 'GetRemainingTimes']);
    });

    it.each([
        ['rejects the name', { lacks: ['GetRemainingTimes'] }],
        ['has no such function', { absent: ['GetRemainingTimes'] }],
    ])(
        'asks a program that %s for each running timer, in list order',
        async (_name, backendKind) => {
            const backend = installFakeBackend(
                {
                    GetRules: [
                        timerRule('t1'),
                        timerRule('off', { enabled: false }),
                        timerRule('done', { status: 'completed' }),
                        timerRule('sched', { condition: 'schedule', schedule_time: '10:00' }),
                        timerRule('t2'),
                    ],
                    GetRemainingTime: (id) =>
                        figures(id === 't1' ? 80 : 20, id === 't1' ? '12:00' : '03:00'),
                },
                backendKind,
            );
            page = mountPage();
            await page.startup();
            // Tried once; the page does not ask for it again.
            const tried = backend.callsOf('GetRemainingTimes').length;
            expect(tried).toBe(backendKind.lacks ? 1 : 0);
            expect(backend.callsOf('GetRemainingTime')).toEqual([['t1'], ['t2'], ['t1'], ['t2']]);
            backend.clear();
            await page.tick(1000);
            expect(backend.calls).toEqual([
                ['GetRemainingTime', 't1'],
                ['GetRemainingTime', 't2'],
            ]);
            await page.tick(1000);
            expect(backend.callsOf('GetRemainingTime')).toHaveLength(4);
            expect($$('.tile-time').map((el) => el.textContent)).toEqual(['12:00', '03:00']);
        },
    );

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

    it('asks nothing when no rule is active and switched on', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('off', { enabled: false }), timerRule('d', { status: 'failed' })],
        });
        await page.tick(3000);
        expect(backend.calls).toEqual([]);
    });

    it('sends no new tick while the last one is unanswered', async () => {
        const answers = [];
        const backend = await startedPage({ GetRules: [timerRule('t1')] });
        backend.answers.GetRemainingTimes = () => {
            answers.push(deferred());
            return answers.at(-1).promise;
        };
        await page.tick(30000);
        expect(backend.calls).toEqual([['GetRemainingTimes']]);
        answers[0].resolve({ t1: figures(40, '06:00') });
        await flush();
        expect(text('.tile-time')).toBe('06:00');
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes', 'GetRemainingTimes']);
    });

    it('keeps the last figures when one call fails and goes on with the next rule', async () => {
        let fail = false;
        const backend = installFakeBackend(
            {
                GetRules: [timerRule('t1'), timerRule('t2')],
                GetRemainingTime: (id) => {
                    if (fail && id === 't1') throw new Error('нет ответа');
                    return figures(fail ? 40 : 90, fail ? '06:00' : '13:30');
                },
            },
            { lacks: ['GetRemainingTimes'] },
        );
        page = mountPage();
        await page.startup();
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        fail = true;
        await page.tick(1000);
        expect(backend.callsOf('GetRemainingTime').slice(-2)).toEqual([['t1'], ['t2']]);
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['13:30', '06:00']);
    });

    it('keeps every figure when the one call fails, and asks again a second later', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('t1'), timerRule('t2')],
            GetRemainingTime: () => figures(90, '13:30'),
        });
        const consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
        backend.answers.GetRemainingTimes = new Error('занято');
        await page.tick(1000);
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['13:30', '13:30']);
        expect(consoleWarn).toHaveBeenCalled();
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes', 'GetRemainingTimes']);
    });

    it('shows a timer the answer leaves out without figures', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('t1'), timerRule('t2')],
            GetRemainingTime: () => figures(90, '13:30'),
        });
        backend.answers.GetRemainingTimes = { t2: figures(50, '07:30') };
        await page.tick(1000);
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['--:--', '07:30']);
    });

    it('stops when the page goes away', async () => {
        const backend = await startedPage({ GetRules: [timerRule('t1')] });
        page.wrapper.unmount();
        await vi.advanceTimersByTimeAsync(3000);
        backend.emit('rules-changed');
        await flush();
        expect(backend.calls).toEqual([]);
    });
});

describe('drawing only what changed', () => {
    // Counts how often each tile, or its moving part, is drawn again, by rule id; and names every
    // other component of ours or the component set's that is drawn again.
    function countTileUpdates() {
        const counts = {};
        const others = [];
        const mixin = {
            updated() {
                const name = this.$options.__name ?? this.$options.name;
                if (name === 'ActiveTile' || name === 'FinishedTile' || name === 'TileFigures') {
                    const id = this.$props.rule?.id ?? this.$props.ruleId;
                    counts[id] = (counts[id] ?? 0) + 1;
                } else if (name) {
                    others.push(name);
                }
            },
        };
        return { counts, others, mixin };
    }

    async function pageWithCounts(answers) {
        const backend = installFakeBackend(answers);
        const { counts, others, mixin } = countTileUpdates();
        page = mountPage({ mixins: [mixin] });
        await page.startup();
        for (const id of Object.keys(counts)) delete counts[id];
        others.length = 0;
        backend.clear();
        return { backend, counts, others };
    }

    // Records, per timer tile in page order, the kinds of change made inside it, and whether any
    // change was made outside every timer tile.
    function watchTimerTileChanges() {
        const tiles = $$('.tile-time').map((time) => time.closest('.tile'));
        const seen = tiles.map(() => new Set());
        let outside = false;
        const note = (records) => {
            for (const record of records) {
                const node =
                    record.target.nodeType === 1 ? record.target : record.target.parentNode;
                const index = tiles.findIndex((tile) => tile.contains(node));
                if (index < 0) outside = true;
                else
                    seen[index].add(
                        record.type === 'attributes' ? record.attributeName : record.type,
                    );
            }
        };
        const observer = new MutationObserver(note);
        observer.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
        });
        return {
            changes() {
                note(observer.takeRecords());
                const perTile = seen.map((kinds) => [...kinds].sort());
                seen.forEach((kinds) => kinds.clear());
                return { perTile, outside };
            },
            stop: () => observer.disconnect(),
        };
    }

    it('writes the new figures into the tile whose figures changed, and draws nothing', async () => {
        const moving = { t2: 90 };
        const { counts, others } = await pageWithCounts({
            GetRules: [
                timerRule('t1'),
                timerRule('t2'),
                timerRule('t3'),
                timerRule('d', { status: 'completed' }),
            ],
            GetRemainingTime: (id) => figures(moving[id] ?? 50, `${moving[id] ?? 50}:00`),
        });
        const watch = watchTimerTileChanges();
        moving.t2 = 89;
        await page.tick(1000);
        // No component is drawn again for a second's figures: not the tiles, not their moving
        // parts, not the panel, the scroll panel, the tile's buttons or its bar.
        expect(counts).toEqual({});
        expect(others).toEqual([]);
        expect(watch.changes()).toEqual({
            perTile: [[], ['aria-valuenow', 'aria-valuetext', 'childList', 'style'], []],
            outside: false,
        });
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['50:00', '89:00', '50:00']);
        expect($$('.tile-progress')[1].getAttribute('aria-valuenow')).toBe('89');
        expect($$('.tile-progress .p-progressbar-value')[1].style.width).toBe('89%');
        // Seconds that bring the same figures change nothing at all.
        await page.tick(3000);
        expect(watch.changes()).toEqual({ perTile: [[], [], []], outside: false });
        watch.stop();
        expect(counts).toEqual({});
    });

    it('leaves a bar that moved less than a step as it stands, and writes the time alone', async () => {
        const moving = { percent: 90, text: '90:00' };
        await pageWithCounts({
            GetRules: [timerRule('t1')],
            GetRemainingTime: () => figures(moving.percent, moving.text),
        });
        const watch = watchTimerTileChanges();
        Object.assign(moving, { percent: 89.972, text: '89:59' });
        await page.tick(1000);
        expect(watch.changes()).toEqual({
            perTile: [['aria-valuetext', 'childList']],
            outside: false,
        });
        expect(text('.tile-time')).toBe('89:59');
        expect($('.tile-progress .p-progressbar-value').style.width).toBe('90%');
        Object.assign(moving, { percent: 89.944, text: '89:58' });
        await page.tick(1000);
        expect(watch.changes()).toEqual({
            perTile: [['aria-valuetext', 'childList', 'style']],
            outside: false,
        });
        expect($('.tile-progress .p-progressbar-value').style.width).toBe('89.9%');
        expect($('.tile-progress').getAttribute('aria-valuenow')).toBe('90');
        watch.stop();
    });

    it('draws no tile again when a re-read brings the same rules, and one that changed', async () => {
        const t1 = timerRule('t1');
        const t2 = timerRule('t2', { enabled: false });
        const { backend, counts } = await pageWithCounts({
            GetRules: [t1, t2],
            GetRemainingTime: () => figures(50, '07:30'),
        });
        backend.emit('rules-changed');
        await flush();
        expect(backend.names()).toEqual(['IsRunning', 'GetRules', 'GetLogs', 'GetRemainingTimes']);
        expect(counts).toEqual({});
        backend.answers.GetRules = [t1, { ...t2, enabled: true }];
        backend.emit('rules-changed');
        await flush();
        // The switched-on rule is drawn with its new state and then with its figures.
        expect(Object.keys(counts)).toEqual(['t2']);
        expect($$('.tile-time').map((el) => el.textContent)).toEqual(['07:30', '07:30']);
    });
});

describe('refreshAll', () => {
    it('reads the flag, the rules, the logs, then the figures of all rules', async () => {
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
            ['GetRemainingTimes'],
        ]);
    });

    it('asks an older program for each running timer in list order', async () => {
        const backend = installFakeBackend(
            { GetRules: [timerRule('a'), timerRule('b', { enabled: false }), timerRule('c')] },
            { lacks: ['GetRemainingTimes'] },
        );
        page = mountPage();
        await page.startup();
        backend.clear();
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

    it('sends no tick while a full refresh is unanswered', async () => {
        const backend = await startedPage({ GetRules: [timerRule('a')] });
        backend.answers.GetRules = () => new Promise(() => {});
        await page.wrapper.find('.tile-toggle').trigger('click');
        await page.tick(10000);
        expect(backend.names()).toEqual(['ToggleRule', 'IsRunning', 'GetRules']);
    });

    it('never writes the figures of a slow tick over those of a later refresh', async () => {
        const late = deferred();
        const backend = await startedPage({
            GetRules: [timerRule('a')],
            GetRemainingTime: () => figures(80, '12:00'),
        });
        backend.answers.GetRemainingTimes = () => late.promise;
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes']);
        backend.answers.GetRemainingTimes = { a: figures(30, '04:30') };
        await page.wrapper.find('.toolbar-run').trigger('click');
        await flush();
        expect(text('.tile-time')).toBe('04:30');
        late.resolve({ a: figures(60, '09:00') });
        await flush();
        expect(text('.tile-time')).toBe('04:30');
    });

    it('lets the newest of two overlapping refreshes stand', async () => {
        const reads = [];
        const backend = await startedPage({ GetRules: [timerRule('a')] });
        backend.answers.GetRules = () => {
            reads.push(deferred());
            return reads.at(-1).promise;
        };
        $('.tile-toggle').click();
        await flush();
        $('.tile-toggle').click();
        await flush();
        expect(reads).toHaveLength(2);
        reads[1].resolve([timerRule('a', { enabled: false })]);
        await flush();
        reads[0].resolve([timerRule('a')]);
        await flush();
        expect(text('.tile-paused')).toBe('Таймер приостановлен');
        expect(backend.callsOf('GetLogs')).toHaveLength(1);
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
