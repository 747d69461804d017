import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { toBytes, type ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { EDIT_LIMIT, TRUNCATE_AT } from './stringValue'
import { useStringView } from './useStringView'

const redis = redisForFile()

function open(key: ExactValue) {
  const warnings: string[] = []
  const saved: { bytes: Uint8Array; name: string }[] = []
  const sent: unknown[][] = []
  const view = useStringView({
    key,
    exact: (args) => {
      sent.push([...args])
      return redis.exact([...args])
    },
    warn: (text) => warnings.push(text),
    save: (bytes, name) => saved.push({ bytes, name }),
    gone: () => warnings.push('gone'),
  })
  return { view, warnings, saved, sent }
}

describe('string view', () => {
  it('shows nothing until the memory usage is known, whichever answers first', async () => {
    await redis.exact(['set', 'sv:wait', 'hello'])
    const { view } = open('sv:wait')
    await view.load()
    expect(view.shown.value).toBeUndefined()
    view.setSize(TRUNCATE_AT + 1, false)
    expect(view.shown.value).toBe('hello')
    expect(view.truncated.value).toBe(true)

    const other = open('sv:wait').view
    other.setSize(56, false)
    await other.load()
    expect([other.shown.value, other.truncated.value]).toEqual(['hello', false])
  })

  it('goes by the bytes when the memory usage cannot be read', async () => {
    await redis.exact(['set', 'sv:nomem', 'y'.repeat(TRUNCATE_AT + 1)])
    const { view } = open('sv:nomem')
    view.setSize(undefined, true)
    await view.load()
    expect(view.truncated.value).toBe(true)
  })

  it('cuts a value whose memory usage is under-reported by the bytes it holds, and downloads it whole', async () => {
    const value = 'w'.repeat(3 * TRUNCATE_AT)
    await redis.exact(['set', 'sv:liar', value])
    const { view, saved } = open('sv:liar')
    view.setSize(10, false)
    await view.load()
    expect(view.truncated.value).toBe(true)
    // The view writes its trailer after what it is given to show.
    expect(view.shown.value === 'w'.repeat(TRUNCATE_AT)).toBe(true)
    await view.download()
    expect(saved[0].bytes.length).toBe(3 * TRUNCATE_AT)
  })

  // The memory usage decides, so a short value stands in for a large one.
  it('downloads and edits the whole value of a truncated view, without reading it again', async () => {
    const value = 'é\n'.repeat(20)
    await redis.exact(['set', 'sv:big', value])
    const { view, saved, sent } = open('sv:big')
    view.setSize(3 * TRUNCATE_AT, false)
    await view.load()
    expect(view.shown.value).toBe(value)
    await view.download()
    expect(saved[0].bytes).toEqual(toBytes(value))
    expect(saved[0].name).toBe('sv_big.txt')
    await view.edit()
    expect(view.editing.value).toBe(true)
    expect(view.editValue.value).toBe(value)
    expect(sent.filter((a) => a[0] === 'get')).toHaveLength(1)
  })

  it('edits bytes that are not UTF-8, refuses a value over the edit limit, and downloads them exactly', async () => {
    const bytes = { b64: 'AP/+YQ0K' }
    await redis.exact(['set', 'sv:bin', bytes])
    const { view, warnings, saved } = open('sv:bin')
    view.setSize(50, false)
    await view.load()
    expect(view.binary.value).toBe(true)
    await view.edit()
    expect([view.editing.value, view.editValue.value]).toEqual([true, bytes])
    await view.save(undefined)
    expect(view.editing.value).toBe(false)
    await view.download()
    expect(saved[0].bytes).toEqual(toBytes(bytes))
    expect(saved[0].name).toBe('sv_bin.bin')

    await redis.exact(['setrange', 'sv:huge', String(EDIT_LIMIT), 'z'])
    const huge = open('sv:huge')
    // Edit asks for the length before reading the value.
    huge.view.setSize(EDIT_LIMIT + 100, false)
    await huge.view.edit()
    expect(huge.view.editing.value).toBe(false)
    expect([...warnings, ...huge.warnings]).toEqual(['tooLarge'])
  })

  it('saves the edited text as it is and reads it again', async () => {
    await redis.exact(['set', 'sv:edit', 'old'])
    const { view } = open('sv:edit')
    view.setSize(50, false)
    await view.load()
    await view.edit()
    await view.save('line 1\nline 2  \n')
    await nextTick()
    expect(await redis.exact(['get', 'sv:edit'])).toBe('line 1\nline 2  \n')
    expect([view.editing.value, view.shown.value]).toEqual([false, 'line 1\nline 2  \n'])
  })

  it('reports a key that is gone', async () => {
    const { view, warnings } = open('sv:none')
    await view.load()
    expect(warnings).toEqual(['gone'])
  })
})
