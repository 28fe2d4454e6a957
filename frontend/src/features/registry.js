// Each tab's screen lives in its own folder, features/<tab>/, whose index.js says which tab it
// fills: `export default { tab: TAB.MAP, component: MapTab }`. Folders register themselves here,
// so adding a screen never edits a shared file. Eager imports keep the page one script bundle.
const modules = import.meta.glob('./*/index.js', { eager: true })

const byTab = new Map()
for (const mod of Object.values(modules)) {
  const def = mod.default
  if (def && def.tab && def.component) byTab.set(def.tab, def.component)
}

export function screenForTab(tab) {
  return byTab.get(tab) || null
}
