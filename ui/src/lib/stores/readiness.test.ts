import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../ipc';
import { FakeApp } from '../testing/fakeApp';
import { en } from '../i18n/en';
import { createReadinessStore, foundText, readinessNotes, readinessRows, type ReadyReport } from './readiness';
import { rowControl, screenState } from '../getReady';

afterEach(() => setTransport(null));

const item = (id: string, state: string, action: string | null, code: string | null, why = `app says ${id}`) =>
  ({ id, state, found: null, action, why, code, params: {} });

describe('readiness rows', () => {
  const report: ReadyReport = {
    ready: false,
    items: [
      item('developer-tools', 'ok', null, 'found', 'found'),
      item('tmux', 'ok', null, null),
      item('claude', 'missing', 'install-claude', 'claude-missing'),
      item('claude-sign-in', 'missing', null, 'sign-in-blocked'),
      item('first-project', 'missing', null, null),
    ],
    notes: ['tmux 3.3 is running', 'plain note'],
    note_codes: [{ code: 'tmux-other-version', params: { running: '', ours: '3.5' } }, { code: 'no-such-code' }],
  };

  it('hides tmux when fine and the first project, and gives the action to the first open row', () => {
    const rows = readinessRows(report, en);
    expect(rows.map((r) => [r.id, r.done, r.active, r.button])).toEqual([
      ['developer-tools', true, false, null],
      ['claude', false, true, 'Install Claude Code'],
      ['claude-sign-in', false, false, null],
    ]);
    expect(foundText(rows[0], en)).toBe('installed');
    expect(rows[1].why).toBe('Claude Code is not installed.');
    expect(rowControl(rows[1], null)).toEqual({ control: 'button', terminal: false });
    expect(rowControl(rows[2], { id: 'claude', action: 'install-claude', closed: false, key: 1 })).toEqual({ control: 'none', terminal: false });
  });

  it('uses the app text for codes the catalogue does not know, and for notes without a code', () => {
    const rows = readinessRows({ ...report, items: [item('tmux', 'missing', null, 'tmux-exploded')] }, en);
    expect(rows[0].why).toBe('app says tmux');
    expect(readinessNotes(report, en)).toEqual([
      'A tmux of another version is already running on this computer; quillmere brings 3.5 — close your own tmux sessions if attaching fails.',
      'plain note',
    ]);
    expect(readinessNotes({ ...report, note_codes: undefined }, en)).toEqual(report.notes);
  });
});

describe('readiness store', () => {
  it('overlapping checks all answer with the newest result, and only it is applied', async () => {
    const answers: Array<(v: unknown) => void> = [];
    const app = new FakeApp({ check_ready: () => new Promise((r) => answers.push(r)) });
    setTransport(app.transport());
    const store = createReadinessStore();
    const first = store.gate();
    const second = store.refresh();
    const third = store.gate();
    await new Promise((r) => setTimeout(r, 0));
    answers[2]({ ready: true, items: [], notes: [] });
    answers[0]({ ready: false, items: [], notes: [] });
    answers[1]({ ready: false, items: [], notes: [] });
    expect(await Promise.all([first, second, third])).toEqual([true, true, true]);
    expect([store.current.open, store.current.checking, store.current.report?.ready]).toEqual([false, false, true]);
  });

  it('a failed check keeps the report, opens the screen and shows the error state', async () => {
    let fail = false;
    const app = new FakeApp({
      check_ready: () => {
        if (fail) throw new Error('qmr: not found\n\nqmr exited 127');
        return { ready: true, items: [], notes: [] };
      },
    });
    setTransport(app.transport());
    const store = createReadinessStore();
    expect(await store.refresh()).toBe(true);
    fail = true;
    expect(await store.refresh()).toBe(false);
    expect([store.current.report?.ready, store.current.open]).toEqual([true, true]);
    expect(screenState(store.current, null)).toBe('error');
    expect(screenState(store.current, { id: 'claude', action: 'sign-in-claude', closed: false, key: 1 })).toBe('open');
  });
});
