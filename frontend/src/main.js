import { createApp } from 'vue'
import './styles/fonts.css'
import './styles/tokens.css'
import './styles/global.css'
import App from './App.vue'
import { installCanvasScaler } from './platform/canvas'

const app = createApp(App)
app.mount('#app')
installCanvasScaler(window)
