// Looks names up in the process catalogue (GetProcesses) to show how safe closing them is.

export const SAFETY_COLORS = { safe: '#4caf50', warning: '#ff9800', danger: '#f44336' };

function findEntry(catalogue, name) {
    if (!name || !Array.isArray(catalogue)) return null;
    const key = String(name).toLowerCase();
    return catalogue.find((entry) => String(entry?.name ?? '').toLowerCase() === key) ?? null;
}

export function processSafety(catalogue, name) {
    return findEntry(catalogue, name)?.safe_to_close ?? 'safe';
}

export function processWarning(catalogue, name) {
    return findEntry(catalogue, name)?.warning ?? '';
}

export function safetyColor(safety) {
    return SAFETY_COLORS[safety] ?? SAFETY_COLORS.safe;
}
