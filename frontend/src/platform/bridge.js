/*
 * Desktop bridge: how the web UI reaches the desktop client's App service.
 *
 * Contract for the desktop client (it injects this object before the page's scripts run):
 *
 *   window.dravoBridge = {
 *     call(methodId, argsJson) -> Promise<string>
 *       methodId  number, the 32-bit FNV-1a hash of "main.App." + method name (APP_METHOD_IDS below).
 *       argsJson  JSON text of an array holding the method's arguments in order ("[]" when none).
 *       Resolves with the JSON text of the method's result ("null" when the method returns nothing).
 *       Rejects when the method returns an error; the rejection value is the error's text
 *       (a string, or an Error whose message is that text).
 *
 *     on(eventName, callback) -> optional function that unsubscribes
 *       callback(dataJson) is called with the JSON text of the event's data each time the client
 *       emits the event. The only event the page listens to is "update-checked" (an UpdateInfo).
 *   }
 *
 * The presence of window.dravoBridge is what marks the page as running in the desktop window.
 */

// 32-bit FNV-1a over the UTF-8 bytes of the text.
export function fnv1a32(text) {
  const bytes = new TextEncoder().encode(text)
  let hash = 0x811c9dc5
  for (const b of bytes) {
    hash ^= b
    hash = Math.imul(hash, 0x01000193) >>> 0
  }
  return hash >>> 0
}

export const APP_METHODS = [
  'GetSettings',
  'SaveSettings',
  'ExitProgram',
  'MinimizeProgram',
  'OpenExternalURL',
  'SaveAccountingExport',
  'CheckForUpdates',
  'DownloadAndInstall',
  'GetVersion',
]

export const APP_METHOD_IDS = Object.freeze(
  Object.fromEntries(APP_METHODS.map((name) => [name, fnv1a32(`main.App.${name}`)])),
)

function bridgeObject() {
  if (typeof window === 'undefined') return null
  const b = window.dravoBridge
  return b && typeof b.call === 'function' ? b : null
}

export function hasBridge() {
  return bridgeObject() !== null
}

function toError(reason) {
  if (reason instanceof Error) return reason
  if (typeof reason === 'string') return new Error(reason)
  if (reason && typeof reason.message === 'string') return new Error(reason.message)
  return new Error(String(reason))
}

// call(methodId, args) -> Promise of the decoded result.
export async function call(methodId, args = []) {
  const b = bridgeObject()
  if (!b) throw new Error('desktop bridge not available')
  let raw
  try {
    raw = await b.call(methodId, JSON.stringify(args))
  } catch (reason) {
    throw toError(reason)
  }
  if (raw === undefined || raw === null || raw === '') return null
  if (typeof raw !== 'string') return raw
  try {
    return JSON.parse(raw)
  } catch {
    throw new Error('invalid answer from desktop bridge')
  }
}

// on(eventName, cb) -> unsubscribe function. The callback receives the decoded event data.
export function on(eventName, cb) {
  const b = bridgeObject()
  if (!b || typeof b.on !== 'function') return () => {}
  const off = b.on(eventName, (data) => {
    let value = data
    if (typeof data === 'string') {
      try {
        value = JSON.parse(data)
      } catch {
        value = data
      }
    }
    cb(value)
  })
  return typeof off === 'function' ? off : () => {}
}

// Typed helpers over the App service.
export const App = {
  GetSettings: () => call(APP_METHOD_IDS.GetSettings),
  SaveSettings: (settings) => call(APP_METHOD_IDS.SaveSettings, [settings]),
  ExitProgram: () => call(APP_METHOD_IDS.ExitProgram),
  MinimizeProgram: () => call(APP_METHOD_IDS.MinimizeProgram),
  OpenExternalURL: (url) => call(APP_METHOD_IDS.OpenExternalURL, [url]),
  SaveAccountingExport: (request) => call(APP_METHOD_IDS.SaveAccountingExport, [request]),
  CheckForUpdates: () => call(APP_METHOD_IDS.CheckForUpdates),
  DownloadAndInstall: () => call(APP_METHOD_IDS.DownloadAndInstall),
  GetVersion: () => call(APP_METHOD_IDS.GetVersion),
}
