import { TAB } from '@/state/tabs'
import FilesTab from './FilesTab.vue'
import './files.css'

export default { tab: TAB.FILES, component: FilesTab }
