import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { claimAge, claimProjects, claimsShown, ClaimsStore, type ClaimRow, type SnapshotNames } from './claims';
import { FakeApp, settle } from './testing/fakeApp';

const row = (name: string, over: Partial<ClaimRow> = {}): ClaimRow => ({
  name,
  age_seconds: 90000,
  orphaned: false,
  error: null,
  name_valid: true,
  ...over,
});

let app: FakeApp;
let snapshot: SnapshotNames | null;
let store: ClaimsStore;
beforeEach(() => {
  app = new FakeApp().install();
  app.holdUnanswered = true;
  snapshot = null;
  store = new ClaimsStore(() => snapshot);
});
afterEach(() => {
  store.stop();
  app.uninstall();
  vi.useRealTimers();
});

describe('claims', () => {
  it('lists the orphaned claims and, apart, the unreadable ones', () => {
    const rows = [row('task-1'), row('task-2', { orphaned: true }), row('issue-3', { error: 'bad ref' })];
    const shown = claimsShown(rows);
    expect(shown.listed.map((r) => r.name)).toEqual(['task-2']);
    expect(shown.unreadable.map((r) => r.name)).toEqual(['issue-3']);
    expect(claimsShown(undefined)).toEqual({ listed: [], unreadable: [] });
  });

  it.each([
    [null, 0],
    [-30, 0],
    [0, 0],
    [4000, 4000],
  ])('an age of %j reads as %j', (age, seconds) => {
    expect(claimAge(row('x', { age_seconds: age }))).toBe(seconds);
  });

  it('fetches only set-up projects, and nothing before the first snapshot', async () => {
    vi.useFakeTimers();
    app.handlers.get_claims = () => [];
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(app.calls).toHaveLength(0);
    snapshot = { projects: [{ name: 'a' }], configured: [{ name: 'b' }] };
    expect(claimProjects({ ...snapshot, unconfigured: [{ name: 'c' }] } as SnapshotNames)).toEqual(['a', 'b']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(app.argsOf('get_claims')).toEqual([{ repo: 'a' }, { repo: 'b' }]);
  });

  it('fetches one project after the other and skips a pass due while one runs', async () => {
    vi.useFakeTimers();
    snapshot = { projects: [{ name: 'a' }, { name: 'b' }] };
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(app.held.map((c) => c.args.repo)).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(app.held.map((c) => c.args.repo)).toEqual(['a']);
    app.take('get_claims').resolve([]);
    await settle();
    expect(app.held.map((c) => c.args.repo)).toEqual(['b']);
  });

  it('keeps the last list through a failed fetch, and a good fetch clears the failure', async () => {
    app.handlers.get_claims = () => [row('task-1', { orphaned: true })];
    await store.refresh('shop');
    app.handlers.get_claims = () => Promise.reject(new Error('tool refused'));
    await store.refresh('shop');
    expect(store.value.byProject.shop).toHaveLength(1);
    expect(store.value.errorsByProject.shop).toBe('tool refused');
    app.handlers.get_claims = () => [];
    await store.refresh('shop');
    expect(store.value.byProject.shop).toEqual([]);
    expect(store.value.errorsByProject.shop).toBeUndefined();
  });
});
