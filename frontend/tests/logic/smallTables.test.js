import { describe, expect, it } from 'vitest';
import { levelLook } from '../../src/logic/levels.js';
import { processSafety, processWarning, safetyColor } from '../../src/logic/processes.js';
import {
    defaultSettingsForm,
    settingsFormFrom,
    settingsRecord,
} from '../../src/logic/settingsForm.js';
import { pickTip, TIPS } from '../../src/logic/tips.js';

describe('log levels', () => {
    it.each([
        ['success', 'pi pi-check-circle', '#4caf50', 'Успех', 'success'],
        ['error', 'pi pi-times-circle', '#f44336', 'Ошибка', 'danger'],
        ['warning', 'pi pi-exclamation-triangle', '#ff9800', 'Предупреждение', 'warning'],
        ['info', 'pi pi-info-circle', '#2196f3', 'Информация', 'success'],
        ['debug', 'pi pi-info-circle', '#2196f3', 'Информация', 'success'],
        [undefined, 'pi pi-info-circle', '#2196f3', 'Информация', 'success'],
        ['toString', 'pi pi-info-circle', '#2196f3', 'Информация', 'success'],
    ])('%s', (level, icon, color, name, severity) => {
        expect(levelLook(level)).toEqual({ icon, color, name, severity });
    });
});

describe('process catalogue look-ups', () => {
    const catalogue = [
        { name: 'chrome.exe', safe_to_close: 'safe' },
        { name: 'Explorer.EXE', safe_to_close: 'warning', warning: 'Системный процесс.' },
        { name: 'csrss.exe', safe_to_close: 'danger', warning: 'Критический процесс.' },
        { name: 'odd.exe', safe_to_close: 'danger' },
    ];

    it.each([
        ['chrome.exe', 'safe', ''],
        ['explorer.exe', 'warning', 'Системный процесс.'],
        ['CSRSS.EXE', 'danger', 'Критический процесс.'],
        ['odd.exe', 'danger', ''],
        ['unknown.exe', 'safe', ''],
        ['', 'safe', ''],
        [undefined, 'safe', ''],
    ])('%s is %s', (name, safety, warning) => {
        expect(processSafety(catalogue, name)).toBe(safety);
        expect(processWarning(catalogue, name)).toBe(warning);
    });

    it('works on an empty or missing catalogue', () => {
        expect(processSafety([], 'a.exe')).toBe('safe');
        expect(processWarning(null, 'a.exe')).toBe('');
    });

    it('colours each class', () => {
        expect(['safe', 'warning', 'danger', 'other'].map(safetyColor)).toEqual([
            '#4caf50',
            '#ff9800',
            '#f44336',
            '#4caf50',
        ]);
    });
});

describe('settings form', () => {
    it('starts as ask, off and info', () => {
        expect(defaultSettingsForm()).toEqual({
            closeBehavior: 'ask',
            autoStart: false,
            logLevel: 'info',
        });
    });

    it('fills empty values with the defaults and takes the box from the system', () => {
        expect(
            settingsFormFrom({ close_behavior: '', auto_start: true, log_level: '' }, false),
        ).toEqual({ closeBehavior: 'ask', autoStart: false, logLevel: 'info' });
        expect(settingsFormFrom({}, true)).toEqual({
            closeBehavior: 'ask',
            autoStart: true,
            logLevel: 'info',
        });
    });

    it('keeps values the dialog does not offer', () => {
        const form = settingsFormFrom({ close_behavior: 'hide', log_level: 'debug' }, false);
        expect(settingsRecord(form)).toEqual({
            close_behavior: 'hide',
            auto_start: false,
            log_level: 'debug',
        });
    });
});

describe('splash tips', () => {
    it('holds the ten tips', () => {
        expect(TIPS).toHaveLength(10);
        expect(new Set(TIPS).size).toBe(10);
    });

    it('picks across the whole list', () => {
        expect(pickTip(() => 0)).toBe(TIPS[0]);
        expect(pickTip(() => 0.55)).toBe(TIPS[5]);
        expect(pickTip(() => 0.999999)).toBe(TIPS[9]);
    });
});
