// Property images: addresses, ordering and the upload request shared by the gallery's modes.
import { api, readJson } from '@/api/client'

const ABSOLUTE = /^(https?:|blob:|data:)/i

// Server paths are relative to the API base; web, blob and data addresses are used as they are.
export function resolveImageUrl(url, base) {
  if (!url || ABSOLUTE.test(url)) return url || ''
  return `${base || ''}${url.startsWith('/') ? '' : '/'}${url}`
}

// The list with the item at `from` moved to `to` (the others shift).
export function moveItem(list, from, to) {
  const out = list.slice()
  if (from < 0 || from >= out.length || to < 0 || to >= out.length || from === to) return out
  const [item] = out.splice(from, 1)
  out.splice(to, 0, item)
  return out
}

// The images whose stored position differs from their place in `list`.
export function orderChanges(list) {
  const changes = []
  list.forEach((img, index) => {
    if (img && img.id !== undefined && Number(img.display_order) !== index) changes.push({ id: img.id, display_order: index })
  })
  return changes
}

export const imageQuery = (lat, lng) => new URLSearchParams({ lat: String(lat), lng: String(lng) }).toString()

// Uploads files for a property in one multipart request; resolves to the saved records.
export async function uploadImages(lat, lng, files) {
  const form = new FormData()
  form.append('lat', String(lat))
  form.append('lng', String(lng))
  for (const f of files) form.append('files', f, f.name)
  const res = await api.upload('/api/property-images/upload', form)
  let body = null
  let parsed = true
  try {
    body = await res.json()
  } catch {
    parsed = false
  }
  if (!res.ok) {
    if (!parsed) throw new Error('Upload failed')
    throw new Error(body && typeof body.error === 'string' && body.error ? body.error : 'آپلود ناموفق')
  }
  if (!parsed) throw new Error('Upload failed')
  return body && body.status === 'ok' && Array.isArray(body.images) ? body.images : []
}

export async function listImages(lat, lng) {
  const res = await api.get(`/api/property-images?${imageQuery(lat, lng)}`)
  if (!res.ok) return { error: 'خطا در بارگذاری تصاویر' }
  const body = await readJson(res)
  return { images: Array.isArray(body) ? body : [] }
}

export const isImageFile = (f) => !!f && typeof f.type === 'string' && f.type.startsWith('image/')
