import { TAB } from '@/state/tabs'
import SmsTab from './SmsTab.vue'

export default { tab: TAB.SMS, component: SmsTab }
