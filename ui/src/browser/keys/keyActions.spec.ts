import { describe, expect, it } from 'vitest'
import { toBase64, toBytes, type ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { countMatching, deleteMatching, folderPrefix, prefixPattern, readSeconds, renameKey } from './keyActions'

const redis = redisForFile()
const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })
const exact = (args: readonly ExactValue[]) => redis.exact([...args])
const watch = (counts: number[] = []) => ({ stopped: () => false, progress: (n: number) => counts.push(n) })

describe('folder patterns', () => {
  it.each<[string, ExactValue, number, ExactValue]>([
    ['a top-level folder', 'user:1:name', 0, 'user:*'],
    ['a nested folder', 'user:1:name', 1, 'user:1:*'],
    ['glob characters match only themselves', 'a*[b]?\\:x', 0, 'a\\*\\[b\\]\\?\\\\:*'],
    ['an empty segment', 'a::b', 1, 'a::*'],
    ['bytes that are not text', raw(0xff, 0x3a, 0x31), 0, raw(0xff, 0x3a, 0x2a)],
  ])('%s', (_, key, depth, pattern) => {
    expect(prefixPattern(folderPrefix(key, depth))).toEqual(pattern)
  })
})

describe('key actions on the server', () => {
  it('renames without replacing a key unless asked', async () => {
    await redis.exact(['mset', 'rn:a', '1', 'rn:b', '2'])
    expect(await renameKey(exact, 'rn:a', 'rn:b', false)).toBe('exists')
    expect(await redis.exact(['get', 'rn:b'])).toBe('2')
    expect(await renameKey(exact, 'rn:a', 'rn:b', true)).toBe('renamed')
    expect(await redis.exact(['get', 'rn:b'])).toBe('1')
    expect(await renameKey(exact, 'rn:b', raw(0xff), false)).toBe('renamed')
    expect(await redis.exact(['get', raw(0xff)])).toBe('1')
  })

  it('counts and deletes exactly the keys that match a folder, beyond any loaded list', async () => {
    const keys = Array.from({ length: 2500 }, (_, i) => `fd:*:${i}`)
    for (let i = 0; i < keys.length; i += 500) await redis.exact(['mset', ...keys.slice(i, i + 500).flatMap((k) => [k, '1'])])
    await redis.exact(['mset', 'fd:x:1', 'keep', 'fd:*', 'keep', 'fdx:1', 'keep'])
    const pattern = prefixPattern(folderPrefix('fd:*:0', 1))
    const counts: number[] = []
    expect(await countMatching(exact, pattern, watch(counts))).toBe(2500)
    expect(counts.at(-1)).toBe(2500)
    expect(await deleteMatching(exact, pattern, watch())).toBe(2500)
    expect(await redis.exact(['exists', 'fd:x:1', 'fd:*', 'fdx:1'])).toBe(3)
    expect(await countMatching(exact, pattern, { stopped: () => true, progress: () => {} })).toBeUndefined()
  })

  it('reads whole seconds only', () => {
    expect(['60', ' 5 ', '0', '-1', '1.5', 'x', ''].map(readSeconds)).toEqual([60, 5, undefined, undefined, undefined, undefined, undefined])
    expect(toBytes(prefixPattern(Uint8Array.of()))).toEqual(Uint8Array.of(0x2a))
  })
})
