import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as ipc from './ipc';
import { componentListeners, windowListener } from './listen';
import type { Proposal } from './setup';

// A transport that records every call and lets a test answer each one by hand.
class FakeTransport {
  calls: { cmd: string; args: ipc.Args; options?: unknown }[] = [];
  callbacks = new Map<number, (value: unknown) => void>();
  unregistered: [string, number][] = [];
  pending: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  autoAnswer: ((cmd: string, args: ipc.Args) => unknown) | null = (cmd) =>
    cmd === 'plugin:event|listen' ? 100 + this.calls.length : null;
  nextCallback = 1;

  transport(): ipc.Transport {
    return {
      bridge: {
        label: 'main',
        invoke: (cmd, args, options) => {
          this.calls.push({ cmd, args, options });
          if (this.autoAnswer) return Promise.resolve(this.autoAnswer(cmd, args));
          return new Promise((resolve, reject) => this.pending.push({ cmd, resolve, reject }));
        },
        transformCallback: (callback) => {
          const id = this.nextCallback++;
          this.callbacks.set(id, callback);
          return id;
        },
      },
      events: { unregisterListener: (event, id) => void this.unregistered.push([event, id]) },
    };
  }
}

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  ipc.setTransport(fake.transport());
});
afterEach(() => ipc.setTransport(null));

// Only the wire form of a proposal is looked at here.
const sentProposal = { repo: 'p' } as unknown as Proposal;
const emptySnapshot = { projects: [], configured: [], unconfigured: [] };

describe('command wrappers', () => {
  const cases: [string, () => Promise<unknown>, string, ipc.Args][] = [
    ['no arguments is the empty object', () => ipc.getSettings(), 'get_settings', {}],
    ['ui_language', () => ipc.uiLanguage(), 'ui_language', {}],
    ['open_settings', () => ipc.openSettings(), 'open_settings', {}],
    ['check_name keeps the order value, what', () => ipc.checkName('x', 'repo'), 'check_name', { value: 'x', what: 'repo' }],
    ['get_snapshot', () => ipc.getSnapshot(true), 'get_snapshot', { includeGithub: true }],
    ['start_agent without a suffix sends null', () => ipc.startAgent('p', 'developer'), 'start_agent',
      { repo: 'p', role: 'developer', suffix: null, credential: null }],
    ['start_agent with a suffix', () => ipc.startAgent('p', 'developer', '2', { kind: 'label', label: 'k' }), 'start_agent',
      { repo: 'p', role: 'developer', suffix: '2', credential: { kind: 'label', label: 'k' } }],
    ['restart_agent without fresh sends false', () => ipc.restartAgent('p', 'w'), 'restart_agent',
      { repo: 'p', worktree: 'w', fresh: false }],
    ['answer_task', () => ipc.answerTask('p', '7', 'yes', 'hold'), 'answer_task', { repo: 'p', id: '7', text: 'yes', next: 'hold' }],
    ['new_task', () => ipc.newTask('p', 't', 'd', true), 'new_task', { repo: 'p', title: 't', description: 'd', release: true }],
    ['put_task_in', () => ipc.putTaskIn('p', '7', 'abc'), 'put_task_in', { repo: 'p', id: '7', commit: 'abc' }],
    ['setup_localise', () => ipc.setupLocalise(sentProposal, { name: 'git', why: 'w', given: false }), 'setup_localise',
      { proposal: { repo: 'p' }, suggested: { name: 'git', why: 'w', given: false } }],
    ['project_add', () => ipc.projectAdd({ kind: 'folder', path: '/t' }, null), 'project_add',
      { target: { kind: 'folder', path: '/t' }, author: null }],
    ['terminal_attach uses windowLabel', () => ipc.terminalAttach('p', 'main', 80, 24), 'terminal_attach',
      { repo: 'p', windowLabel: 'main', cols: 80, rows: 24 }],
    ['terminal_resize', () => ipc.terminalResize(3, 100, 30), 'terminal_resize', { generation: 3, cols: 100, rows: 30 }],
    ['open_in_terminal', () => ipc.openInTerminal('p', 'main'), 'open_in_terminal', { repo: 'p', windowLabel: 'main' }],
    ['save_credential', () => ipc.saveCredential('anthropic', 'work', 'ANTHROPIC_API_KEY', 'k'), 'save_credential',
      { vendor: 'anthropic', label: 'work', variable: 'ANTHROPIC_API_KEY', value: 'k' }],
    ['folder chooser', () => ipc.dialogOpen({ directory: true, multiple: false, title: 'Choose' }), 'plugin:dialog|open',
      { options: { directory: true, multiple: false, title: 'Choose' } }],
    ['question', () => ipc.dialogMessage('Sure?', 'quillmere', 'warning', 'OK', 'Cancel'), 'plugin:dialog|message',
      { message: 'Sure?', title: 'quillmere', kind: 'warning', buttons: { OkCancelCustom: ['OK', 'Cancel'] } }],
    ['destructive question', () => ipc.dialogMessage('Remove?', 'quillmere', 'warning', 'Remove', 'Cancel', true), 'plugin:dialog|message',
      { message: 'Remove?', title: 'quillmere', kind: 'warning', buttons: { OkCancelCustom: ['Remove', 'Cancel'] }, destructive: true }],
    ['opener', () => ipc.openUrlWith('https://example.org'), 'plugin:opener|open_url', { url: 'https://example.org', with: null }],
    ['window close', () => ipc.closeWindow('settings'), 'plugin:window|close', { label: 'settings' }],
  ];
  it.each(cases)('%s', async (_name, call, cmd, args) => {
    // Only what is sent matters here; the fake answers null to every command.
    await call().catch(() => {});
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].cmd).toBe(cmd);
    // Every key is sent, also those whose value is null: compare the wire form.
    expect(JSON.stringify(fake.calls[0].args)).toBe(JSON.stringify(args));
  });

  it('sends the folder chooser options frozen', async () => {
    await ipc.dialogOpen({ directory: true });
    expect(Object.isFrozen((fake.calls[0].args as { options: object }).options)).toBe(true);
  });

  it('passes a rejection through unchanged and shows it as text', async () => {
    fake.autoAnswer = null;
    const call = ipc.getTasks('p');
    fake.pending[0].reject('Command get_tasks not allowed by ACL');
    await expect(call).rejects.toBe('Command get_tasks not allowed by ACL');
    expect(ipc.errorText('plain')).toBe('plain');
    expect(ipc.errorText(new Error('boom'))).toBe('boom');
    expect(ipc.errorText({ message: 'inner' })).toBe('inner');
    expect(ipc.errorText(42)).toBe('42');
  });

  it('answers in any order', async () => {
    fake.autoAnswer = null;
    const a = ipc.getSnapshot(false);
    const b = ipc.getTaskCounts();
    fake.pending[1].resolve({ p: 1 });
    fake.pending[0].resolve(emptySnapshot);
    await expect(b).resolves.toEqual({ p: 1 });
    await expect(a).resolves.toEqual(emptySnapshot);
  });

  it('rejects, not throws, when the page has no bridge', async () => {
    ipc.setTransport(null);
    await expect(ipc.uiLanguage()).rejects.toThrow('bridge');
  });
});

describe('the shape of an answer', () => {
  const agent = { worktree: 'w', status: 'working', extra: 1 };
  // A wrong shape would break the screen that reads it: it arrives as a refusal instead.
  const cases: [string, () => Promise<unknown>, unknown, boolean][] = [
    ['a snapshot', () => ipc.getSnapshot(true), { ...emptySnapshot, projects: [{ name: 'p', agents: [agent] }] }, true],
    ['a snapshot that is a list', () => ipc.getSnapshot(true), [], false],
    ['a snapshot without its configured projects', () => ipc.getSnapshot(true), { projects: [], unconfigured: [] }, false],
    ['a snapshot with a member without a worktree', () => ipc.getSnapshot(true),
      { ...emptySnapshot, projects: [{ name: 'p', agents: [{ status: 'working' }] }] }, false],
    ['a board', () => ipc.getTasks('p'), { groups: [{ key: 'k', tasks: [{ id: '1' }] }], waiting: 0, concerns: [] }, true],
    ['a board whose tasks are not a list', () => ipc.getTasks('p'),
      { groups: [{ key: 'k', tasks: null }], waiting: 0, concerns: [] }, false],
    ['claims', () => ipc.getClaims('p'), [{ name: 'a' }], true],
    ['claims as an object', () => ipc.getClaims('p'), { name: 'a' }, false],
    ['a key list', () => ipc.listCredentials(), { supported: false, keys: [] }, true],
    ['a key list without keys', () => ipc.listCredentials(), { supported: true }, false],
    ['a terminal number', () => ipc.terminalAttach('p', 'main', 80, 24), 7, true],
    ['a terminal number as text', () => ipc.terminalAttach('p', 'main', 80, 24), '7', false],
    ['no settings problem', () => ipc.getSettingsProblem(), null, true],
    ['an answer the page only waits for', () => ipc.setTheme('dark'), 'anything', true],
  ];
  it.each(cases)('%s', async (_name, call, answer, known) => {
    fake.autoAnswer = () => answer;
    if (known) await expect(call()).resolves.toEqual(answer);
    else await expect(call()).rejects.toThrow('in a shape this page does not know');
  });
});

describe('listen and unlisten', () => {
  it.each([
    ['no target', undefined, { kind: 'Any' }],
    ['a label', 'settings', { kind: 'AnyLabel', label: 'settings' }],
    ['an object', { kind: 'Window', label: 'main' }, { kind: 'Window', label: 'main' }],
  ])('registers with %s', async (_name, target, sent) => {
    await ipc.listen('quillmere://theme', () => {}, target === undefined ? {} : { target });
    expect(fake.calls[0].cmd).toBe('plugin:event|listen');
    expect(fake.calls[0].args).toEqual({ event: 'quillmere://theme', target: sent, handler: 1 });
  });

  it('hands the handler to the bridge and undoes both registrations', async () => {
    const seen: unknown[] = [];
    const unlisten = await ipc.listen('quillmere://update', (e) => seen.push(e.payload));
    fake.callbacks.get(1)!({ event: 'quillmere://update', id: 101, payload: { ready: true } });
    expect(seen).toEqual([{ ready: true }]);
    unlisten();
    expect(fake.unregistered).toEqual([['quillmere://update', 101]]);
    await Promise.resolve();
    expect(fake.calls[1]).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'quillmere://update', eventId: 101 } });
  });
});

describe('component lifetime', () => {
  it('undoes a registration that resolves after the component was destroyed', async () => {
    fake.autoAnswer = null;
    const listeners = componentListeners();
    const early = listeners.add('quillmere://select-task', () => {});
    const late = listeners.add('quillmere://task-counts', () => {});
    fake.pending[0].resolve(7);
    await early;
    listeners.destroy();
    expect(fake.unregistered).toEqual([['quillmere://select-task', 7]]);
    fake.pending[1].resolve(8);
    await late;
    expect(fake.unregistered).toEqual([
      ['quillmere://select-task', 7],
      ['quillmere://task-counts', 8],
    ]);
  });

  it('a window listener registers once and tries again after a failure', async () => {
    fake.autoAnswer = null;
    const start = windowListener();
    const first = start('quillmere://language', () => {});
    const second = start('quillmere://language', () => {});
    expect(fake.calls).toHaveLength(1);
    fake.pending[0].reject('no');
    await expect(first).rejects.toBe('no');
    await expect(second).rejects.toBe('no');
    start('quillmere://language', () => {});
    expect(fake.calls).toHaveLength(2);
  });
});
