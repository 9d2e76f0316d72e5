import { afterEach, describe, expect, it } from 'vitest';
import { timerRule } from '../helpers/fakeBackend.js';
import { blocks, openEdit, openNew, save, startedEditorPage } from '../helpers/editorPage.js';
import { $, $$, flush, text } from '../helpers/mountPage.js';
import { choose, tick, type, typeNumber } from '../helpers/widgets.js';

let page;
afterEach(() => page?.unmount());

async function startedPage(answers = {}) {
    let backend;
    ({ backend, page } = await startedEditorPage(answers));
    return backend;
}

const field = (selector) => $(`.create-dialog ${selector}`);
const problems = () => $$('.create-dialog .form-problem').map((el) => el.textContent.trim());

async function nameFirstAction(name = 'a.exe') {
    await type(blocks()[0].querySelector('.action-custom'), name);
}

async function clickDays(...labels) {
    for (const label of labels) {
        const button = $$('.create-dialog .rule-days .p-button').find(
            (el) => el.textContent.trim() === label,
        );
        button.click();
        await flush();
    }
}

describe('a rule that cannot run is not sent', () => {
    it('asks for the program of a close action and sends once it is named', async () => {
        const backend = await startedPage();
        await openNew();
        await save();
        expect(backend.names()).toEqual(['GetProcesses']);
        expect($('.create-dialog')).not.toBeNull();
        expect(text('.action-block .action-problem')).toBe('Укажите программу');
        expect(text('.create-dialog .editor-problems')).toBe('Заполните отмеченные поля');
        await nameFirstAction('notepad.exe');
        expect(problems()).toEqual([]);
        expect($('.create-dialog .editor-problems')).toBeNull();
        await save();
        expect(backend.callsOf('CreateRule')[0][0].actions).toEqual([
            { type: 'close', process_name: 'notepad.exe', delay: 0 },
        ]);
        expect($('.create-dialog')).toBeNull();
    });

    it('marks only the action that lacks its program, also for an edit', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('r1', { actions: [{ type: 'close', process_name: 'a.exe' }] })],
        });
        await openEdit();
        $('.create-dialog .action-add').click();
        await flush();
        await choose(blocks()[1].querySelector('.action-type'), 'Запустить приложение');
        await save();
        expect(backend.names()).not.toContain('UpdateRule');
        expect(blocks()[0].querySelector('.action-problem')).toBeNull();
        expect(blocks()[1].querySelector('.action-problem').textContent.trim()).toBe(
            'Укажите программу',
        );
        await choose(blocks()[1].querySelector('.action-type'), 'Выключить монитор');
        expect(problems()).toEqual([]);
        await save();
        expect(backend.callsOf('UpdateRule')).toHaveLength(1);
    });

    it.each([
        ['По расписанию', async () => {}, 'Укажите время'],
        [
            'По расписанию',
            () => type(field('.rule-schedule'), '7:05'),
            'Укажите время в виде ЧЧ:ММ, например 07:05',
        ],
        ['При запуске программы', async () => {}, 'Укажите программу'],
        ['При закрытии программы', async () => {}, 'Укажите программу'],
        ['При бездействии', async () => {}, 'Укажите, сколько минут бездействия'],
        ['При нагрузке', async () => {}, 'Укажите порог'],
    ])('asks what "%s" still lacks', async (condition, fill, message) => {
        const backend = await startedPage();
        await openNew();
        await nameFirstAction();
        await choose(field('.rule-condition'), condition);
        await fill();
        await save();
        expect(backend.names()).toEqual(['GetProcesses']);
        expect(problems()).toEqual([message]);
    });

    it('shows no message on the next opening', async () => {
        await startedPage();
        await openNew();
        await save();
        expect(problems()).toHaveLength(1);
        $('.create-dialog .editor-cancel').click();
        await flush();
        await openNew();
        expect(problems()).toEqual([]);
    });
});

describe('the new conditions', () => {
    it.each([
        [
            'idle for 20 minutes, repeating',
            async () => {
                await choose(field('.rule-condition'), 'При бездействии');
                await type(field('.rule-idle'), '20');
                await tick($('#rule-repeat'));
            },
            { condition: 'idle', timer_minutes: 20, repeat: true },
        ],
        [
            'a program from the catalogue starting',
            async () => {
                await choose(field('.rule-condition'), 'При запуске программы');
                await choose(field('.rule-event'), 'chrome.exe');
            },
            { condition: 'process_start', timer_minutes: 0, event_process: 'chrome.exe' },
        ],
        [
            'a typed program ending',
            async () => {
                await choose(field('.rule-condition'), 'При закрытии программы');
                await choose(field('.rule-event'), 'chrome.exe');
                await type(field('.rule-event-custom'), 'steam.exe');
            },
            { condition: 'process_exit', event_process: 'steam.exe' },
        ],
        [
            'the network at 50 KB/s or less for 10 minutes',
            async () => {
                await choose(field('.rule-condition'), 'При нагрузке');
                expect(text('.create-dialog .rule-resource')).toBe('Процессор');
                await choose(field('.rule-resource'), 'Сеть');
                expect(text('.create-dialog label[for="rule-threshold"]')).toBe('Порог (КБ/с):');
                await choose(field('.rule-direction'), 'не больше (≤)');
                await type(field('.rule-threshold'), '50');
                await type(field('.rule-duration'), '10');
            },
            {
                condition: 'resource',
                timer_minutes: 10,
                resource_type: 'network',
                resource_threshold: 50,
                resource_below: true,
            },
        ],
        [
            'the processor at 90 % or more, at once',
            async () => {
                await choose(field('.rule-condition'), 'При нагрузке');
                expect(text('.create-dialog label[for="rule-threshold"]')).toBe('Порог (%):');
                await type(field('.rule-threshold'), '90');
            },
            {
                condition: 'resource',
                timer_minutes: 0,
                resource_type: 'cpu',
                resource_threshold: 90,
            },
        ],
        [
            'working days at 23:30',
            async () => {
                await choose(field('.rule-condition'), 'По расписанию');
                await type(field('.rule-schedule'), '23:30');
                await clickDays('Пт', 'Пн', 'Вт', 'Ср', 'Чт', 'Сб', 'Сб');
            },
            { condition: 'schedule', schedule_time: '23:30', days: [1, 2, 3, 4, 5] },
        ],
    ])('sends %s', async (_name, fill, expected) => {
        const backend = await startedPage();
        await openNew();
        await nameFirstAction();
        await fill();
        await save();
        const [[record]] = backend.callsOf('CreateRule');
        expect(record).toMatchObject(expected);
        for (const key of ['repeat', 'days', 'warn_seconds', 'resource_below', 'resource_type']) {
            if (!(key in expected)) expect(record).not.toHaveProperty(key);
        }
    });

    it('shows the pause box only for a timer and the repeat box for every condition', async () => {
        await startedPage();
        await openNew();
        expect($('#rule-pause')).not.toBeNull();
        for (const condition of ['По расписанию', 'При бездействии', 'При нагрузке']) {
            await choose(field('.rule-condition'), condition);
            expect($('#rule-pause')).toBeNull();
            expect(text('.create-dialog label[for="rule-repeat"]')).toBe('Повторять');
        }
    });

    it('opens a stored load rule with its fields and saves it back unchanged', async () => {
        const stored = {
            condition: 'resource',
            timer_minutes: 10,
            schedule_time: '',
            event_process: '',
            pause_on_activity: false,
            actions: [{ type: 'sleep', delay: 0 }],
            resource_type: 'memory',
            resource_threshold: 80,
            repeat: true,
            warn_seconds: 300,
            resource_below: true,
        };
        const backend = await startedPage({ GetRules: [timerRule('m', stored)] });
        await openEdit();
        expect(text('.create-dialog .rule-condition')).toBe('При нагрузке');
        expect(text('.create-dialog .rule-resource')).toBe('Память');
        expect(text('.create-dialog .rule-direction')).toBe('не больше (≤)');
        expect(field('.rule-threshold').value).toBe('80');
        expect(field('.rule-duration').value).toBe('10');
        expect($('#rule-repeat').checked).toBe(true);
        expect(text('.create-dialog .rule-warn-seconds')).toBe('5 минут');
        expect(text('.action-block .action-type')).toBe('Спящий режим');
        await save();
        expect(backend.callsOf('UpdateRule')).toEqual([[{ ...stored, id: 'm' }]]);
    });

    it('opens a stored schedule with its days chosen', async () => {
        await startedPage({
            GetRules: [
                timerRule('s', { condition: 'schedule', schedule_time: '08:00', days: [6, 7] }),
            ],
        });
        await openEdit();
        const chosen = $$('.create-dialog .rule-days .p-button.p-highlight').map((el) =>
            el.textContent.trim(),
        );
        expect(chosen).toEqual(['Сб', 'Вс']);
    });
});

describe('power and session actions', () => {
    it('hide the program, propose a minute of warning and send no name', async () => {
        const backend = await startedPage();
        await openNew();
        expect(text('.create-dialog .rule-warn-seconds')).toBe('Не предупреждать');
        await nameFirstAction('old.exe');
        await choose($('.action-block .action-type'), 'Выключить компьютер');
        expect($('.action-block .action-process')).toBeNull();
        expect($('.action-block .action-custom')).toBeNull();
        expect($('.action-block .action-grace')).toBeNull();
        expect(text('.create-dialog .rule-warn-seconds')).toBe('1 минуту');
        await save();
        const [[record]] = backend.callsOf('CreateRule');
        expect(record.actions).toEqual([{ type: 'shutdown', delay: 0 }]);
        expect(record.warn_seconds).toBe(60);
    });

    it('let the user take the proposed warning away for good', async () => {
        const backend = await startedPage();
        await openNew();
        await choose($('.action-block .action-type'), 'Заблокировать');
        await choose(field('.rule-warn-seconds'), 'Не предупреждать');
        await choose($('.action-block .action-type'), 'Выйти из системы');
        expect(text('.create-dialog .rule-warn-seconds')).toBe('Не предупреждать');
        await save();
        const [[record]] = backend.callsOf('CreateRule');
        expect(record.actions).toEqual([{ type: 'logout', delay: 0 }]);
        expect(record).not.toHaveProperty('warn_seconds');
    });

    it('keep a warning the user chose before', async () => {
        await startedPage();
        await openNew();
        await choose(field('.rule-warn-seconds'), '30 секунд');
        await choose($('.action-block .action-type'), 'Гибернация');
        expect(text('.create-dialog .rule-warn-seconds')).toBe('30 секунд');
    });
});

describe('closing politely first', () => {
    it('sends the grace of a close action and drops it for other types', async () => {
        const backend = await startedPage();
        await openNew();
        await nameFirstAction('obs64.exe');
        expect(text('.action-block .action-grace-label')).toBe(
            'Сначала попросить закрыться, ждать (сек):',
        );
        await typeNumber($('.action-block .action-grace input'), '5');
        $('.create-dialog .action-add').click();
        await flush();
        await nameFirstAction('obs64.exe');
        await choose(blocks()[1].querySelector('.action-type'), 'Запустить приложение');
        expect(blocks()[1].querySelector('.action-grace')).toBeNull();
        await type(blocks()[1].querySelector('.action-custom'), 'b.exe');
        await save();
        expect(backend.callsOf('CreateRule')[0][0].actions).toEqual([
            { type: 'close', process_name: 'obs64.exe', delay: 0, grace: 5 },
            { type: 'start', process_name: 'b.exe', delay: 0 },
        ]);
    });
});
