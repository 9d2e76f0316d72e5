import { createApp } from 'vue';
import PrimeVue from 'primevue/config';
import ToastService from 'primevue/toastservice';
import Tooltip from 'primevue/tooltip';
import 'primevue/resources/themes/vela-blue/theme.css';
import 'primeicons/primeicons.css';
import './styles/palette.css';
import './styles/base.css';
import './styles/components.css';
import App from './App.vue';

function start() {
    const app = createApp(App);
    // The component set in its default configuration: English locale texts, no ripple.
    app.use(PrimeVue);
    app.use(ToastService);
    app.directive('tooltip', Tooltip);
    app.mount('#app');
}

// The development server has no program behind it: stand a sample one in, so `npm run dev`
// shows a working page. The built page never carries this branch.
if (import.meta.env.DEV && !window.backend) {
    import('./dev/sampleBackend.js').then(({ installSampleBackend }) => {
        installSampleBackend(window);
        start();
    });
} else {
    start();
}
