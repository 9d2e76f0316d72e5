// The two forms of a time stamp, in the page's local zone and the "ru-RU" locale formatting.

const LOCALE = 'ru-RU';

// The long form names the month, which needs the locale's data; it is made the first time a
// record is opened in full. The short form is all digits, written by hand: the tiles and the log
// show it from the start, and a date format of the locale would load the engine's calendar and
// locale data into the page for two numbers and a dot.
let full = null;

function longForm() {
    full ??= new Intl.DateTimeFormat(LOCALE, {
        year: 'numeric',
        month: 'long',
        day: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hourCycle: 'h23',
    });
    return full;
}

const twoDigits = (n) => String(n).padStart(2, '0');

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
    const time = `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
    if (sameDay(date, now)) return time;
    return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)} ${time}`;
}

export function formatFullTime(text) {
    const date = parse(text);
    if (!date) return typeof text === 'string' ? text : '';
    return longForm().format(date);
}
