// What the console knows of the server's commands, from the server itself:
// COMMAND DOCS (names, summaries, arguments, subcommands) where it has it,
// else COMMAND (names, arity and key positions) on servers older than 7.
// From it: Tab completion of command and subcommand names, and the syntax
// hint under the line being typed.
//
//   SET key value [NX | XX] [GET] [EX seconds | PX milliseconds | … | KEEPTTL]
import { rawText } from './printReply'
import { typedWords } from './parseArgs'

export interface CommandDoc {
  name: string // upper case, "CONFIG GET" for a subcommand
  summary: string
  syntax: string // the arguments after the name
  subcommands: Map<string, CommandDoc> // by the subcommand's word, lower case
}

export type CommandDocs = Map<string, CommandDoc> // by the command's name, lower case

// A text of the reply: strings in any of their forms, numbers as digits.
function text(v: unknown): string {
  if (typeof v === 'number') return String(v)
  if (typeof v === 'object' && v !== null && !Array.isArray(v) && 'simple' in v) return rawText(v.simple)
  return rawText(v)
}

// A reply's key/value pairs: a RESP2 flat array or a RESP3 map.
function pairs(v: unknown): [string, unknown][] {
  const items = Array.isArray(v) ? v : typeof v === 'object' && v !== null && Array.isArray((v as { map?: unknown }).map) ? (v as { map: unknown[] }).map : []
  const out: [string, unknown][] = []
  for (let i = 0; i + 1 < items.length; i += 2) out.push([text(items[i]), items[i + 1]])
  return out
}

function list(v: unknown): unknown[] {
  if (Array.isArray(v)) return v
  if (typeof v === 'object' && v !== null && Array.isArray((v as { set?: unknown }).set)) return (v as { set: unknown[] }).set
  return []
}

interface ArgDoc {
  name: string
  type: string
  token?: string
  display?: string
  flags: string[]
  args: ArgDoc[]
}

function readArg(v: unknown): ArgDoc {
  const arg: ArgDoc = { name: '', type: '', flags: [], args: [] }
  for (const [k, value] of pairs(v)) {
    if (k === 'name') arg.name = text(value)
    else if (k === 'type') arg.type = text(value)
    else if (k === 'token') arg.token = text(value)
    else if (k === 'display_text') arg.display = text(value)
    else if (k === 'flags') arg.flags = list(value).map(text)
    else if (k === 'arguments') arg.args = list(value).map(readArg)
  }
  return arg
}

// One argument in the usual notation: TOKEN name, [optional], a | b,
// name [name ...].
export function argSyntax(arg: ArgDoc): string {
  let core: string
  if (arg.type === 'pure-token') core = arg.token ?? arg.name
  else if (arg.type === 'oneof') core = arg.args.map(argSyntax).join(' | ')
  else if (arg.type === 'block') core = arg.args.map(argSyntax).join(' ')
  else core = arg.display ?? arg.name
  const optional = arg.flags.includes('optional')
  const multipleToken = arg.flags.includes('multiple_token')
  const withToken = arg.token && arg.type !== 'pure-token' ? `${arg.token} ${core}` : core
  let out = withToken
  if (arg.flags.includes('multiple')) out = `${withToken} [${multipleToken ? withToken : core} ...]`
  if (optional) return `[${out}]`
  if (arg.type === 'oneof' && arg.args.length > 1) return `<${out}>`
  return out
}

function readDoc(name: string, v: unknown): CommandDoc {
  const doc: CommandDoc = { name: name.toUpperCase().replace('|', ' '), summary: '', syntax: '', subcommands: new Map() }
  for (const [k, value] of pairs(v)) {
    if (k === 'summary') doc.summary = text(value)
    else if (k === 'arguments') doc.syntax = list(value).map(readArg).map(argSyntax).join(' ')
    else if (k === 'subcommands') {
      for (const [subName, subDoc] of pairs(value)) {
        const word = subName.slice(subName.indexOf('|') + 1).toLowerCase()
        doc.subcommands.set(word, readDoc(subName, subDoc))
      }
    }
  }
  return doc
}

// COMMAND DOCS, in the console's form (RESP2 or RESP3).
export function readCommandDocs(reply: unknown): CommandDocs {
  const docs: CommandDocs = new Map()
  for (const [name, doc] of pairs(reply)) docs.set(name.toLowerCase(), readDoc(name, doc))
  return docs
}

// COMMAND's entries where DOCS is missing: the syntax from the arity (a
// negative arity is a minimum) and the key positions.
export function readCommandInfo(reply: unknown): CommandDocs {
  const docs: CommandDocs = new Map()
  const read = (entry: unknown): CommandDoc | undefined => {
    const e = list(entry)
    const name = text(e[0])
    if (name === '' || typeof e[1] !== 'number') return undefined
    const arity = e[1]
    const [first, last, step] = [e[3], e[4], e[5]].map((n) => (typeof n === 'number' ? n : 0))
    const words: string[] = []
    const fixed = Math.abs(arity) - 1
    const isKey = (i: number) => first > 0 && i >= first && (last < 0 || i <= last) && (step <= 1 || (i - first) % step === 0)
    for (let i = 1; i <= fixed; i++) words.push(isKey(i) ? 'key' : 'arg')
    if (arity < 0) words.push(`[${isKey(fixed + 1) ? 'key' : 'arg'} ...]`)
    const doc: CommandDoc = { name: name.toUpperCase().replace('|', ' '), summary: '', syntax: words.join(' '), subcommands: new Map() }
    for (const sub of list(e[9])) {
      const subDoc = read(sub)
      if (!subDoc) continue
      const word = subDoc.name.split(' ')[1]?.toLowerCase()
      if (!word) continue
      // A subcommand's arity counts the container's name too.
      subDoc.syntax = subDoc.syntax.split(' ').slice(1).join(' ')
      doc.subcommands.set(word, subDoc)
    }
    return doc
  }
  for (const entry of list(reply)) {
    const doc = read(entry)
    if (doc) docs.set(doc.name.toLowerCase(), doc)
  }
  return docs
}

// The command (and subcommand) the words name, with how many words that took.
export function findDoc(docs: CommandDocs, words: readonly string[]): { doc: CommandDoc; used: number } | undefined {
  const top = docs.get((words[0] ?? '').toLowerCase())
  if (!top) return undefined
  const sub = words.length > 1 ? top.subcommands.get(words[1].toLowerCase()) : undefined
  return sub ? { doc: sub, used: 2 } : { doc: top, used: 1 }
}

export interface Completion {
  start: number // where the word being completed begins in the input
  candidates: string[] // what may replace it, in order
}

// Names that complete the word under the end of the input: a command name
// for the first word, a subcommand of the named container for the second.
export function completions(docs: CommandDocs, input: string): Completion | undefined {
  const { words, open } = typedWords(input)
  const position = open ? words.length - 1 : words.length
  const partial = open ? words[words.length - 1].toLowerCase() : ''
  const start = open ? input.length - lastWordLength(input) : input.length
  let pool: string[]
  if (position === 0) pool = [...docs.keys()]
  else if (position === 1) pool = [...(docs.get(words[0].toLowerCase())?.subcommands.keys() ?? [])]
  else return undefined
  const candidates = pool.filter((n) => n.startsWith(partial)).sort().map((n) => n.toUpperCase())
  return candidates.length ? { start, candidates } : undefined
}

function lastWordLength(input: string): number {
  let n = 0
  for (let i = input.length - 1; i >= 0 && !/\s/.test(input[i]); i--) n++
  return n
}

// The hint under the input: the command's name and syntax, and its summary.
export function hintFor(docs: CommandDocs, input: string): { syntax: string; summary: string } | undefined {
  const { words } = typedWords(input)
  if (words.length === 0) return undefined
  const found = findDoc(docs, words)
  if (!found) return undefined
  const { doc } = found
  const subs = doc.subcommands.size && found.used === 1 ? ' ' + [...doc.subcommands.keys()].sort().map((s) => s.toUpperCase()).join(' | ') : ''
  return { syntax: `${doc.name}${doc.syntax ? ' ' + doc.syntax : ''}${subs}`, summary: doc.summary }
}
