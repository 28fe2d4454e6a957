import { TAB } from '@/state/tabs'
import MapTab from './MapTab.vue'

export default { tab: TAB.MAP, component: MapTab }
