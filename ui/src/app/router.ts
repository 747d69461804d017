// The page's routes. Addresses are hash based (/#/tab/3/main/info), so every
// web view loads the same document and differs only in the part after "#".
//
// The window frame is the view of "/", so home, settings and host tabs all
// draw the frame and tab bar around themselves; the not-found view does not.
import { createRouter, createWebHashHistory, type Router, type RouteRecordRaw } from 'vue-router'
import HomeView from '@/hosts/HomeView.vue'
import WindowFrame from '@/shell/WindowFrame.vue'
import PendingView from './PendingView.vue'
import type { KeyViewType } from './route'

function pending(view: string) {
  return { component: PendingView, props: { view } }
}

const KEY_VIEWS: readonly KeyViewType[] = ['string', 'set', 'none', 'list', 'hash', 'zset', 'unsupported']

export const pageRoutes: RouteRecordRaw[] = [
  {
    path: '/',
    component: WindowFrame,
    redirect: '/home',
    children: [
      { path: '/home', name: 'home', component: HomeView },
      { path: '/settings', name: 'settings', ...pending('settings') },
      {
        // A plain container: the host tab shows only its child route.
        path: '/tab/:id',
        children: [
          {
            path: 'main',
            name: 'main',
            ...pending('workspace'),
            children: [
              { path: 'info', name: 'info', ...pending('info') },
              {
                path: 'database',
                name: 'database',
                ...pending('database'),
                children: KEY_VIEWS.map((type) => ({ path: `${type}/:key`, name: type, ...pending(type) })),
              },
            ],
          },
        ],
      },
    ],
  },
  { path: '/:catchAll(.*)*', name: 'notFound', ...pending('not-found') },
]

export function createPageRouter(): Router {
  return createRouter({
    history: createWebHashHistory(),
    routes: pageRoutes,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}
