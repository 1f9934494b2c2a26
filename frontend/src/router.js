import { createRouter, createWebHashHistory } from 'vue-router'

export const routes = [
  { path: '/', name: '/', component: () => import('./pages/index.vue') },
  { path: '/result', name: '/result', component: () => import('./pages/result.vue') },
]

export function createPageRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}
