// The connection form's state and actions: Test, Connect, Save and Delete.
//
// The form always edits its own copy: the store changes only through Save
// and Delete. Test and Connect send the values as typed, saved or not; the
// tab that Connect opens reads the saved record by `id` for its own requests.
import { computed, ref, type Ref } from 'vue'
import { failureText, type RequestArgs } from '@/app/request'
import { showFailure, type Notices } from '@/app/notices'
import type { ConnectionImpl } from '@/app/types'
import { newHostDraft, type HostDraft, type HostRecord, type StoredHost } from './store'

export interface HostFormDeps {
  reqNoHost(args: RequestArgs): Promise<{ code: number }>
  // Opens (or shows) the host's tab and reloads the tab list.
  openTab(host: HostRecord): Promise<void>
  putHost(host: HostDraft): Promise<number>
  deleteHost(id: number): Promise<void>
  revealHost(host: StoredHost): Promise<HostRecord>
  notices(): Notices
}

// What the form widget does for the composable: check every rule (marking
// the rows that fail), and clear the marks.
export interface FormChecks {
  validate(): Promise<boolean>
  restoreValidation(): void
}

export function cloneDraft(d: HostDraft): HostDraft {
  const copy: HostDraft = { name: d.name, node: d.node.map((n) => ({ ...n })), cluster: d.cluster }
  if (d.id !== undefined) copy.id = d.id
  if (d.keptPasswords !== undefined) copy.keptPasswords = [...d.keptPasswords]
  return copy
}

function connectionOf(d: HostDraft): ConnectionImpl {
  const c = cloneDraft(d)
  return { ...(c.id !== undefined ? { id: c.id } : {}), name: c.name, node: c.node, cluster: c.cluster }
}

export function useHostForm(deps: HostFormDeps, checks: () => FormChecks | undefined) {
  const model: Ref<HostDraft> = ref(newHostDraft())
  const testing = ref(false)
  const connecting = ref(false)
  // True while a saved password is being made clear for the form; the
  // buttons wait, so nothing half-loaded is tested or saved.
  const loading = ref(false)
  const stored = computed(() => model.value.id !== undefined)
  let loads = 0
  // Stored passwords the form could not make clear (their key is not
  // available now). Saving without typing a new password keeps them, so an
  // edit of another field doesn't lose the password.
  let unreadable: (string | undefined)[] = []

  async function valid(): Promise<boolean> {
    const c = checks()
    return c !== undefined && (await c.validate())
  }

  function show(d: HostDraft) {
    model.value = d
    checks()?.restoreValidation()
  }

  // Fills the form from the record handed in (or a new record when none).
  async function load(host: StoredHost | undefined): Promise<void> {
    const mine = ++loads
    unreadable = []
    if (!host) {
      loading.value = false
      show(newHostDraft())
      return
    }
    loading.value = true
    let clear: HostRecord
    try {
      clear = await deps.revealHost(host)
    } catch (err) {
      if (mine !== loads) return
      // The record is shown without its password; the reason is shown too.
      const blank = cloneDraft(host)
      unreadable = blank.node.map((n) => n.password || undefined)
      for (const n of blank.node) n.password = ''
      clear = { ...blank, id: host.id }
      showFailure(deps.notices(), 'error', failureText(err))
    }
    if (mine !== loads) return
    loading.value = false
    show(cloneDraft(clear))
  }

  async function test(): Promise<void> {
    if (testing.value || loading.value || !(await valid())) return
    testing.value = true
    try {
      const reply = await deps.reqNoHost({ path: '/status', connectionInfo: connectionOf(model.value), data: '' })
      if (reply.code === 0) deps.notices().success('ok')
    } finally {
      testing.value = false
    }
  }

  async function connect(): Promise<void> {
    if (connecting.value || loading.value || !stored.value || !(await valid())) return
    connecting.value = true
    try {
      const copy = cloneDraft(model.value)
      const reply = await deps.reqNoHost({ path: '/status', connectionInfo: connectionOf(copy), data: '' })
      if (reply.code !== 0 || copy.id === undefined) return
      await deps.openTab({ ...copy, id: copy.id })
    } finally {
      connecting.value = false
    }
  }

  async function save(): Promise<void> {
    if (loading.value || !(await valid())) return
    const copy = cloneDraft(model.value)
    // The store writes these back as they are; every other password is clear
    // text to protect, whatever it looks like.
    const kept = copy.node.map((n, i) => {
      const storedForm = unreadable[i]
      if (n.password !== '' || storedForm === undefined) return false
      n.password = storedForm
      return true
    })
    if (kept.includes(true)) copy.keptPasswords = kept
    try {
      await deps.putHost(copy)
    } catch (err) {
      showFailure(deps.notices(), 'error', failureText(err))
      return
    }
    // A new host shows up in the list; the form is ready for the next one.
    if (copy.id === undefined) show(newHostDraft())
  }

  async function remove(): Promise<void> {
    const id = model.value.id
    if (id === undefined) return
    try {
      await deps.deleteHost(id)
    } catch (err) {
      showFailure(deps.notices(), 'error', failureText(err))
    }
  }

  return { model, testing, connecting, loading, stored, load, test, connect, save, remove }
}
