// The settings dialog's form and the record SaveSettings receives.

export const CLOSE_BEHAVIORS = [
    { label: 'Свернуть в трей', value: 'minimize' },
    { label: 'Выйти', value: 'exit' },
];

export const LOG_LEVELS = [
    { label: 'Только ошибки', value: 'error' },
    { label: 'Ошибки и предупреждения', value: 'warning' },
    { label: 'Все события', value: 'info' },
];

// Closing the window quits only with "exit"; every other stored value, the "ask" of a program
// that has no settings file yet among them, hides the window to the tray. The list shows that
// behaviour, while the form keeps the stored value until the user picks another one.
export function closeBehaviorShown(stored) {
    return stored === 'exit' ? 'exit' : 'minimize';
}

export function defaultSettingsForm() {
    return { closeBehavior: 'ask', autoStart: false, logLevel: 'info' };
}

// The start-at-logon box shows what the system says, not the stored `auto_start`.
export function settingsFormFrom(settings, autoStartEnabled) {
    return {
        closeBehavior: settings?.close_behavior || 'ask',
        autoStart: autoStartEnabled === true,
        logLevel: settings?.log_level || 'info',
    };
}

export function settingsRecord(form) {
    return {
        close_behavior: form.closeBehavior,
        auto_start: form.autoStart,
        log_level: form.logLevel,
    };
}
