import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from './ipc';
import { createThemeStore, themeKey } from './theme';
import { FakeApp } from './testing/fakeApp';

class FakeQuery {
  matches: boolean;
  private listeners: Array<(e: { matches: boolean }) => void> = [];
  constructor(matches: boolean) {
    this.matches = matches;
  }
  addEventListener(_: string, l: (e: { matches: boolean }) => void) {
    this.listeners.push(l);
  }
  flip(matches: boolean) {
    this.matches = matches;
    for (const l of this.listeners) l({ matches });
  }
}

function env(stored: string | null, dark = false) {
  const items = new Map<string, string>();
  if (stored !== null) items.set(themeKey, stored);
  const attrs = new Map<string, string>();
  const query = new FakeQuery(dark);
  return {
    items,
    attrs,
    query,
    env: {
      storage: { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) },
      darkQuery: query as unknown as MediaQueryList,
      root: { setAttribute: (k: string, v: string) => void attrs.set(k, v) } as unknown as HTMLElement,
    },
  };
}

let app: FakeApp;
beforeEach(() => {
  app = new FakeApp();
  setTransport(app.transport());
});
afterEach(() => setTransport(null));

describe('theme store', () => {
  it('draws the first frame from local storage, unknown words meaning system', () => {
    const cases: Array<[string | null, boolean, string]> = [
      ['dark', false, 'dark'],
      ['light', true, 'light'],
      ['purple', true, 'dark'],
      [null, false, 'light'],
    ];
    for (const [stored, systemDark, expected] of cases) {
      const e = env(stored, systemDark);
      createThemeStore(e.env);
      expect(e.attrs.get('data-theme'), String(stored)).toBe(expected);
    }
  });

  it('follows the computer only in system mode', () => {
    const system = env('system');
    createThemeStore(system.env);
    system.query.flip(true);
    expect(system.attrs.get('data-theme')).toBe('dark');
    const light = env('light');
    createThemeStore(light.env);
    light.query.flip(true);
    expect(light.attrs.get('data-theme')).toBe('light');
    expect(app.calls).toEqual([]);
  });

  it('start: the app decides; a local choice moves into the app when it has none', async () => {
    const cases: Array<[string | null, unknown, string, unknown[]]> = [
      ['dark', 'light', 'light', []],
      ['dark', null, 'dark', [{ theme: 'dark' }]],
      ['system', null, 'system', []],
      [null, null, 'system', []],
    ];
    for (const [stored, saved, expected, sets] of cases) {
      app = new FakeApp({ get_settings: () => ({ theme: saved }), set_theme: () => null });
      setTransport(app.transport());
      const e = env(stored);
      const store = createThemeStore(e.env);
      await store.start();
      expect(store.mode).toBe(expected);
      expect(e.items.get(themeKey)).toBe(expected);
      expect(app.argsOf('set_theme')).toEqual(sets);
    }
  });

  it('set: a failed save puts the old look back and shows why; the next change clears it', async () => {
    let fail = true;
    app = new FakeApp({
      set_theme: () => {
        if (fail) throw new Error('settings.json: disk full');
        return null;
      },
    });
    setTransport(app.transport());
    const e = env('light');
    const store = createThemeStore(e.env);
    await store.set('dark');
    expect([store.mode, e.attrs.get('data-theme'), e.items.get(themeKey), store.error]).toEqual([
      'light', 'light', 'light', 'settings.json: disk full',
    ]);
    fail = false;
    await store.set('dark');
    expect([store.mode, store.error]).toEqual(['dark', null]);
  });

  it('the event from the other window applies, anything odd meaning system', async () => {
    app = new FakeApp({ get_settings: () => ({ theme: 'light' }) });
    setTransport(app.transport());
    const e = env(null);
    const store = createThemeStore(e.env);
    await store.start();
    app.emit('quillmere://theme', 'dark');
    expect(store.mode).toBe('dark');
    app.emit('quillmere://theme', 42);
    expect(store.mode).toBe('system');
  });
});
