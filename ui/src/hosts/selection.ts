// Which saved host the home view shows in its form.
//
// The selection is text: a host's `id` in decimal, "new" for a new record,
// or empty before the list first arrives. It lives apart from the list so
// that a host that disappears (deleted here or from another page) simply
// drops the form back to a new record.
export const NEW_SELECTION = 'new'

interface Identified {
  id: number
}

// The selection to keep once the list has (re)arrived.
export function settleSelection(selection: string, hosts: readonly Identified[]): string {
  return hosts.some((h) => String(h.id) === selection) ? selection : NEW_SELECTION
}

// A copy of the selected host for the form, or undefined for a new record.
export function selectedRecord<T extends Identified>(selection: string, hosts: readonly T[]): T | undefined {
  const found = hosts.find((h) => String(h.id) === selection)
  return found === undefined ? undefined : structuredClone(found)
}
