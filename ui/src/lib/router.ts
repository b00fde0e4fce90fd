// The site's two routes. Each page is its own module, loaded when its route is shown, so
// that one window never loads the other window's page.
import type { Component } from 'svelte';

export type PageLoader = () => Promise<{ default: Component }>;

export const routes: Partial<Record<string, PageLoader>> = {
  '/': () => import('../routes/MainPage.svelte'),
  '/settings': () => import('../routes/SettingsPage.svelte'),
};

// "/index.html" is the root document's own name; one trailing "/" is not part of a route.
export function routeOf(pathname: string): string {
  let path = pathname.length > 1 ? pathname.replace(/\/$/, '') : pathname;
  if (path === '' || path === '/index.html') path = '/';
  return path;
}

export type Resolved =
  | { kind: 'page'; load: PageLoader }
  | { kind: 'error'; status: number; message: string };

export function resolve(pathname: string): Resolved {
  const route = routeOf(pathname);
  const load = routes[route];
  if (load) return { kind: 'page', load };
  return { kind: 'error', status: 404, message: `Not found: ${route}` };
}
