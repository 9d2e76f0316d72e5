import { createHash } from 'node:crypto';
import postcss from 'postcss';

// The component set's theme and the icon set style every component and icon they have, about
// ninety components and three hundred icons, while the page uses a dozen of each. WebKit parses
// and keeps every rule of a style sheet for as long as the page lives, so the unused ones cost
// memory for nothing. This drops the rules that cannot match any element of the built page.

// Only the classes of two namespaces decide: the component set's and the icons'. A rule that
// names none of them, as the page's own rules mostly do, is kept whatever it selects.
const prunedClass = /\.(p|pi)-[\w-]+/g;

// A class name can only be on an element if the page's script or markup writes it out, either
// whole or as a stem the script completes (`p-button-${severity}`). Every stem of two parts or
// more counts, so a written "p-toast-message-" keeps .p-toast-message-error. "p-" alone does not:
// the built page never completes a bare prefix, and counting it would keep every rule.
export function classIsWritten(name, text) {
    const parts = name.split('-');
    for (let length = parts.length; length >= 2; length -= 1) {
        if (text.includes(parts.slice(0, length).join('-'))) return true;
    }
    return false;
}

// Classes inside a pseudo-class's parentheses are not required: `:not(.p-disabled)` matches
// exactly when the class is absent. So only the classes outside parentheses decide.
function requiredClasses(selector) {
    let outside = selector;
    for (let previous = ''; previous !== outside;) {
        previous = outside;
        outside = outside.replace(/\([^()]*\)/g, '');
    }
    return (outside.match(prunedClass) ?? []).map((token) => token.slice(1));
}

// Returns the style sheet without the rules whose every selector needs a class that the text
// never writes, and without the at-rules left empty by that; with the number of rules dropped.
export function dropUnusedRules(css, text) {
    const root = postcss.parse(css);
    const known = new Map();
    const written = (name) => {
        if (!known.has(name)) known.set(name, classIsWritten(name, text));
        return known.get(name);
    };
    let dropped = 0;
    root.walkRules((rule) => {
        const live = rule.selectors.filter((selector) => requiredClasses(selector).every(written));
        if (live.length === 0) {
            rule.remove();
            dropped += 1;
        } else if (live.length < rule.selectors.length) {
            rule.selectors = live;
        }
    });
    root.walkAtRules((atRule) => {
        if (atRule.nodes && atRule.nodes.length === 0) atRule.remove();
    });
    return { css: root.toString(), dropped };
}

// A built sheet's name ends in a hash of its content.
const named = /-[\w-]{8}\.css$/;

// The Vite plugin: once the page's script and markup are final, prunes its style sheets.
export function unusedStyles() {
    return {
        name: 'unused-styles',
        apply: 'build',
        enforce: 'post',
        generateBundle(_, bundle) {
            const files = Object.values(bundle);
            const text = files
                .map((file) => {
                    if (file.type === 'chunk') return file.code;
                    return file.fileName.endsWith('.html') ? String(file.source) : '';
                })
                .join('\n');
            const sheets = files.filter((file) => file.fileName.endsWith('.css'));
            if (sheets.length === 0) this.error('the page has no style sheet to prune');
            const pages = files.filter((file) => file.fileName.endsWith('.html'));
            for (const sheet of sheets) {
                sheet.source = dropUnusedRules(String(sheet.source), text).css;
                // The name's hash was taken from the sheet before; give it the hash of what it
                // now holds, and the page the new name.
                if (!named.test(sheet.fileName)) continue;
                const hash = createHash('sha256').update(sheet.source).digest('base64url');
                const fileName = sheet.fileName.replace(named, `-${hash.slice(0, 8)}.css`);
                for (const page of pages) {
                    page.source = String(page.source).replaceAll(sheet.fileName, fileName);
                }
                delete bundle[sheet.fileName];
                this.emitFile({ type: 'asset', fileName, source: sheet.source });
            }
        },
    };
}
