import { describe, expect, it } from 'vitest';
import {
    conditionTag,
    conditionText,
    countActiveEnabled,
    daysText,
    groupRules,
    isLiveTimer,
    ruleTitle,
    timerColor,
    warningText,
} from '../../src/logic/rules.js';

describe('ruleTitle', () => {
    it.each([
        [
            'close then monitor',
            [{ type: 'close', process_name: 'a.exe' }, { type: 'monitor_off' }],
            'Закрыть a.exe → Монитор',
        ],
        ['close without a name', [{ type: 'close' }], 'Закрыть '],
        ['start', [{ type: 'start', process_name: 'b.exe' }], 'Запустить b.exe'],
        ['unknown type reads as the monitor', [{ type: 'reboot', process_name: 'x' }], 'Монитор'],
        [
            'three steps in order',
            [
                { type: 'start', process_name: 'a' },
                { type: 'close', process_name: 'b' },
                { type: 'monitor_off', process_name: 'ignored' },
            ],
            'Запустить a → Закрыть b → Монитор',
        ],
        ['no actions', [], ''],
        [
            'the power and session actions by their names',
            [
                { type: 'shutdown' },
                { type: 'restart' },
                { type: 'sleep' },
                { type: 'hibernate' },
                { type: 'lock' },
                { type: 'logout' },
            ],
            'Выключить компьютер → Перезагрузить → Спящий режим → Гибернация → Заблокировать → ' +
                'Выйти из системы',
        ],
        [
            'a close with a grace reads as a close',
            [{ type: 'close', process_name: 'a.exe', grace: 10 }, { type: 'shutdown' }],
            'Закрыть a.exe → Выключить компьютер',
        ],
    ])('%s', (_name, actions, title) => {
        expect(ruleTitle({ actions })).toBe(title);
    });

    it('survives a rule without actions or with broken entries', () => {
        expect(ruleTitle({})).toBe('');
        expect(ruleTitle(null)).toBe('');
        expect(ruleTitle({ actions: [null, { type: 'close', process_name: 'a' }] })).toBe(
            'Монитор → Закрыть a',
        );
    });
});

describe('timerColor', () => {
    it.each([
        [100, 'hsl(120, 75%, 45%)'],
        [50, 'hsl(60, 75%, 45%)'],
        [0, 'hsl(0, 75%, 45%)'],
        [25, 'hsl(30, 75%, 45%)'],
        // 1.25 % is a hue of 1.5 and 6.25 % of 7.5: halves round upwards.
        [1.25, 'hsl(2, 75%, 45%)'],
        [6.25, 'hsl(8, 75%, 45%)'],
        [0.4, 'hsl(0, 75%, 45%)'],
        [99.9, 'hsl(120, 75%, 45%)'],
    ])('%s %% gives %s', (percent, color) => {
        expect(timerColor(percent)).toBe(color);
    });

    it('treats missing or impossible figures as the end of the timer', () => {
        for (const value of [undefined, null, NaN, Infinity, -5]) {
            expect(timerColor(value)).toBe('hsl(0, 75%, 45%)');
        }
        expect(timerColor(150)).toBe('hsl(120, 75%, 45%)');
    });
});

describe('grouping', () => {
    const rules = [
        { id: 'c1', status: 'completed' },
        { id: 'a1', status: 'active', enabled: true },
        { id: 'f1', status: 'failed' },
        { id: 'x', status: 'paused' },
        { id: 'a2', status: 'active', enabled: false },
        { id: 'nostatus' },
        null,
        { id: 'f2', status: 'failed' },
        { id: 'a3', status: 'active' },
    ];

    it('keeps list order within each group and leaves other statuses out', () => {
        const groups = groupRules(rules);
        expect(groups.active.map((r) => r.id)).toEqual(['a1', 'a2', 'a3']);
        expect(groups.failed.map((r) => r.id)).toEqual(['f1', 'f2']);
        expect(groups.completed.map((r) => r.id)).toEqual(['c1']);
    });

    it('counts only active rules that are switched on', () => {
        expect(countActiveEnabled(rules)).toBe(1);
        expect(countActiveEnabled([])).toBe(0);
        expect(countActiveEnabled(null)).toBe(0);
    });

    it('polls only enabled active timers', () => {
        expect(isLiveTimer({ condition: 'timer', status: 'active', enabled: true })).toBe(true);
        expect(isLiveTimer({ condition: 'timer', status: 'active', enabled: false })).toBe(false);
        expect(isLiveTimer({ condition: 'timer', status: 'active' })).toBe(false);
        expect(isLiveTimer({ condition: 'timer', status: 'completed', enabled: true })).toBe(false);
        expect(isLiveTimer({ condition: 'schedule', status: 'active', enabled: true })).toBe(false);
    });
});

describe('conditionText', () => {
    it.each([
        [{ condition: 'timer', timer_minutes: 15 }, '15 мин'],
        [{ condition: 'timer', timer_minutes: 2.5 }, '2.5 мин'],
        [{ condition: 'timer' }, '0 мин'],
        [{ condition: 'schedule', schedule_time: '07:05' }, '07:05'],
        [{ condition: 'schedule' }, ''],
        [{ condition: 'weird', schedule_time: '10:00', timer_minutes: 3 }, '10:00'],
        [{ condition: 'weird', schedule_time: '10:00', days: [1, 2, 3] }, '10:00'],
        [{ condition: 'process_start', event_process: 'steam.exe' }, 'При запуске steam.exe'],
        [{ condition: 'process_exit', event_process: 'steam.exe' }, 'При закрытии steam.exe'],
        [{ condition: 'process_exit' }, 'При закрытии'],
        [{ condition: 'idle', timer_minutes: 20 }, 'Бездействие 20 мин'],
        [{ condition: 'idle', timer_minutes: 2.5, repeat: true }, 'Бездействие 2.5 мин'],
        [
            {
                condition: 'resource',
                resource_type: 'cpu',
                resource_threshold: 90,
                timer_minutes: 5,
            },
            'Процессор ≥ 90 % 5 мин',
        ],
        [
            {
                condition: 'resource',
                resource_type: 'memory',
                resource_threshold: 80,
                timer_minutes: 10,
            },
            'Память ≥ 80 % 10 мин',
        ],
        [
            {
                condition: 'resource',
                resource_type: 'network',
                resource_threshold: 50,
                resource_below: true,
                timer_minutes: 10,
            },
            'Сеть ≤ 50 КБ/с 10 мин',
        ],
        [
            { condition: 'resource', resource_type: 'cpu', resource_threshold: 95 },
            'Процессор ≥ 95 %',
        ],
        [{ condition: 'resource', resource_threshold: 7 }, 'Нагрузка ≥ 7'],
        [{ condition: 'schedule', schedule_time: '23:30', days: [1, 2, 3, 4, 5] }, 'Пн–Пт 23:30'],
        [{ condition: 'schedule', schedule_time: '23:30', days: [1, 3, 5] }, 'Пн, Ср, Пт 23:30'],
        [{ condition: 'schedule', schedule_time: '23:30', days: [] }, '23:30'],
        [{ condition: 'schedule', schedule_time: '23:30', days: [1, 2, 3, 4, 5, 6, 7] }, '23:30'],
    ])('%o gives %s', (rule, text) => {
        expect(conditionText(rule)).toBe(text);
    });

    it.each([
        [[1, 2, 3, 4, 5], 'Пн–Пт'],
        [[5, 1, 4, 2, 3], 'Пн–Пт'],
        [[6, 7], 'Сб, Вс'],
        [[1, 2], 'Пн, Вт'],
        [[1, 2, 3, 5], 'Пн–Ср, Пт'],
        [[1, 3, 4, 5, 7], 'Пн, Ср–Пт, Вс'],
        [[1, 6, 7], 'Пн, Сб, Вс'],
        [[2, 3, 4, 5, 6, 7], 'Вт–Вс'],
        [[4], 'Чт'],
        [[1, 1, 2, 2, 3], 'Пн–Ср'],
        [[0, 8, 'Пн'], ''],
        [[7, 6, 5, 4, 3, 2, 1], ''],
        [[], ''],
        [undefined, ''],
    ])('the days %j read as %j', (days, text) => {
        expect(daysText(days)).toBe(text);
    });

    it.each([
        ['timer', 'Таймер'],
        ['schedule', 'Расписание'],
        ['idle', 'Событие'],
        ['process_start', 'Событие'],
        ['process_exit', 'Событие'],
        ['resource', 'Событие'],
        [undefined, 'Расписание'],
    ])('a %s rule carries the tag %s', (condition, tag) => {
        expect(conditionTag({ condition })).toBe(tag);
    });
});

describe('warningText', () => {
    it.each([
        [45000, 'Запуск через 0:45'],
        [44001, 'Запуск через 0:45'],
        [60000, 'Запуск через 1:00'],
        [300000, 'Запуск через 5:00'],
        [65500, 'Запуск через 1:06'],
        [1, 'Запуск через 0:01'],
        [0, 'Запуск через 0:00'],
        [-5, 'Запуск через 0:00'],
        [NaN, 'Запуск через 0:00'],
    ])('%s ms left reads as %s', (ms, text) => {
        expect(warningText(ms)).toBe(text);
    });
});
