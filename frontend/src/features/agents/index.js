import { TAB } from '@/state/tabs'
import AgentsTab from './AgentsTab.vue'

export default { tab: TAB.AGENTS, component: AgentsTab }
