// The home view's list of saved hosts and which one the form shows.
import { onScopeDispose, ref, shallowRef, watch } from 'vue'
import { failureText } from '@/app/request'
import { pageNotices, showFailure } from '@/app/notices'
import { markInteractive } from '@/app/startMark'
import { NEW_SELECTION, selectedRecord, settleSelection } from './selection'
import { liveHosts, type StoredHost } from './store'

export function useHomeHosts() {
  const hosts = shallowRef<readonly StoredHost[]>([])
  const selection = ref('')
  // What the form gets: a copy of the selected host, or nothing for a new one.
  const record = shallowRef<StoredHost | undefined>(undefined)

  // Only a change of selection refills the form, so edits in progress survive
  // the list being delivered again.
  watch(selection, (s) => {
    record.value = selectedRecord(s, hosts.value)
  })

  const subscription = liveHosts().subscribe({
    next(list) {
      hosts.value = list
      selection.value = settleSelection(selection.value, list)
      markInteractive()
    },
    error(err) {
      showFailure(pageNotices(), 'error', failureText(err))
    },
  })
  onScopeDispose(() => subscription.unsubscribe())

  return {
    hosts,
    selection,
    record,
    select(id: string) {
      selection.value = id
    },
    selectNew() {
      selection.value = NEW_SELECTION
    },
  }
}
