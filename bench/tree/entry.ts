// What the tree benchmark measures: the worker's builder and the page's model.
export { TreeBuilder } from '../../ui/src/browser/treeBuilder'
export { KeyTreeModel } from '../../ui/src/browser/treeModel'
export { seeded } from '../../ui/src/browser/testing/treeFixtures'
