import { describe, expect, it } from 'vitest'
import { ConsoleOutput, ReplyBlock, StreamBlock, TextBlock, streamLine } from './consoleOutput'
import { printCompact, printReply } from './printReply'

const at = new Date(2026, 0, 2, 3, 4, 5, 67).getTime()

describe('console output', () => {
  it.each([
    [['message', 'news', 'a\nb'], '03:04:05.067  message  "news"  "a\\nb"'],
    [['pmessage', 'n*', 'news', { b64: '/w==' }], '03:04:05.067  pmessage  "n*"  "news"  "\\xff"'],
    [['subscribe', 'news', 1], '03:04:05.067  subscribe  "news"  (integer) 1'],
    [{ push: ['smessage', 's', 'x'] }, '03:04:05.067  smessage  "s"  "x"'],
    [{ simple: '1700000000.123456 [0 127.0.0.1:5000] "set" "a" "1"' }, '03:04:05.067  1700000000.123456 [0 127.0.0.1:5000] "set" "a" "1"'],
    [{ simple: 'OK' }, '03:04:05.067  OK'],
  ])('a stream message %j shows as one line', (data, line) => {
    expect(streamLine(at, data)).toBe(line)
  })

  it('finds lines across blocks and drops the oldest blocks past its bound', () => {
    const out = new ConsoleOutput(6)
    out.add(new TextBlock('prompt', '> lrange l 0 -1'))
    out.add(new ReplyBlock(printReply(['a', 'b'])))
    out.add(new TextBlock('note', 'two\nlines'))
    expect(out.total()).toBe(5)
    expect([0, 1, 2, 3, 4].map((i) => out.lineAt(i)?.text)).toEqual(['> lrange l 0 -1', '1) "a"', '2) "b"', 'two', 'lines'])
    expect(out.lineAt(3)).toMatchObject({ kind: 'note', block: 2, index: 0 })
    expect(out.lineAt(5)).toBeUndefined()
    expect(out.text()).toBe('> lrange l 0 -1\n1) "a"\n2) "b"\ntwo\nlines\n')
    out.add(new TextBlock('prompt', 'x\ny'))
    expect(out.total()).toBe(6)
    expect(out.lineAt(0)?.text).toBe('1) "a"')
  })

  it('copies blocks a slice at a time, the same text as at once', async () => {
    const out = new ConsoleOutput()
    out.add(new TextBlock('prompt', '> lrange big 0 -1'))
    out.add(new ReplyBlock(printCompact(Array.from({ length: 2500 }, (_, i) => `v${i}`))))
    out.add(new TextBlock('prompt', '> ping'))
    const reply = await out.textOf(1, 2, 1000)
    expect(reply).toBe(printReply(Array.from({ length: 2500 }, (_, i) => `v${i}`)).text)
    expect(await out.textOf(0, 3, 7)).toBe(out.text())
  })

  it('shows INFO lines without their carriage return and copies them with it', () => {
    const block = new ReplyBlock(printReply('# Server\r\nos:x\r\n', ['info']))
    expect([block.line(0), block.line(1)]).toEqual(['# Server', 'os:x'])
    expect(block.text()).toBe('# Server\r\nos:x\r\n')
  })

  it('keeps a stream bounded, with the gaps the core reported where they happened', () => {
    const block = new StreamBlock((n) => `(${n} dropped)`, 3)
    block.add([{ at, data: ['message', 'c', '1'] }], 0)
    block.add([{ at, data: ['message', 'c', '5'] }], 3)
    expect(block.count()).toBe(3)
    expect(block.line(1)).toBe('(3 dropped)')
    block.add([2, 3].map((n) => ({ at, data: ['message', 'c', String(n + 4)] })), 0)
    expect(block.count()).toBe(3)
    expect(block.line(0)).toBe('03:04:05.067  message  "c"  "5"')
    expect([block.received, block.dropped, block.trimmed]).toEqual([4, 3, 2])
  })
})
