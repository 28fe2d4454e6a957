// Shared pieces of the browser suite: the real backend server, Chromium and a few page helpers.
import { spawn, execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))
export const FRONTEND_DIR = path.resolve(here, '../..')
export const REPO_DIR = path.resolve(FRONTEND_DIR, '..')
export const DIST_DIR = process.env.DRAVO_WEB_DIST || path.join(FRONTEND_DIR, 'dist')
export const OUTPUT_DIR = path.join(FRONTEND_DIR, 'test-output')
export const SERVER_BIN = process.env.DRAVO_SERVER_BIN || path.join(REPO_DIR, 'build/server/dravo_server')
export const CHROMIUM = process.env.DRAVO_CHROMIUM || '/usr/bin/chromium'
export const ADMIN_PASSWORD = 'admin-pass-1'

// Why the suite cannot run, or null. Without server sources in the tree there is nothing to test against.
export function missingPrerequisite() {
  if (!fs.existsSync(path.join(DIST_DIR, 'index.html'))) return `web UI not built: ${DIST_DIR}/index.html missing (run frontend/scripts/build.sh)`
  if (!fs.existsSync(CHROMIUM)) return `chromium not found at ${CHROMIUM} (scripts/deps.sh installs it)`
  if (!fs.existsSync(SERVER_BIN)) return `backend server binary not found at ${SERVER_BIN} (set DRAVO_SERVER_BIN or build it)`
  return null
}

export function serverSourcesPresent() {
  return fs.existsSync(path.join(REPO_DIR, 'server/CMakeLists.txt'))
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export class Server {
  constructor({ dbDir, port, env = {} }) {
    this.dbDir = dbDir
    this.port = port
    // Extra environment of the server process (kept across restarts).
    this.env = env
    this.base = `http://127.0.0.1:${port}`
    this.proc = null
    this.log = ''
  }

  // demo: fill the office with the demonstration data first, as the run command does.
  // env: variables for the server process only, e.g. DRAVO_EXTRA_CA_FILE for a fake site's CA.
  static async start({ demo = false, env = {} } = {}) {
    const dbDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dravo-web-'))
    const server = new Server({ dbDir, port: await freePort(), env })
    if (demo) server.seedDemo()
    await server.run()
    return server
  }

  seedDemo() {
    execFileSync(SERVER_BIN, ['--seed-demo'], {
      env: { ...process.env, ...this.env, DRAVO_DB_PATH: this.dbDir, DRAVO_ADMIN_PASSWORD: ADMIN_PASSWORD },
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: 120000,
    })
  }

  async run() {
    this.proc = spawn(SERVER_BIN, ['--web', '--web-path', DIST_DIR, '--port', String(this.port)], {
      env: { ...process.env, ...this.env, DRAVO_DB_PATH: this.dbDir, DRAVO_ADMIN_PASSWORD: ADMIN_PASSWORD },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    this.proc.stdout.on('data', (d) => (this.log += d))
    this.proc.stderr.on('data', (d) => (this.log += d))
    const exited = new Promise((r) => this.proc.once('exit', (code) => r(code)))
    // Bounded wait for the health answer (at most 15 s).
    for (let i = 0; i < 150; i++) {
      const code = await Promise.race([exited, sleep(100).then(() => undefined)])
      if (code !== undefined) throw new Error(`server exited with ${code} before answering /health:\n${this.log}`)
      try {
        const res = await fetch(`${this.base}/health`)
        if (res.ok) return
      } catch {
        // Not listening yet.
      }
    }
    throw new Error(`server did not answer /health within 15 s:\n${this.log}`)
  }

  // Stops the process we started, by its pid, and waits for it to go.
  async stop() {
    const proc = this.proc
    if (!proc || proc.exitCode !== null) return
    const gone = new Promise((r) => proc.once('exit', r))
    process.kill(proc.pid, 'SIGTERM')
    const done = await Promise.race([gone.then(() => true), sleep(5000).then(() => false)])
    if (!done && proc.exitCode === null) {
      process.kill(proc.pid, 'SIGKILL')
      await gone
    }
    this.proc = null
  }

  async restart() {
    await this.stop()
    await this.run()
  }

  async dispose() {
    await this.stop()
    fs.rmSync(this.dbDir, { recursive: true, force: true })
  }

  async api(method, p, body, token) {
    const res = await fetch(this.base + p, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    let json = null
    try {
      json = JSON.parse(text)
    } catch {
      json = null
    }
    return { status: res.status, json, text }
  }

  async adminToken() {
    const r = await this.api('POST', '/login', { username: 'admin', password: ADMIN_PASSWORD, database: 'main' })
    if (r.status !== 200) throw new Error(`admin login failed: ${r.status} ${r.text}`)
    return r.json.token
  }

  // Creates an agent with exactly these permissions. Uses the server's agent routes when it has
  // them; otherwise writes the row into the database file (the table layout is the server's).
  async createAgent({ username, password, firstName, lastName, role = 'agent', permissions }) {
    const token = await this.adminToken()
    let id = null
    const created = await this.api(
      'POST',
      '/create_agent',
      { first_name: firstName, last_name: lastName, phone: '', national_id: `nid-${username}`, role, branch: '', username, password, is_active: 1, notes: '', agency_share_percent: 0 },
      token,
    )
    if (created.status === 200) {
      const list = await this.api('GET', '/get_all_agents', undefined, token)
      const row = Array.isArray(list.json) ? list.json.find((a) => a.username === username) : null
      id = row ? row.id : null
    }
    if (id === null) {
      const hash = createHash('sha256').update(password).digest('hex')
      const q = (s) => `'${String(s).replace(/'/g, "''")}'`
      const sql = `INSERT INTO agents (username, password, first_name, last_name, role, is_active) VALUES (${q(username)}, ${q(hash)}, ${q(firstName)}, ${q(lastName)}, ${q(role)}, 1); SELECT last_insert_rowid();`
      id = Number(execFileSync('sqlite3', [path.join(this.dbDir, 'database.db'), sql], { encoding: 'utf8' }).trim())
    }
    const set = await this.api('POST', `/agents/${id}/permissions`, { permissions }, token)
    if (set.status !== 200) throw new Error(`setting permissions failed: ${set.status} ${set.text}`)
    return id
  }
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dravo-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1366, height: 768 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  const close = async () => {
    await context.close()
    fs.rmSync(profile, { recursive: true, force: true })
  }
  return { context, close }
}

// A fresh page with its own storage; collects page errors so a test can assert there were none.
export async function openPage(context, server, { width = 1366, height = 768, query = '' } = {}) {
  const page = await context.newPage()
  await page.setViewportSize({ width, height })
  page.errors = []
  page.on('pageerror', (e) => (page.errors.push(e.message), process.env.DRAVO_PAGE_STACKS && console.log(e.stack)))
  await page.goto(`${server.base}/${query}`)
  await page.evaluate(() => localStorage.clear())
  await page.reload()
  await page.waitForSelector('.login-card')
  return page
}

export async function login(page, username, password, database = 'main') {
  await page.fill('#login-username', username)
  await page.fill('#login-password', password)
  await page.selectOption('#login-database', database)
  await page.press('#login-password', 'Enter')
}

export async function loginOk(page, username, password, database = 'main') {
  await login(page, username, password, database)
  await page.waitForSelector('.app-layout')
}

export const sidebarTabs = (page) => page.$$eval('nav.sidebar [data-tab]', (els) => els.map((e) => Number(e.dataset.tab)))
export const currentTab = (page) => page.$eval('nav.sidebar [aria-current="page"]', (e) => Number(e.dataset.tab))
export const contextLabel = (page) => page.$eval('.header__context', (e) => e.textContent.trim())

export function ensureOutputDir() {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true })
  return OUTPUT_DIR
}

// Waits until the map tab's tile layers have nothing left to load and their fade-in is over, so a
// screenshot shows the streets rather than half-drawn tiles.
export async function waitForTiles(page) {
  await page.waitForFunction(
    () => {
      const map = document.getElementById('map') && document.getElementById('map').dravoMap
      if (!map) return false
      let busy = false
      map.eachLayer((l) => {
        if (typeof l.isLoading === 'function' && l.isLoading()) busy = true
      })
      return !busy
    },
    undefined,
    { timeout: 20000 },
  )
  await page.waitForTimeout(300)
}

// Closes the toasts still showing, so that a screenshot shows the screen under them.
export async function closeToasts(page) {
  await page.evaluate(() => document.querySelectorAll('.toast__close').forEach((b) => b.click()))
  await page.waitForFunction(() => !document.querySelector('.toast'))
}
