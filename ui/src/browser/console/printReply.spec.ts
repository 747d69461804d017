import { describe, expect, it } from 'vitest'
import { isNumbered, lineOf, printCompact, printedLine, printedText, printReply, quoteBytes, ReplyPrinter } from './printReply'

// Replies in the console's form, and what redis-cli 7 writes for them on a
// terminal (redis-cli --no-raw; RESP3 ones with -3). The end-to-end table
// compares the same against redis-cli itself on a live server.
const RESP2: [string, unknown, string][] = [
  ['status', { simple: 'OK' }, 'OK\n'],
  ['bulk string', 'a', '"a"\n'],
  ['empty string', '', '""\n'],
  ['escapes by name', 'q"u\\o\n\r\t\x07\x08', '"q\\"u\\\\o\\n\\r\\t\\a\\b"\n'],
  ['bytes outside printable ASCII as \\xhh', { b64: '/wFi' }, '"\\xff\\x01b"\n'],
  ['UTF-8 text byte by byte', 'aé\x7f', '"a\\xc3\\xa9\\x7f"\n'],
  ['integer', 12, '(integer) 12\n'],
  ['negative integer beyond 2^53', { integer: '-9007199254740993' }, '(integer) -9007199254740993\n'],
  ['nil', null, '(nil)\n'],
  ['empty array', [], '(empty array)\n'],
  ['error', { error: "ERR unknown command 'xxx', with args beginning with: 'a' " }, "(error) ERR unknown command 'xxx', with args beginning with: 'a' \n"],
  ['array', ['a', '', { b64: '/w==' }], '1) "a"\n2) ""\n3) "\\xff"\n'],
  [
    'nested arrays',
    [1, [2, ['a', []]], 'x'],
    '1) (integer) 1\n2) 1) (integer) 2\n   2) 1) "a"\n      2) (empty array)\n3) "x"\n',
  ],
  ['error and status inside an array', [1, { error: 'ERR boom' }, { simple: 'fine' }], '1) (integer) 1\n2) (error) ERR boom\n3) fine\n'],
  ['nil inside an array', ['a', null], '1) "a"\n2) (nil)\n'],
  [
    'index width grows with the count',
    Array.from({ length: 10 }, (_, i) => String(i)),
    Array.from({ length: 10 }, (_, i) => `${String(i + 1).padStart(2)}) "${i}"`).join('\n') + '\n',
  ],
  [
    'a wide nested array under a narrow one',
    [[...Array.from({ length: 10 }, (_, i) => i)]],
    '1)  1) (integer) 0\n' + Array.from({ length: 9 }, (_, i) => `   ${String(i + 2).padStart(2)}) (integer) ${i + 1}`).join('\n') + '\n',
  ],
]

const RESP3: [string, unknown, string][] = [
  ['map', { map: [0, false, 1, true] }, '1# (integer) 0 => (false)\n2# (integer) 1 => (true)\n'],
  [
    'HELLO 3',
    { map: ['server', 'redis', 'proto', 3, 'modules', []] },
    '1# "server" => "redis"\n2# "proto" => (integer) 3\n3# "modules" => (empty array)\n',
  ],
  ['set', { set: [0, 1, 2] }, '1~ (integer) 0\n2~ (integer) 1\n3~ (integer) 2\n'],
  ['empty map', { map: [] }, '(empty hash)\n'],
  ['empty set', { set: [] }, '(empty set)\n'],
  ['double', { double: '3.141' }, '(double) 3.141\n'],
  [
    'doubles in ZRANGE WITHSCORES',
    [['a', { double: '1.5' }], ['b', { double: '2' }]],
    '1) 1) "a"\n   2) (double) 1.5\n2) 1) "b"\n   2) (double) 2\n',
  ],
  ['true and false', [true, false], '1) (true)\n2) (false)\n'],
  ['big number', { big: '1234567999999999999999999999999999999' }, '(big number) 1234567999999999999999999999999999999\n'],
  ['verbatim string, as it is', { verbatim: 'This is a verbatim\nstring' }, 'This is a verbatim\nstring\n'],
  ['RESP3 null', null, '(nil)\n'],
  [
    'a map whose value is an array',
    { map: ['k', ['a', 'b'], 'n', { map: ['x', 1] }] },
    '1# "k" => \n   1) "a"\n   2) "b"\n2# "n" => \n   1# "x" => (integer) 1\n',
  ],
  [
    'XINFO STREAM: a wide map with arrays as values',
    { map: ['length', 1, 'a', 2, 'b', 3, 'c', 4, 'd', 5, 'e', 6, 'f', 7, 'g', 8, 'first-entry', ['1-0', ['f', 'v']], 'h', 9] },
    ' 1# "length" => (integer) 1\n 2# "a" => (integer) 2\n 3# "b" => (integer) 3\n 4# "c" => (integer) 4\n' +
      ' 5# "d" => (integer) 5\n 6# "e" => (integer) 6\n 7# "f" => (integer) 7\n 8# "g" => (integer) 8\n' +
      ' 9# "first-entry" => \n    1) "1-0"\n    2) 1) "f"\n       2) "v"\n10# "h" => (integer) 9\n',
  ],
  ['push', { push: ['message', 'ch', 'hi'] }, '1) "message"\n2) "ch"\n3) "hi"\n'],
]

describe('printReply', () => {
  it.each(RESP2)('RESP2: %s', (_, reply, text) => {
    expect(printReply(reply).text).toBe(text)
  })
  it.each(RESP3)('RESP3: %s', (_, reply, text) => {
    expect(printReply(reply).text).toBe(text)
  })

  it.each([...RESP2, ...RESP3])('the compact form of %s prints the same lines', (_, reply, text) => {
    const compact = printCompact(reply)
    expect(printedText(compact)).toBe(text)
    const lines = text.split('\n').slice(0, -1)
    expect(Array.from({ length: compact.lineCount }, (_, i) => printedLine(compact, i))).toEqual(lines)
  })

  it('numbers only top-level arrays of one-line leaves', () => {
    expect(isNumbered(printCompact(['a', { b64: '/w==' }, 3, null, [], { error: 'E' }]))).toBe(true)
    expect(isNumbered(printCompact(['a', ['nested']]))).toBe(false)
    expect(isNumbered(printCompact([{ verbatim: 'two\nlines' }]))).toBe(false)
    expect(isNumbered(printCompact({ set: ['a'] }))).toBe(false)
    expect(isNumbered(printCompact([]))).toBe(false)
    expect(isNumbered(printCompact(['a'], ['CLIENT', 'LIST']))).toBe(false)
    const million = printCompact(Array.from({ length: 1_000_000 }, (_, i) => `v${i}`))
    expect(printedLine(million, 0)).toBe('      1) "v0"')
    expect(printedLine(million, 999_999)).toBe('1000000) "v999999"')
    expect(printedText(million, 999_998)).toBe(' 999999) "v999998"\n1000000) "v999999"\n')
  })

  it('prints reports raw for the commands redis-cli prints raw', () => {
    expect(printReply('# Server\r\nredis_version:7.0.15\r\n', ['INFO', 'server']).text).toBe('# Server\r\nredis_version:7.0.15\r\n')
    expect(printReply('id=3 addr=x\n', ['client', 'list']).lineCount).toBe(1)
    expect(printReply({ error: 'ERR syntax error' }, ['CLIENT', 'LIST', 'x']).text).toBe('ERR syntax error\n')
    expect(printReply('', ['info', 'nosuch']).lineCount).toBe(0)
    // Not in the list: quoted as any bulk string.
    expect(printReply('id=3\n', ['CLIENT', 'ID']).text).toBe('"id=3\\n"\n')
  })

  it('finds every line by its offsets', () => {
    const p = printReply([['a', 'b'], { map: ['k', 'v'] }])
    const lines = Array.from({ length: p.lineCount }, (_, i) => lineOf(p, i))
    expect(lines).toEqual(['1) 1) "a"', '   2) "b"', '2) 1# "k" => "v"'])
  })

  it('prints in slices the same text as at once, and a million lines flat', () => {
    const reply = Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? [i, ['x', { map: ['a', i] }]] : `v${i}`))
    const whole = printReply(reply)
    const printer = new ReplyPrinter(reply)
    let slices = 0
    while (!printer.run(100)) slices++
    expect(slices).toBeGreaterThan(10)
    expect(printer.result().text).toBe(whole.text)
    expect(Array.from(printer.result().starts)).toEqual(Array.from(whole.starts))

    const million = printReply(Array.from({ length: 1_000_000 }, (_, i) => String(i)))
    expect(million.lineCount).toBe(1_000_000)
    expect(lineOf(million, 999_999)).toBe('1000000) "999999"')
  })

  it('walks deep nesting without recursion', () => {
    let reply: unknown = 'deep'
    for (let i = 0; i < 100_000; i++) reply = [reply]
    const p = printReply(reply)
    expect(p.lineCount).toBe(1)
    expect(p.text.endsWith('1) "deep"\n')).toBe(true)
  })

  it('quotes every byte value the way redis-cli does', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i)
    const quoted = quoteBytes({ b64: btoa(String.fromCharCode(...all)) })
    expect(quoted.slice(0, 45)).toBe('"\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\a\\b\\t\\n\\x0b\\x0c')
    expect(quoted).toContain(' !\\"#$%&')
    expect(quoted).toContain('[\\\\]^_`')
    expect(quoted.endsWith('~\\x7f\\x80' + '\\x81' + quoted.slice(quoted.indexOf('\\x82')))).toBe(true)
    expect(quoted.endsWith('\\xfe\\xff"')).toBe(true)
  })
})
