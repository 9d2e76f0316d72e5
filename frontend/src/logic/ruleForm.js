// The editor's form, the record it sends, and what the form still lacks before it can be sent.
// Fields left empty fall back as below; a key that older rules lack is sent only when it holds
// something, so the record of an older rule stays as it was.
import {
    CUSTOM_PRESET,
    DEFAULT_MINUTES,
    isPowerAction,
    minutesForPreset,
    PROCESS_ACTIONS,
    PROCESS_CONDITIONS,
    PROPOSED_WARNING_SECONDS,
    presetForMinutes,
    WEEKDAYS,
} from './presets.js';
import { ruleActions } from './rules.js';

export function defaultAction() {
    return { type: 'close', processName: '', customProcess: '', delay: 0, grace: null };
}

export function newRuleForm() {
    return {
        condition: 'timer',
        timerPreset: '15 минут',
        timerCustom: '',
        scheduleTime: '',
        pauseOnActivity: false,
        actions: [defaultAction()],
        // Minutes of inactivity for "idle", how long the load must last for "resource".
        durationMinutes: '',
        eventProcess: '',
        eventCustom: '',
        resourceType: 'cpu',
        resourceBelow: false,
        resourceThreshold: '',
        repeat: false,
        days: [],
        warnSeconds: 0,
        // Set once the editor has proposed a warning, so that a warning the user took away
        // stays away.
        warningProposed: false,
    };
}

function plainNumberText(value) {
    const n = Number(value);
    return Number.isFinite(n) && n !== 0 ? String(n) : '';
}

function positiveNumber(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : 0;
}

export function formFromRule(rule) {
    const minutes = rule?.timer_minutes;
    const actions = ruleActions(rule);
    const warnSeconds = positiveNumber(rule?.warn_seconds);
    return {
        condition: rule?.condition ?? '',
        timerPreset: presetForMinutes(minutes),
        timerCustom: plainNumberText(minutes),
        scheduleTime: rule?.schedule_time ?? '',
        pauseOnActivity: rule?.pause_on_activity === true,
        actions: actions.map((action) => ({
            type: action?.type ?? '',
            processName: action?.process_name ?? '',
            customProcess: action?.process_name ?? '',
            delay: Number(action?.delay) || 0,
            grace: positiveNumber(action?.grace) || null,
        })),
        durationMinutes: plainNumberText(minutes),
        eventProcess: rule?.event_process ?? '',
        eventCustom: rule?.event_process ?? '',
        resourceType: rule?.resource_type || 'cpu',
        resourceBelow: rule?.resource_below === true,
        resourceThreshold: plainNumberText(rule?.resource_threshold),
        repeat: rule?.repeat === true,
        days: weekdays(rule?.days),
        warnSeconds,
        // A stored rule with a power action and no warning had it taken away on purpose.
        warningProposed: warnSeconds > 0 || actions.some((action) => isPowerAction(action?.type)),
    };
}

// Minutes typed by hand: a decimal number, fractions allowed; no number, or zero, means 15.
export function customMinutes(text) {
    const trimmed = String(text ?? '').trim();
    const n = trimmed === '' ? NaN : Number(trimmed);
    return Number.isFinite(n) && n !== 0 ? n : DEFAULT_MINUTES;
}

// A typed number, or NaN for an empty or unreadable field.
function typedNumber(text) {
    const trimmed = String(text ?? '').trim();
    return trimmed === '' ? NaN : Number(trimmed);
}

function timerMinutes(form) {
    if (form.condition === 'timer') {
        if (form.timerPreset === CUSTOM_PRESET) return customMinutes(form.timerCustom);
        return minutesForPreset(form.timerPreset);
    }
    if (form.condition === 'idle' || form.condition === 'resource') {
        const n = typedNumber(form.durationMinutes);
        return Number.isFinite(n) ? n : 0;
    }
    return 0;
}

// The days in week order, each once; anything that is not a day is dropped.
function weekdays(days) {
    if (!Array.isArray(days)) return [];
    return WEEKDAYS.map((day) => day.value).filter((value) => days.includes(value));
}

function typedOrChosen(typed, chosen) {
    const text = typed ?? '';
    return text !== '' ? text : (chosen ?? '');
}

function actionRecord(action) {
    const delay = Number(action.delay);
    const record = { type: action.type };
    // A power or session action has no program; the monitor keeps the name it held.
    if (!isPowerAction(action.type)) {
        record.process_name = typedOrChosen(action.customProcess, action.processName);
    }
    record.delay = Number.isFinite(delay) ? delay : 0;
    const grace = positiveNumber(action.grace);
    if (action.type === 'close' && grace > 0) record.grace = grace;
    return record;
}

// The record for CreateRule, or for UpdateRule when an edited rule's id is given.
export function buildRuleRecord(form, editedId = null) {
    const condition = form.condition;
    const record = {
        condition,
        timer_minutes: timerMinutes(form),
        schedule_time: form.scheduleTime ?? '',
        event_process: PROCESS_CONDITIONS.includes(condition)
            ? typedOrChosen(form.eventCustom, form.eventProcess)
            : '',
        pause_on_activity: form.pauseOnActivity === true,
        actions: (form.actions ?? []).map(actionRecord),
    };
    if (condition === 'resource') {
        record.resource_type = form.resourceType || 'cpu';
        const threshold = typedNumber(form.resourceThreshold);
        if (Number.isFinite(threshold) && threshold !== 0) record.resource_threshold = threshold;
    }
    if (form.repeat === true) record.repeat = true;
    const days = condition === 'schedule' ? weekdays(form.days) : [];
    if (days.length > 0) record.days = days;
    const warn = positiveNumber(form.warnSeconds);
    if (warn > 0) record.warn_seconds = warn;
    if (condition === 'resource' && form.resourceBelow === true) record.resource_below = true;
    if (editedId != null) record.id = editedId;
    return record;
}

// Called when the user picks an action type: the first power or session action of an editing
// proposes a warning, unless the rule already has one.
export function proposeWarning(form, type) {
    if (!isPowerAction(type) || form.warningProposed) return;
    form.warningProposed = true;
    if (!(positiveNumber(form.warnSeconds) > 0)) form.warnSeconds = PROPOSED_WARNING_SECONDS;
}

const SCHEDULE_TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const NEEDS_PROGRAM = 'Укажите программу';

// What keeps the form from making a rule that can run: a message for the field concerned, with
// the actions' messages by their place in the list. An empty result means the form can be sent.
export function formProblems(form) {
    const problems = {};
    const condition = form.condition;
    if (condition === 'schedule') {
        // The time is checked as it is sent: the rule fires only on an exact HH:MM.
        const time = String(form.scheduleTime ?? '');
        if (time.trim() === '') problems.scheduleTime = 'Укажите время';
        else if (!SCHEDULE_TIME.test(time))
            problems.scheduleTime = 'Укажите время в виде ЧЧ:ММ, например 07:05';
    }
    if (PROCESS_CONDITIONS.includes(condition)) {
        if (typedOrChosen(form.eventCustom, form.eventProcess).trim() === '')
            problems.eventProcess = NEEDS_PROGRAM;
    }
    if (condition === 'idle' && !(typedNumber(form.durationMinutes) > 0)) {
        problems.durationMinutes = 'Укажите, сколько минут бездействия';
    }
    if (condition === 'resource') {
        if (!(typedNumber(form.resourceThreshold) > 0))
            problems.resourceThreshold = 'Укажите порог';
        const minutes = String(form.durationMinutes ?? '').trim();
        if (minutes !== '' && !(Number(minutes) >= 0))
            problems.durationMinutes = 'Укажите число минут';
    }
    const actions = {};
    (form.actions ?? []).forEach((action, index) => {
        const name = typedOrChosen(action.customProcess, action.processName);
        if (PROCESS_ACTIONS.includes(action.type) && name.trim() === '') {
            actions[index] = NEEDS_PROGRAM;
        }
    });
    if (Object.keys(actions).length > 0) problems.actions = actions;
    return problems;
}

export function hasProblems(problems) {
    return Object.keys(problems).length > 0;
}
