import { vi } from 'vitest';

// A fake of the program behind the page. Every operation is recorded in `calls` in the order the
// page made them; `answers` gives each operation's result: a value (handed over as a copy, as
// JSON would), a function of the call's arguments, an Error to reject with, or a promise.
// By default GetRemainingTimes answers as the program does, from the GetRules and
// GetRemainingTime answers; `lacks` lists operations the program does not have (an older one),
// which the bridge rejects by name, and `absent` those that are not there at all (as in the
// sample backend of the development server). `shell` adds or replaces members of window.shell.
export function installFakeBackend(answers = {}, { lacks = [], absent = [], shell = {} } = {}) {
    const calls = [];
    const listeners = {};
    const defaults = {
        GetAppVersion: '2.0.1',
        IsRunning: true,
        GetRules: [],
        GetLogs: [],
        GetSettings: { close_behavior: 'ask', auto_start: false, log_level: 'info' },
        IsAutoStartEnabled: false,
        GetProcesses: [],
        GetRemainingTime: null,
        GetRemainingTimes: () => remainingTimes(table),
    };
    const table = { ...defaults, ...answers };
    const App = new Proxy(
        {},
        {
            get(_target, op) {
                if (typeof op !== 'string' || op === 'then' || absent.includes(op))
                    return undefined;
                return (...args) => {
                    calls.push([op, ...args]);
                    if (lacks.includes(op)) {
                        return Promise.reject(new Error(`unknown operation "${op}"`));
                    }
                    const answer = Object.hasOwn(table, op) ? table[op] : null;
                    try {
                        const value = typeof answer === 'function' ? answer(...args) : answer;
                        if (value instanceof Error) return Promise.reject(value);
                        if (value instanceof Promise) return value;
                        return Promise.resolve(structuredClone(value));
                    } catch (error) {
                        return Promise.reject(error);
                    }
                };
            },
        },
    );
    window.backend = { App };
    window.shell = {
        on: vi.fn((name, callback) => (listeners[name] ||= []).push(callback)),
        minimise: vi.fn(),
        toggleMaximise: vi.fn(),
        setDialogOpen: vi.fn(),
        ...shell,
    };
    return {
        calls,
        answers: table,
        emit: (name, ...items) => (listeners[name] || []).forEach((cb) => cb(...items)),
        names: () => calls.map(([op]) => op),
        callsOf: (op) => calls.filter(([name]) => name === op).map(([, ...args]) => args),
        clear: () => calls.splice(0, calls.length),
    };
}

function answerOf(table, op, ...args) {
    const answer = table[op];
    const value = typeof answer === 'function' ? answer(...args) : answer;
    if (value instanceof Error) throw value;
    return value;
}

// One entry per running timer that GetRemainingTime has figures for.
function remainingTimes(table) {
    const rules = answerOf(table, 'GetRules');
    const entries = {};
    for (const rule of Array.isArray(rules) ? rules : []) {
        const live =
            rule?.condition === 'timer' && rule.status === 'active' && rule.enabled === true;
        if (!live) continue;
        try {
            const figures = answerOf(table, 'GetRemainingTime', rule.id);
            if (figures != null) entries[rule.id] = figures;
        } catch {
            // No figures for this one, as the program would leave out a timer it cannot read.
        }
    }
    return entries;
}

// RFC 3339 text of a local time, as the program writes it.
export function localTimestamp(date) {
    const pad = (n) => String(n).padStart(2, '0');
    const offset = -date.getTimezoneOffset();
    const abs = Math.abs(offset);
    const zone =
        offset === 0
            ? 'Z'
            : `${offset > 0 ? '+' : '-'}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
    return (
        `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
        `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.5${zone}`
    );
}

export function timerRule(id, overrides = {}) {
    return {
        id,
        actions: [{ type: 'close', process_name: `${id}.exe` }],
        condition: 'timer',
        timer_minutes: 15,
        created_at: localTimestamp(new Date()),
        status: 'active',
        pause_on_activity: false,
        enabled: true,
        ...overrides,
    };
}

// A promise the test settles by hand: an answer that is late, or never comes.
export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((ok, fail) => {
        resolve = ok;
        reject = fail;
    });
    return { promise, resolve, reject };
}
