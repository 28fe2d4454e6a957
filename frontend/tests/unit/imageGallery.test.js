import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import ImageGallery from '@/components/ui/ImageGallery.vue'
import ImageLightbox from '@/components/ui/ImageLightbox.vue'
import { resolveImageUrl, moveItem, orderChanges } from '@/components/ui/imageGallery'
import { _resetClientState } from '@/api/client'
import { currentUser, activeDatabase } from '@/state/session'
import { fakeFetch, flush } from './helpers'

const BASE = 'http://127.0.0.1:6677'
const img = (id, order) => ({ id, url: `/uploads/p/${id}.jpg`, original_name: `${id}.jpg`, mime_type: 'image/jpeg', file_size: 10, display_order: order })
const file = (name, type = 'image/png') => new File(['x'], name, { type })

async function settle() {
  for (let i = 0; i < 6; i++) await flush()
}

beforeEach(() => {
  _resetClientState()
  currentUser.value = { token: 't0k' }
  activeDatabase.value = 'main'
  let n = 0
  URL.createObjectURL = vi.fn(() => `blob:preview-${++n}`)
  URL.revokeObjectURL = vi.fn()
})

function mountGallery(mode, routes) {
  const fetch = fakeFetch({ 'GET /api/property-images': { body: [] }, ...routes })
  vi.stubGlobal('fetch', fetch)
  const w = mount(ImageGallery, { props: { propertyLat: 35.7, propertyLng: 51.4, mode }, attachTo: document.getElementById('app') })
  return { w, fetch }
}

const chooseFiles = async (w, files) => {
  const input = w.find('input[type=file]')
  Object.defineProperty(input.element, 'files', { value: files, configurable: true })
  await input.trigger('change')
  await settle()
}

describe('image addresses and order', () => {
  it.each([
    ['/uploads/a.jpg', `${BASE}/uploads/a.jpg`],
    ['uploads/a.jpg', `${BASE}/uploads/a.jpg`],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['BLOB:x', 'BLOB:x'],
    ['HTTPS://cdn.example/a.jpg', 'HTTPS://cdn.example/a.jpg'],
    ['', ''],
  ])('%s is shown from %s', (url, shown) => {
    expect(resolveImageUrl(url, BASE)).toBe(shown)
  })

  it('moving the last of four to the front changes every position', () => {
    const list = [img(1, 0), img(2, 1), img(3, 2), img(4, 3)]
    const moved = moveItem(list, 3, 0)
    expect(moved.map((i) => i.id)).toEqual([4, 1, 2, 3])
    expect(orderChanges(moved)).toEqual([
      { id: 4, display_order: 0 },
      { id: 1, display_order: 1 },
      { id: 2, display_order: 2 },
      { id: 3, display_order: 3 },
    ])
    expect(moveItem(list, 1, 1)).toEqual(list)
    expect(moveItem(list, 0, 9)).toEqual(list)
  })
})

describe('ImageGallery', () => {
  it('create mode keeps three chosen files pending and sends them in one request when flushed', async () => {
    let uploaded = null
    const { w, fetch } = mountGallery('create', {
      'POST /api/property-images/upload': ({ init }) => {
        uploaded = init
        return { body: { status: 'ok', images: [img(7, 0), img(8, 1), img(9, 2)] } }
      },
    })
    await settle()
    expect(w.text()).toContain('هنوز تصویری اضافه نشده')
    await chooseFiles(w, [file('a.png'), file('b.png'), file('c.png')])
    expect(w.findAll('.gallery__tile--pending')).toHaveLength(3)
    expect(fetch.calls.filter((c) => c.method === 'POST')).toHaveLength(0)

    // The property was created elsewhere; the gallery now points at its coordinates.
    await w.setProps({ propertyLat: 35.7, propertyLng: 51.4 })
    const saved = await w.vm.flushPendingUploads()
    expect(saved).toHaveLength(3)
    expect(uploaded.body.getAll('files').map((f) => f.name)).toEqual(['a.png', 'b.png', 'c.png'])
    expect(uploaded.body.get('lat')).toBe('35.7')
    expect(uploaded.body.get('lng')).toBe('51.4')
    expect(uploaded.headers.Authorization).toBe('Bearer t0k')
    expect(uploaded.headers['Content-Type']).toBeUndefined()
    expect(w.findAll('.gallery__tile--pending')).toHaveLength(0)
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(3)
  })

  it('drops pending files even when their upload fails, and reports it', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const { w } = mountGallery('create', { 'POST /api/property-images/upload': { status: 413, body: { error: 'File a.png exceeds 10MB limit' } } })
    await settle()
    await chooseFiles(w, [file('a.png')])
    expect(await w.vm.flushPendingUploads()).toEqual([])
    expect(alert).toHaveBeenCalledWith('خطا در آپلود: File a.png exceeds 10MB limit')
    expect(w.findAll('.gallery__tile')).toHaveLength(0)
  })

  it('ignores dropped files that are not images', async () => {
    const { w, fetch } = mountGallery('edit', {})
    await settle()
    const area = w.find('.gallery__area')
    await area.trigger('drop', { dataTransfer: { files: [file('notes.txt', 'text/plain')] } })
    await settle()
    expect(fetch.calls.filter((c) => c.method === 'POST')).toHaveLength(0)
    expect(w.findAll('.gallery__tile')).toHaveLength(0)
  })

  it('edit mode uploads at once, with the archive header when the archive is active', async () => {
    activeDatabase.value = 'archive'
    const { w, fetch } = mountGallery('edit', {
      'POST /api/property-images/upload': { body: { status: 'ok', images: [img(5, 0)] } },
    })
    await settle()
    await chooseFiles(w, [file('a.png'), file('skip.txt', 'text/plain')])
    const post = fetch.calls.find((c) => c.method === 'POST')
    expect(post.headers['X-Database']).toBe('archive')
    expect(post.init.body.getAll('files')).toHaveLength(1)
    expect(fetch.calls.find((c) => c.url.includes('/api/property-images?')).headers['X-Database']).toBe('archive')
    expect(w.find('.gallery__tile img').attributes('src')).toBe(`${BASE}/uploads/p/5.jpg`)
  })

  it.each([
    [{ status: 500, body: { error: 'disk full' } }, 'خطا در آپلود: disk full'],
    [{ status: 500, body: {} }, 'خطا در آپلود: آپلود ناموفق'],
    [new Response('<html>', { status: 502 }), 'خطا در آپلود: Upload failed'],
  ])('reports a refused upload (%#)', async (answer, message) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const { w } = mountGallery('edit', { 'POST /api/property-images/upload': answer })
    await settle()
    await chooseFiles(w, [file('a.png')])
    expect(alert).toHaveBeenCalledWith(message)
    expect(w.findAll('.gallery__tile')).toHaveLength(0)
  })

  it('reorders by dragging: every moved image gets its new position, then the list reloads', async () => {
    let listCalls = 0
    const puts = []
    const { w } = mountGallery('edit', {
      'GET /api/property-images': () => {
        listCalls++
        return { body: [img(1, 0), img(2, 1), img(3, 2), img(4, 3)] }
      },
      'PUT /api/property-images/1/reorder': ({ init }) => (puts.push([1, JSON.parse(init.body)]), { body: {} }),
      'PUT /api/property-images/2/reorder': ({ init }) => (puts.push([2, JSON.parse(init.body)]), { body: {} }),
      'PUT /api/property-images/3/reorder': ({ init }) => (puts.push([3, JSON.parse(init.body)]), { body: {} }),
      'PUT /api/property-images/4/reorder': ({ init }) => (puts.push([4, JSON.parse(init.body)]), { body: {} }),
    })
    await settle()
    const tiles = w.findAll('.gallery__tile')
    await tiles[3].trigger('dragstart', { dataTransfer: { setData() {}, effectAllowed: '' } })
    await tiles[0].trigger('drop')
    await settle()
    expect(puts.sort((a, b) => a[0] - b[0])).toEqual([
      [1, { display_order: 1 }],
      [2, { display_order: 2 }],
      [3, { display_order: 3 }],
      [4, { display_order: 0 }],
    ])
    expect(listCalls).toBe(2)
  })

  it('deletes a saved image after confirmation and keeps it when the server refuses', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const { w } = mountGallery('edit', {
      'GET /api/property-images': { body: [img(1, 0), img(2, 1)] },
      'DELETE /api/property-images/1': { body: { status: 'ok' } },
      'DELETE /api/property-images/2': { status: 500, body: {} },
    })
    await settle()
    await w.findAll('.gallery__remove')[0].trigger('click')
    await settle()
    expect(w.findAll('.gallery__tile')).toHaveLength(1)
    await w.findAll('.gallery__remove')[0].trigger('click')
    await settle()
    expect(alert).toHaveBeenCalledWith('خطا در حذف تصویر')
    expect(w.findAll('.gallery__tile')).toHaveLength(1)
  })

  it('view mode has no upload area or delete buttons and says there is nothing to show', async () => {
    const { w } = mountGallery('view', {})
    await settle()
    expect(w.find('.gallery__area').exists()).toBe(false)
    expect(w.text()).toContain('تصویری برای نمایش وجود ندارد')
  })

  it('reports a failed list load in place', async () => {
    const { w } = mountGallery('view', { 'GET /api/property-images': { status: 500, body: {} } })
    await settle()
    expect(w.text()).toContain('خطا در بارگذاری تصاویر')
  })

  it('clicking a thumbnail opens the lightbox with every address and the index', async () => {
    const { w } = mountGallery('view', { 'GET /api/property-images': { body: [img(1, 0), img(2, 1)] } })
    await settle()
    await w.findAll('.gallery__tile img')[1].trigger('click')
    expect(w.emitted('open-lightbox')[0]).toEqual([[`${BASE}/uploads/p/1.jpg`, `${BASE}/uploads/p/2.jpg`], 1])
  })
})

describe('ImageLightbox', () => {
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k }))
  const counter = () => document.querySelector('.lightbox__counter')?.textContent

  it('wraps around both ways; ArrowRight is the previous image', async () => {
    const w = mount(ImageLightbox, { props: { images: ['a', 'b', 'c'], initialIndex: 0, visible: true } })
    await nextTick()
    expect(counter()).toBe('1 / 3')
    key('ArrowRight')
    await nextTick()
    expect(counter()).toBe('3 / 3')
    key('ArrowLeft')
    key('ArrowLeft')
    await nextTick()
    expect(counter()).toBe('2 / 3')
    document.querySelector('.lightbox__next').click()
    document.querySelector('.lightbox__next').click()
    await nextTick()
    expect(counter()).toBe('1 / 3')
    await w.setProps({ initialIndex: 2 })
    expect(counter()).toBe('3 / 3')
    key('Escape')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it('with one image has no navigation or counter, and arrows change nothing', async () => {
    const w = mount(ImageLightbox, { props: { images: ['only'], visible: true } })
    await nextTick()
    expect(document.querySelector('.lightbox__prev')).toBeNull()
    expect(counter()).toBeUndefined()
    key('ArrowLeft')
    await nextTick()
    expect(document.querySelector('.lightbox__img').getAttribute('src')).toBe('only')
    document.querySelector('.lightbox').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
