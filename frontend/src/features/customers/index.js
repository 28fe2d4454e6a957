import { TAB } from '@/state/tabs'
import CustomersTab from './CustomersTab.vue'

export default { tab: TAB.CUSTOMERS, component: CustomersTab }
