import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../ipc';
import { FakeApp } from '../testing/fakeApp';
import { createLanguageStore } from '../language';
import { createSnapshotStore, filterEntries, projectEntries, type Snapshot } from './snapshot';
import { createSelectionStore, projectKey } from './selection';

afterEach(() => setTransport(null));

const snap = (partial: Partial<Snapshot>): Snapshot => ({ projects: [], configured: [], unconfigured: [], ...partial });
const active = (name: string, agents: unknown[] = [], extra = {}) =>
  ({ name, name_valid: true, agents, running: 0, stuck: 0, needs_you: 0, ...extra }) as Snapshot['projects'][number];

describe('project entries', () => {
  it('sorts by name ignoring case and accents, keeping stage order for equal names', () => {
    const entries = projectEntries(
      snap({ projects: [active('Beta'), active('alpha')], configured: [{ name: 'beta', name_valid: true }], unconfigured: [{ name: 'Älter' }] }),
    );
    expect(entries.map((e) => `${e.name}/${e.stage}`)).toEqual(['alpha/active', 'Älter/added', 'Beta/active', 'beta/set-up']);
    expect(filterEntries(entries, '  AL ').map((e) => e.name)).toEqual(['alpha']);
    expect(filterEntries(entries, 'zzz')).toEqual([]);
  });
});

describe('snapshot store', () => {
  function deferredApp() {
    const waiting: Array<{ args: Record<string, unknown>; answer: (v: unknown) => void }> = [];
    const app = new FakeApp({
      get_snapshot: (args) => new Promise((answer) => waiting.push({ args, answer })),
    });
    setTransport(app.transport());
    return { app, waiting };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('collapses calls made while busy into one follow-up, full when any asked for it', async () => {
    const { waiting } = deferredApp();
    const store = createSnapshotStore(createLanguageStore());
    void store.fetch(false);
    void store.fetch(false);
    let refreshed = false;
    void store.refresh().then(() => (refreshed = true));
    await settle();
    expect(waiting.map((w) => w.args.includeGithub)).toEqual([false]);
    waiting[0].answer(snap({}));
    await settle();
    expect(waiting.map((w) => w.args.includeGithub)).toEqual([false, true]);
    expect(refreshed).toBe(false);
    waiting[1].answer(snap({}));
    await settle();
    expect(refreshed).toBe(true);
  });

  it('carries GitHub facts of the full answer into quick answers for working members', async () => {
    const full = snap({
      projects: [active('p', [
        { worktree: 'dev', status: 'needs_you', headline: '#4 Fix', pr_number: 4, pr_url: 'https://x/4', member: null },
        { worktree: 'rev', status: 'working', headline: '#5 Docs', pr_number: 5, pr_url: 'https://x/5', member: { state: 'working' } },
      ])],
    });
    const quick = snap({
      projects: [active('p', [
        { worktree: 'dev', status: 'working', headline: null, pr_number: null, member: { state: 'stuck' } },
        { worktree: 'rev', status: 'inactive', headline: null, pr_number: null, member: null },
      ], { needs_you: 0 })],
    });
    let answer = full;
    const app = new FakeApp({ get_snapshot: () => answer });
    setTransport(app.transport());
    const store = createSnapshotStore(createLanguageStore());
    await store.fetch(true);
    answer = quick;
    await store.fetch(false);
    const [dev, rev] = store.current.snapshot!.projects[0].agents;
    expect([dev.status, dev.headline, dev.pr_url]).toEqual(['needs_you', '#4 Fix', 'https://x/4']);
    expect([rev.status, rev.headline]).toEqual(['inactive', null]);
    // The stuck member is not counted as needing the person.
    expect(store.current.snapshot!.projects[0].needs_you).toBe(0);
  });

  it('keeps the last snapshot when a fetch fails and clears the error on the next success', async () => {
    let fail = false;
    const app = new FakeApp({
      get_snapshot: () => {
        if (fail) throw new Error('tmux went away');
        return snap({ projects: [active('p')] });
      },
    });
    setTransport(app.transport());
    const store = createSnapshotStore(createLanguageStore());
    await store.refresh();
    fail = true;
    await store.fetch(false);
    expect([store.current.snapshot?.projects.length, store.current.lastError]).toEqual([1, 'tmux went away']);
    fail = false;
    await store.fetch(false);
    expect(store.current.lastError).toBeNull();
  });
});

describe('selection', () => {
  function memoryStorage(initial: string | null) {
    const items = new Map<string, string>();
    if (initial !== null) items.set(projectKey, initial);
    return { items, storage: { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) } };
  }
  const entries = (...names: string[]) => projectEntries(snap({ projects: names.map((n) => active(n)) }));

  it('settles on the first entry when the selected project vanished, keeping the stored name when none is left', () => {
    const { items, storage } = memoryStorage('gone');
    const store = createSelectionStore(storage);
    store.settle(entries('b', 'a'));
    expect([store.current.project, items.get(projectKey)]).toEqual(['a', 'a']);
    store.settle([]);
    expect([store.current.project, items.get(projectKey)]).toEqual([null, 'a']);
  });

  it('stays on a just-added project until a snapshot lists it', () => {
    const { storage } = memoryStorage(null);
    const store = createSelectionStore(storage);
    store.selectAdded('new');
    store.settle(entries('a'));
    expect(store.current.project).toBe('new');
    store.settle(entries('a', 'new'));
    store.settle(entries('a'));
    expect(store.current.project).toBe('a');
  });

  it('calls switch listeners only when the project changes, and forgets the member', () => {
    const store = createSelectionStore(null);
    let switches = 0;
    store.onSwitch(() => switches++);
    store.showAgent('p', 'dev');
    store.select('p');
    expect([switches, store.current.tab, store.current.agent]).toEqual([1, 'team', 'dev']);
    store.select('q');
    expect([switches, store.current.agent]).toEqual([2, null]);
  });
});
