// The component set's drop-down list swallows every Escape key, also while its list is closed,
// so a dialog whose focus sits on a drop-down would never close by Escape. Called in the capture
// phase on the dialog's body: an Escape on a closed drop-down closes the dialog; one on an open
// drop-down still only closes its list.
export function escapeFromClosedDropdown(event, close) {
    if (event.key !== 'Escape') return;
    const target = event.target;
    if (!(target instanceof Element) || !target.closest('.p-dropdown')) return;
    if (target.getAttribute('aria-expanded') === 'true') return;
    close();
}
