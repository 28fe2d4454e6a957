// A stand-in for the office's SMS gateway account (MeliPayamak REST form posts) on 127.0.0.1.
// It records every call with its form fields; numbers listed in `failFor` are refused.
import http from 'node:http'

export async function startFakeSmsGateway({ credit = '5230', numbers = ['50004001', '3000505'] } = {}) {
  const state = { calls: [], credit, numbers, failFor: new Set(), nextId: 4100000001 }
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      const method = new URL(req.url, 'http://127.0.0.1').pathname.split('/').pop()
      const form = Object.fromEntries(new URLSearchParams(body))
      state.calls.push({ method, form })
      let answer
      if (method === 'GetUserNumbers') answer = { Value: 'ok', RetStatus: 1, StrRetStatus: 'Ok', Data: state.numbers.map((n) => ({ Number: n })) }
      else if (method === 'GetCredit') answer = { Value: String(state.credit), RetStatus: 1, StrRetStatus: 'Ok' }
      else if (method === 'SendSMS' && state.failFor.has(form.to)) answer = { Value: '0', RetStatus: 0, StrRetStatus: 'InvalidNumber' }
      else answer = { Value: String(state.nextId++), RetStatus: 1, StrRetStatus: 'Ok' }
      const text = JSON.stringify(answer)
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
      res.end(text)
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  return {
    base: `http://127.0.0.1:${port}/api/SendSMS/`,
    state,
    sends: () => state.calls.filter((c) => c.method === 'SendSMS'),
    close: () => new Promise((r) => server.close(r)),
  }
}
