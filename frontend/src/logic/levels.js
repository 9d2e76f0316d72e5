// How each event-log level looks; any level the page does not know looks like "info".

const LEVELS = {
    success: { icon: 'pi pi-check-circle', color: '#4caf50', name: 'Успех', severity: 'success' },
    error: { icon: 'pi pi-times-circle', color: '#f44336', name: 'Ошибка', severity: 'danger' },
    warning: {
        icon: 'pi pi-exclamation-triangle',
        color: '#ff9800',
        name: 'Предупреждение',
        severity: 'warning',
    },
    info: { icon: 'pi pi-info-circle', color: '#2196f3', name: 'Информация', severity: 'success' },
};

export function levelLook(level) {
    return Object.hasOwn(LEVELS, level) ? LEVELS[level] : LEVELS.info;
}
