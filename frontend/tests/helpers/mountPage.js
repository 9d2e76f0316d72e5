import { mount } from '@vue/test-utils';
import PrimeVue from 'primevue/config';
import ToastService from 'primevue/toastservice';
import Tooltip from 'primevue/tooltip';
import { vi } from 'vitest';
import App from '../../src/App.vue';

export const STARTUP_MS = 4700;

export function pagePlugins() {
    return { plugins: [PrimeVue, ToastService], directives: { tooltip: Tooltip } };
}

// Mounts the whole page on fake timers; `startup` plays the splash to its end. `mixins` are
// given to every component (a test counts renders with one).
export function mountPage({ mixins = [] } = {}) {
    vi.useFakeTimers();
    const wrapper = mount(App, { attachTo: document.body, global: { ...pagePlugins(), mixins } });
    return {
        wrapper,
        async startup() {
            await vi.advanceTimersByTimeAsync(STARTUP_MS);
            await flush();
        },
        async tick(ms = 1000) {
            await vi.advanceTimersByTimeAsync(ms);
            await flush();
        },
        unmount() {
            wrapper.unmount();
            vi.useRealTimers();
        },
    };
}

export async function flush() {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(0);
}

// Dialogs and open lists are drawn at the end of the body, outside the wrapper.
export function $(selector) {
    return document.body.querySelector(selector);
}

export function $$(selector) {
    return [...document.body.querySelectorAll(selector)];
}

export function text(selector) {
    return $(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
}
