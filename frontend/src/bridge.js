// The page's only way to the program: window.backend.App for the operations and window.shell for
// events and the window itself. Both are put in place by the host before the page's scripts run.

// Calls one operation of App. Always gives a promise, also when the bridge is missing or the call
// throws at once, so every caller handles failures in one place.
export function callBackend(operation, ...args) {
    try {
        const app = window.backend?.App;
        if (!app || typeof app[operation] !== 'function') {
            return Promise.reject(new Error(`операция ${operation} недоступна`));
        }
        return Promise.resolve(app[operation](...args));
    } catch (error) {
        return Promise.reject(error);
    }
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
