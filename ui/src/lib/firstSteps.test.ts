import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeApp } from './testing/fakeApp';
import { boardFacts, checklistSteps, finishedKey, firstStepsShown, FirstStepsStore, taskTotal, type RoleRef, type StartTeamAnswer } from './firstSteps';
import { TasksStore } from './tasks';
import { WizardStore } from './wizardStore';

const roles: RoleRef[] = [
  { role_key: 'developer', role: 'Developer' },
  { role_key: 'reviewer', role: 'Reviewer' },
  { role_key: 'maintainer', role: 'Maintainer' },
];
const proposal = {
  tests: [],
  prerequisites: { git: true, gh: true, tmux: true },
  labels: { names: [], existing: null },
  provider: { name: 'github', why: '', given: false },
  provider_line: null,
  agents_md: { exists: false },
  survey: null,
  signing_key: null,
};
// A run's lists, for outcomes whose lists do not matter.
const nothingLeft = { steps: [], results: [], checklist: [] };

let app: FakeApp;
let wizard: WizardStore;
let started: RoleRef[][];
let startAnswer: (roles: RoleRef[]) => StartTeamAnswer;
let store: FirstStepsStore;
beforeEach(() => {
  app = new FakeApp().install();
  app.holdUnanswered = true;
  wizard = new WizardStore();
  started = [];
  startAnswer = () => ({ success: true });
  store = new FirstStepsStore({
    gatedStartTeam: async (_repo, r) => {
      started.push(r);
      return startAnswer(r);
    },
    refreshSnapshot: async () => {},
    tasks: new TasksStore(),
    wizard,
    texts: () => ({
      otherSetUpRuns: 'Another project is being set up.',
      stopped: 'The setup stopped before your team was ready.',
      stoppedAt: (step, reason) => `Stopped at ${step}: ${reason}`,
      noReason: 'quillmere gave no reason.',
      noReasonGiven: 'no reason given',
      couldNotRun: 'The setup could not run.',
    }),
  });
  app.handlers.project_facts = () => ({ kind: 'added', author_needed: true, identity_missing: false });
  app.handlers.setup_propose = () => proposal;
  app.handlers.setup_run = () => ({ kind: 'done', stopped_at: null, message: null, ...nothingLeft });
  app.handlers.team_upload = () => ({ kind: 'done' });
  app.handlers.project_add = () => ({ kind: 'added', name: 'shop' });
});
afterEach(() => app.uninstall());

describe('setting up from the checklist', () => {
  it.each([
    [{}, 'answer'],
    [{ live: 'yes', boundary: '  ' }, 'text'],
    [{ live: 'no' }, 'name'],
    [{ live: 'no', authorName: 'Ann', authorEmail: 'ann@' }, 'email'],
  ] as const)('with the answers %j nothing is sent and %s blocks', async (answers, refusal) => {
    store.edit('shop', answers);
    expect(await store.setUp('shop')).toBe(refusal);
    expect(store.value.refusals.shop).toBe(refusal);
    expect(app.argsOf('setup_run')).toHaveLength(0);
  });

  it('drops a refusal once the answer it was about is given, and keeps it while it still holds', async () => {
    expect(await store.setUp('shop')).toBe('answer');
    store.edit('shop', { boundary: 'typed before choosing' });
    expect(store.value.refusals.shop).toBe('answer');
    store.edit('shop', { live: 'yes', boundary: '' });
    expect(store.value.refusals.shop).toBeNull();
    expect(await store.setUp('shop')).toBe('text');
    store.edit('shop', { boundary: 'the deploy' });
    expect(store.value.refusals.shop).toBeNull();
    expect(await store.setUp('shop')).toBe('name');
    store.edit('shop', { authorName: 'Ann', authorEmail: 'ann' });
    expect(store.value.refusals.shop).toBeNull();
  });

  it('a press while the facts are still read waits for them and sets up', async () => {
    let answerFacts: (value: unknown) => void = () => {};
    app.handlers.project_facts = () => new Promise((resolve) => (answerFacts = resolve));
    const reading = store.loadFacts('shop');
    store.edit('shop', { live: 'no' });
    const pressed = store.setUp('shop');
    answerFacts({ kind: 'added', author_needed: false, identity_missing: false });
    await reading;
    expect(await pressed).toBeNull();
    expect(app.argsOf('project_facts')).toHaveLength(1);
    expect(app.argsOf('setup_run')).toHaveLength(1);
  });

  it('signs with the author, sends the boundary and uploads after a good run', async () => {
    store.edit('shop', { live: 'yes', boundary: ' the deploy ', authorName: ' Ann ', authorEmail: ' a@b ' });
    expect(await store.setUp('shop')).toBeNull();
    expect(app.argsOf('project_add')).toEqual([{ target: { kind: 'name', name: 'shop' }, author: { name: 'Ann', email: 'a@b' } }]);
    expect(app.argsOf('setup_run')[0].values).toMatchObject({ boundary: 'the deploy', provider: 'github', commit: true });
    expect(app.argsOf('team_upload')).toEqual([{ repo: 'shop' }]);
    expect(wizard.running).toBe(false);
  });

  it.each([
    [{ kind: 'stopped', stopped_at: 'labels', message: null }, 'The setup stopped before your team was ready.', 'Stopped at labels: no reason given'],
    [{ kind: 'error', stopped_at: null, message: 'boom' }, 'The setup stopped before your team was ready.', 'boom'],
    [{ kind: 'error', stopped_at: null, message: '' }, 'quillmere gave no reason.', null],
  ])('an outcome %j fails as %j with %j', async (outcome, problem, details) => {
    app.handlers.project_facts = () => ({ kind: 'added', author_needed: false, identity_missing: false });
    app.handlers.setup_run = () => ({ ...outcome, ...nothingLeft });
    store.edit('shop', { live: 'no' });
    await store.setUp('shop');
    expect(store.value.problems.shop).toBe(problem);
    expect(store.value.details.shop).toBe(details);
    expect(app.argsOf('team_upload')).toHaveLength(0);
    expect(wizard.running).toBe(false);
  });

  it('shows a refused folder and runs nothing; a rejected propose is reported with its text', async () => {
    app.handlers.project_facts = () => ({ kind: 'refused', message: 'not a git repository', details: 'git said no' });
    store.edit('shop', { live: 'no' });
    await store.setUp('shop');
    expect(store.value).toMatchObject({ problems: { shop: 'not a git repository' }, details: { shop: 'git said no' } });
    expect(app.argsOf('setup_propose')).toHaveLength(0);

    app.handlers.project_facts = () => ({ kind: 'added', author_needed: false });
    app.handlers.setup_propose = () => Promise.reject(new Error('tool timed out'));
    store.edit('other', { live: 'no' });
    await store.setUp('other');
    expect(store.value).toMatchObject({ problems: { other: 'The setup could not run.' }, details: { other: 'tool timed out' } });
  });

  it('refuses a quick set-up while another one runs in the window', async () => {
    wizard.setRunning(true);
    expect(await store.run('shop', false)).toBe(false);
    expect(store.value.problems.shop).toBe('Another project is being set up.');
    expect(app.argsOf('setup_propose')).toHaveLength(0);
  });
});

describe('first task, start and upload', () => {
  it('writes the first task from the typed text and keeps the text when it is not written', async () => {
    app.handlers.new_task = () => ({ written: false, message: 'the board is not readable' });
    store.edit('shop', { task: 'Add opening hours\nto the front page' });
    expect(await store.createTask('shop')).toBe(false);
    expect(store.value.taskProblems.shop).toBe('the board is not readable');
    expect(store.draft('shop').task).toContain('opening hours');
    app.handlers.new_task = () => ({ written: true, message: 'ok' });
    expect(await store.createTask('shop')).toBe(true);
    expect(app.argsOf('new_task')[1]).toEqual({
      repo: 'shop',
      title: 'Add opening hours',
      description: 'Add opening hours\nto the front page',
      release: true,
    });
    expect(store.draft('shop').task).toBe('');
  });

  it('records the role that failed and retries from it', async () => {
    startAnswer = (r) =>
      r[0].role_key === 'developer'
        ? { success: false, role: r[1], reason: 'no key', rest: r.slice(1) }
        : { success: true };
    await store.startTeam('shop', roles);
    expect(store.value.startFailures.shop).toEqual({ role: roles[1], reason: 'no key', rest: roles.slice(1) });
    await store.retryStart('shop');
    expect(started[1]).toEqual(roles.slice(1));
    expect(store.value.startFailures.shop).toBeNull();
    expect(store.value.starting.shop).toBe(false);
  });

  it('counts a start the app could not be asked for as a failure of the first role', async () => {
    startAnswer = () => {
      throw new Error('the bridge is gone');
    };
    await store.startTeam('shop', roles);
    expect(store.value.startFailures.shop).toEqual({ role: roles[0], reason: 'the bridge is gone', rest: roles });
    expect(store.value.starting.shop).toBe(false);
  });

  it('keeps a failed upload as its answer', async () => {
    app.handlers.team_upload = () => Promise.reject('offline');
    await store.upload('shop');
    expect(store.value.uploads.shop).toEqual({ kind: 'failed', message: 'offline' });
  });

  it.each([
    ['added', null, false, [true, false, false, false]],
    ['set-up', null, false, [true, true, false, false]],
    ['set-up', 0, false, [true, true, false, false]],
    ['set-up', 1, false, [true, true, true, false]],
    // Member worktrees make a project active before it has a task or a running member.
    ['active', null, false, [true, true, false, false]],
    ['active', 0, false, [true, true, false, false]],
    ['active', 1, false, [true, true, true, false]],
    ['active', 0, true, [true, true, false, true]],
    ['active', 2, true, [true, true, true, true]],
  ] as const)('a project %s with %j tasks, a member running: %j, has the steps done %j', (stage, total, started, done) => {
    expect(checklistSteps(stage, total, started).map((s) => s.done)).toEqual(done);
  });

  it.each([
    // stage, running, board, finished, showing → shown
    ['added', 0, null, false, false, true],
    ['set-up', 3, { total: 1, worked: true }, true, false, true],
    ['active', 0, { total: 0, worked: false }, false, false, true],
    ['active', 0, { total: 1, worked: false }, false, false, true],
    ['active', 2, { total: 0, worked: false }, false, false, true],
    ['active', 2, { total: 1, worked: false }, false, true, false],
    // A team that has worked on a task is past its first steps, running or not.
    ['active', 0, { total: 4, worked: true }, false, true, false],
    ['active', 0, { total: 0, worked: false }, true, true, false],
    // While the board is read, what shows stays.
    ['active', 0, null, false, true, true],
    ['active', 0, null, false, false, false],
  ] as const)('%s, %d running, board %j, finished %s, showing %s: the first steps show: %s', (stage, running, board, finished, showing, shown) => {
    expect(firstStepsShown(stage, running, board, finished, showing)).toBe(shown);
  });

  it('reads from a board how many tasks it has and whether any was worked on', () => {
    const group = (key: string, tasks: number, hidden = 0) => ({ key, tasks: Array.from({ length: tasks }, () => ({})), hidden });
    expect(boardFacts(null)).toBeNull();
    expect(boardFacts({ groups: [group('not_started', 2), group('done', 0)] })).toEqual({ total: 2, worked: false });
    expect(boardFacts({ groups: [group('not_started', 1), group('done', 0, 3)] })).toEqual({ total: 4, worked: true });
  });

  it('counts hidden tasks toward the total', () => {
    expect(taskTotal({ groups: [{ tasks: [], hidden: 3 }, { tasks: [1], hidden: 0 }] })).toBe(4);
    expect(taskTotal(null)).toBeNull();
  });
});

describe('first steps that are over', () => {
  const memory = (start: string | null) => {
    const kept = new Map<string, string>(start === null ? [] : [[finishedKey, start]]);
    return { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v), kept };
  };
  const storeWith = (storage: ReturnType<typeof memory>) =>
    new FirstStepsStore({
      gatedStartTeam: async () => ({ success: true }),
      refreshSnapshot: async () => {},
      tasks: new TasksStore(),
      wizard: new WizardStore(),
      texts: () => ({ otherSetUpRuns: '', stopped: '', stoppedAt: () => '', noReason: '', noReasonGiven: '', couldNotRun: '' }),
      storage,
    });

  it('are kept across windows, and what the storage holds otherwise counts for nothing', () => {
    const storage = memory(null);
    storeWith(storage).finish('shop');
    expect(JSON.parse(storage.kept.get(finishedKey) ?? '')).toEqual(['shop']);
    expect(storeWith(storage).value.finished).toEqual({ shop: true });
    for (const junk of ['{"shop":true}', 'not json', '[1, "blog"]']) {
      expect(storeWith(memory(junk)).value.finished).toEqual(junk.includes('blog') ? { blog: true } : {});
    }
  });
});
