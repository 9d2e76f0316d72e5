// What the page keeps between reads of the program, and how it tells a changed figure or rule
// from an unchanged one: the view patches only what changed, so a tile whose timer stands still
// costs nothing between seconds.
import { isLiveTimer, timerColor } from './rules.js';

// The figures of one rule, as GetRemainingTimes (or GetRemainingTime) gives them.
const FIGURE_KEYS = ['formatted', 'percent', 'remaining', 'total', 'warning_remaining'];

export function sameFigures(a, b) {
    if (a === b) return true;
    if (a == null || b == null || typeof a !== 'object' || typeof b !== 'object') return false;
    return FIGURE_KEYS.every((key) => Object.is(a[key], b[key]));
}

// A rule that GetRemainingTimes may have live figures for: it counts down or waits to run.
export function mayHaveFigures(rule) {
    return rule?.status === 'active' && rule.enabled === true;
}

export function liveTimerIds(rules) {
    return rules.filter(isLiveTimer).map((rule) => rule.id);
}

// Writes the figures of one read into the page's map, keyed by rule id. `all` is a whole answer
// of GetRemainingTimes: a rule it leaves out has nothing live to show. `each` holds the answers of
// GetRemainingTime for the ids `asked` (a failed call is left out and keeps its last figures).
// An entry is replaced only when a figure in it changed.
export function writeFigures(map, { all, each, asked }) {
    const fresh = all ?? Object.fromEntries(each);
    const kept = new Set(all ? Object.keys(all) : asked);
    for (const id of Object.keys(map)) {
        if (!kept.has(id)) delete map[id];
    }
    for (const [id, entry] of Object.entries(fresh)) {
        const value = entry != null && typeof entry === 'object' ? entry : null;
        if (!(id in map) || !sameFigures(map[id], value)) map[id] = value;
    }
}

function sameJson(a, b) {
    try {
        return JSON.stringify(a) === JSON.stringify(b);
    } catch {
        return false;
    }
}

// The new rules list, with the previous object kept for every rule that did not change, so its
// tile is not drawn again.
export function reuseUnchanged(previous, next) {
    const byId = new Map(
        previous.filter((rule) => rule && typeof rule === 'object').map((rule) => [rule.id, rule]),
    );
    return next.map((rule) => {
        const old = rule && typeof rule === 'object' ? byId.get(rule.id) : undefined;
        return old !== undefined && sameJson(old, rule) ? old : rule;
    });
}

// The whole list kept when nothing in it changed.
export function sameList(previous, next) {
    return previous.length === next.length && sameJson(previous, next);
}

// The shape of a time text with every digit made a zero: as wide as the text in the tiles'
// figures, and the same from one second to the next while the number of digits stays.
export function timeRoom(text) {
    return String(text).replace(/[0-9]/g, '0');
}

// The steps a bar moves in, in percent of its length. A tile's bar is narrower than 532 px (the
// grid's columns stay under twice their 260 px minimum), so a step is at most half a pixel: the
// bar still moves as soon as it can be seen to. Each change of its width costs the page a style
// and layout pass, and a long timer's percent changes by far less than a step every second.
const BAR_STEPS_PER_PERCENT = 10;

// The figures a tile shows for its timer, from what the program last gave for it: the bar's
// length in whole steps and the colour that goes with it, the percent a screen reader says (a
// whole number), and the time.
export function timerFigures(figures) {
    const percent = Number(figures?.percent);
    const known = figures != null && Number.isFinite(percent);
    const bar = known ? Math.round(percent * BAR_STEPS_PER_PERCENT) / BAR_STEPS_PER_PERCENT : 0;
    return {
        percent: bar,
        valueNow: Math.round(bar),
        text:
            figures != null && typeof figures.formatted === 'string' ? figures.formatted : '--:--',
        color: timerColor(bar),
    };
}
