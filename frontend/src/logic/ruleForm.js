// The editor's form and the record it sends. The editor checks nothing: whatever the form holds
// is sent, with only the fall-backs below for fields left empty.
import { CUSTOM_PRESET, DEFAULT_MINUTES, minutesForPreset, presetForMinutes } from './presets.js';
import { ruleActions } from './rules.js';

export function defaultAction() {
    return { type: 'close', processName: '', customProcess: '', delay: 0 };
}

export function newRuleForm() {
    return {
        condition: 'timer',
        timerPreset: '15 минут',
        timerCustom: '',
        scheduleTime: '',
        pauseOnActivity: false,
        actions: [defaultAction()],
    };
}

function plainNumberText(value) {
    const n = Number(value);
    return Number.isFinite(n) && n !== 0 ? String(n) : '';
}

export function formFromRule(rule) {
    const minutes = rule?.timer_minutes;
    return {
        condition: rule?.condition ?? '',
        timerPreset: presetForMinutes(minutes),
        timerCustom: plainNumberText(minutes),
        scheduleTime: rule?.schedule_time ?? '',
        pauseOnActivity: rule?.pause_on_activity === true,
        actions: ruleActions(rule).map((action) => ({
            type: action?.type ?? '',
            processName: action?.process_name ?? '',
            customProcess: action?.process_name ?? '',
            delay: Number(action?.delay) || 0,
        })),
    };
}

// Minutes typed by hand: a decimal number, fractions allowed; no number, or zero, means 15.
export function customMinutes(text) {
    const trimmed = String(text ?? '').trim();
    const n = trimmed === '' ? NaN : Number(trimmed);
    return Number.isFinite(n) && n !== 0 ? n : DEFAULT_MINUTES;
}

function timerMinutes(form) {
    if (form.condition !== 'timer') return 0;
    if (form.timerPreset === CUSTOM_PRESET) return customMinutes(form.timerCustom);
    return minutesForPreset(form.timerPreset);
}

function actionRecord(action) {
    const typed = action.customProcess ?? '';
    const delay = Number(action.delay);
    return {
        type: action.type,
        process_name: typed !== '' ? typed : (action.processName ?? ''),
        delay: Number.isFinite(delay) ? delay : 0,
    };
}

// The record for CreateRule, or for UpdateRule when an edited rule's id is given.
export function buildRuleRecord(form, editedId = null) {
    const record = {
        condition: form.condition,
        timer_minutes: timerMinutes(form),
        schedule_time: form.scheduleTime ?? '',
        event_process: '',
        pause_on_activity: form.pauseOnActivity === true,
        actions: (form.actions ?? []).map(actionRecord),
    };
    if (editedId != null) record.id = editedId;
    return record;
}
