// What the data page does around whole keys: the types a new key can have,
// the dialogs that create one, and the existence check shared by the
// new-key forms and the value views.
import { h, type Component } from 'vue'
import { useDialog } from 'naive-ui'
import { KEY_TYPES, type NewKeyType } from './newKey'
import NewHashForm from './NewHashForm.vue'
import NewListForm from './NewListForm.vue'
import NewSetForm from './NewSetForm.vue'
import NewStringForm from './NewStringForm.vue'
import NewZSetForm from './NewZSetForm.vue'
import { useCheckKeyIsExist, type CheckKeyIsExist } from './useCheckKeyIsExist'

export type AddKey = (title?: string) => void

export interface KeyActions {
  // The types a new key can be created with, as the add button's pick list
  // offers them: label and value are the type's name.
  options: { label: NewKeyType; value: NewKeyType }[]
  checkKeyIsExist: CheckKeyIsExist
  addStringKey: AddKey
  addListKey: AddKey
  addHashKey: AddKey
  addSetKey: AddKey
  addZSetKey: AddKey
  // The opener of a type's dialog, for the add button's pick list.
  addKey(type: NewKeyType, title?: string): void
}

// Must be called during a component's setup: it binds the page's dialog
// service, router and request store.
export function useKeyActions(): KeyActions {
  const checkKeyIsExist = useCheckKeyIsExist()
  const dialog = useDialog()

  // The string form is the one whose dialog a stray click outside must not
  // close: its data field invites long pasted text.
  function opener(form: Component, maskClosable = true): AddKey {
    return (title) => {
      dialog.create({
        title: title || 'New Key',
        content: () => h(form),
        draggable: true,
        showIcon: false,
        maskClosable,
        style: { width: '520px' },
      })
    }
  }

  const openers: Record<NewKeyType, AddKey> = {
    string: opener(NewStringForm, false),
    set: opener(NewSetForm),
    hash: opener(NewHashForm),
    list: opener(NewListForm),
    zset: opener(NewZSetForm),
  }

  return {
    options: KEY_TYPES.map((type) => ({ label: type, value: type })),
    checkKeyIsExist,
    addStringKey: openers.string,
    addListKey: openers.list,
    addHashKey: openers.hash,
    addSetKey: openers.set,
    addZSetKey: openers.zset,
    addKey: (type, title) => openers[type](title),
  }
}
