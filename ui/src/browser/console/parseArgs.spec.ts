import { describe, expect, it } from 'vitest'
import { parseCommands, typedWords } from './parseArgs'

describe('parseCommands', () => {
  // Checked against redis-cli reading the same lines.
  it.each([
    ['set a 1', [['set', 'a', '1']]],
    ['  get   a  ', [['get', 'a']]],
    ['set q "a\\x41b\\n\\"c\\\\"', [['set', 'q', 'aAb\n"c\\']]],
    [`set r 'it\\'s "x"'`, [['set', 'r', `it's "x"`]]],
    ['set s a"b c"', [['set', 's', 'ab c']]],
    [`set v ''`, [['set', 'v', '']]],
    ['echo "\\xzz"', [['echo', 'xzz']]],
    ['echo "\\q"', [['echo', 'q']]],
    ['echo "\\x4"', [['echo', 'x4']]],
    ['echo "\\t\\r\\a\\b"', [['echo', '\t\r\x07\x08']]],
    ['echo \'a\\nb\'', [['echo', 'a\\nb']]],
    ['echo 中文', [['echo', '中文']]],
    ['echo "😀"', [['echo', '😀']]],
    ['', []],
    ['   \t ', []],
    // Lines run one after another; a quoted line break belongs to its argument.
    ['set a 1\nget a\n\n', [['set', 'a', '1'], ['get', 'a']]],
    ['set a "one\ntwo"\nget a', [['set', 'a', 'one\ntwo'], ['get', 'a']]],
  ])('%j', (input, commands) => {
    expect(parseCommands(input)).toEqual({ commands })
  })

  it('keeps bytes that are not UTF-8 exactly', () => {
    expect(parseCommands('set k "\\xff\\x00"').commands).toEqual([['set', 'k', { b64: '/wA=' }]])
    // A UTF-8 sequence spelled in escapes is text again.
    expect(parseCommands('echo "\\xc3\\xa9"').commands).toEqual([['echo', 'é']])
  })

  it.each([
    ['set t "unterminated', 'unbalanced'],
    ["set t 'open", 'unbalanced'],
    ['set u "a"b', 'after-quote'],
    ["set u 'a'b", 'after-quote'],
    ['echo "ends with a backslash\\', 'unbalanced'],
  ])('refuses %j', (input, error) => {
    expect(parseCommands(input)).toEqual({ commands: [], error })
  })
})

describe('typedWords', () => {
  it.each([
    ['', [], false],
    ['GE', ['GE'], true],
    ['config ', ['config'], false],
    ['config g', ['config', 'g'], true],
    ['set "a b" ', ['set', 'a b'], false],
    ['set "open', ['set', 'open'], true],
  ])('%j', (input, words, open) => {
    expect(typedWords(input)).toEqual({ words, open })
  })
})
