// Persian text as people type it: the same word arrives in several spellings (Arabic keyboard
// letters, with or without zero-width non-joiners, Persian or Arabic-Indic digits). Searches
// compare folded forms on both sides, so every spelling finds every other. The server folds
// with the same rules.
const FOLD = new Map([
  ['\u0643', '\u06A9'], // Arabic kaf → keheh
  ['\u064A', '\u06CC'], // Arabic yeh → Farsi yeh
  ['\u0649', '\u06CC'], // alef maksura → Farsi yeh
  ['\u0629', '\u0647'], // teh marbuta → heh
  ['\u06C0', '\u0647'], // heh with yeh above → heh
  ['\u0623', '\u0627'], // alef with hamza above → alef
  ['\u0625', '\u0627'], // alef with hamza below → alef
  ['\u0671', '\u0627'], // alef wasla → alef
])

const DROPPED = /[\u200C-\u200F\u064B-\u065F\u0640]/g
const LETTERS = /[\u0643\u064A\u0649\u0629\u06C0\u0623\u0625\u0671]/g
const DIGITS = /[\u06F0-\u06F9\u0660-\u0669]/g
const SPACES = /[\s\u00A0\u202F\u2009]+/g

export function normalizePersian(text) {
  if (text === null || text === undefined) return ''
  return String(text)
    .replace(DROPPED, '')
    .replace(LETTERS, (c) => FOLD.get(c))
    .replace(DIGITS, (d) => {
      const code = d.charCodeAt(0)
      return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660)
    })
    .replace(/[A-Z]/g, (c) => c.toLowerCase())
    .replace(SPACES, ' ')
    .trim()
}

// True when the folded haystack contains the folded needle; an empty needle matches everything.
export function persianIncludes(haystack, needle) {
  const n = normalizePersian(needle)
  return n === '' || normalizePersian(haystack).includes(n)
}
