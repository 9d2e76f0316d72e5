import { describe, expect, it } from 'vitest';
import {
    buildRuleRecord,
    customMinutes,
    defaultAction,
    formFromRule,
    formProblems,
    hasProblems,
    newRuleForm,
    proposeWarning,
} from '../../src/logic/ruleForm.js';

// The fields of the form for conditions, repetition and the warning, as a rule without them
// opens.
const EMPTY_NEW_FIELDS = {
    durationMinutes: '',
    eventProcess: '',
    eventCustom: '',
    resourceType: 'cpu',
    resourceBelow: false,
    resourceThreshold: '',
    repeat: false,
    days: [],
    warnSeconds: 0,
    warningProposed: false,
};

function form(overrides = {}) {
    return { ...newRuleForm(), ...overrides };
}

describe('the record the editor sends', () => {
    it('sends the form as it opens', () => {
        expect(buildRuleRecord(newRuleForm())).toEqual({
            condition: 'timer',
            timer_minutes: 15,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'close', process_name: '', delay: 0 }],
        });
    });

    it('sends one hour with the pause box and a typed chrome.exe', () => {
        const record = buildRuleRecord(
            form({
                timerPreset: '1 час',
                pauseOnActivity: true,
                actions: [{ ...defaultAction(), customProcess: 'chrome.exe' }],
            }),
        );
        expect(record).toEqual({
            condition: 'timer',
            timer_minutes: 60,
            schedule_time: '',
            event_process: '',
            pause_on_activity: true,
            actions: [{ type: 'close', process_name: 'chrome.exe', delay: 0 }],
        });
        expect(Object.keys(record)).toEqual([
            'condition',
            'timer_minutes',
            'schedule_time',
            'event_process',
            'pause_on_activity',
            'actions',
        ]);
    });

    it.each([
        ['', 15],
        ['   ', 15],
        ['0', 15],
        ['abc', 15],
        ['2.5', 2.5],
        ['45', 45],
        ['-3', -3],
        [7, 7],
    ])('custom minutes %j send %s', (typed, minutes) => {
        expect(customMinutes(typed)).toBe(minutes);
        const record = buildRuleRecord(form({ timerPreset: 'custom', timerCustom: typed }));
        expect(record.timer_minutes).toBe(minutes);
    });

    it('ignores the custom field unless the custom preset is chosen', () => {
        const record = buildRuleRecord(form({ timerPreset: '30 минут', timerCustom: '2.5' }));
        expect(record.timer_minutes).toBe(30);
    });

    it('sends a schedule with zero minutes, its time and the pause box as ticked', () => {
        const record = buildRuleRecord(
            form({
                condition: 'schedule',
                timerPreset: '2 часа',
                scheduleTime: '07:05',
                pauseOnActivity: true,
            }),
        );
        expect(record).toMatchObject({
            condition: 'schedule',
            timer_minutes: 0,
            schedule_time: '07:05',
            pause_on_activity: true,
        });
    });

    it('sends a timer with whatever schedule time the form still holds', () => {
        expect(buildRuleRecord(form({ scheduleTime: '25:99' })).schedule_time).toBe('25:99');
    });

    it('lets the typed name win over the chosen one, and falls back to the chosen one', () => {
        const record = buildRuleRecord(
            form({
                actions: [
                    { type: 'close', processName: 'a.exe', customProcess: 'typed.exe', delay: 0 },
                    { type: 'start', processName: 'b.exe', customProcess: '', delay: 2.5 },
                ],
            }),
        );
        expect(record.actions).toEqual([
            { type: 'close', process_name: 'typed.exe', delay: 0 },
            { type: 'start', process_name: 'b.exe', delay: 2.5 },
        ]);
    });

    it('keeps the name and delay of an action switched to the monitor', () => {
        const record = buildRuleRecord(
            form({
                actions: [
                    { type: 'close', processName: '', customProcess: 'a.exe', delay: 0 },
                    { type: 'monitor_off', processName: 'b.exe', customProcess: '', delay: 4 },
                ],
            }),
        );
        expect(record.actions[1]).toEqual({ type: 'monitor_off', process_name: 'b.exe', delay: 4 });
    });

    it.each([null, '', undefined, 0])('sends a delay of 0 for an empty field (%s)', (delay) => {
        const record = buildRuleRecord(form({ actions: [{ ...defaultAction(), delay }] }));
        expect(record.actions[0].delay).toBe(0);
    });

    it('adds the id only for an edit', () => {
        expect(buildRuleRecord(newRuleForm())).not.toHaveProperty('id');
        expect(buildRuleRecord(newRuleForm(), 'rule_42').id).toBe('rule_42');
    });
});

describe('the form for an existing rule', () => {
    it('opens 45 minutes as a custom value', () => {
        const opened = formFromRule({ condition: 'timer', timer_minutes: 45, actions: [] });
        expect(opened.timerPreset).toBe('custom');
        expect(opened.timerCustom).toBe('45');
    });

    it('opens 60 minutes as one hour and 2.5 as a custom 2.5', () => {
        expect(formFromRule({ condition: 'timer', timer_minutes: 60 }).timerPreset).toBe('1 час');
        const fraction = formFromRule({ condition: 'timer', timer_minutes: 2.5 });
        expect([fraction.timerPreset, fraction.timerCustom]).toEqual(['custom', '2.5']);
    });

    it('opens a schedule rule with the custom preset, an empty field and its time', () => {
        const opened = formFromRule({
            condition: 'schedule',
            schedule_time: '23:30',
            pause_on_activity: true,
            actions: [
                { type: 'close', process_name: 'obs.exe', delay: 3 },
                { type: 'monitor_off' },
            ],
        });
        expect(opened).toEqual({
            ...EMPTY_NEW_FIELDS,
            condition: 'schedule',
            timerPreset: 'custom',
            timerCustom: '',
            scheduleTime: '23:30',
            pauseOnActivity: true,
            actions: [
                {
                    type: 'close',
                    processName: 'obs.exe',
                    customProcess: 'obs.exe',
                    delay: 3,
                    grace: null,
                },
                { type: 'monitor_off', processName: '', customProcess: '', delay: 0, grace: null },
            ],
        });
    });

    it('sends back what it opened, so an untouched edit changes nothing', () => {
        const rule = {
            condition: 'timer',
            timer_minutes: 45,
            pause_on_activity: true,
            actions: [{ type: 'start', process_name: 'x.exe', delay: 1.5 }],
        };
        expect(buildRuleRecord(formFromRule(rule), 'rule_1')).toEqual({
            condition: 'timer',
            timer_minutes: 45,
            schedule_time: '',
            event_process: '',
            pause_on_activity: true,
            actions: [{ type: 'start', process_name: 'x.exe', delay: 1.5 }],
            id: 'rule_1',
        });
    });

    it('opens a rule with missing fields as empty values', () => {
        expect(formFromRule({})).toEqual({
            ...EMPTY_NEW_FIELDS,
            condition: '',
            timerPreset: 'custom',
            timerCustom: '',
            scheduleTime: '',
            pauseOnActivity: false,
            actions: [],
        });
    });
});

// Rules as the page receives them, each carrying the keys the editor sends for it in the order it
// sends them; opening one in the editor and saving it untouched must give the same record back.
const ROUND_TRIPS = [
    [
        'an older timer rule, with no new key',
        {
            condition: 'timer',
            timer_minutes: 30,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'close', process_name: 'a.exe', delay: 0 }],
        },
    ],
    [
        'idle for 20 minutes, repeating, then locking with a minute of warning',
        {
            condition: 'idle',
            timer_minutes: 20,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'lock', delay: 0 }],
            repeat: true,
            warn_seconds: 60,
        },
    ],
    [
        'a program starting',
        {
            condition: 'process_start',
            timer_minutes: 0,
            schedule_time: '',
            event_process: 'steam.exe',
            pause_on_activity: false,
            actions: [{ type: 'close', process_name: 'steam.exe', delay: 0, grace: 15 }],
        },
    ],
    [
        'a program ending, then shutting down after 5 minutes of warning',
        {
            condition: 'process_exit',
            timer_minutes: 0,
            schedule_time: '',
            event_process: 'backup.exe',
            pause_on_activity: false,
            actions: [{ type: 'shutdown', delay: 0 }],
            warn_seconds: 300,
        },
    ],
    [
        'processor at 90 % or more for 5 minutes',
        {
            condition: 'resource',
            timer_minutes: 5,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'close', process_name: 'render.exe', delay: 0 }],
            resource_type: 'cpu',
            resource_threshold: 90,
        },
    ],
    [
        'the network at 50 KB/s or less for 10 minutes, repeating',
        {
            condition: 'resource',
            timer_minutes: 10,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'sleep', delay: 0 }],
            resource_type: 'network',
            resource_threshold: 50,
            repeat: true,
            warn_seconds: 30,
            resource_below: true,
        },
    ],
    [
        'working days at 23:30, repeating',
        {
            condition: 'schedule',
            timer_minutes: 0,
            schedule_time: '23:30',
            event_process: '',
            pause_on_activity: false,
            actions: [
                { type: 'close', process_name: 'obs64.exe', delay: 0, grace: 2.5 },
                { type: 'hibernate', delay: 10 },
            ],
            repeat: true,
            days: [1, 2, 3, 4, 5],
            warn_seconds: 60,
        },
    ],
    [
        'every action type in one rule',
        {
            condition: 'timer',
            timer_minutes: 15,
            schedule_time: '',
            event_process: '',
            pause_on_activity: true,
            actions: [
                { type: 'start', process_name: 'b.exe', delay: 0 },
                { type: 'monitor_off', process_name: '', delay: 1 },
                { type: 'restart', delay: 2 },
                { type: 'logout', delay: 3 },
            ],
        },
    ],
];

describe('a rule opened and saved untouched', () => {
    it.each(ROUND_TRIPS)('%s gives the same record back', (_name, rule) => {
        const record = buildRuleRecord(formFromRule(rule), 'rule_1');
        expect(record).toEqual({ ...rule, id: 'rule_1' });
        expect(Object.keys(record)).toEqual([...Object.keys(rule), 'id']);
        record.actions.forEach((action, index) =>
            expect(Object.keys(action)).toEqual(Object.keys(rule.actions[index])),
        );
    });
});

describe('the new keys of the record', () => {
    const close = (extra = {}) => ({ ...defaultAction(), customProcess: 'a.exe', ...extra });

    it.each([
        ['a power action drops the name it held', { type: 'shutdown', customProcess: 'x' }, {}],
        ['a grace of 0 is left out', close({ grace: 0 }), { process_name: 'a.exe' }],
        ['an empty grace is left out', close({ grace: null }), { process_name: 'a.exe' }],
        ['a grace of 5 goes with close', close({ grace: 5 }), { process_name: 'a.exe', grace: 5 }],
        [
            'a grace is not sent with start',
            close({ type: 'start', grace: 5 }),
            { process_name: 'a.exe' },
        ],
    ])('%s', (_name, action, expected) => {
        const [sent] = buildRuleRecord(form({ actions: [action] })).actions;
        expect(sent).toEqual({ type: action.type, ...expected, delay: 0 });
    });

    it.each([
        ['nothing new by default', {}, {}],
        ['repeat when ticked', { repeat: true }, { repeat: true }],
        ['days only with a schedule', { days: [1, 3] }, {}],
        [
            'days of a schedule, in week order, each once',
            { condition: 'schedule', scheduleTime: '08:00', days: [7, 1, 3, 1, 9] },
            { days: [1, 3, 7] },
        ],
        ['no days for none chosen', { condition: 'schedule', days: [] }, {}],
        ['the warning in seconds', { warnSeconds: 300 }, { warn_seconds: 300 }],
        ['no warning for none', { warnSeconds: 0 }, {}],
        [
            'load fields only with the load condition',
            { resourceType: 'memory', resourceThreshold: '80', resourceBelow: true },
            {},
        ],
        [
            'memory at 80 % or less',
            {
                condition: 'resource',
                resourceType: 'memory',
                resourceThreshold: '80',
                resourceBelow: true,
                durationMinutes: '10',
            },
            { resource_type: 'memory', resource_threshold: 80, resource_below: true },
        ],
        [
            'a load at or above leaves resource_below out',
            { condition: 'resource', resourceThreshold: '2.5' },
            { resource_type: 'cpu', resource_threshold: 2.5 },
        ],
    ])('%s', (_name, overrides, expected) => {
        const record = buildRuleRecord(form(overrides));
        const added = Object.fromEntries(
            Object.entries(record).filter(([key]) => !(key in buildRuleRecord(newRuleForm()))),
        );
        expect(added).toEqual(expected);
    });

    it.each([
        ['timer', '20', 15],
        ['idle', '20', 20],
        ['resource', '2.5', 2.5],
        ['resource', '', 0],
        ['process_start', '20', 0],
        ['schedule', '20', 0],
    ])('a %s rule with %j typed as its duration sends %s minutes', (condition, typed, minutes) => {
        const record = buildRuleRecord(form({ condition, durationMinutes: typed }));
        expect(record.timer_minutes).toBe(minutes);
    });

    it.each([
        ['process_start', { eventProcess: 'a.exe', eventCustom: 'typed.exe' }, 'typed.exe'],
        ['process_exit', { eventProcess: 'a.exe', eventCustom: '' }, 'a.exe'],
        ['timer', { eventProcess: 'a.exe', eventCustom: 'typed.exe' }, ''],
    ])('a %s rule sends event_process as %j', (condition, fields, expected) => {
        expect(buildRuleRecord(form({ condition, ...fields })).event_process).toBe(expected);
    });
});

describe('the proposed warning', () => {
    it.each([
        ['a power action on a rule without warning', 'shutdown', { warnSeconds: 0 }, 60],
        ['every session action alike', 'logout', { warnSeconds: 0 }, 60],
        ['a warning the user already chose stays', 'restart', { warnSeconds: 300 }, 300],
        ['closing a program proposes nothing', 'close', { warnSeconds: 0 }, 0],
        ['the monitor proposes nothing', 'monitor_off', { warnSeconds: 0 }, 0],
        [
            'after one proposal, none again stays none',
            'sleep',
            { warnSeconds: 0, warningProposed: true },
            0,
        ],
    ])('%s', (_name, type, fields, seconds) => {
        const edited = form(fields);
        proposeWarning(edited, type);
        expect(edited.warnSeconds).toBe(seconds);
    });

    it('proposes once: the user takes it away and picks another power action', () => {
        const edited = form();
        proposeWarning(edited, 'shutdown');
        expect(edited.warnSeconds).toBe(60);
        edited.warnSeconds = 0;
        proposeWarning(edited, 'restart');
        expect(edited.warnSeconds).toBe(0);
    });

    it('does not propose again for a stored power rule whose warning was taken away', () => {
        const opened = formFromRule({ condition: 'timer', actions: [{ type: 'lock' }] });
        proposeWarning(opened, 'shutdown');
        expect(opened.warnSeconds).toBe(0);
        const older = formFromRule({ condition: 'timer', actions: [{ type: 'close' }] });
        proposeWarning(older, 'hibernate');
        expect(older.warnSeconds).toBe(60);
    });
});

describe('what the form lacks', () => {
    const named = [{ ...defaultAction(), customProcess: 'a.exe' }];

    it.each([
        ['a close action without a name', {}, { actions: { 0: 'Укажите программу' } }],
        [
            'a start action with only spaces',
            { actions: [{ ...defaultAction(), type: 'start', customProcess: '  ' }] },
            { actions: { 0: 'Укажите программу' } },
        ],
        [
            'only the second of two actions',
            { actions: [...named, { ...defaultAction(), type: 'start' }] },
            { actions: { 1: 'Укажите программу' } },
        ],
        [
            'nothing for a name chosen from the list',
            { actions: [{ ...defaultAction(), processName: 'a.exe' }] },
            {},
        ],
        [
            'nothing for actions that need no program',
            { actions: [{ ...defaultAction(), type: 'monitor_off' }, { type: 'shutdown' }] },
            {},
        ],
        [
            'a program event without a program',
            { condition: 'process_exit', actions: named },
            { eventProcess: 'Укажите программу' },
        ],
        [
            'nothing for a program event with a typed program',
            { condition: 'process_start', eventCustom: 'steam.exe', actions: named },
            {},
        ],
        [
            'a schedule without a time',
            { condition: 'schedule', scheduleTime: ' ', actions: named },
            { scheduleTime: 'Укажите время' },
        ],
        [
            'a schedule time that can never match',
            { condition: 'schedule', scheduleTime: '7:05', actions: named },
            { scheduleTime: 'Укажите время в виде ЧЧ:ММ, например 07:05' },
        ],
        [
            'nothing for a schedule at 23:59',
            { condition: 'schedule', scheduleTime: '23:59', actions: named },
            {},
        ],
        [
            'idleness without minutes',
            { condition: 'idle', durationMinutes: '', actions: named },
            { durationMinutes: 'Укажите, сколько минут бездействия' },
        ],
        [
            'a load without threshold',
            { condition: 'resource', resourceThreshold: '', actions: named },
            { resourceThreshold: 'Укажите порог' },
        ],
        [
            'nothing for a load held for no time at all',
            { condition: 'resource', resourceThreshold: '90', durationMinutes: '', actions: named },
            {},
        ],
        [
            'a timer with whatever schedule time the form still holds',
            { scheduleTime: '25:99', actions: named },
            {},
        ],
    ])('%s', (_name, overrides, problems) => {
        const found = formProblems(form(overrides));
        expect(found).toEqual(problems);
        expect(hasProblems(found)).toBe(Object.keys(problems).length > 0);
    });
});
