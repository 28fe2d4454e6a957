// A stand-in for the office's WordPress site with the showcase plug-in, over HTTPS on 127.0.0.1
// with a throw-away CA (the server trusts it through DRAVO_EXTRA_CA_FILE). It checks the key,
// accepts property batches and images, and records what arrived.
import https from 'node:https'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { execFileSync } from 'node:child_process'

function makeCertificates() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dravo-site-tls-'))
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' })
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Dravo test CA')
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'site.key', '-out', 'site.csr', '-subj', '/CN=127.0.0.1')
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n')
  run('x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'site.pem', '-days', '2', '-extfile', 'ext.cnf')
  return { dir, caFile: path.join(dir, 'ca.pem'), key: fs.readFileSync(path.join(dir, 'site.key')), cert: fs.readFileSync(path.join(dir, 'site.pem')) }
}

export async function startFakeSite({ key = 'site-key-123' } = {}) {
  const tls = makeCertificates()
  const state = { key, keysSeen: [], batches: [], images: 0 }
  const reply = (res, status, obj) => {
    const text = JSON.stringify(obj)
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
    res.end(text)
  }
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const chunks = []
    req.on('data', (d) => chunks.push(d))
    req.on('end', () => {
      const p = new URL(req.url, 'https://127.0.0.1').pathname
      const given = req.headers['x-dravo-key'] || ''
      state.keysSeen.push(given)
      if (given !== state.key) return reply(res, 401, { code: 'bad_key', message: 'invalid key' })
      if (p.endsWith('/ping')) return reply(res, 200, { ok: true, plugin_version: '1.4.2', max_upload: 8388608, site: 'املاک نمونه' })
      if (p.endsWith('/push/image')) {
        state.images++
        return reply(res, 200, { status: 'ok', attachment_id: state.images })
      }
      if (p.endsWith('/push/batch')) {
        let body = {}
        try {
          body = JSON.parse(Buffer.concat(chunks).toString('utf8'))
        } catch {
          body = {}
        }
        state.batches.push(body)
        const n = Array.isArray(body.props) ? body.props.length : 0
        return reply(res, 200, { status: 'ok', session_id: body.session_id || '', batch_size: n, inserted: n, updated: 0, skipped: 0, missing_images: [], pruned: body.final ? 1 : 0, max_upload: 8388608 })
      }
      reply(res, 404, { message: 'not found' })
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  return {
    url: `https://127.0.0.1:${port}`,
    caFile: tls.caFile,
    state,
    close: () =>
      new Promise((r) => {
        server.close(() => {
          fs.rmSync(tls.dir, { recursive: true, force: true })
          r()
        })
        server.closeAllConnections()
      }),
  }
}
