// JSON laid out for reading, token by token: strings and numbers are copied
// as they stand (a 20-digit id, an escaped character, -0 stay exactly as
// written), only the white space between tokens changes. Two spaces a
// level; an empty object or array stays on one line.
//
// Expects text that JSON.parse accepts (the caller checks first); on other
// text it still ends, with some layout.
export function prettyJson(text: string): string {
  const out: string[] = []
  const indents: string[] = ['\n']
  const indent = (depth: number) => (indents[depth] ??= '\n' + '  '.repeat(depth))
  let depth = 0
  let i = 0
  const n = text.length
  while (i < n) {
    const c = text.charCodeAt(i)
    switch (c) {
      case 0x20: // white space between tokens goes
      case 0x09:
      case 0x0a:
      case 0x0d:
        i++
        break
      case 0x22: {
        // A string, copied whole: find its closing quote past escapes.
        let j = i + 1
        for (;;) {
          const quote = text.indexOf('"', j)
          if (quote < 0) {
            j = n
            break
          }
          let backslashes = 0
          for (let k = quote - 1; k > i && text.charCodeAt(k) === 0x5c; k--) backslashes++
          j = quote + 1
          if (backslashes % 2 === 0) break
        }
        out.push(text.slice(i, j))
        i = j
        break
      }
      case 0x7b: // { and [
      case 0x5b: {
        const close = c === 0x7b ? '}' : ']'
        let j = i + 1
        while (j < n && isSpace(text.charCodeAt(j))) j++
        if (text[j] === close) {
          out.push(c === 0x7b ? '{}' : '[]')
          i = j + 1
        } else {
          depth++
          out.push(c === 0x7b ? '{' : '[', indent(depth))
          i++
        }
        break
      }
      case 0x7d: // } and ]
      case 0x5d:
        depth = Math.max(0, depth - 1)
        out.push(indent(depth), c === 0x7d ? '}' : ']')
        i++
        break
      case 0x2c:
        out.push(',', indent(depth))
        i++
        break
      case 0x3a:
        out.push(': ')
        i++
        break
      default: {
        // A number or a literal: up to the next delimiter.
        let j = i + 1
        while (j < n && !isDelimiter(text.charCodeAt(j))) j++
        out.push(text.slice(i, j))
        i = j
      }
    }
  }
  return out.join('')
}

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d
}

function isDelimiter(c: number): boolean {
  return isSpace(c) || c === 0x2c || c === 0x3a || c === 0x5d || c === 0x7d || c === 0x5b || c === 0x7b || c === 0x22
}

// Whether the text starts as JSON worth laying out would: an object or an
// array (a lone number or string is shown as text). Whether it parses is
// asked apart.
export function looksLikeDocument(text: string): boolean {
  let i = 0
  while (i < text.length && isSpace(text.charCodeAt(i))) i++
  const c = text.charCodeAt(i)
  return c === 0x7b || c === 0x5b
}
