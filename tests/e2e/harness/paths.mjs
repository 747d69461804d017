// Where the end-to-end scenarios find the checkout and leave what they keep.
//   KEYVALE_ARTIFACTS  default artifacts/; failure screenshots go to its e2e/ folder
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const ARTIFACTS = join(process.env.KEYVALE_ARTIFACTS || join(ROOT, 'artifacts'), 'e2e')
