// The light or dark palette of the page's own styles, kept under the local-storage key "theme".
// The component set's theme stays as it is; only the body class switches our rules.

const KEY = 'theme';
const LIGHT_CLASS = 'light-theme';

export function savedThemeIsLight() {
    try {
        return window.localStorage.getItem(KEY) === 'light';
    } catch (error) {
        console.error('Тема недоступна:', error);
        return false;
    }
}

export function saveTheme(dark) {
    try {
        window.localStorage.setItem(KEY, dark ? 'dark' : 'light');
    } catch (error) {
        console.error('Тема не сохранена:', error);
    }
}

export function applyTheme(dark) {
    document.body.classList.toggle(LIGHT_CLASS, !dark);
}
