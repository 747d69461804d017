// What the tree benchmark measures: the worker's builder and the page's model.
export { TreeBuilder } from '../../ui/src/browser/tree/treeBuilder'
export { KeyTreeModel } from '../../ui/src/browser/tree/treeModel'
export { createTreeHandler, packKeys } from '../../ui/src/browser/tree/treeHost'
