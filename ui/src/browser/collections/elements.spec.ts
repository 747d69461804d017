import { describe, expect, it } from 'vitest'
import { toBase64, type ExactValue } from '@/app/exact'
import { readScanReply } from '@/app/replies'
import { hashElements, listElements, pageCount, pageStart, pageStop, setElements, zsetElements } from './elements'

const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

describe('pairing from exact scan replies', () => {
  it('pairs hash fields and values by place, whatever they hold', () => {
    const batch = readScanReply(['17', ['', 'empty field', 'a\nb', '', raw(0xff, 0x00), 'v', 'k', 'a\r\nb']])
    expect(batch?.cursor).toBe('17')
    const rows = hashElements(batch?.values ?? [])
    expect(rows?.map(({ no, key, value }) => ({ no, key, value }))).toEqual([
      { no: 1, key: '', value: 'empty field' },
      { no: 2, key: 'a\nb', value: '' },
      { no: 3, key: raw(0xff, 0x00), value: 'v' },
      { no: 4, key: 'k', value: 'a\r\nb' },
    ])
    expect(new Set(rows?.map((r) => r.id)).size).toBe(4)
  })

  it('pairs sorted-set members and scores in reply order, scores as text or doubles', () => {
    const rows = zsetElements(['b', '2', '', '-1.5', raw(0xc3, 0x28), { double: 'inf' }, 'x\ny', '0'])
    expect(rows?.map(({ no, member, score }) => [no, member, score])).toEqual([
      [1, 'b', '2'],
      [2, '', '-1.5'],
      [3, raw(0xc3, 0x28), 'inf'],
      [4, 'x\ny', '0'],
    ])
  })

  it('numbers set members from 1, the empty member included', () => {
    expect(setElements(['', 'a\nb', raw(0x80)])?.map(({ no, value }) => [no, value])).toEqual([
      [1, ''],
      [2, 'a\nb'],
      [3, raw(0x80)],
    ])
  })

  it('drops a last item without a partner', () => {
    expect(hashElements(['f', 'v', 'lonely'])?.map((r) => r.key)).toEqual(['f'])
    expect(zsetElements(['m', '1', 'lonely'])?.map((r) => r.member)).toEqual(['m'])
  })

  it('takes a batch whole or not at all', () => {
    // One item that is not a byte string would shift every pair after it.
    expect(hashElements(['f', 7, 'g', 'v'])).toBeUndefined()
    expect(zsetElements([['m'], '1'])).toBeUndefined()
  })
})

describe('list pages', () => {
  it.each([
    // page, size, LRANGE start and stop
    [1, 10, 0, 9],
    [2, 10, 10, 19],
    [3, 10, 20, 29],
    [1, 20, 0, 19],
    [4, 50, 150, 199],
  ])('page %i of size %i reads %i..%i', (page, size, start, stop) => {
    expect([pageStart(page, size), pageStop(page, size)]).toEqual([start, stop])
  })

  it('counts pages, rounding up', () => {
    expect([pageCount(0, 10), pageCount(25, 10), pageCount(25, 20), pageCount(20, 20), pageCount(101, 100)]).toEqual([
      0, 3, 2, 1, 2,
    ])
  })

  it('gives each row its place on the page and its position in the list', () => {
    const page2 = listElements(['k', 'l', 'm', 'n'], 2, 10)
    expect(page2.map(({ no, position }) => [no, position])).toEqual([
      [0, 10],
      [1, 11],
      [2, 12],
      [3, 13],
    ])
    // The row numbered 13 on screen (page 2 of size 10) is position 12.
    expect(page2[2].position + 1).toBe(13)
    expect(listElements(['u', 'v'], 3, 10).map((r) => r.position + 1)).toEqual([21, 22])
    expect(listElements(['', 'x'], 2, 50).map((r) => [r.position, r.value])).toEqual([
      [50, ''],
      [51, 'x'],
    ])
  })
})
