// Deleting and replacing one list element by its position, as commands.
//
// A row of the list view stands for the element at its position when the
// page was read. LREM would remove the first element equal to the row's
// value, which with repeated values is another element (in a, b, a the third
// row's Delete would leave b, a); LSET alone would overwrite whatever moved
// into that position since. So both run as a server-side script that first
// checks that the position still holds the row's exact value, and changes
// nothing (answering 0) when it does not. The script runs atomically, so no
// other client can change the list between the check and the change.
//
// Lists have no "remove at index": the element is first overwritten with a
// marker (32 random bytes, new for every call, so no element can equal it)
// and then the one element equal to the marker is removed.
import { fromBytes, type ExactValue } from '@/app/exact'
import type { ListElement } from './elements'

export const DELETE_AT_SCRIPT = [
  "if redis.call('LINDEX', KEYS[1], ARGV[1]) ~= ARGV[2] then return 0 end",
  "redis.call('LSET', KEYS[1], ARGV[1], ARGV[3])",
  "redis.call('LREM', KEYS[1], 1, ARGV[3])",
  'return 1',
].join('\n')

export const SET_AT_SCRIPT = [
  "if redis.call('LINDEX', KEYS[1], ARGV[1]) ~= ARGV[2] then return 0 end",
  "redis.call('LSET', KEYS[1], ARGV[1], ARGV[3])",
  'return 1',
].join('\n')

// What an edit needs of an element: where it was read, and what it held.
type ReadAt = Pick<ListElement, 'position' | 'value'>

export function newMarker(): ExactValue {
  return fromBytes(crypto.getRandomValues(new Uint8Array(32)))
}

// EVAL that removes the element at `at.position` if it still equals `at.value`.
export function deleteAtArgs(key: ExactValue, at: ReadAt, marker: ExactValue = newMarker()): ExactValue[] {
  return ['eval', DELETE_AT_SCRIPT, '1', key, String(at.position), at.value, marker]
}

// EVAL that sets the element at `at.position` to `value` if it still equals `at.value`.
export function setAtArgs(key: ExactValue, at: ReadAt, value: ExactValue): ExactValue[] {
  return ['eval', SET_AT_SCRIPT, '1', key, String(at.position), at.value, value]
}
