import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import RulesPanel from '../../src/components/RulesPanel.vue';
import { installFakeBackend, localTimestamp, timerRule } from '../helpers/fakeBackend.js';
import { $, $$, flush, mountPage, pagePlugins, text } from '../helpers/mountPage.js';

function mountPanel(rules, extra = {}) {
    return mount(RulesPanel, {
        props: { rules, figures: {}, processesLoading: false, ...extra },
        global: pagePlugins(),
    });
}

function titles(wrapper) {
    return wrapper.findAll('.tile-rule .tile-title').map((t) => t.text());
}

describe('tiles', () => {
    it('shows the add tile, then active, then failed, then completed, each in list order', () => {
        const wrapper = mountPanel([
            timerRule('c1', { status: 'completed' }),
            timerRule('a1'),
            timerRule('f1', { status: 'failed' }),
            timerRule('a2', { enabled: false }),
            timerRule('odd', { status: 'archived' }),
            timerRule('f2', { status: 'failed' }),
        ]);
        const tiles = wrapper.findAll('.tiles-grid > .tile');
        expect(tiles[0].classes()).toContain('tile-add');
        expect(titles(wrapper)).toEqual([
            'Закрыть a1.exe',
            'Закрыть a2.exe',
            'Закрыть f1.exe',
            'Закрыть f2.exe',
            'Закрыть c1.exe',
        ]);
        expect(wrapper.findAll('.tile-done')).toHaveLength(3);
    });

    it('draws an enabled timer with its tags, bar, time and creation line', () => {
        const created = new Date();
        created.setHours(9, 15, 0);
        const wrapper = mountPanel(
            [
                timerRule('a', {
                    timer_minutes: 2.5,
                    pause_on_activity: true,
                    created_at: localTimestamp(created),
                    actions: [{ type: 'close', process_name: 'a.exe' }, { type: 'monitor_off' }],
                }),
            ],
            {
                figures: {
                    a: { formatted: '01:15', percent: 50, remaining: 75000, total: 150000 },
                },
            },
        );
        const tile = wrapper.find('.tile-rule');
        expect(tile.classes()).not.toContain('tile-disabled');
        expect(tile.find('.tile-title').text()).toBe('Закрыть a.exe → Монитор');
        expect(tile.findAll('.tile-tag').map((t) => t.text())).toEqual(['Таймер', 'Пауза']);
        expect(tile.find('.tile-condition').text()).toBe('2.5 мин');
        expect(tile.find('.tile-time').text()).toBe('01:15');
        expect(tile.find('.tile-paused').exists()).toBe(false);
        expect(tile.find('.tile-footer').text()).toBe('Создано: 09:15:00');
        expect(tile.find('.tile-toggle').attributes('aria-label')).toBe('Выключить');
        expect(tile.find('.tile-toggle .p-button-icon').classes()).toContain('pi-eye');
    });

    it('replaces the bar of a switched-off timer and greys the tile', () => {
        const wrapper = mountPanel([timerRule('a', { enabled: false })]);
        const tile = wrapper.find('.tile-rule');
        expect(tile.classes()).toContain('tile-disabled');
        expect(tile.find('.tile-timer').exists()).toBe(false);
        expect(tile.find('.tile-paused').text()).toBe('Таймер приостановлен');
        expect(tile.findAll('.tile-tag').map((t) => t.text())).toEqual(['Таймер', 'Выключено']);
        expect(tile.find('.tile-toggle').attributes('aria-label')).toBe('Включить');
        expect(tile.find('.tile-toggle').classes()).toContain('p-button-help');
        expect(tile.find('.tile-toggle .p-button-icon').classes()).toContain('pi-eye-slash');
    });

    it('shows a schedule rule with its time of day and no timer row, on or off', () => {
        const rules = [true, false].map((enabled) =>
            timerRule(`s${enabled}`, { condition: 'schedule', schedule_time: '07:05', enabled }),
        );
        const wrapper = mountPanel(rules);
        for (const tile of wrapper.findAll('.tile-rule')) {
            expect(tile.find('.tile-tag').text()).toBe('Расписание');
            expect(tile.find('.tile-condition').text()).toBe('07:05');
            expect(tile.find('.tile-timer').exists()).toBe(false);
            expect(tile.find('.tile-paused').exists()).toBe(false);
        }
    });

    it('draws finished tiles without toggle, extra tags, timer or creation line', () => {
        const wrapper = mountPanel([
            timerRule('f', { status: 'failed', enabled: false, pause_on_activity: true }),
            timerRule('c', { status: 'completed' }),
        ]);
        const [failed, completed] = wrapper.findAll('.tile-done');
        expect(failed.find('.tile-icon').classes()).toContain('pi-times-circle');
        expect(failed.findAll('.tile-tag').map((t) => t.text())).toEqual(['Ошибка']);
        expect(completed.find('.tile-icon').classes()).toContain('pi-check-circle');
        expect(completed.findAll('.tile-tag').map((t) => t.text())).toEqual(['Выполнено']);
        for (const tile of [failed, completed]) {
            expect(tile.find('.tile-toggle').exists()).toBe(false);
            expect(tile.find('.tile-timer').exists()).toBe(false);
            expect(tile.find('.tile-paused').exists()).toBe(false);
            expect(tile.find('.tile-footer').exists()).toBe(false);
            expect(tile.find('.tile-condition').text()).toBe('15 мин');
            expect(tile.find('.tile-duplicate').attributes('aria-label')).toBe('Повторить');
        }
    });

    it('reports each button with its rule and never the tile under it', async () => {
        const active = timerRule('a');
        const done = timerRule('d', { status: 'completed' });
        const wrapper = mountPanel([active, done]);
        const tiles = wrapper.findAll('.tile-rule');
        await tiles[0].find('.tile-toggle').trigger('click');
        await tiles[0].find('.tile-edit').trigger('click');
        await tiles[0].find('.tile-delete').trigger('click');
        await tiles[1].find('.tile-duplicate').trigger('click');
        await tiles[1].find('.tile-edit').trigger('click');
        await tiles[1].find('.tile-delete').trigger('click');
        const ids = (name) => (wrapper.emitted(name) ?? []).map(([rule]) => rule.id);
        expect(ids('toggle')).toEqual(['a']);
        expect(ids('edit')).toEqual(['a', 'd']);
        expect(ids('delete')).toEqual(['a', 'd']);
        expect(ids('duplicate')).toEqual(['d']);
        expect(wrapper.emitted('add')).toBeUndefined();
        await wrapper.find('.tile-add').trigger('click');
        expect(wrapper.emitted('add')).toHaveLength(1);
    });

    it('opens the editor from the add tile by keyboard as by a click', async () => {
        const wrapper = mountPanel([]);
        const add = wrapper.find('.tile-add');
        expect(add.attributes('role')).toBe('button');
        expect(add.attributes('tabindex')).toBe('0');
        await add.trigger('keydown', { key: 'Enter' });
        await add.trigger('keydown', { key: ' ' });
        await add.trigger('keydown', { key: 'a' });
        await add.trigger('keydown', { key: 'Tab' });
        expect(wrapper.emitted('add')).toHaveLength(2);
    });

    it('shows a spinner in the add tile while the catalogue loads', async () => {
        const wrapper = mountPanel([], { processesLoading: true });
        expect(wrapper.find('.tile-add .p-progress-spinner').exists()).toBe(true);
        expect(wrapper.find('.tile-add-text').exists()).toBe(false);
        await wrapper.setProps({ processesLoading: false });
        expect(wrapper.find('.tile-add .p-progress-spinner').exists()).toBe(false);
        expect(wrapper.find('.tile-add-text').text()).toBe('Новое правило');
    });

    it('draws rules with missing or odd fields without breaking', () => {
        const wrapper = mountPanel([
            { status: 'active' },
            { status: 'active', condition: 'timer', enabled: true, actions: 'nope' },
            { status: 'failed', actions: [{}] },
            null,
            'text',
        ]);
        expect(wrapper.findAll('.tile-rule')).toHaveLength(3);
        expect(wrapper.findAll('.tile-time').map((t) => t.text())).toEqual(['--:--']);
        expect(wrapper.find('.tile-done .tile-title').text()).toBe('Монитор');
    });
});

describe('tile operations', () => {
    let page;
    afterEach(() => page?.unmount());

    async function startedPage(answers) {
        const backend = installFakeBackend(answers);
        page = mountPage();
        await page.startup();
        backend.clear();
        return backend;
    }

    it.each([
        ['.tile-toggle', 0, 'ToggleRule', 'a'],
        ['.tile-delete', 0, 'DeleteRule', 'a'],
        ['.tile-duplicate', 1, 'DuplicateRule', 'd'],
        ['.tile-delete', 1, 'DeleteRule', 'd'],
    ])('%s calls %s at once and then re-reads everything', async (button, tile, op, id) => {
        const backend = await startedPage({
            GetRules: [timerRule('a'), timerRule('d', { status: 'completed' })],
        });
        $$('.tile-rule')[tile].querySelector(button).click();
        await flush();
        expect(backend.calls.slice(0, 4)).toEqual([
            [op, id],
            ['IsRunning'],
            ['GetRules'],
            ['GetLogs'],
        ]);
    });

    it.each([
        ['.tile-toggle', 'ToggleRule', 'Ошибка переключения правила:'],
        ['.tile-delete', 'DeleteRule', 'Ошибка удаления правила:'],
        ['.tile-duplicate', 'DuplicateRule', 'Ошибка повторения правила:'],
    ])('a failed %s writes to the console and re-reads nothing', async (button, op, message) => {
        const backend = await startedPage({
            GetRules: [timerRule('a'), timerRule('d', { status: 'failed' })],
            [op]: new Error('правило не найдено'),
        });
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        $(`.tile-rule ${button}`).click();
        await flush();
        expect(backend.names()).toEqual([op]);
        expect(consoleError).toHaveBeenCalledWith(message, expect.any(Error));
    });

    it('shows the fresh copy at the end of the active tiles after "Повторить"', async () => {
        const done = timerRule('d', { status: 'completed' });
        const backend = await startedPage({ GetRules: [timerRule('a'), done] });
        backend.answers.GetRules = [
            timerRule('a'),
            done,
            timerRule('copy', { actions: done.actions }),
        ];
        $('.tile-duplicate').click();
        await flush();
        const titlesNow = $$('.tile-rule .tile-title').map((t) => t.textContent);
        expect(titlesNow).toEqual(['Закрыть a.exe', 'Закрыть d.exe', 'Закрыть d.exe']);
        expect($$('.tile-rule')[2].classList.contains('tile-done')).toBe(true);
        expect(text('.rules-panel .panel-count')).toBe('2');
    });

    it('lowers the count when a timer is switched off and shows its frozen state', async () => {
        const backend = await startedPage({ GetRules: [timerRule('a'), timerRule('b')] });
        expect(text('.rules-panel .panel-count')).toBe('2');
        backend.answers.GetRules = [timerRule('a', { enabled: false }), timerRule('b')];
        $('.tile-toggle').click();
        await flush();
        expect(text('.rules-panel .panel-count')).toBe('1');
        expect(text('.tile-paused')).toBe('Таймер приостановлен');
        expect(text('.status-active')).toBe('Активных: 1');
    });
});
