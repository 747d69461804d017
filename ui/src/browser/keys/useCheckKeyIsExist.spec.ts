import { describe, expect, it } from 'vitest'
import type { ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { noticeText } from '@/testing/noticeText'
import { existenceCheck } from './useCheckKeyIsExist'

const redis = redisForFile()

describe('existence check', () => {
  it('quiet and with the missing view: nothing shown, the missing view opened only for a gone key', async () => {
    await redis.exact(['set', 'ex:here', '1'])
    const warnings: string[] = []
    const opened: ExactValue[] = []
    const check = existenceCheck({
      exact: (args) => redis.exact(args),
      notices: () => ({ success: () => {}, warning: (text) => warnings.push(noticeText(text)), error: () => {}, destroyAll: () => {} }),
      openMissing: async (key) => opened.push(key),
    })
    await expect(check('ex:here', true, true)).rejects.toThrow('Key ex:here already exists.')
    expect(await check({ b64: '/w==' }, true, true)).toBe(false)
    expect(opened).toEqual([{ b64: '/w==' }])
    expect(warnings).toEqual([])
  })
})
