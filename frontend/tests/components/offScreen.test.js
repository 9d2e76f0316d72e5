import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { $$, flush, mountPage } from '../helpers/mountPage.js';

// A stand-in for the browser's IntersectionObserver: the test says which element is in sight.
class FakeObserver {
    static made = [];

    constructor(callback, options) {
        this.callback = callback;
        this.options = options;
        this.targets = new Set();
        FakeObserver.made.push(this);
    }

    observe(element) {
        this.targets.add(element);
    }

    unobserve(element) {
        this.targets.delete(element);
    }

    disconnect() {
        this.targets.clear();
    }
}

function setInSight(element, inSight) {
    for (const observer of FakeObserver.made) {
        if (observer.targets.has(element)) {
            observer.callback([{ target: element, isIntersecting: inSight }], observer);
        }
    }
}

let page;
let current;

beforeEach(() => {
    FakeObserver.made = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
});

afterEach(() => {
    page?.unmount();
    page = null;
    vi.unstubAllGlobals();
});

async function startedPage(rules) {
    current = {};
    const backend = installFakeBackend({
        GetRules: rules,
        GetRemainingTime: (id) => current[id] ?? null,
    });
    page = mountPage();
    await page.startup();
    backend.clear();
    return backend;
}

function figures(percent, formatted, warning = null) {
    return { formatted, percent, remaining: 1, total: 1, warning_remaining: warning };
}

const tiles = () => $$('.tile-rule');
const tileOf = (id) => tiles()[['a', 'b'].indexOf(id)];
// What the tile draws, and what a screen reader reads of it.
const drawn = (tile) => [
    tile.querySelector('.tile-time')?.textContent,
    tile.querySelector('.tile-progress .p-progressbar-value')?.style.width,
];
const spoken = (tile) => {
    const bar = tile.querySelector('.tile-progress');
    return [bar?.getAttribute('aria-valuenow'), bar?.getAttribute('aria-valuetext')];
};

describe('a timer out of sight', () => {
    it('keeps what it drew while the seconds go by and is right as it comes in sight', async () => {
        await startedPage([timerRule('a'), timerRule('b')]);
        current.a = figures(90, '09:00');
        current.b = figures(80, '08:00');
        await page.tick(1000);
        expect(drawn(tileOf('b'))).toEqual(['08:00', '80%']);

        setInSight(tileOf('b'), false);
        await flush();
        current.a = figures(50, '05:00');
        current.b = figures(40, '04:00');
        await page.tick(1000);
        expect(drawn(tileOf('a'))).toEqual(['05:00', '50%']);
        expect(drawn(tileOf('b'))).toEqual(['08:00', '80%']);

        // Coming in sight writes the figures already read: no new second, no new call.
        setInSight(tileOf('b'), true);
        await flush();
        expect(drawn(tileOf('b'))).toEqual(['04:00', '40%']);
    });

    // A screen reader may read a tile the user cannot see: what it reads is never stale, and the
    // time drawn beside the bar, which may be, is hidden from it.
    it('keeps what a screen reader reads of it current', async () => {
        await startedPage([timerRule('a')]);
        current.a = figures(90, '09:00');
        await page.tick(1000);
        setInSight(tileOf('a'), false);
        await flush();
        current.a = figures(45, '04:30');
        await page.tick(1000);
        expect(spoken(tileOf('a'))).toEqual(['45', '04:30']);
        expect(drawn(tileOf('a'))).toEqual(['09:00', '90%']);
        expect(tileOf('a').querySelector('.tile-time').closest('[aria-hidden="true"]')).not.toBe(
            null,
        );
    });

    it('still counts down its warning, which waits for an answer', async () => {
        await startedPage([timerRule('a')]);
        current.a = figures(10, '00:50', 50000);
        await page.tick(1000);
        setInSight(tileOf('a'), false);
        await flush();
        current.a = figures(5, '00:30', 30000);
        await page.tick(1000);
        expect(tileOf('a').querySelector('.rule-warning-time').textContent).toBe(
            'Запуск через 0:30',
        );
        expect(drawn(tileOf('a'))[0]).toBe('00:50');
    });
});

describe('the watch on the tiles', () => {
    it('is one observer on the rules scroll panel, which lets a removed tile go', async () => {
        const backend = await startedPage([timerRule('a'), timerRule('b')]);
        const panel = document.querySelector('.rules-panel .p-scrollpanel-content');
        expect(FakeObserver.made).toHaveLength(1);
        const [observer] = FakeObserver.made;
        expect(observer.options.root).toBe(panel);
        expect([...observer.targets]).toEqual(tiles());

        backend.answers.GetRules = [timerRule('a')];
        backend.emit('rules-changed');
        await page.tick(1000);
        expect(tiles()).toHaveLength(1);
        expect([...observer.targets]).toEqual(tiles());
    });
});
