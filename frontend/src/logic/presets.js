// The editor's choice lists and the two mappings between a timer's minutes and its preset.

export const CONDITION_CHOICES = [
    { label: 'По таймеру', value: 'timer' },
    { label: 'По расписанию', value: 'schedule' },
    { label: 'При бездействии', value: 'idle' },
    { label: 'При запуске программы', value: 'process_start' },
    { label: 'При закрытии программы', value: 'process_exit' },
    { label: 'При нагрузке', value: 'resource' },
];

// The conditions that wait for a program to appear or to go away.
export const PROCESS_CONDITIONS = ['process_start', 'process_exit'];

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

// The actions that act on the whole computer or session; titles name them by their label.
export const POWER_ACTIONS = [
    { label: 'Выключить компьютер', value: 'shutdown' },
    { label: 'Перезагрузить', value: 'restart' },
    { label: 'Спящий режим', value: 'sleep' },
    { label: 'Гибернация', value: 'hibernate' },
    { label: 'Заблокировать', value: 'lock' },
    { label: 'Выйти из системы', value: 'logout' },
];

export const ACTION_TYPES = [
    { label: 'Закрыть приложение', value: 'close' },
    { label: 'Запустить приложение', value: 'start' },
    { label: 'Выключить монитор', value: 'monitor_off' },
    ...POWER_ACTIONS,
];

// Actions that need the name of a program.
export const PROCESS_ACTIONS = ['close', 'start'];

export function isPowerAction(type) {
    return POWER_ACTIONS.some((action) => action.value === type);
}

export const WARNING_CHOICES = [
    { label: 'Не предупреждать', value: 0 },
    { label: '30 секунд', value: 30 },
    { label: '1 минуту', value: 60 },
    { label: '5 минут', value: 300 },
];

// What a power or session action proposes when the rule has no warning yet: long enough to
// notice and save one's work, short enough not to be in the way.
export const PROPOSED_WARNING_SECONDS = 60;

// The load a rule can watch, with the unit of its threshold.
export const RESOURCE_KINDS = [
    { label: 'Процессор', value: 'cpu', unit: '%' },
    { label: 'Память', value: 'memory', unit: '%' },
    { label: 'Сеть', value: 'network', unit: 'КБ/с' },
];

export const RESOURCE_DIRECTIONS = [
    { label: 'не меньше (≥)', value: false },
    { label: 'не больше (≤)', value: true },
];

// Monday is 1, as the rule stores its days.
export const WEEKDAYS = [
    { label: 'Пн', value: 1 },
    { label: 'Вт', value: 2 },
    { label: 'Ср', value: 3 },
    { label: 'Чт', value: 4 },
    { label: 'Пт', value: 5 },
    { label: 'Сб', value: 6 },
    { label: 'Вс', value: 7 },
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
