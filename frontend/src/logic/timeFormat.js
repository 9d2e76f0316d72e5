// The two forms of a time stamp, in the page's local zone and the "ru-RU" locale formatting.

const LOCALE = 'ru-RU';

const timeOfDay = new Intl.DateTimeFormat(LOCALE, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
});
const dayAndMonth = new Intl.DateTimeFormat(LOCALE, { day: '2-digit', month: '2-digit' });
const full = new Intl.DateTimeFormat(LOCALE, {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
});

function parse(text) {
    if (typeof text !== 'string' || text === '') return null;
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? null : date;
}

function sameDay(a, b) {
    return (
        a.getFullYear() === b.getFullYear() &&
        a.getMonth() === b.getMonth() &&
        a.getDate() === b.getDate()
    );
}

// HH:MM:SS for today, DD.MM HH:MM:SS for any other day. A text that is not a date is shown as
// it came, so a damaged record still shows something rather than breaking the view.
export function formatShortTime(text, now = new Date()) {
    const date = parse(text);
    if (!date) return typeof text === 'string' ? text : '';
    const time = timeOfDay.format(date);
    return sameDay(date, now) ? time : `${dayAndMonth.format(date)} ${time}`;
}

export function formatFullTime(text) {
    const date = parse(text);
    if (!date) return typeof text === 'string' ? text : '';
    return full.format(date);
}
