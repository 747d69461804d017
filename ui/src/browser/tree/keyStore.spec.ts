import { describe, expect, it } from 'vitest'
import { segmentKey, type ExactValue } from '@/app/exact'
import { KeyStore } from './keyStore'

const add = (store: KeyStore, keys: ExactValue[]) => store.add(keys, keys.map(segmentKey))

describe('KeyStore', () => {
  it('gives back each key as its exact value, in arrival order, across batches', () => {
    const store = new KeyStore()
    const first: ExactValue[] = ['', 'user:1:name', { b64: '/w==' }, 'a\nb', '\ud83d\ude00']
    const second: ExactValue[] = [{ b64: '' }, 'x'.repeat(10_000)]
    add(store, first)
    add(store, [])
    add(store, second)
    expect(store.length).toBe(7)
    expect(store.toArray()).toEqual([...first, ...second])
    expect([store.at(-1), store.at(7), store.at(1.5)]).toEqual([undefined, undefined, undefined])
  })

  it('knows its keys by their bytes, among many', () => {
    const store = new KeyStore()
    add(store, ['user:1:name', { b64: '/w==' }])
    for (let b = 0; b < 20; b++) add(store, Array.from({ length: 5000 }, (_, i) => `cache:${b * 5000 + i}`))
    expect(store.length).toBe(100_002)
    for (const name of ['user:1:name', segmentKey({ b64: '/w==' }), 'cache:0', 'cache:99999']) expect(store.has(name)).toBe(true)
    // One unit away, or the same text not as bytes: not held.
    for (const name of ['user:1:namf', 'user:1:nam', '\udcff', 'cache:100000', '']) expect(store.has(name)).toBe(false)
    expect(store.at(100_001)).toBe('cache:99999')
  })
})
