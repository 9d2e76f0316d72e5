import { afterEach, describe, expect, it, vi } from 'vitest';
import { timerRule } from '../helpers/fakeBackend.js';
import { blocks, CATALOGUE, openNew, save, startedEditorPage } from '../helpers/editorPage.js';
import { $, $$, flush, text } from '../helpers/mountPage.js';
import { choose, tick, type } from '../helpers/widgets.js';

let page;
afterEach(() => page?.unmount());

async function startedPage(answers = {}) {
    let backend;
    ({ backend, page } = await startedEditorPage(answers));
    return backend;
}

describe('opening the editor', () => {
    it('opens a new rule with its defaults and loads the catalogue', async () => {
        const backend = await startedPage();
        await openNew();
        expect(text('.create-dialog .p-dialog-title')).toBe('Новое правило');
        expect(text('.create-dialog .editor-save')).toBe('Создать');
        expect(text('.create-dialog .rule-condition')).toBe('По таймеру');
        expect(text('.create-dialog .rule-preset')).toBe('15 минут');
        expect($('.create-dialog .rule-custom')).toBeNull();
        expect($('.create-dialog .rule-schedule')).toBeNull();
        expect(blocks()).toHaveLength(1);
        expect(text('.action-block .action-type')).toBe('Закрыть приложение');
        expect(text('.action-block .action-process')).toBe('Процесс');
        expect($('.action-block .action-remove')).toBeNull();
        expect(backend.names()).toEqual(['GetProcesses']);
    });

    it('shows the spinner in the add tile until the catalogue arrives', async () => {
        let deliver;
        await startedPage({ GetProcesses: () => new Promise((ok) => (deliver = ok)) });
        await openNew();
        expect($('.tile-add .p-progress-spinner')).not.toBeNull();
        expect($('.create-dialog')).not.toBeNull();
        deliver(CATALOGUE);
        await flush();
        expect($('.tile-add .p-progress-spinner')).toBeNull();
    });

    it('keeps the previous catalogue when loading fails', async () => {
        const backend = await startedPage();
        await openNew();
        $('.create-dialog .editor-cancel').click();
        await flush();
        backend.answers.GetProcesses = new Error('нет списка');
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        await openNew();
        expect(consoleError).toHaveBeenCalledWith('Ошибка загрузки процессов:', expect.any(Error));
        expect($('.tile-add .p-progress-spinner')).toBeNull();
        await choose($('.action-block .action-process'), 'explorer.exe');
        expect(text('.process-warning-box')).toContain('Системный процесс.');
    });

    it('fills the form from an existing rule, 45 minutes as a custom value', async () => {
        const backend = await startedPage({
            GetRules: [
                timerRule('r1', {
                    timer_minutes: 45,
                    pause_on_activity: true,
                    actions: [
                        { type: 'close', process_name: 'chrome.exe', delay: 0 },
                        { type: 'start', process_name: 'backup.bat', delay: 2.5 },
                    ],
                }),
            ],
        });
        $('.tile-edit').click();
        await flush();
        expect(text('.create-dialog .p-dialog-title')).toBe('Редактировать правило');
        expect(text('.create-dialog .editor-save')).toBe('Сохранить');
        expect(text('.create-dialog .rule-preset')).toBe('Своё значение');
        expect($('.create-dialog .rule-custom').value).toBe('45');
        expect($('#rule-pause').checked).toBe(true);
        expect(blocks()).toHaveLength(2);
        expect(text('.action-block .action-process')).toBe('chrome.exe');
        expect(blocks()[1].querySelector('.action-custom').value).toBe('backup.bat');
        expect(blocks()[1].querySelector('.action-delay input').value).toBe('2.5');
        expect($$('.action-remove')).toHaveLength(2);
        expect(backend.names()).toEqual(['GetProcesses']);
    });

    it('opens a schedule rule with its time and no timer fields', async () => {
        await startedPage({
            GetRules: [timerRule('s', { condition: 'schedule', schedule_time: '23:30' })],
        });
        $('.tile-edit').click();
        await flush();
        expect(text('.create-dialog .rule-condition')).toBe('По расписанию');
        expect($('.create-dialog .rule-schedule').value).toBe('23:30');
        expect($('.create-dialog .rule-preset')).toBeNull();
        expect($('#rule-pause')).toBeNull();
    });

    it('resets the form on the next new rule after an edit was cancelled', async () => {
        await startedPage({ GetRules: [timerRule('r1', { timer_minutes: 60 })] });
        $('.tile-edit').click();
        await flush();
        expect(text('.create-dialog .rule-preset')).toBe('1 час');
        $('.create-dialog .editor-cancel').click();
        await flush();
        expect($('.create-dialog')).toBeNull();
        await openNew();
        expect(text('.create-dialog .rule-preset')).toBe('15 минут');
        expect(text('.create-dialog .p-dialog-title')).toBe('Новое правило');
    });
});

describe('saving', () => {
    it('creates the form as it opens with a program named, closes and re-reads everything', async () => {
        const backend = await startedPage();
        await openNew();
        await type($('.action-block .action-custom'), 'a.exe');
        backend.clear();
        await save();
        expect(backend.calls[0]).toEqual([
            'CreateRule',
            {
                condition: 'timer',
                timer_minutes: 15,
                schedule_time: '',
                event_process: '',
                pause_on_activity: false,
                actions: [{ type: 'close', process_name: 'a.exe', delay: 0 }],
            },
        ]);
        expect(backend.names().slice(1, 4)).toEqual(['IsRunning', 'GetRules', 'GetLogs']);
        expect($('.create-dialog')).toBeNull();
    });

    it('sends one hour with the pause box and a typed chrome.exe', async () => {
        const backend = await startedPage();
        await openNew();
        await choose($('.create-dialog .rule-preset'), '1 час');
        await tick($('#rule-pause'));
        await type($('.action-block .action-custom'), 'chrome.exe');
        backend.clear();
        await save();
        expect(backend.callsOf('CreateRule')).toEqual([
            [
                {
                    condition: 'timer',
                    timer_minutes: 60,
                    schedule_time: '',
                    event_process: '',
                    pause_on_activity: true,
                    actions: [{ type: 'close', process_name: 'chrome.exe', delay: 0 }],
                },
            ],
        ]);
    });

    it.each([
        ['', 15],
        ['0', 15],
        ['2.5', 2.5],
    ])('sends the custom value %j as %s minutes', async (typed, minutes) => {
        const backend = await startedPage();
        await openNew();
        await choose($('.create-dialog .rule-preset'), 'Своё значение');
        await type($('.create-dialog .rule-custom'), typed);
        await type($('.action-block .action-custom'), 'a.exe');
        await save();
        expect(backend.callsOf('CreateRule')[0][0].timer_minutes).toBe(minutes);
    });

    it('sends a schedule with its time, no minutes and the pause box ticked before', async () => {
        const backend = await startedPage();
        await openNew();
        await tick($('#rule-pause'));
        await choose($('.create-dialog .rule-condition'), 'По расписанию');
        await type($('.create-dialog .rule-schedule'), '07:05');
        await type($('.action-block .action-custom'), 'a.exe');
        await save();
        expect(backend.callsOf('CreateRule')[0][0]).toMatchObject({
            condition: 'schedule',
            timer_minutes: 0,
            schedule_time: '07:05',
            pause_on_activity: true,
        });
    });

    it('keeps the name and delay of an action switched to the monitor', async () => {
        const backend = await startedPage({
            GetRules: [
                timerRule('r1', { actions: [{ type: 'close', process_name: 'a.exe', delay: 3 }] }),
            ],
        });
        $('.tile-edit').click();
        await flush();
        await choose($('.action-block .action-type'), 'Выключить монитор');
        expect($('.action-block .action-process')).toBeNull();
        expect($('.action-block .action-custom')).toBeNull();
        expect($('.action-block .action-delay')).toBeNull();
        await save();
        expect(backend.callsOf('UpdateRule')).toEqual([
            [
                {
                    condition: 'timer',
                    timer_minutes: 15,
                    schedule_time: '',
                    event_process: '',
                    pause_on_activity: false,
                    actions: [{ type: 'monitor_off', process_name: 'a.exe', delay: 3 }],
                    id: 'r1',
                },
            ],
        ]);
    });

    it('lets the typed name win over a process chosen afterwards', async () => {
        const backend = await startedPage({
            GetRules: [timerRule('r1', { actions: [{ type: 'close', process_name: 'old.exe' }] })],
        });
        $('.tile-edit').click();
        await flush();
        await choose($('.action-block .action-process'), 'chrome.exe');
        await save();
        expect(backend.callsOf('UpdateRule')[0][0].actions[0].process_name).toBe('old.exe');
    });

    it('adds and removes actions, always keeping one', async () => {
        const backend = await startedPage();
        await openNew();
        $('.create-dialog .action-add').click();
        await flush();
        expect(blocks()).toHaveLength(2);
        await type(blocks()[1].querySelector('.action-custom'), 'second.exe');
        blocks()[0].querySelector('.action-remove').click();
        await flush();
        expect(blocks()).toHaveLength(1);
        expect($('.action-remove')).toBeNull();
        await save();
        expect(backend.callsOf('CreateRule')[0][0].actions).toEqual([
            { type: 'close', process_name: 'second.exe', delay: 0 },
        ]);
    });

    it('keeps the dialog and the form when saving fails', async () => {
        const backend = await startedPage({ UpdateRule: new Error('правило не найдено') });
        backend.answers.GetRules = [timerRule('gone', { timer_minutes: 30 })];
        await page.wrapper.find('.toolbar-run').trigger('click');
        await flush();
        $('.tile-edit').click();
        await flush();
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        backend.clear();
        await save();
        expect(consoleError).toHaveBeenCalledWith('Ошибка сохранения правила:', expect.any(Error));
        expect(backend.names()).toEqual(['UpdateRule']);
        expect($('.create-dialog')).not.toBeNull();
        expect(text('.create-dialog .rule-preset')).toBe('30 минут');
    });
});

describe('the process list', () => {
    it.each([
        ['csrss.exe', 'process-danger', 'rgb(244, 67, 54)', 'Критический системный процесс.'],
        ['explorer.exe', 'process-warning', 'rgb(255, 152, 0)', 'Системный процесс.'],
        ['chrome.exe', null, 'rgb(76, 175, 80)', null],
    ])('marks %s', async (name, borderClass, dot, warning) => {
        await startedPage();
        await openNew();
        const list = $('.action-block .action-process');
        await choose(list, name);
        expect(list.classList.contains('process-danger')).toBe(borderClass === 'process-danger');
        expect(list.classList.contains('process-warning')).toBe(borderClass === 'process-warning');
        expect(list.querySelector('.safety-dot').style.background).toBe(dot);
        if (warning) expect(text('.process-warning-box')).toContain(warning);
        else expect($('.process-warning-box')).toBeNull();
    });

    it('gives every entry a dot in its own class colour', async () => {
        await startedPage();
        await openNew();
        $('.action-block .action-process').click();
        await flush();
        const dots = $$('.p-dropdown-panel .p-dropdown-item .safety-dot').map(
            (dot) => dot.style.background,
        );
        expect(dots).toEqual(['rgb(76, 175, 80)', 'rgb(244, 67, 54)', 'rgb(255, 152, 0)']);
    });

    it('shows the default English text for an empty catalogue', async () => {
        await startedPage({ GetProcesses: [] });
        await openNew();
        $('.action-block .action-process').click();
        await flush();
        expect(text('.p-dropdown-panel .p-dropdown-empty-message')).toBe('No available options');
    });
});

describe('closing with Escape', () => {
    it('closes the editor also while a closed drop-down list has the focus', async () => {
        await startedPage();
        await openNew();
        const combo = $('.action-block .action-process [role="combobox"]');
        combo.focus();
        combo.dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }),
        );
        await flush();
        expect($('.create-dialog')).toBeNull();
    });
});
