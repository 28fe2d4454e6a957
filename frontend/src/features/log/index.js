import { TAB } from '@/state/tabs'
import LogTab from './LogTab.vue'

export default { tab: TAB.LOG, component: LogTab }
