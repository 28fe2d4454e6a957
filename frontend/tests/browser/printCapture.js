// Printing goes through a real browser window; tests read the page written into it instead of
// printing. Each print window's print() is replaced by a recorder before the page can call it.
export async function capturePrints(page) {
  await page.evaluate(() => {
    if (window.__printed) return
    window.__printed = []
    window.__refusePrintWindow = false
    const open = window.open
    window.open = function (...args) {
      if (window.__refusePrintWindow) return null
      const w = open.apply(window, args)
      if (w) {
        w.print = () => {
          window.__printed.push({ title: w.document.title, html: w.document.documentElement.outerHTML, text: w.document.body.innerText })
          w.close()
        }
      }
      return w
    }
  })
}

// Waits until `count` pages have printed and returns them all.
export async function printedPages(page, count = 1) {
  await page.waitForFunction((n) => window.__printed && window.__printed.length >= n, count, { timeout: 10000 })
  return page.evaluate(() => window.__printed)
}

export async function clearPrinted(page) {
  await page.evaluate(() => (window.__printed = []))
}
