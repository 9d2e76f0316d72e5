// The page's only way to the program: window.backend.App for the operations and window.shell for
// events and the window itself. Both are put in place by the host before the page's scripts run.

// Calls one operation of App. Always gives a promise, also when the bridge is missing or the call
// throws at once, so every caller handles failures in one place.
export function callBackend(operation, ...args) {
    try {
        const app = window.backend?.App;
        if (!app || typeof app[operation] !== 'function') {
            const error = new Error(`операция ${operation} недоступна`);
            error.missingOperation = true;
            return Promise.reject(error);
        }
        return Promise.resolve(app[operation](...args));
    } catch (error) {
        return Promise.reject(error);
    }
}

// Whether a failed call failed because the program has no such operation at all: this page's own
// check above, or the bridge's rejection of a name it does not know (an older program).
export function isMissingOperation(error) {
    return error?.missingOperation === true || /^unknown operation\b/.test(error?.message ?? '');
}

// What the host says about itself. An older host says nothing: a window on Windows, started
// afresh.
export function shellInfo() {
    const shell = window.shell ?? {};
    return {
        mode: shell.mode === 'browser' ? 'browser' : 'window',
        platform: shell.platform === 'linux' ? 'linux' : 'windows',
        resumed: shell.resumed === true,
    };
}

function shellCall(what, ...args) {
    try {
        const shell = window.shell;
        if (!shell || typeof shell[what] !== 'function') {
            console.error(`Окно не поддерживает ${what}`);
            return;
        }
        shell[what](...args);
    } catch (error) {
        console.error(`Ошибка окна (${what}):`, error);
    }
}

export function onShellEvent(name, callback) {
    shellCall('on', name, callback);
}

export function minimiseWindow() {
    shellCall('minimise');
}

export function toggleMaximiseWindow() {
    shellCall('toggleMaximise');
}

// Tells the host whether any of the page's dialogs is open, so it keeps the view while one is.
// A host without the function needs no word.
export function setDialogOpen(open) {
    try {
        if (typeof window.shell?.setDialogOpen === 'function') window.shell.setDialogOpen(open);
    } catch (error) {
        console.error('Ошибка окна (setDialogOpen):', error);
    }
}
