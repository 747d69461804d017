// The INFO reply digested for the status page: the twelve card values, each
// cut for drawing, and the lines of "Keyspace" as offsets into one string.
//
// Same rules as infoText.ts (sections start at lines beginning with "#", a
// later section replaces an earlier one of the same name, a value is read
// from the first line of its section holding the field's name), but made
// for replies of any size: sections are found by jumping from header to
// header, a value by one search within its section, and the Keyspace lines
// are only located, not split, so a reply of a million databases or a
// 50 MB field costs a few passes over the text and a few arrays. Runs in a
// worker (info.worker.ts), from the envelope's text, so neither the JSON
// nor the INFO text is read on the page's thread.
import { drawnShown, type Drawn } from '@/app/drawnText'
import { INFO_CARDS, MISSING_VALUE } from './infoText'

// Line i of "Keyspace" is text.slice(starts[i], ends[i]) (no line end).
export interface KeyspaceLines {
  text: string
  starts: Int32Array
  ends: Int32Array
}

export interface InfoDigest {
  // The rows of INFO_CARDS, card after card, row after row.
  values: Drawn[]
  keyspace: KeyspaceLines
}

export const NO_KEYSPACE: KeyspaceLines = { text: '', starts: new Int32Array(0), ends: new Int32Array(0) }

// Where each section's lines lie: from after its header line to the start
// of the next header (or the end).
function sectionRanges(text: string): Map<string, [number, number]> {
  const ranges = new Map<string, [number, number]>()
  let header = text.startsWith('#') ? 0 : text.indexOf('\n#')
  if (header > 0) header += 1
  while (header >= 0 && header < text.length) {
    const eol = text.indexOf('\n', header)
    const bodyStart = eol < 0 ? text.length : eol + 1
    let next = eol < 0 ? -1 : text.indexOf('\n#', eol)
    if (next >= 0) next += 1
    ranges.set(text.slice(header + 1, bodyStart).trim(), [bodyStart, next < 0 ? text.length : next])
    header = next
  }
  return ranges
}

// The value of the first line in [start, end) that holds `field`: after its
// first ":", to the line's end; "0" when no line holds it.
function valueIn(text: string, range: [number, number] | undefined, field: string): string {
  if (range === undefined) return MISSING_VALUE
  // Searched within the section only (a slice shares the text's memory).
  const section = text.slice(range[0], range[1])
  const at = section.indexOf(field)
  if (at < 0) return MISSING_VALUE
  const lineStart = section.lastIndexOf('\n', at) + 1
  let lineEnd = section.indexOf('\n', at)
  if (lineEnd < 0) lineEnd = section.length
  if (lineEnd > lineStart && section.charCodeAt(lineEnd - 1) === 13) lineEnd--
  const colon = section.indexOf(':', lineStart)
  return colon < 0 || colon >= lineEnd ? '' : section.slice(colon + 1, lineEnd)
}

function keyspaceLines(text: string, range: [number, number] | undefined): KeyspaceLines {
  if (range === undefined) return NO_KEYSPACE
  const body = text.slice(range[0], range[1])
  const starts: number[] = []
  const ends: number[] = []
  let at = 0
  while (at < body.length) {
    let eol = body.indexOf('\n', at)
    if (eol < 0) eol = body.length
    const end = eol > at && body.charCodeAt(eol - 1) === 13 ? eol - 1 : eol
    if (end > at) {
      starts.push(at)
      ends.push(end)
    }
    at = eol + 1
  }
  return { text: body, starts: Int32Array.from(starts), ends: Int32Array.from(ends) }
}

export function digestInfo(text: string): InfoDigest {
  const ranges = sectionRanges(text)
  const values = INFO_CARDS.flatMap((card) =>
    card.rows.map((row) => drawnShown(valueIn(text, ranges.get(row.section), row.field))),
  )
  return { values, keyspace: keyspaceLines(text, ranges.get('Keyspace')) }
}

// From the text of the "/info" envelope (code 0): its `data` digested.
export function digestEnvelope(envelope: string): InfoDigest {
  const data: unknown = (JSON.parse(envelope) as { data?: unknown }).data
  return digestInfo(typeof data === 'string' ? data : '')
}
