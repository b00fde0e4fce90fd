import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeApp } from './testing/fakeApp';
import { checklistSteps, FirstStepsStore, taskTotal, type RoleRef, type StartTeamAnswer } from './firstSteps';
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
    ['added', null, [true, false, false, false]],
    ['set-up', null, [true, true, false, false]],
    ['set-up', 0, [true, true, false, false]],
    ['set-up', 1, [true, true, true, false]],
    ['active', null, [true, true, true, true]],
  ])('a project %s with %j tasks has the steps done %j', (stage, total, done) => {
    expect(checklistSteps(stage, total).map((s) => s.done)).toEqual(done);
  });

  it('counts hidden tasks toward the total', () => {
    expect(taskTotal({ groups: [{ tasks: [], hidden: 3 }, { tasks: [1], hidden: 0 }] })).toBe(4);
    expect(taskTotal(null)).toBeNull();
  });
});
