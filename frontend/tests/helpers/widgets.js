import { flush } from './mountPage.js';

// Drives the component set's widgets the way a user does: open a drop-down list and pick an
// entry by its text; type into a field; tick a box.
export async function choose(dropdown, label) {
    dropdown.click();
    await flush();
    const items = [...document.body.querySelectorAll('.p-dropdown-panel .p-dropdown-item')];
    const item = items.find((el) => el.textContent.trim() === label);
    if (!item) {
        const seen = items.map((el) => el.textContent.trim());
        throw new Error(`no entry "${label}" in the list: ${seen.join(', ')}`);
    }
    item.click();
    await flush();
}

export async function type(input, value) {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
}

export async function tick(checkboxInput) {
    checkboxInput.click();
    await flush();
}

// A number field of the component set takes its value when it loses the focus.
export async function typeNumber(input, value) {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new FocusEvent('blur'));
    await flush();
}
