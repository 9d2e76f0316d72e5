// What the rules panel and the status bar derive from the rules list. Rules arrive in their JSON
// form, where an empty field is left out, so every reader here treats a missing field as empty
// text, zero or false.

import { POWER_ACTIONS, RESOURCE_KINDS, WEEKDAYS } from './presets.js';

const ARROW = ' → ';

function actionPiece(action) {
    const type = action?.type;
    const name = action?.process_name ?? '';
    if (type === 'close') return 'Закрыть ' + name;
    if (type === 'start') return 'Запустить ' + name;
    const power = POWER_ACTIONS.find((entry) => entry.value === type);
    return power ? power.label : 'Монитор';
}

export function ruleActions(rule) {
    return Array.isArray(rule?.actions) ? rule.actions : [];
}

export function ruleTitle(rule) {
    return ruleActions(rule).map(actionPiece).join(ARROW);
}

// Green for a full timer through yellow at half to red at its end; anything that is not a
// number (no figures, or a timer of zero length) counts as the end.
export function timerColor(percent) {
    const p = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
    const hue = Math.round((p / 100) * 120);
    return `hsl(${hue}, 75%, 45%)`;
}

export function isTimer(rule) {
    return rule?.condition === 'timer';
}

// A rule whose countdown is running and whose figures the page polls.
export function isLiveTimer(rule) {
    return isTimer(rule) && rule.status === 'active' && rule.enabled === true;
}

function plainNumber(value) {
    const n = Number(value ?? 0);
    return Number.isFinite(n) ? String(n) : '0';
}

// The days of a schedule in week order: runs of three days or more as a range (Пн–Пт), other
// days one by one. Every day, or none, needs no words.
export function daysText(days) {
    const chosen = WEEKDAYS.filter((day) => Array.isArray(days) && days.includes(day.value));
    if (chosen.length === 0 || chosen.length === WEEKDAYS.length) return '';
    const runs = [];
    for (const day of chosen) {
        const run = runs.at(-1);
        if (run && run.at(-1).value === day.value - 1) run.push(day);
        else runs.push([day]);
    }
    return runs
        .flatMap((run) =>
            run.length >= 3 ? [`${run[0].label}–${run.at(-1).label}`] : run.map((d) => d.label),
        )
        .join(', ');
}

function resourceText(rule) {
    const kind = RESOURCE_KINDS.find((entry) => entry.value === rule.resource_type);
    const sign = rule.resource_below === true ? '≤' : '≥';
    const threshold = `${plainNumber(rule.resource_threshold)} ${kind?.unit ?? ''}`.trim();
    const minutes = Number(rule.timer_minutes ?? 0);
    const held = Number.isFinite(minutes) && minutes !== 0 ? ` ${minutes} мин` : '';
    return `${kind?.label ?? 'Нагрузка'} ${sign} ${threshold}${held}`;
}

// What the rule waits for, in a few words.
export function conditionText(rule) {
    switch (rule?.condition) {
        case 'timer':
            return `${plainNumber(rule.timer_minutes)} мин`;
        case 'idle':
            return `Бездействие ${plainNumber(rule.timer_minutes)} мин`;
        case 'process_start':
            return `При запуске ${rule.event_process ?? ''}`.trim();
        case 'process_exit':
            return `При закрытии ${rule.event_process ?? ''}`.trim();
        case 'resource':
            return resourceText(rule);
        default: {
            const time = rule?.schedule_time ?? '';
            const days = rule?.condition === 'schedule' ? daysText(rule.days) : '';
            return days ? `${days} ${time}`.trim() : time;
        }
    }
}

// The kind tag of an active tile: a countdown, a time of day, or something that happens.
export function conditionTag(rule) {
    if (isTimer(rule)) return 'Таймер';
    if (['idle', 'process_start', 'process_exit', 'resource'].includes(rule?.condition))
        return 'Событие';
    return 'Расписание';
}

export function isRepeating(rule) {
    return rule?.repeat === true;
}

// The time left before a rule in its warning time runs, as M:SS; a part second counts as a
// whole one, so the text reaches 0:00 only when the time is up.
export function warningText(remainingMs) {
    const ms = Number(remainingMs);
    const seconds = Number.isFinite(ms) && ms > 0 ? Math.ceil(ms / 1000) : 0;
    const pad = String(seconds % 60).padStart(2, '0');
    return `Запуск через ${Math.floor(seconds / 60)}:${pad}`;
}

export function groupRules(rules) {
    const list = Array.isArray(rules) ? rules.filter((r) => r && typeof r === 'object') : [];
    return {
        active: list.filter((r) => r.status === 'active'),
        failed: list.filter((r) => r.status === 'failed'),
        completed: list.filter((r) => r.status === 'completed'),
    };
}

export function countActiveEnabled(rules) {
    return groupRules(rules).active.filter((r) => r.enabled === true).length;
}
