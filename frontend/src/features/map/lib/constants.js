// Fixed figures of the map view.
export const DEFAULT_CENTER = Object.freeze({ lat: 30.4067, lng: 55.9939 })
export const DEFAULT_ZOOM = 13
// Below this zoom no markers are requested or shown: a whole city of houses is unreadable.
export const MARKER_MIN_ZOOM = 11
export const MARKER_RELOAD_DEBOUNCE_MS = 300
export const STREET_LAYER = Object.freeze({ minZoom: 1, maxZoom: 19, maxNativeZoom: 18 })
export const SATELLITE_LAYER = Object.freeze({ minZoom: 1, maxZoom: 18 })
export const MARKER_SIZE = Object.freeze({ width: 25, height: 41, anchorX: 12, anchorY: 41 })
export const UNAVAILABLE_COLOR = '#999999'
export const SEARCH_AREA_STYLE = Object.freeze({ color: '#7c3aed', weight: 1.5, fillOpacity: 0.12 })
export const SEARCH_AREA_DEFAULT_RADIUS = 500
export const CONTEXT_MENU_MAX = Object.freeze({ x: 1920 - 230, y: 1080 - 160 })
export const POPUP_OFFSET_Y = -25
export const PROPERTY_FOCUS_ZOOM = 16
export const SETTINGS_RETRIES = 2
export const SETTINGS_RETRY_DELAY_MS = 1500
export const WEB_CONFIG_TIMEOUT_MS = 2000
export const REVERSE_RADIUS = 2000
export const NEARBY_RADIUS = 15000
export const NEARBY_LIMIT = 8
export const GEOCODE_DEBOUNCE_MS = 250
export const GRID_MARKER_STYLE = Object.freeze({ radius: 9, color: '#dc2626', weight: 3, fillColor: '#fde047', fillOpacity: 0.9 })
export const DEFAULT_ATTRIBUTION = 'ولکارم املاک'
export const LAYER_LABELS = Object.freeze({ street: 'نقشه خیابان', satellite: 'نقشه ماهواره‌ای' })
