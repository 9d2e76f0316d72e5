import { afterEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBackend, timerRule } from '../helpers/fakeBackend.js';
import { flush, mountPage, text } from '../helpers/mountPage.js';

// A page nobody sees asks nothing and draws nothing; it reads everything once it shows again.
let page;
let documentState = 'visible';
afterEach(() => {
    page?.unmount();
    setDocumentState('visible');
    delete document.visibilityState;
});

function setDocumentState(state) {
    documentState = state;
    Object.defineProperty(document, 'visibilityState', {
        configurable: true,
        get: () => documentState,
    });
    document.dispatchEvent(new Event('visibilitychange'));
}

function figures(percent, formatted) {
    return { formatted, percent, remaining: 0, total: 0 };
}

async function startedPage(answers = {}) {
    const backend = installFakeBackend({
        GetRules: [timerRule('t1')],
        GetRemainingTime: () => figures(80, '12:00'),
        ...answers,
    });
    page = mountPage();
    await page.startup();
    backend.clear();
    return backend;
}

const ways = [
    ['the window goes to the tray', (b) => b.emit('window-hidden'), (b) => b.emit('window-shown')],
    ['the document is hidden', () => setDocumentState('hidden'), () => setDocumentState('visible')],
];

describe('a hidden page', () => {
    it.each(ways)(
        'calls nothing while %s, and reads everything when shown',
        async (_n, hide, show) => {
            const backend = await startedPage();
            hide(backend);
            await page.tick(60000);
            backend.emit('rules-changed');
            await page.tick(5000);
            expect(backend.calls).toEqual([]);

            backend.answers.GetRemainingTime = () => figures(40, '06:00');
            show(backend);
            await flush();
            expect(backend.names()).toEqual([
                'IsRunning',
                'GetRules',
                'GetLogs',
                'GetRemainingTimes',
            ]);
            expect(text('.tile-time')).toBe('06:00');
            backend.clear();
            await page.tick(1000);
            expect(backend.names()).toEqual(['GetRemainingTimes']);
        },
    );

    it('stays quiet while either the window or the document is hidden', async () => {
        const backend = await startedPage();
        backend.emit('window-hidden');
        setDocumentState('hidden');
        backend.emit('window-shown');
        await page.tick(5000);
        backend.emit('window-hidden');
        setDocumentState('visible');
        await page.tick(5000);
        expect(backend.calls).toEqual([]);
        backend.emit('window-shown');
        await flush();
        expect(backend.names()).toEqual(['IsRunning', 'GetRules', 'GetLogs', 'GetRemainingTimes']);
    });

    it('does not draw figures that arrive after it was hidden', async () => {
        const late = deferred();
        const backend = await startedPage();
        backend.answers.GetRemainingTimes = () => late.promise;
        await page.tick(1000);
        backend.emit('window-hidden');
        late.resolve({ t1: figures(10, '01:30') });
        await flush();
        expect(text('.tile-time')).toBe('12:00');
    });

    it('starts its loop only once it shows when it was hidden during the splash', async () => {
        const backend = installFakeBackend({ GetRules: [timerRule('t1')] });
        page = mountPage();
        backend.emit('window-hidden');
        await page.startup();
        backend.clear();
        await page.tick(5000);
        expect(backend.calls).toEqual([]);
        backend.emit('window-shown');
        await flush();
        expect(backend.names()).toEqual(['IsRunning', 'GetRules', 'GetLogs', 'GetRemainingTimes']);
        backend.clear();
        await page.tick(1000);
        expect(backend.names()).toEqual(['GetRemainingTimes']);
    });
});
