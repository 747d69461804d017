import { describe, expect, it } from 'vitest'
import { redisForFile } from '@/testing/redisForFile'
import { argSyntax, completions, findDoc, hintFor, readCommandDocs, readCommandInfo, type CommandDocs } from './commandDocs'

// The server's own COMMAND DOCS and COMMAND, read as the console reads them.
const redis = redisForFile()

async function docsOf(args: string[], read: (reply: unknown) => CommandDocs): Promise<CommandDocs> {
  const reply = await redis.exact(args)
  expect(reply).toBeDefined()
  return read(reply)
}

describe('command docs', () => {
  it('gives the syntax of commands and subcommands from COMMAND DOCS', async () => {
    const docs = await docsOf(['command', 'docs'], readCommandDocs)
    expect(docs.size).toBeGreaterThan(150)
    expect(hintFor(docs, 'set k')).toEqual({
      syntax:
        'SET key value [NX | XX] [GET] [EX seconds | PX milliseconds | EXAT unix-time-seconds | PXAT unix-time-milliseconds | KEEPTTL]',
      summary: 'Set the string value of a key',
    })
    expect(hintFor(docs, 'config get ')?.syntax).toBe('CONFIG GET parameter [parameter ...]')
    expect(hintFor(docs, 'CONFIG')?.syntax).toContain('CONFIG GET | HELP | RESETSTAT | REWRITE | SET')
    expect(hintFor(docs, 'del a b')?.syntax).toBe('DEL key [key ...]')
    expect(hintFor(docs, 'zadd ')?.syntax).toBe('ZADD key [NX | XX] [GT | LT] [CH] [INCR] score member [score member ...]')
    expect(hintFor(docs, 'nosuch a')).toBeUndefined()
    expect(findDoc(docs, ['xinfo', 'stream'])?.doc.name).toBe('XINFO STREAM')
  })

  it('completes command names, then subcommands, in order', async () => {
    const docs = await docsOf(['command', 'docs'], readCommandDocs)
    expect(completions(docs, 'hge')).toEqual({ start: 0, candidates: ['HGET', 'HGETALL'] })
    expect(completions(docs, 'config g')).toEqual({ start: 7, candidates: ['GET'] })
    expect(completions(docs, 'client ')?.candidates).toContain('SETNAME')
    expect(completions(docs, 'get k')).toBeUndefined()
    expect(completions(docs, 'zzz')).toBeUndefined()
  })

  it('falls back to the arity and key positions of COMMAND', async () => {
    const docs = await docsOf(['command'], readCommandInfo)
    expect(hintFor(docs, 'get')?.syntax).toBe('GET key')
    expect(hintFor(docs, 'set')?.syntax).toBe('SET key arg [arg ...]')
    expect(hintFor(docs, 'mset')?.syntax).toBe('MSET key arg [key ...]')
    expect(hintFor(docs, 'config get')?.syntax).toBe('CONFIG GET arg [arg ...]')
    expect(completions(docs, 'config re')?.candidates).toEqual(['RESETSTAT', 'REWRITE'])
  })

  it.each([
    [{ name: 'key', type: 'key', flags: ['multiple'], args: [] }, 'key [key ...]'],
    [{ name: 'count', type: 'integer', token: 'COUNT', flags: ['optional'], args: [] }, '[COUNT count]'],
    [{ name: 'field', type: 'string', token: 'GET', flags: ['optional', 'multiple', 'multiple_token'], args: [] }, '[GET field [GET field ...]]'],
    [
      {
        name: 'data',
        type: 'block',
        flags: ['multiple'],
        args: [
          { name: 'field', type: 'string', flags: [], args: [] },
          { name: 'value', type: 'string', flags: [], args: [] },
        ],
      },
      'field value [field value ...]',
    ],
    [
      {
        name: 'dir',
        type: 'oneof',
        flags: [],
        args: [
          { name: 'left', type: 'pure-token', token: 'LEFT', flags: [], args: [] },
          { name: 'right', type: 'pure-token', token: 'RIGHT', flags: [], args: [] },
        ],
      },
      '<LEFT | RIGHT>',
    ],
  ])('argument notation %#', (arg, syntax) => {
    expect(argSyntax(arg)).toBe(syntax)
  })
})
