// Types of redis.mjs for the page's unit tests in TypeScript.
import type { ExactRequest } from '../app/exact'

export interface RedisServer {
  port: number
  host: string
  // One command; its reply in the "/exact" form, undefined when it failed.
  exact: ExactRequest
  // One command; its reply with bulk strings as UTF-8 text. An error rejects.
  command(...args: (string | number | Uint8Array)[]): Promise<unknown>
  stop(): Promise<void>
}

export function startRedis(options?: {
  args?: string[]
  config?: (port: number, dir: string) => string
  pattern?: RegExp
  what?: string
}): Promise<RedisServer>
