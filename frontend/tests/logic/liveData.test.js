import { describe, expect, it } from 'vitest';
import { reuseUnchanged, timeRoom, timerFigures, writeFigures } from '../../src/logic/liveData.js';

const f = (percent, formatted, extra = {}) => ({
    formatted,
    percent,
    remaining: 1000,
    total: 2000,
    ...extra,
});

describe('timerFigures', () => {
    it('uses the figures the program gave', () => {
        const figures = timerFigures(f(50, '07:30'));
        expect(figures).toEqual({
            percent: 50,
            valueNow: 50,
            text: '07:30',
            color: 'hsl(60, 75%, 45%)',
        });
    });

    // A long timer's percent moves by thousandths each second: the bar stands still until it has
    // moved a step, so the page does not lay it out again for nothing.
    it.each([
        ['a hair below the top', 99.9861, 100, 100],
        ['less than half a step below it', 99.9639, 100, 100],
        ['half a step below it, rounded up', 99.95, 100, 100],
        ['more than half a step below it', 99.94, 99.9, 100],
        ['the middle', 49.5, 49.5, 50],
        ['almost run out', 0.04, 0, 0],
    ])('moves the bar in tenths of a percent: %s', (_name, percent, bar, valueNow) => {
        const figures = timerFigures(f(percent, '10:00'));
        expect(figures.percent).toBe(bar);
        expect(figures.valueNow).toBe(valueNow);
    });

    it.each([[undefined], [null], ['soon'], [42]])(
        'shows an empty red bar and --:-- for %o',
        (figures) => {
            expect(timerFigures(figures)).toEqual({
                percent: 0,
                valueNow: 0,
                text: '--:--',
                color: 'hsl(0, 75%, 45%)',
            });
        },
    );

    it('draws a timer of zero length, whose percent is no number, as run out', () => {
        const figures = timerFigures({ percent: null, formatted: '00:00' });
        expect(figures).toEqual({
            percent: 0,
            valueNow: 0,
            text: '00:00',
            color: 'hsl(0, 75%, 45%)',
        });
    });
});

describe('timeRoom', () => {
    it.each([
        ['minutes and seconds', '599:46', '000:00'],
        ['hours', '1:02:03', '0:00:00'],
        ['no figures', '--:--', '--:--'],
        ['an empty text', '', ''],
    ])('keeps the shape of %s with every digit a zero', (_name, text, room) => {
        expect(timeRoom(text)).toBe(room);
    });

    it('is the same from one second to the next until the digits run out', () => {
        expect(timeRoom('100:00')).toBe(timeRoom('123:45'));
        expect(timeRoom('99:59')).not.toBe(timeRoom('100:00'));
    });
});

describe('writeFigures', () => {
    it('replaces only the entries whose figures changed, and drops rules left out', () => {
        const same = f(80, '12:00');
        const moved = f(50, '07:30');
        const warned = f(40, '06:00', { warning_remaining: 9000 });
        const map = { a: same, b: moved, c: warned, gone: f(1, '00:01') };
        writeFigures(map, {
            all: {
                a: f(80, '12:00'),
                b: f(49, '07:20'),
                c: f(40, '06:00', { warning_remaining: 8000 }),
                d: f(100, '15:00'),
            },
        });
        expect(map.a).toBe(same);
        expect(map.b).toEqual(f(49, '07:20'));
        expect(map.c.warning_remaining).toBe(8000);
        expect(map.d).toEqual(f(100, '15:00'));
        expect(Object.keys(map).sort()).toEqual(['a', 'b', 'c', 'd']);
    });

    it('keeps the last figures of a rule whose own call failed', () => {
        const kept = f(70, '10:00');
        const map = { a: kept, b: f(20, '03:00'), old: f(5, '00:45') };
        writeFigures(map, { each: [['b', null]], asked: ['a', 'b'] });
        expect(map).toEqual({ a: kept, b: null });
        expect(map.a).toBe(kept);
    });
});

describe('reuseUnchanged', () => {
    it('keeps the old object of every rule that did not change', () => {
        const a = { id: 'a', enabled: true, actions: [{ type: 'close', process_name: 'x' }] };
        const b = { id: 'b', enabled: true };
        const next = reuseUnchanged(
            [a, b],
            [{ id: 'c', enabled: true }, structuredClone(a), { id: 'b', enabled: false }, null],
        );
        expect(next[0]).toEqual({ id: 'c', enabled: true });
        expect(next[1]).toBe(a);
        expect(next[2]).toEqual({ id: 'b', enabled: false });
        expect(next[3]).toBeNull();
    });
});
