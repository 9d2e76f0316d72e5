// What the rules panel and the status bar derive from the rules list. Rules arrive in their JSON
// form, where an empty field is left out, so every reader here treats a missing field as empty
// text, zero or false.

const ARROW = ' → ';

function actionPiece(action) {
    const type = action?.type;
    const name = action?.process_name ?? '';
    if (type === 'close') return 'Закрыть ' + name;
    if (type === 'start') return 'Запустить ' + name;
    return 'Монитор';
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

export function conditionText(rule) {
    if (isTimer(rule)) return `${Number(rule.timer_minutes ?? 0)} мин`;
    return rule?.schedule_time ?? '';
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
