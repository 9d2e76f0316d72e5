// The staged start-up behind the splash: each step's status and progress are shown before its
// work runs, then the step waits. The fixed waits add up to 4.7 s.
export const STARTUP_STEPS = [
    { status: 'Инициализация программы...', progress: 10, work: 'settings', wait: 400 },
    { status: 'Загрузка настроек...', progress: 14, work: 'settings', wait: 600 },
    { status: 'Запрос прогноза погоды...', progress: 40, work: 'settings', wait: 600 },
    { status: 'Анализ процессов в системе...', progress: 50, work: null, wait: 600 },
    { status: 'Бегу за кофе...', progress: 60, work: 'refresh', wait: 1200 },
    { status: 'Загрузка правил и логов...', progress: 80, work: 'refresh', wait: 800 },
    { status: 'Готово!', progress: 100, work: 'loop', wait: 500 },
];

export const INITIAL_STATUS = 'Инициализация...';

export function wait(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}
