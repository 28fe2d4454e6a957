import { TAB } from '@/state/tabs'
import AccountingTab from './AccountingTab.vue'

export default { tab: TAB.ACCOUNTING, component: AccountingTab }
