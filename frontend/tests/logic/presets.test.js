import { describe, expect, it } from 'vitest';
import { minutesForPreset, presetForMinutes, TIMER_PRESETS } from '../../src/logic/presets.js';

describe('timer presets', () => {
    it.each([
        [5, '5 минут'],
        [15, '15 минут'],
        [30, '30 минут'],
        [60, '1 час'],
        [120, '2 часа'],
    ])('%s minutes is the preset %s and back', (minutes, preset) => {
        expect(presetForMinutes(minutes)).toBe(preset);
        expect(minutesForPreset(preset)).toBe(minutes);
    });

    it.each([45, 0, 2.5, -5, undefined, null, '15'])(
        'any other number of minutes (%s) is the custom preset',
        (minutes) => {
            expect(presetForMinutes(minutes)).toBe('custom');
        },
    );

    it.each(['custom', '', '10 минут', undefined])('the preset %s gives 15 minutes', (preset) => {
        expect(minutesForPreset(preset)).toBe(15);
    });

    it('offers the presets in order, the custom value last', () => {
        expect(TIMER_PRESETS.map((p) => p.label)).toEqual([
            '5 минут',
            '15 минут',
            '30 минут',
            '1 час',
            '2 часа',
            'Своё значение',
        ]);
        expect(TIMER_PRESETS.at(-1).value).toBe('custom');
    });
});
