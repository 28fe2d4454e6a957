import { TAB } from '@/state/tabs'
import SettingsTab from './SettingsTab.vue'

export default { tab: TAB.SETTINGS, component: SettingsTab }
