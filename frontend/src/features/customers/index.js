import { TAB } from '@/state/tabs'
import CustomersScreen from './CustomersScreen.vue'

export default { tab: TAB.CUSTOMERS, component: CustomersScreen }
