import { describe, it, expect } from 'vitest'
import {
  parseRecipients,
  isLowCredit,
  creditText,
  sendOutcome,
  listingsOf,
  availableListings,
  listingLabel,
  listingKey,
  parseListingKey,
  listingQuery,
  logQuery,
  triggerLabel,
  statusLabel,
  customerName,
  filterCustomers,
} from '@/features/sms/smsLogic'

describe('recipient parser', () => {
  it('splits at Latin and Persian commas and line breaks, trims, drops empties and repeats', () => {
    expect(parseRecipients('09121234567،\n09121234567\n 09351234568 ,')).toEqual(['09121234567', '09351234568'])
    expect(parseRecipients('a,b\r\nc,,a')).toEqual(['a', 'b', 'c'])
    expect(parseRecipients('  ')).toEqual([])
  })
})

describe('credit', () => {
  it.each([
    [50, true],
    [0, false],
    [100, false],
    [99.5, true],
    [null, false],
    ['', false],
  ])('credit %s low: %s', (c, low) => expect(isLowCredit(c)).toBe(low))
  it('shows a dash without a credit and Persian grouped digits with one', () => {
    expect(creditText(null)).toBe('—')
    expect(creditText(5230)).toBe(new Intl.NumberFormat('fa-IR').format(5230))
  })
})

describe('send outcome', () => {
  const r = (...s) => s.map((status) => ({ status }))
  it.each([
    [r('sent', 'sent'), 'success', 'پیامک به 2 گیرنده ارسال شد'],
    [r('failed', 'failed'), 'error', 'ارسال ناموفق بود (2 گیرنده)'],
    [r('sent', 'failed', 'sent', 'failed', 'sent'), 'warning', '3 ارسال شد، 2 ناموفق'],
  ])('%#', (results, type, text) => expect(sendOutcome(results)).toEqual({ type, text }))
})

describe('listing picker', () => {
  it('asks for one page of available listings, with the typed words only when there are some', () => {
    const q = (text) => Object.fromEntries(new URLSearchParams(listingQuery(text).slice(1)))
    expect(q('')).toEqual({ status_mode: 'active', page: '1', page_size: '50' })
    expect(q('   ')).toEqual({ status_mode: 'active', page: '1', page_size: '50' })
    expect(q(' ونک & ۱۲ ')).toEqual({ status_mode: 'active', page: '1', page_size: '50', q: 'ونک & ۱۲' })
  })
  it('unwraps {melk} rows and {data}, keeps available or status-less listings', () => {
    const rows = listingsOf({ data: [{ melk: { Lat: 1, Lng: 2, status: 'Available' } }, { Lat: 3, Lng: 4 }, { Lat: 5, Lng: 6, status: 'sold' }] })
    expect(availableListings(rows).map(listingKey)).toEqual(['1_2', '3_4'])
    expect(listingsOf([{ Lat: 1, Lng: 1 }])).toHaveLength(1)
  })
  it('labels sale and rental prices, with agreed prices for zero', () => {
    const fa = (n) => new Intl.NumberFormat('fa-IR').format(n)
    expect(listingLabel({ Address: 'ونک', DealType: 'sale', Price: 1000 })).toBe(`ونک — ${fa(1000)} تومان`)
    expect(listingLabel({ Lat: 35.7, Lng: 51.4, DealType: 'sale', Price: 0 })).toBe('ملک 35.7, 51.4 — توافقی')
    expect(listingLabel({ Address: 'الف', DealType: 'rental', PrepaidPrice: 200, MonthlyRent: 0 })).toBe(`الف — ${fa(200)} تومان رهن | اجاره توافقی`)
    expect(listingLabel({ Address: 'ب', DealType: 'rental' })).toBe('ب — رهن توافقی | اجاره توافقی')
  })
  it('reads a key back to coordinates only when it has two parts', () => {
    expect(parseListingKey('35.7_51.4')).toEqual({ lat: 35.7, lng: 51.4 })
    expect(parseListingKey('35.7')).toBeNull()
    expect(parseListingKey('1_2_3')).toBeNull()
    expect(parseListingKey('')).toBeNull()
  })
})

describe('log labels and query', () => {
  it('asks only for the filters chosen', () => {
    expect(logQuery({ trigger: '', status: 'failed' })).toEqual({ status: 'failed' })
    expect(logQuery({ trigger: 'manual', status: '' })).toEqual({ trigger: 'manual' })
  })
  it('names triggers and statuses', () => {
    expect(['manual', 'test', 'contract_expiry', 'other'].map(triggerLabel)).toEqual(['ارسال دستی', 'آزمایشی', 'یادآوری انقضای قرارداد', 'other'])
    expect(['sent', 'pending', 'failed', 'x'].map(statusLabel)).toEqual(['ارسال شد', 'در انتظار', 'ناموفق', 'ناموفق'])
    expect(customerName({ id: 7 })).toBe('مشتری #7')
  })
})

describe('customer search in the send view', () => {
  it('folds Arabic letters and Persian digits on both sides', () => {
    const list = [
      { id: 1, First_name: 'علی', Last_name: 'کریمی', Phone1: '09121111111' },
      { id: 2, First_name: 'زهرا', Last_name: 'یوسفی', Phone1: '09352222222' },
    ]
    expect(filterCustomers(list, 'كريمي').map((c) => c.id)).toEqual([1])
    expect(filterCustomers(list, '۰۹۳۵').map((c) => c.id)).toEqual([2])
    expect(filterCustomers(list, '  ')).toHaveLength(2)
  })
})
