// The page's reads of the program: the full refresh (running flag, rules, log, figures) and the
// once-a-second tick of the figures alone. The window sits on screen all day, so:
// - a tick is one call for all rules (GetRemainingTimes; per rule only on a program without it),
//   and no tick is sent while the last one, or a full refresh, is still unanswered: calls wait
//   while a rule runs its delays, and a pile of them would only answer with old figures;
// - figures live in a map keyed by rule id and an entry is replaced only when it changed, so only
//   the tiles whose figures moved are drawn again;
// - an answer older than one already written is dropped, so a slow tick cannot put old figures
//   over those of a full refresh;
// - a hidden page (the window in the tray, or the document hidden) asks nothing and draws
//   nothing, and reads everything at once when it shows again.
import { onBeforeUnmount, readonly, ref, shallowReactive, shallowRef } from 'vue';
import { callBackend, isMissingOperation, onShellEvent } from './bridge.js';
import {
    liveTimerIds,
    mayHaveFigures,
    reuseUnchanged,
    sameList,
    writeFigures,
} from './logic/liveData.js';

const TICK_MS = 1000;

function asList(value) {
    return Array.isArray(value) ? value : [];
}

function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function useLiveRefresh() {
    const running = ref(false);
    const rules = shallowRef([]);
    const logs = shallowRef([]);
    // Rule id -> the figures last read for it (null: the program gave none).
    const figures = shallowReactive({});

    let timer = null;
    let loopWanted = false;
    let tornDown = false;
    let windowHidden = false;
    const hidden = ref(pageHidden());
    let tickWaiting = false;
    let refreshesWaiting = 0;
    let refreshNumber = 0;
    // Every read of figures is numbered as it is sent; an answer older than the newest one
    // written is dropped.
    let figuresSent = 0;
    let figuresWritten = 0;
    let remainingTimesMissing = false;
    // A change the program reported while the page could not read it.
    let changeMissed = false;

    function pageHidden() {
        return windowHidden || document.visibilityState === 'hidden';
    }

    // One read of the figures of `list`: null when there was nothing to ask or no usable answer.
    async function readFigures(list) {
        if (!remainingTimesMissing) {
            if (!list.some(mayHaveFigures)) return { all: {} };
            try {
                const answer = await callBackend('GetRemainingTimes');
                if (isRecord(answer)) return { all: answer };
                console.warn('Нет данных таймеров:', answer);
                return null;
            } catch (error) {
                if (!isMissingOperation(error)) {
                    console.warn('Нет данных таймеров:', error);
                    return null;
                }
                remainingTimesMissing = true;
            }
        }
        const asked = liveTimerIds(list);
        const each = [];
        for (const id of asked) {
            try {
                each.push([id, await callBackend('GetRemainingTime', id)]);
            } catch (error) {
                console.warn('Нет данных таймера:', id, error);
            }
        }
        return { each, asked };
    }

    async function refreshFigures(list) {
        const number = ++figuresSent;
        const read = await readFigures(list);
        if (read === null || number < figuresWritten || tornDown) return;
        figuresWritten = number;
        writeFigures(figures, read);
    }

    // Re-reads the running flag, the rules, the log, then the figures. A refresh that a newer one
    // overtook stops writing, so the newest answers stand.
    async function refreshAll() {
        if (tornDown) return;
        const number = ++refreshNumber;
        const current = () => number === refreshNumber && !tornDown;
        changeMissed = false;
        refreshesWaiting++;
        try {
            try {
                const isRunning = await callBackend('IsRunning');
                if (!current()) return;
                running.value = isRunning === true;
                const nextRules = asList(await callBackend('GetRules'));
                if (!current()) return;
                rules.value = reuseUnchanged(rules.value, nextRules);
                const nextLogs = asList(await callBackend('GetLogs'));
                if (!current()) return;
                if (!sameList(logs.value, nextLogs)) logs.value = nextLogs;
            } catch (error) {
                console.error('Ошибка загрузки:', error);
                return;
            }
            await refreshFigures(rules.value);
        } finally {
            refreshesWaiting--;
        }
    }

    async function tick() {
        if (!running.value || hidden.value || tickWaiting || refreshesWaiting > 0) return;
        tickWaiting = true;
        try {
            await refreshFigures(rules.value);
        } finally {
            tickWaiting = false;
        }
    }

    function startTimer() {
        if (timer === null && !tornDown) timer = setInterval(tick, TICK_MS);
    }

    function stopTimer() {
        if (timer !== null) clearInterval(timer);
        timer = null;
    }

    // From the start-up on, the figures follow the clock whenever the page can be seen.
    function startLoop() {
        loopWanted = true;
        if (hidden.value) return;
        startTimer();
        if (changeMissed) refreshAll();
    }

    function visibilityChanged() {
        const nowHidden = pageHidden();
        if (tornDown || nowHidden === hidden.value) return;
        hidden.value = nowHidden;
        if (nowHidden) {
            stopTimer();
            // Whatever is still on its way was asked for a page nobody sees.
            figuresWritten = ++figuresSent;
            return;
        }
        if (!loopWanted) return;
        refreshAll();
        startTimer();
    }

    function programChangedRules() {
        if (tornDown) return;
        if (hidden.value || !loopWanted) {
            changeMissed = true;
            return;
        }
        refreshAll();
    }

    document.addEventListener('visibilitychange', visibilityChanged);
    onShellEvent('window-hidden', () => {
        windowHidden = true;
        visibilityChanged();
    });
    onShellEvent('window-shown', () => {
        windowHidden = false;
        visibilityChanged();
    });
    onShellEvent('rules-changed', programChangedRules);

    onBeforeUnmount(() => {
        tornDown = true;
        stopTimer();
        document.removeEventListener('visibilitychange', visibilityChanged);
    });

    return {
        running,
        rules,
        logs,
        figures,
        refreshAll,
        startLoop,
        hidden: readonly(hidden),
    };
}
