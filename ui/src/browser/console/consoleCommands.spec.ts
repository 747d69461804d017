import { describe, expect, it } from 'vitest'
import { consoleAction, dangerOf, helloProtocol, promptText } from './consoleCommands'

describe('console commands', () => {
  it.each([
    [['get', 'k'], { kind: 'send' }],
    [['SELECT', '3'], { kind: 'select', db: 3 }],
    [['select', 'x'], { kind: 'send' }],
    [['multi'], { kind: 'refuse-transaction', name: 'MULTI' }],
    [['WATCH', 'k'], { kind: 'refuse-transaction', name: 'WATCH' }],
    [['subscribe', 'a', 'b'], { kind: 'stream' }],
    [['subscribe'], { kind: 'send' }],
    [['PSUBSCRIBE', 'n*'], { kind: 'stream' }],
    [['ssubscribe', 's'], { kind: 'stream' }],
    [['monitor'], { kind: 'stream' }],
    [['hello', '3'], { kind: 'hello' }],
    [['RESET'], { kind: 'reset' }],
    [['clear'], { kind: 'clear' }],
    [['help', 'SET'], { kind: 'help', topic: ['set'] }],
  ])('%j is %j', (args, action) => {
    expect(consoleAction(args)).toEqual(action)
  })

  it.each([
    [['FLUSHDB'], 'FLUSHDB'],
    [['flushall', 'async'], 'FLUSHALL'],
    [['keys', '*'], 'KEYS'],
    [['shutdown', 'nosave'], 'SHUTDOWN'],
    [['debug', 'sleep', '10'], 'DEBUG'],
    [['config', 'set', 'maxmemory', '1'], 'CONFIG SET'],
    [['Script', 'Flush'], 'SCRIPT FLUSH'],
    [['function', 'flush'], 'FUNCTION FLUSH'],
    [['cluster', 'reset'], 'CLUSTER RESET'],
    [['config', 'get', 'maxmemory'], undefined],
    [['get', 'keys'], undefined],
    [['scan', '0'], undefined],
  ])('%j asks first: %s', (args, asks) => {
    expect(dangerOf(args)).toBe(asks)
  })

  it('reads the protocol HELLO set, in either form', () => {
    expect(helloProtocol({ map: ['server', 'redis', 'proto', 3] })).toBe(3)
    expect(helloProtocol(['server', 'redis', 'proto', 2])).toBe(2)
    expect(helloProtocol({ error: 'NOPROTO' })).toBeUndefined()
  })

  it('prompts as redis-cli does, naming a database other than 0', () => {
    expect(promptText('127.0.0.1', '6379', 0)).toBe('127.0.0.1:6379> ')
    expect(promptText('127.0.0.1', '6379', 3)).toBe('127.0.0.1:6379[3]> ')
  })
})
