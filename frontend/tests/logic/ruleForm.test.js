import { describe, expect, it } from 'vitest';
import {
    buildRuleRecord,
    customMinutes,
    defaultAction,
    formFromRule,
    newRuleForm,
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
