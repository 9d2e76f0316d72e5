// The icon font in WOFF2 alone: WebKit and every browser of browser mode read it, and the icon
// set's other four formats only made the program and its package bigger.
export function iconFontAsWoff2Only() {
    const iconSheet = /[\\/]primeicons[\\/]primeicons\.css$/;
    return {
        name: 'icon-font-as-woff2-only',
        // Before the style sheet's addresses are resolved, so the other files are never emitted.
        enforce: 'pre',
        transform(code, id) {
            if (!iconSheet.test(id)) return null;
            const sources = /src:[^;]*;\s*src:[^;]*;/;
            if (!sources.test(code)) this.error("the icon font's sources are not where expected");
            return code.replace(sources, "src: url('./fonts/primeicons.woff2') format('woff2');");
        },
    };
}
