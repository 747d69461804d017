// What the user typed, split into commands and their arguments as redis-cli
// reads a line: blanks separate arguments; "double quotes" take the escapes
// \n \r \t \b \a, \xHH (two hex digits: any byte), and \c for any other c;
// 'single quotes' are literal but for \' ; a quote may start in the middle
// of an argument (a"b c" is `ab c`), and a closing quote must be followed by
// a blank or the end. An unquoted line break ends a command, so pasted lines
// run one after another; inside quotes it is part of the argument.
//
// Arguments are bytes: text outside \x escapes is sent as its UTF-8. Each
// comes back in the exact form (a string when its bytes are UTF-8).
import { fromBytes, type ExactValue } from '@/app/exact'

export interface ParsedCommands {
  commands: ExactValue[][]
  // Set when the text could not be read; `commands` then holds none.
  error?: 'unbalanced' | 'after-quote'
}

const utf8 = new TextEncoder()

function isHex(c: string | undefined): boolean {
  return c !== undefined && /^[0-9a-fA-F]$/.test(c)
}

// Blanks between arguments, as C's isspace; only these four end an argument.
const SKIPPED = new Set([' ', '\t', '\n', '\v', '\f', '\r'])
const ENDS_ARGUMENT = new Set([' ', '\t', '\n', '\r'])

const ESCAPES: Record<string, number> = { n: 0x0a, r: 0x0d, t: 0x09, b: 0x08, a: 0x07 }

class ByteBuilder {
  private bytes: number[] = []
  text(s: string): void {
    if (/^[\x00-\x7f]*$/.test(s)) {
      for (let i = 0; i < s.length; i++) this.bytes.push(s.charCodeAt(i))
    } else {
      for (const b of utf8.encode(s)) this.bytes.push(b)
    }
  }
  byte(b: number): void {
    this.bytes.push(b)
  }
  take(): ExactValue {
    const out = fromBytes(Uint8Array.from(this.bytes))
    this.bytes = []
    return out
  }
}

export function parseCommands(input: string): ParsedCommands {
  const commands: ExactValue[][] = []
  let current: ExactValue[] = []
  const arg = new ByteBuilder()
  // Code points, so a character outside the BMP is one step.
  const chars = Array.from(input)
  let i = 0
  const endCommand = () => {
    if (current.length > 0) commands.push(current)
    current = []
  }
  while (i < chars.length) {
    while (i < chars.length && SKIPPED.has(chars[i])) {
      if (chars[i] === '\n') endCommand()
      i++
    }
    if (i >= chars.length) break
    let inDouble = false
    let inSingle = false
    for (;;) {
      const c = chars[i]
      if (inDouble) {
        if (c === undefined) return { commands: [], error: 'unbalanced' }
        if (c === '\\' && chars[i + 1] === 'x' && isHex(chars[i + 2]) && isHex(chars[i + 3])) {
          arg.byte(Number.parseInt(chars[i + 2] + chars[i + 3], 16))
          i += 4
        } else if (c === '\\' && chars[i + 1] !== undefined) {
          const e = chars[i + 1]
          if (e in ESCAPES) arg.byte(ESCAPES[e])
          else arg.text(e)
          i += 2
        } else if (c === '"') {
          if (chars[i + 1] !== undefined && !SKIPPED.has(chars[i + 1])) return { commands: [], error: 'after-quote' }
          i++
          break
        } else {
          arg.text(c)
          i++
        }
      } else if (inSingle) {
        if (c === undefined) return { commands: [], error: 'unbalanced' }
        if (c === '\\' && chars[i + 1] === "'") {
          arg.text("'")
          i += 2
        } else if (c === "'") {
          if (chars[i + 1] !== undefined && !SKIPPED.has(chars[i + 1])) return { commands: [], error: 'after-quote' }
          i++
          break
        } else {
          arg.text(c)
          i++
        }
      } else {
        if (c === undefined || ENDS_ARGUMENT.has(c)) break
        if (c === '"') inDouble = true
        else if (c === "'") inSingle = true
        else arg.text(c)
        i++
      }
    }
    current.push(arg.take())
  }
  endCommand()
  return { commands }
}

// The words typed so far for completion and hints: the text split at blanks
// outside quotes, and whether it ends inside a word (no blank after it).
// Never fails; an open quote simply runs to the end.
export function typedWords(input: string): { words: string[]; open: boolean } {
  const words: string[] = []
  let word = ''
  let inWord = false
  let quote = ''
  for (const c of input) {
    if (quote) {
      if (c === quote) quote = ''
      else word += c
      continue
    }
    if (SKIPPED.has(c)) {
      if (inWord) words.push(word)
      word = ''
      inWord = false
      continue
    }
    inWord = true
    if (c === '"' || c === "'") quote = c
    else word += c
  }
  if (inWord) words.push(word)
  return { words, open: inWord }
}
