// The customer history file, opened from the customers tab and from any screen that shows a customer.
export { default as CustomerHistory } from './CustomerHistory.vue'
export { normalizeHistory, dealsTimeline, historyPrintHtml } from './history'
