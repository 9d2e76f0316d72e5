import { mount } from '@vue/test-utils';
import Button from 'primevue/button';
import Tag from 'primevue/tag';
import { describe, expect, it, vi } from 'vitest';
import { defineComponent } from 'vue';
import TileButton from '../../src/components/TileButton.vue';
import TileTag from '../../src/components/TileTag.vue';
import { pagePlugins } from '../helpers/mountPage.js';

// The tiles' own button and tag must stay what the theme draws: the classes of the component
// set's text button and tag, on the same shape of markup.
const classesOf = (element) => [...element.classList].sort();

function drawn(component, props) {
    return mount(component, { props, global: pagePlugins() }).element;
}

describe('a tile button', () => {
    it.each([
        ['secondary', 'pi pi-pencil'],
        ['help', 'pi pi-eye-slash'],
        ['danger', 'pi pi-trash'],
        ['success', 'pi pi-refresh'],
    ])('carries the classes of the component set’s small text button (%s)', (severity, icon) => {
        const ours = drawn(TileButton, { icon, severity, label: 'Удалить' });
        const theirs = drawn(Button, { icon, severity, text: true, size: 'small' });

        expect(ours.tagName).toBe('BUTTON');
        expect(ours.getAttribute('type')).toBe('button');
        expect(classesOf(ours)).toEqual(classesOf(theirs));
        const parts = (element) => [...element.children].map(classesOf);
        expect(parts(ours)).toEqual(parts(theirs));
        expect(ours.getAttribute('aria-label')).toBe('Удалить');
    });

    it('hands its class, tooltip and click to the button, and the click goes no further', async () => {
        const pressed = vi.fn();
        const around = vi.fn();
        const Holder = defineComponent({
            components: { TileButton },
            setup: () => ({ pressed, around }),
            template: `<div class="holder" @click="around">
                <TileButton v-tooltip.top="'Изменить'" class="tile-edit" icon="pi pi-pencil"
                    label="Изменить" @click.stop="pressed" />
            </div>`,
        });
        const wrapper = mount(Holder, { global: pagePlugins() });
        const button = wrapper.find('button.tile-edit');

        await button.trigger('click');

        expect(pressed).toHaveBeenCalledTimes(1);
        expect(around).not.toHaveBeenCalled();
        // The component set's tooltip marks the element it is bound to.
        expect(button.attributes('data-pd-tooltip')).toBe('true');
    });
});

describe('a tile tag', () => {
    it.each(['info', 'success', 'warning', 'secondary', 'danger'])(
        'carries the classes of the component set’s tag (%s)',
        (severity) => {
            const ours = drawn(TileTag, { value: 'Повтор', severity });
            const theirs = drawn(Tag, { value: 'Повтор', severity });

            expect(classesOf(ours)).toEqual(classesOf(theirs));
            const value = ours.querySelector('.p-tag-value');
            expect(value.textContent).toBe('Повтор');
            expect(ours.children).toHaveLength(1);
        },
    );
});
