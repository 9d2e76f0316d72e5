import { describe, expect, it, vi } from 'vitest';
import { formatFullTime, formatShortTime } from '../../src/logic/timeFormat.js';
import { localTimestamp } from '../helpers/fakeBackend.js';

describe('formatShortTime', () => {
    const now = new Date(2026, 11, 20, 15, 0, 0);

    it('shows only the time for today', () => {
        const text = localTimestamp(new Date(2026, 11, 20, 9, 5, 7));
        expect(formatShortTime(text, now)).toBe('09:05:07');
    });

    it('puts day and month before the time of an earlier day', () => {
        const text = localTimestamp(new Date(2026, 11, 19, 23, 59, 1));
        expect(formatShortTime(text, now)).toBe('19.12 23:59:01');
    });

    it('writes midnight as 00, not 24', () => {
        const text = localTimestamp(new Date(2026, 11, 20, 0, 0, 3));
        expect(formatShortTime(text, now)).toBe('00:00:03');
    });

    it('reads a time written in another zone in the local one', () => {
        const instant = new Date(2026, 11, 20, 12, 30, 0);
        expect(formatShortTime(instant.toISOString(), now)).toBe('12:30:00');
    });

    it('reads a time of the same day in another year as another day', () => {
        const text = localTimestamp(new Date(2025, 11, 20, 10, 0, 0));
        expect(formatShortTime(text, now)).toBe('20.12 10:00:00');
    });

    it('shows a text that is no date as it is, and nothing for none', () => {
        expect(formatShortTime('вчера', now)).toBe('вчера');
        expect(formatShortTime(undefined, now)).toBe('');
        expect(formatShortTime(42, now)).toBe('');
    });
});

describe('the short form written by hand', () => {
    const localeTime = new Intl.DateTimeFormat('ru-RU', {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hourCycle: 'h23',
    });
    const localeDay = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit' });

    it.each([
        new Date(2026, 0, 1, 0, 0, 0),
        new Date(2026, 8, 9, 9, 9, 9),
        new Date(2026, 11, 31, 23, 59, 59),
        new Date(2027, 1, 28, 12, 0, 5),
    ])('reads as the locale writes it: %s', (date) => {
        const text = localTimestamp(date);
        const sameDay = new Date(date.getFullYear(), date.getMonth(), date.getDate(), 12);
        const otherDay = new Date(date.getFullYear() + 1, 5, 15);

        expect(formatShortTime(text, sameDay)).toBe(localeTime.format(date));
        expect(formatShortTime(text, otherDay)).toBe(
            `${localeDay.format(date)} ${localeTime.format(date)}`,
        );
    });

    it('makes no date format of the locale until a record is shown in full', async () => {
        vi.resetModules();
        const Real = Intl.DateTimeFormat;
        const made = vi.fn(function DateTimeFormat(...args) {
            return new Real(...args);
        });
        Intl.DateTimeFormat = made;
        try {
            const fresh = await import('../../src/logic/timeFormat.js');
            fresh.formatShortTime(localTimestamp(new Date(2026, 2, 8, 7, 4, 9)));
            expect(made).not.toHaveBeenCalled();

            fresh.formatFullTime(localTimestamp(new Date(2026, 2, 8, 7, 4, 9)));
            fresh.formatFullTime(localTimestamp(new Date(2026, 2, 9, 7, 4, 9)));
            expect(made).toHaveBeenCalledTimes(1);
        } finally {
            Intl.DateTimeFormat = Real;
        }
    });
});

describe('formatFullTime', () => {
    it('gives the year, the month as a word, the day and the time', () => {
        const text = formatFullTime(localTimestamp(new Date(2026, 2, 8, 7, 4, 9)));
        expect(text).toMatch(/^8 марта 2026/);
        expect(text).toMatch(/07:04:09$/);
    });

    it('shows a text that is no date as it is', () => {
        expect(formatFullTime('not a time')).toBe('not a time');
        expect(formatFullTime(null)).toBe('');
    });
});
