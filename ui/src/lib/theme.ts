// The window's look: "light", "dark" or "system" (follow the computer). The choice lives
// in the app's settings and, as a fast copy for the first frame, in local storage.
import { writable, type Readable } from 'svelte/store';
import { errorText, getSettings, setTheme } from './ipc';
import { windowListener } from './listen';
import type { Settings } from './stores/settings';

export type ThemeMode = 'light' | 'dark' | 'system';
export type Resolved = 'light' | 'dark';
export const themeKey = 'quillmere-app:theme';

export interface ThemeView {
  mode: ThemeMode;
  resolved: Resolved;
  error: string | null;
}

export interface ThemeStore extends Readable<ThemeView> {
  readonly mode: ThemeMode;
  readonly resolved: Resolved;
  readonly error: string | null;
  start(): Promise<void>;
  set(mode: string): Promise<void>;
}

export function normaliseMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' ? value : 'system';
}

interface ThemeEnv {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  darkQuery: MediaQueryList | null;
  root: HTMLElement | null;
}

function browserEnv(): ThemeEnv {
  const w = typeof window !== 'undefined' ? window : null;
  let storage: ThemeEnv['storage'] = null;
  try {
    storage = w?.localStorage ?? null;
  } catch {
    storage = null;
  }
  return {
    storage,
    darkQuery: w?.matchMedia ? w.matchMedia('(prefers-color-scheme: dark)') : null,
    root: typeof document !== 'undefined' ? document.documentElement : null,
  };
}

function readStored(storage: ThemeEnv['storage']): string | null {
  try {
    return storage?.getItem(themeKey) ?? null;
  } catch {
    return null;
  }
}

export function createThemeStore(env: ThemeEnv = browserEnv()): ThemeStore {
  let mode = normaliseMode(readStored(env.storage));
  let systemDark = env.darkQuery?.matches ?? false;
  let error: string | null = null;
  let shownResolved: Resolved | null = null;
  const listenOnce = windowListener();
  const resolvedOf = (): Resolved => (mode === 'system' ? (systemDark ? 'dark' : 'light') : mode);
  const view = writable<ThemeView>({ mode, resolved: resolvedOf(), error });

  function publish(): void {
    const resolved = resolvedOf();
    if (resolved !== shownResolved) {
      shownResolved = resolved;
      env.root?.setAttribute('data-theme', resolved);
    }
    view.set({ mode, resolved, error });
  }

  function apply(value: unknown): void {
    mode = normaliseMode(value);
    try {
      env.storage?.setItem(themeKey, mode);
    } catch {
      // A full or refused storage only costs the fast first frame.
    }
    publish();
  }

  env.darkQuery?.addEventListener?.('change', (event) => {
    systemDark = event.matches;
    publish();
  });
  publish();

  const store: ThemeStore = {
    subscribe: view.subscribe,
    get mode() {
      return mode;
    },
    get resolved() {
      return resolvedOf();
    },
    get error() {
      return error;
    },
    async start() {
      listenOnce('quillmere://theme', (event) => apply(event.payload)).catch(() => {});
      let settings: Settings;
      try {
        settings = await getSettings();
      } catch {
        return;
      }
      const saved = settings.theme;
      if (saved !== null && saved !== undefined) {
        apply(saved);
        return;
      }
      // The app has no theme yet: an earlier local choice moves into its settings.
      const local = readStored(env.storage);
      if (local === 'light' || local === 'dark') await store.set(local);
      else apply('system');
    },
    async set(next) {
      const previous = mode;
      error = null;
      apply(next);
      try {
        await setTheme(next);
      } catch (e) {
        error = errorText(e);
        apply(previous);
      }
    },
  };
  return store;
}

export const theme = createThemeStore();
