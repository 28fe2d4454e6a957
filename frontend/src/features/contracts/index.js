import { TAB } from '@/state/tabs'
import ContractsTab from './ContractsTab.vue'

export default { tab: TAB.CONTRACTS, component: ContractsTab }
