import { installFakeBackend } from './fakeBackend.js';
import { $, $$, flush, mountPage } from './mountPage.js';

export const CATALOGUE = [
    { name: 'chrome.exe', safe_to_close: 'safe' },
    {
        name: 'csrss.exe',
        safe_to_close: 'danger',
        warning:
            'Критический системный процесс. Закрытие может привести к сбою системы или синему экрану.',
    },
    {
        name: 'explorer.exe',
        safe_to_close: 'warning',
        warning: 'Системный процесс. Закрытие может повлиять на работу интерфейса Windows.',
    },
];

// The whole page past its splash, with the catalogue above and a call log emptied of start-up.
export async function startedEditorPage(answers = {}) {
    const backend = installFakeBackend({ GetProcesses: CATALOGUE, ...answers });
    const page = mountPage();
    await page.startup();
    backend.clear();
    return { backend, page };
}

export async function openNew() {
    $('.tile-add').click();
    await flush();
}

export async function openEdit(index = 0) {
    $$('.tile-edit')[index].click();
    await flush();
}

export async function save() {
    $('.create-dialog .editor-save').click();
    await flush();
}

export const blocks = () => $$('.create-dialog .action-block');
