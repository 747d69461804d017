// A new key: the types it can have, the form's model, and what Ok does. The
// forms differ only in their fields and the creating command; the
// sorted-set form checks for an existing key before its rules, the others
// after.
import type { ExactRequest, ExactValue } from '@/app/exact'

// The types a new key can be created with, in the add button's order.
export const KEY_TYPES = ['string', 'set', 'hash', 'list', 'zset'] as const
export type NewKeyType = (typeof KEY_TYPES)[number]

export interface NewKeyModel {
  key: string
  // Whole seconds; 0 or no number means no expiry.
  expires: number | null
  field: string
  data: string
  score: string
}

export function emptyModel(): NewKeyModel {
  return { key: '', expires: 0, field: '', data: '', score: '' }
}

// The command that creates the key with its first element. Keys typed by
// the user are text, sent as text.
export function createCommand(type: NewKeyType, m: NewKeyModel): ExactValue[] {
  switch (type) {
    case 'string':
      return ['set', m.key, m.data]
    case 'set':
      return ['sadd', m.key, m.data]
    case 'list':
      return ['rpush', m.key, m.data]
    case 'hash':
      return ['hset', m.key, m.field, m.data]
    case 'zset':
      return ['zadd', m.key, m.score, m.data]
  }
}

export function expireCommand(m: NewKeyModel): ExactValue[] | undefined {
  return typeof m.expires === 'number' && m.expires > 0 ? ['expire', m.key, String(m.expires)] : undefined
}

export interface SubmitDeps {
  exact: ExactRequest
  // Resolves false when the key is free; rejects when it exists or the
  // check failed (the notice is shown by then).
  checkKeyIsExist: (key: ExactValue) => Promise<boolean>
  // Rejects when a rule fails (the form shows its messages).
  validate: () => Promise<unknown>
  done: (successText: string) => void
}

// Ok of a new-key form. Resolves true once the key is created; false when a
// step stopped it (a rule, an existing key, a refused command).
export async function submitNewKey(
  type: NewKeyType,
  m: NewKeyModel,
  deps: SubmitDeps,
  successText: string,
): Promise<boolean> {
  const steps = type === 'zset' ? [() => deps.checkKeyIsExist(m.key), deps.validate] : [deps.validate, () => deps.checkKeyIsExist(m.key)]
  try {
    for (const step of steps) await step()
  } catch {
    return false
  }
  if ((await deps.exact(createCommand(type, m))) === undefined) return false
  const expire = expireCommand(m)
  if (expire && (await deps.exact(expire)) === undefined) return false
  deps.done(successText)
  return true
}
