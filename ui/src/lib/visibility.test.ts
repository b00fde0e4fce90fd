// The page's polls while no window shows it: they pause (the app's tray poll keeps its own
// pace) and catch up at once when the window is shown again; shown, they keep their pace.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClaimsStore } from './claims';
import { createLanguageStore } from './language';
import { createSnapshotStore, FULL_MS, QUICK_MS } from './stores/snapshot';
import { TasksStore, POLL_MS } from './tasks';
import { FakeApp } from './testing/fakeApp';
import { manualVisibility } from './visibility';

const empty = { projects: [{ name: 'a' }], configured: [], unconfigured: [] };

let app: FakeApp;
beforeEach(() => {
  vi.useFakeTimers();
  app = new FakeApp().install();
  app.handlers.get_snapshot = () => empty;
  app.handlers.get_claims = () => [];
  app.handlers.get_tasks = () => ({ groups: [], waiting: 0 });
});
afterEach(() => {
  app.uninstall();
  vi.useRealTimers();
});

const asked = (cmd: string) => app.argsOf(cmd).length;
const snapshots = () => app.argsOf('get_snapshot').map((a) => (a.includeGithub ? 'full' : 'quick'));

describe('page polls and the window', () => {
  it('the snapshot pauses while hidden and asks at once when shown, fully when a full answer fell due', async () => {
    const shown = manualVisibility(true);
    const store = createSnapshotStore(createLanguageStore(), shown);
    store.start();
    await vi.advanceTimersByTimeAsync(3 * QUICK_MS);
    expect(snapshots()).toEqual(['full', 'quick', 'quick', 'quick']);

    shown.set(false);
    await vi.advanceTimersByTimeAsync(FULL_MS);
    expect(snapshots()).toHaveLength(4);

    // Shown again after more than a full interval: one full answer now, then the quick pace.
    shown.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(snapshots().slice(4)).toEqual(['full']);
    await vi.advanceTimersByTimeAsync(QUICK_MS);
    expect(snapshots().slice(4)).toEqual(['full', 'quick']);

    // Hidden and shown within the full interval: the catch-up is a quick one.
    shown.set(false);
    shown.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(snapshots().slice(4)).toEqual(['full', 'quick', 'quick']);
    store.stop();
    shown.set(true);
    await vi.advanceTimersByTimeAsync(FULL_MS);
    expect(snapshots()).toHaveLength(7);
  });

  it('a page started hidden asks nothing until it is shown', async () => {
    const shown = manualVisibility(false);
    const store = createSnapshotStore(createLanguageStore(), shown);
    const claims = new ClaimsStore(() => ({ projects: [{ name: 'a' }] }), shown);
    store.start();
    claims.start();
    await vi.advanceTimersByTimeAsync(120000);
    expect([asked('get_snapshot'), asked('get_claims')]).toEqual([0, 0]);
    shown.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([snapshots(), asked('get_claims')]).toEqual([['full'], 1]);
    store.stop();
    claims.stop();
  });

  it('the claims and the open board pause while hidden and catch up when shown', async () => {
    const shown = manualVisibility(true);
    const claims = new ClaimsStore(() => ({ projects: [{ name: 'a' }] }), shown);
    const tasks = new TasksStore(shown);
    claims.start();
    tasks.resume();
    tasks.open('a');
    await vi.advanceTimersByTimeAsync(0);
    const [claimsBefore, tasksBefore] = [asked('get_claims'), asked('get_tasks')];
    expect(claimsBefore).toBe(1);
    expect(tasksBefore).toBeGreaterThan(0);

    shown.set(false);
    await vi.advanceTimersByTimeAsync(10 * POLL_MS + 60000);
    expect([asked('get_claims'), asked('get_tasks')]).toEqual([claimsBefore, tasksBefore]);

    shown.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([asked('get_claims'), asked('get_tasks')]).toEqual([claimsBefore + 1, tasksBefore + 1]);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(asked('get_tasks')).toBe(tasksBefore + 2);
    claims.stop();
    tasks.close();
  });
});
