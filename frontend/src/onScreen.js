// Whether an element is in sight: inside the part of its scroll panel that is shown, or close
// enough to it that a scroll is about to bring it in. With a hundred timers most tiles lie below
// the panel's edge, and drawing their figures every second cost the page a style, layout and
// paint pass for text nobody sees.
//
// One IntersectionObserver per scroll panel serves every element in it. Until the observer has
// spoken, and where the page has none at all, an element counts as in sight, so it is written as
// before.
import { onBeforeUnmount, readonly, ref, watch } from 'vue';

const SCROLLER = '.p-scrollpanel-content';
// How far beyond the shown part an element still counts as in sight: half the panel's height
// above and below, so a tile is right before a scroll shows it.
const NEAR = '50% 0px';

// Scroll panel (or the document, for an element in none) -> { observer, flags }, where flags
// maps each observed element to its in-sight flag.
const observers = new WeakMap();

function observerFor(root) {
    const key = root ?? document;
    let entry = observers.get(key);
    if (entry === undefined) {
        const flags = new Map();
        const observer = new IntersectionObserver(
            (changes) => {
                for (const change of changes) {
                    const flag = flags.get(change.target);
                    if (flag !== undefined) flag.value = change.isIntersecting;
                }
            },
            { root, rootMargin: NEAR },
        );
        entry = { observer, flags };
        observers.set(key, entry);
    }
    return entry;
}

// elementRef: a template ref. Gives a read-only flag that follows the element in and out of sight.
export function useOnScreen(elementRef) {
    const onScreen = ref(true);
    let watched = null;

    function stopWatching() {
        if (watched === null) return;
        watched.observer.unobserve(watched.element);
        watched.flags.delete(watched.element);
        watched = null;
    }

    watch(
        elementRef,
        (element) => {
            if (element === watched?.element) return;
            stopWatching();
            onScreen.value = true;
            if (!element || typeof IntersectionObserver !== 'function') return;
            const { observer, flags } = observerFor(element.closest(SCROLLER));
            watched = { element, observer, flags };
            flags.set(element, onScreen);
            observer.observe(element);
        },
        { flush: 'post' },
    );
    onBeforeUnmount(stopWatching);

    return readonly(onScreen);
}
