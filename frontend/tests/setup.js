import { afterEach } from 'vitest';

// Each test starts from a clean document: no theme class, no saved theme, no bridge.
afterEach(() => {
    document.body.className = '';
    document.body.innerHTML = '';
    window.localStorage.clear();
    delete window.backend;
    delete window.shell;
});
