import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, shallowReactive } from 'vue';
import RulesPanel from '../../src/components/RulesPanel.vue';
import { RULE_OPERATION } from '../../src/ruleOperation.js';
import { installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $, $$, flush, mountPage, pagePlugins, text } from '../helpers/mountPage.js';

// Figures travel beside the rules, keyed by id, as the page hands them to the panel; a test
// rule may carry its own under `_figures`.
function mountPanel(rules, operation = vi.fn(async () => {})) {
    const figures = Object.fromEntries(
        rules.filter((rule) => rule._figures).map((rule) => [rule.id, rule._figures]),
    );
    return mount(RulesPanel, {
        props: { rules, figures, processesLoading: false },
        global: { ...pagePlugins(), provide: { [RULE_OPERATION]: operation } },
    });
}

const tags = (tile) => tile.findAll('.tile-tag').map((t) => t.text());

describe('tiles of every condition', () => {
    it.each([
        [
            'a program starting',
            { condition: 'process_start', event_process: 'steam.exe' },
            ['Событие'],
            'При запуске steam.exe',
        ],
        [
            'a program ending, repeating',
            { condition: 'process_exit', event_process: 'steam.exe', repeat: true },
            ['Событие', 'Повтор'],
            'При закрытии steam.exe',
        ],
        ['idleness', { condition: 'idle', timer_minutes: 20 }, ['Событие'], 'Бездействие 20 мин'],
        [
            'the processor',
            {
                condition: 'resource',
                resource_type: 'cpu',
                resource_threshold: 90,
                timer_minutes: 5,
            },
            ['Событие'],
            'Процессор ≥ 90 % 5 мин',
        ],
        [
            'the network, switched off',
            {
                condition: 'resource',
                resource_type: 'network',
                resource_threshold: 50,
                resource_below: true,
                timer_minutes: 10,
                enabled: false,
            },
            ['Событие', 'Выключено'],
            'Сеть ≤ 50 КБ/с 10 мин',
        ],
        [
            'working days, repeating',
            { condition: 'schedule', schedule_time: '23:30', days: [1, 2, 3, 4, 5], repeat: true },
            ['Расписание', 'Повтор'],
            'Пн–Пт 23:30',
        ],
        [
            'a one-time schedule, as before',
            { condition: 'schedule', schedule_time: '23:30' },
            ['Расписание'],
            '23:30',
        ],
    ])('%s says what it waits for and has no countdown', (_name, fields, tagTexts, waits) => {
        const tile = mountPanel([timerRule('r', fields)]).find('.tile-rule');
        expect(tags(tile)).toEqual(tagTexts);
        expect(tile.find('.tile-condition').text()).toBe(waits);
        expect(tile.find('.tile-timer').exists()).toBe(false);
        expect(tile.find('.tile-paused').exists()).toBe(false);
    });

    it('keeps a repeating timer with its bar and adds the tag', () => {
        const tile = mountPanel([
            timerRule('t', {
                repeat: true,
                pause_on_activity: true,
                _figures: { formatted: '05:00', percent: 33, remaining: 300000, total: 900000 },
            }),
        ]).find('.tile-rule');
        expect(tags(tile)).toEqual(['Таймер', 'Повтор', 'Пауза']);
        expect(tile.find('.tile-condition').text()).toBe('15 мин');
        expect(tile.find('.tile-time').text()).toBe('05:00');
    });

    it('names the power actions in the title, on active and finished tiles', () => {
        const actions = [{ type: 'close', process_name: 'a.exe', grace: 5 }, { type: 'shutdown' }];
        const wrapper = mountPanel([
            timerRule('a', { actions }),
            timerRule('d', { actions: [{ type: 'lock' }], status: 'completed' }),
        ]);
        expect(wrapper.findAll('.tile-title').map((t) => t.text())).toEqual([
            'Закрыть a.exe → Выключить компьютер',
            'Заблокировать',
        ]);
    });
});

describe('the time on a running tile', () => {
    const at = (formatted, percent) => ({ formatted, percent, remaining: 1000, total: 2000 });

    // The time that changes every second lies over a hidden copy of its shape, which alone takes
    // room in the tile: the copy changes only when the number of digits does.
    it('keeps its room in a hidden copy that changes only with the number of digits', async () => {
        const figures = shallowReactive({ t: at('100:01', 60) });
        const wrapper = mount(RulesPanel, {
            props: { rules: [timerRule('t')], figures, processesLoading: false },
            global: { ...pagePlugins(), provide: { [RULE_OPERATION]: vi.fn() } },
        });
        const room = wrapper.find('.tile-time-room');
        // A screen reader reads the time from the bar: what is drawn may wait while out of sight.
        expect(wrapper.find('.tile-time-slot').attributes('aria-hidden')).toBe('true');
        const seen = [];
        for (const time of ['100:01', '100:00', '99:59']) {
            figures.t = at(time, 50);
            await nextTick();
            seen.push([wrapper.find('.tile-time').text(), room.text()]);
        }
        expect(seen).toEqual([
            ['100:01', '000:00'],
            ['100:00', '000:00'],
            ['99:59', '00:00'],
        ]);
        expect(wrapper.find('.tile-time-slot').element.contains(room.element)).toBe(true);
    });

    // The figures are written into the timer's elements, not drawn with them: a timer switched
    // off and on again, or drawn again for its warning, still shows the figures it last had.
    it('shows the figures on a timer that comes back, or beside a warning, or with none', async () => {
        const figures = shallowReactive({ t: at('07:00', 70) });
        const wrapper = mount(RulesPanel, {
            props: { rules: [timerRule('t')], figures, processesLoading: false },
            global: { ...pagePlugins(), provide: { [RULE_OPERATION]: vi.fn() } },
        });
        const shown = () => [
            wrapper.find('.tile-time').text(),
            wrapper.find('.tile-time-room').text(),
            wrapper.find('.tile-progress .p-progressbar-value').element.style.width,
            wrapper.find('.tile-progress').attributes('aria-valuenow'),
            wrapper.find('.tile-timer').element.style.getPropertyValue('--timer-color'),
        ];
        expect(shown()).toEqual(['07:00', '00:00', '70%', '70', 'hsl(84, 75%, 45%)']);
        // Back with the same figures: its new elements are written all the same.
        await wrapper.setProps({ rules: [timerRule('t', { enabled: false })] });
        await wrapper.setProps({ rules: [timerRule('t')] });
        expect(shown()).toEqual(['07:00', '00:00', '70%', '70', 'hsl(84, 75%, 45%)']);
        await wrapper.setProps({ rules: [timerRule('t', { enabled: false })] });
        expect(wrapper.find('.tile-timer').exists()).toBe(false);
        figures.t = at('06:59', 69);
        await nextTick();
        await wrapper.setProps({ rules: [timerRule('t')] });
        expect(shown()).toEqual(['06:59', '00:00', '69%', '69', 'hsl(83, 75%, 45%)']);
        // The warning strip draws the component again; the figures written into it stay.
        figures.t = { ...at('06:58', 68), warning_remaining: 30000 };
        await nextTick();
        expect(wrapper.find('.rule-warning').exists()).toBe(true);
        expect(shown()).toEqual(['06:58', '00:00', '68%', '68', 'hsl(82, 75%, 45%)']);
        figures.t = at('06:57', 68);
        await nextTick();
        expect(wrapper.find('.rule-warning').exists()).toBe(false);
        expect(shown()).toEqual(['06:57', '00:00', '68%', '68', 'hsl(82, 75%, 45%)']);
        figures.t = null;
        await nextTick();
        expect(shown()).toEqual(['--:--', '--:--', '0%', '0', 'hsl(0, 75%, 45%)']);
    });
});

describe('the warning strip', () => {
    const inWarning = (ms) =>
        timerRule('w', {
            _figures: {
                formatted: '00:00',
                percent: 0,
                remaining: 0,
                total: 900000,
                warning_remaining: ms,
            },
        });

    it('shows the time left and runs the two operations with the rule id', async () => {
        const operation = vi.fn(async () => {});
        const wrapper = mountPanel([inWarning(45000), timerRule('quiet')], operation);
        const [warned, quiet] = wrapper.findAll('.tile-rule');
        expect(quiet.find('.rule-warning').exists()).toBe(false);
        expect(warned.find('.rule-warning-time').text()).toBe('Запуск через 0:45');
        expect(warned.find('.warning-postpone').text()).toBe('Отложить на 10 мин');
        expect(warned.find('.warning-cancel').text()).toBe('Отменить');
        await warned.find('.warning-postpone').trigger('click');
        await flushPromises();
        await warned.find('.warning-cancel').trigger('click');
        await flushPromises();
        expect(operation.mock.calls.map(([op, args]) => [op, ...args])).toEqual([
            ['PostponeRule', 'w', 10],
            ['CancelRule', 'w'],
        ]);
        expect(wrapper.emitted('edit')).toBeUndefined();
    });

    it('ignores a second click while the first call is under way', async () => {
        let finish;
        const operation = vi.fn(() => new Promise((ok) => (finish = ok)));
        const wrapper = mountPanel([inWarning(5000)], operation);
        await wrapper.find('.warning-postpone').trigger('click');
        expect(wrapper.find('.warning-cancel').attributes('disabled')).toBeDefined();
        await wrapper.find('.warning-cancel').trigger('click');
        expect(operation).toHaveBeenCalledTimes(1);
        finish();
        await flushPromises();
        expect(wrapper.find('.warning-cancel').attributes('disabled')).toBeUndefined();
    });

    it.each([[undefined], [null], ['45000']])('shows nothing for a warning of %j', (value) => {
        // Vue itself warns of the text where a number belongs.
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        const wrapper = mountPanel([inWarning(value)]);
        expect(wrapper.find('.rule-warning').exists()).toBe(false);
    });
});

describe('the warning strip on the page', () => {
    let page;
    afterEach(() => page?.unmount());

    // The figures of a timer that has run out and waits out its warning, from either operation.
    const figures = { formatted: '00:00', percent: 0, remaining: 0, total: 900000 };
    const warned = { ...figures, warning_remaining: 30000 };

    async function startedPage(answers = {}) {
        const backend = installFakeBackend({
            GetRules: [timerRule('w'), timerRule('calm')],
            GetRemainingTime: (id) => (id === 'w' ? warned : figures),
            GetRemainingTimes: { w: warned, calm: figures },
            ...answers,
        });
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        page = mountPage();
        await page.startup();
        backend.clear();
        return backend;
    }

    it.each([
        ['.warning-postpone', ['PostponeRule', 'w', 10]],
        ['.warning-cancel', ['CancelRule', 'w']],
    ])('%s calls the program, then re-reads rules and log', async (button, call) => {
        const backend = await startedPage({ PostponeRule: null, CancelRule: null });
        expect($$('.rule-warning')).toHaveLength(1);
        expect(text('.rule-warning-time')).toBe('Запуск через 0:30');
        $(`.rule-warning ${button}`).click();
        await flush();
        expect(backend.calls.slice(0, 4)).toEqual([call, ['IsRunning'], ['GetRules'], ['GetLogs']]);
    });

    it('writes a refused postponement to the console and re-reads nothing', async () => {
        const backend = await startedPage({
            PostponeRule: new Error('правило не ждёт предупреждения'),
        });
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        $('.rule-warning .warning-postpone').click();
        await flush();
        expect(backend.names()).toEqual(['PostponeRule']);
        expect(consoleError).toHaveBeenCalledWith(
            'Ошибка откладывания правила:',
            expect.any(Error),
        );
    });
});
