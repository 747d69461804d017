// Replacing one member of a set or sorted set, as one server-side script:
// a member has no place to write to, so an edit removes the old member and
// adds the new one (with the old score, in a sorted set). The script runs
// atomically and changes nothing (answering 0) when the old member is gone
// meanwhile.
import type { ExactValue } from '@/app/exact'

export const SET_REPLACE_SCRIPT = [
  "if redis.call('SREM', KEYS[1], ARGV[1]) == 0 then return 0 end",
  "redis.call('SADD', KEYS[1], ARGV[2])",
  'return 1',
].join('\n')

export const ZSET_REPLACE_SCRIPT = [
  "local score = redis.call('ZSCORE', KEYS[1], ARGV[1])",
  'if not score then return 0 end',
  "redis.call('ZREM', KEYS[1], ARGV[1])",
  "redis.call('ZADD', KEYS[1], score, ARGV[2])",
  'return 1',
].join('\n')

export function replaceMemberArgs(script: string, key: ExactValue, from: ExactValue, to: ExactValue): ExactValue[] {
  return ['eval', script, '1', key, from, to]
}
