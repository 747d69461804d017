// The page's routes. Addresses are hash based (/#/tab/3/main/info), so every
// web view loads the same document and differs only in the part after "#".
//
// The window frame is the view of "/", so home, settings and host tabs all
// draw the frame and tab bar around themselves; the not-found view does not.
// The views come from the feature folders and are handed in at start-up, so
// the route table depends on none of them. A view may be handed in as a
// loader (`() => import(…)`): it is then fetched the first time its route
// is shown, which keeps the start of a page to what its first view needs.
import { createRouter, createWebHashHistory, type RouteComponent, type Router, type RouteRecordRaw } from 'vue-router'
import ChildRouteView from './ChildRouteView.vue'
import PendingView from './PendingView.vue'
import { KEY_VIEW_TYPES, type KeyViewType } from './route'

type Component = RouteComponent | (() => Promise<RouteComponent | { default: RouteComponent }>)

export interface PageViews {
  // The window frame with its tab bar, around every view but not-found.
  frame: Component
  home: Component
  settings: Component
  // A host tab's workspace (Status and Data tabs, database selector) and its
  // Status page.
  workspace: Component
  info: Component
  // The data page (key tree and value pane), and the value views by the view
  // a key opens in; a view not given yet shows the pending placeholder.
  database: Component
  keyViews?: Partial<Record<KeyViewType, Component>>
  // The host tab's console; the pending placeholder until it is given.
  console?: Component
  notFound?: Component
}

function pending(view: string) {
  return { component: PendingView, props: { view } }
}

function viewOr(component: Component | undefined, name: string) {
  return component ? { component } : pending(name)
}

export function pageRoutes(views: PageViews): RouteRecordRaw[] {
  return [
    {
      path: '/',
      component: views.frame,
      redirect: '/home',
      children: [
        { path: '/home', name: 'home', component: views.home },
        { path: '/settings', name: 'settings', component: views.settings },
        {
          // The host tab shows only its child route.
          path: '/tab/:id',
          component: ChildRouteView,
          children: [
            {
              path: 'main',
              name: 'main',
              component: views.workspace,
              children: [
                { path: 'info', name: 'info', component: views.info },
                { path: 'console', name: 'console', ...viewOr(views.console, 'console') },
                {
                  path: 'database',
                  name: 'database',
                  component: views.database,
                  children: KEY_VIEW_TYPES.map((type) => ({
                    path: `${type}/:key`,
                    name: type,
                    ...viewOr(views.keyViews?.[type], type),
                  })),
                },
              ],
            },
          ],
        },
      ],
    },
    { path: '/:catchAll(.*)*', name: 'notFound', ...viewOr(views.notFound, 'not-found') },
  ]
}

export function createPageRouter(views: PageViews): Router {
  return createRouter({
    history: createWebHashHistory(),
    routes: pageRoutes(views),
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}
