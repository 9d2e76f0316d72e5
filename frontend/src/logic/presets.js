// The editor's choice lists and the two mappings between a timer's minutes and its preset.

export const CONDITION_CHOICES = [
    { label: 'По таймеру', value: 'timer' },
    { label: 'По расписанию', value: 'schedule' },
];

export const CUSTOM_PRESET = 'custom';

const PRESET_MINUTES = [
    ['5 минут', 5],
    ['15 минут', 15],
    ['30 минут', 30],
    ['1 час', 60],
    ['2 часа', 120],
];

export const TIMER_PRESETS = [
    ...PRESET_MINUTES.map(([label]) => ({ label, value: label })),
    { label: 'Своё значение', value: CUSTOM_PRESET },
];

export const ACTION_TYPES = [
    { label: 'Закрыть приложение', value: 'close' },
    { label: 'Запустить приложение', value: 'start' },
    { label: 'Выключить монитор', value: 'monitor_off' },
];

export const DEFAULT_MINUTES = 15;

export function presetForMinutes(minutes) {
    const found = PRESET_MINUTES.find(([, value]) => value === minutes);
    return found ? found[0] : CUSTOM_PRESET;
}

export function minutesForPreset(preset) {
    const found = PRESET_MINUTES.find(([label]) => label === preset);
    return found ? found[1] : DEFAULT_MINUTES;
}
