import { describe, expect, it } from 'vitest'
import { NEW_SELECTION, selectedRecord, settleSelection } from './selection'

const hosts = [
  { id: 1, name: 'a', node: [{ host: 'h' }] },
  { id: 12, name: 'b', node: [{ host: 'i' }] },
]

describe('home selection', () => {
  it.each([
    { why: 'the first delivery selects a new record', selection: '', list: hosts, expected: NEW_SELECTION },
    { why: 'an empty first list too', selection: '', list: [], expected: NEW_SELECTION },
    { why: 'a new record stays new when a host is added', selection: 'new', list: hosts, expected: NEW_SELECTION },
    { why: 'a listed host stays selected', selection: '12', list: hosts, expected: '12' },
    { why: 'a deleted host falls back to new', selection: '1', list: hosts.slice(1), expected: NEW_SELECTION },
    { why: 'ids compare as whole decimal text, not by prefix', selection: '2', list: hosts, expected: NEW_SELECTION },
    { why: 'nor by numeric value', selection: '012', list: hosts, expected: NEW_SELECTION },
  ])('$why', ({ selection, list, expected }) => {
    expect(settleSelection(selection, list)).toBe(expected)
  })

  it('hands the form a copy of the selected host, or nothing', () => {
    const copy = selectedRecord('12', hosts)
    expect(copy).toEqual(hosts[1])
    expect(copy).not.toBe(hosts[1])
    if (copy) copy.node[0].host = 'changed'
    expect(hosts[1].node[0].host).toBe('i')
    expect(selectedRecord('new', hosts)).toBeUndefined()
    expect(selectedRecord('', hosts)).toBeUndefined()
  })
})
