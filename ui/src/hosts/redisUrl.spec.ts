import { describe, expect, it } from 'vitest'
import { ownTexts } from '@/app/i18n'
import { parseRedisUrl, type RedisUrlFields, type RedisUrlProblem } from './redisUrl'

const none: RedisUrlFields = { username: '', password: '', host: '', port: '', db: '', tls: false }

describe('redis URLs', () => {
  it.each<[string, Partial<RedisUrlFields>]>([
    ['redis://127.0.0.1', { host: '127.0.0.1' }],
    ['  redis://h:6380/3  ', { host: 'h', port: '6380', db: '3' }],
    ['REDISS://h', { host: 'h', tls: true }],
    ['rediss://user:pw@cache.example:6380/0', { username: 'user', password: 'pw', host: 'cache.example', port: '6380', db: '0', tls: true }],
    ['redis://:only-password@h', { password: 'only-password', host: 'h' }],
    ['redis://only-user@h', { username: 'only-user', host: 'h' }],
    // Percent-decoding, UTF-8 included; "+" is a plus, not a space.
    ['redis://us%3Aer:p%40ss%2Fw%25rd+1@h', { username: 'us:er', password: 'p@ss/w%rd+1', host: 'h' }],
    ['redis://:%E5%AF%86%E7%A0%81@h', { password: '密码', host: 'h' }],
    // Unencoded characters a password often holds still read: the last "@" ends it.
    ['redis://:p@ss#w?rd/x@h:1/2', { password: 'p@ss#w?rd/x', host: 'h', port: '1', db: '2' }],
    ['redis://:pw:with:colons@h', { password: 'pw:with:colons', host: 'h' }],
    // IPv6 in brackets, filled without them.
    ['redis://[::1]:6379/1', { host: '::1', port: '6379', db: '1' }],
    ['rediss://u:p@[2001:db8::7]', { username: 'u', password: 'p', host: '2001:db8::7', tls: true }],
    ['redis://[fe80::1%25eth0]', { host: 'fe80::1%eth0' }],
    // The path's slashes, an empty port, a query and a fragment.
    ['redis://h:/', { host: 'h' }],
    ['redis://h//4//', { host: 'h', db: '4' }],
    ['redis://h/5?protocol=3#x', { host: 'h', db: '5' }],
    ['redis://h?db=7', { host: 'h' }],
  ])('reads %j', (url, fields) => {
    expect(parseRedisUrl(url)).toEqual({ ok: true, fields: { ...none, ...fields } })
  })

  it.each([
    ['', 'scheme'],
    ['127.0.0.1:6379', 'scheme'],
    ['http://h', 'scheme'],
    ['redis:h', 'scheme'],
    ['redis://', 'host'],
    ['redis://user:pw@', 'host'],
    ['redis://:6379', 'host'],
    ['redis://[::1', 'host'],
    ['redis://[::1]x', 'host'],
    ['redis://[localhost]', 'host'],
    ['redis://bad host', 'host'],
    ['redis://::1', 'ipv6'],
    ['redis://2001:db8::7:6379', 'ipv6'],
    ['redis://h:port', 'port'],
    ['redis://h:0', 'port'],
    ['redis://h:65536', 'port'],
    ['redis://h:-1', 'port'],
    ['redis://h/x', 'db'],
    ['redis://h/1/2', 'db'],
    ['redis://h/-1', 'db'],
    ['redis://:bad%zz@h', 'encoding'],
    ['redis://:%C3%28@h', 'encoding'],
    ['redis://h%zz', 'encoding'],
  ])('refuses %j (%s)', (url, problem) => {
    expect(parseRedisUrl(url)).toEqual({ ok: false, problem })
  })
})

const EVERY_PROBLEM: Record<RedisUrlProblem, true> = { scheme: true, encoding: true, host: true, ipv6: true, port: true, db: true }

it('has a text for every refusal in both languages', () => {
  for (const language of ['en-US', 'zh-CN'] as const) {
    expect(Object.keys(ownTexts[language].hostForm.urlProblem).sort()).toEqual(Object.keys(EVERY_PROBLEM).sort())
  }
})
