// The bridge's page side comes first, so the backend is reachable before
// anything else runs.
import '@/shell/runtime'
import 'vue-sonner/style.css'
import 'virtual:uno.css'
import './styles/main.css'
import { createApp } from 'vue'
import App from './App.vue'
import { i18n, loadStoredLanguage } from './i18n'
import { createPageRouter } from './router.js'

const app = createApp(App)
// Installing the router starts resolving "/" and fetching the install page.
app.use(createPageRouter())
app.use(i18n)

// The card appears only once the stored language has been applied (or
// could not be read), so the first paint is already in that language.
loadStoredLanguage().finally(() => app.mount('#app'))
