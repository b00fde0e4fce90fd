// Page tests of the project's work: the task board and a task, the team, the claims, the
// first steps and the set-up wizard; each write answered with an error.
import assert from 'node:assert/strict';
import { base } from './scenarios.mjs';

const hostile = '<b onclick="window.__pwned=1">bold</b>';
const longTitle =
  'Make the checkout page remember the delivery address of the last order and offer it first, unless the customer told us they moved since then';
const timedOut = 'the tool did not answer within 20 seconds';
const ok = { en: { release: 'Release' }, de: { release: 'Freigeben' } };

const task = (id, title, word, who = null, blocked = false) => ({ id, title, word, who, blocked });

function board() {
  const many = Array.from({ length: 50 }, (_, i) => task(`n${i}`, i === 0 ? longTitle : `Task number ${i + 1}`, 'not started'));
  const done = Array.from({ length: 20 }, (_, i) => task(`d${i}`, `Finished ${i + 1}`, 'done'));
  return {
    repo: 'alpha',
    supervised: false,
    waiting: 1,
    concerns: ['refs/claims/task-9 could not be read'],
    groups: [
      { key: 'waiting', title: 'Waiting for you', hidden: 0, tasks: [task('w1', hostile, 'waiting', 'developer')] },
      { key: 'in_progress', title: 'In progress', hidden: 0, tasks: [task('p1', 'Wire the payment form', 'in progress', 'developer')] },
      { key: 'not_started', title: 'Not started', hidden: 0, tasks: many },
      { key: 'on_hold', title: 'On hold', hidden: 0, tasks: [] },
      { key: 'done', title: 'Done', hidden: 5, tasks: done },
    ],
  };
}

const waitingTask = {
  id: 'w1',
  title: hostile,
  description: 'Pick how the address is stored.\nThe customer table has no column for it yet.',
  state: 'waiting',
  word: 'waiting for you',
  who: 'developer',
  yours: false,
  released: true,
  waiting: true,
  question: {
    reason: 'A choice about the data',
    note: { who: 'developer', written_at: '2026-12-16T10:00:00Z', text: 'Which way?' },
    choices: {
      lead: 'Two ways to store it:',
      why: 'it keeps the old orders untouched',
      choices: [
        { key: 'a', label: 'A new table of addresses', reversible: true, recommended: true, answer: 'Chosen: a' },
        { key: 'b', label: 'A column on the customer', reversible: false, recommended: false, answer: 'Chosen: b' },
      ],
    },
  },
  change: null,
  concerns: [],
  notes: [{ who: 'developer', written_at: '2026-12-16T10:00:00Z', text: `I found ${hostile} in the notes.` }],
};

const member = (state, extra = {}) => ({
  state,
  word: state,
  sentence: `The member is ${state}.`,
  window: false,
  nudge: false,
  restart: null,
  refused_word: null,
  refused_note: null,
  ...extra,
});

const agent = (suffix, status, m, extra = {}) => ({
  worktree: `/p/beta/.worktrees/beta-developer-${suffix}`,
  window_label: `developer-${suffix}`,
  role: 'Developer',
  role_key: 'developer',
  suffix,
  branch: `beta-developer-${suffix}`,
  status,
  headline: null,
  activity: null,
  age_seconds: 4000,
  pr_url: null,
  member: m,
  ...extra,
});

function workAnswers(o, overrides = {}) {
  const b = base(o);
  const six = [
    agent('one', 'working', member('working', { window: true })),
    agent('two', 'needs_you', member('waiting', { window: true }), { pr_url: 'https://example.invalid/pr/2' }),
    agent('three', 'needs_you', member('stuck', { nudge: true, restart: 'start' })),
    agent('four', 'inactive', member('idle')),
    agent('five', 'unknown', null, { age_seconds: null }),
    agent('six', 'needs_you', member('asking', { window: true, refused_word: 'refused', refused_note: 'it would push' })),
  ];
  return {
    ...b,
    get_snapshot: {
      ...b.get_snapshot,
      projects: [
        { ...b.get_snapshot.projects[0], agents: six, running: 4, needs_you: 3, available_roles: [{ role_key: 'maintainer', role: 'Maintainer' }], all_roles: [] },
        { ...b.get_snapshot.projects[1], running: 1 },
      ],
      unconfigured: [{ name: 'gamma' }],
    },
    get_tasks: board(),
    get_task: waitingTask,
    answer_task: { reject: timedOut },
    new_task: { success: false, written: false, message: 'The task was not written down.', details: 'git: the board is locked' },
    nudge_member: { reject: timedOut },
    release_claim: { success: false, message: 'The claim is not past its timeout.' },
    get_claims: [
      { name: 'task-7', age_seconds: 200000, orphaned: true, error: null, name_valid: true },
      { name: 'task-8', age_seconds: 30, orphaned: false, error: null, name_valid: true },
      { name: 'issue/../9', age_seconds: null, orphaned: true, error: null, name_valid: false },
      { name: 'task-x', age_seconds: null, orphaned: false, error: 'bad ref', name_valid: true },
      { name: 'task-y', age_seconds: null, orphaned: false, error: 'no date', name_valid: true },
    ],
    'plugin:dialog|message': ok[o.lang].release,
    project_facts: { kind: 'added', author_needed: false, identity_missing: false },
    ...overrides,
  };
}

async function openProject(page, name) {
  await page.waitForSelector('nav li');
  await page.click(`nav button.project:has-text("${name}")`);
}

const noMarkup = (page) => page.evaluate(() => !window.__pwned && document.querySelector('main b[onclick]') === null);

const proposal = {
  repo: 'gamma',
  prerequisites: { git: true, gh: true, tmux: true },
  branch: 'main',
  trunk: 'main',
  stack: ['node'],
  tests: ['# npm test is a guess', 'npm test'],
  agents_md: { path: 'AGENTS.md', exists: false, committed: false, content: '# AGENTS.md\n\nProduction boundary: none\n' },
  labels: { names: ['ready-for-review', 'changes-requested', 'ready-to-merge'], existing: ['ready-for-review'] },
  environment: { slug: 'me/gamma', exists: false },
  worktrees: [{ role: 'developer', path: 'gamma/.worktrees/gamma-developer', branch: 'gamma-developer', exists: false }],
  first_task: { title: 'Look around' },
  link: null,
  provider: { name: 'github', why: 'gh is signed in', given: false },
  provider_line: null,
  signing_key: null,
  claude_md: null,
  claude_md_shadows: [],
  survey: {
    found: [{ kind: 'stack', path: 'package.json', note: null }],
    understood: [{ what: 'Node project', evidence: ['package.json', 'a', 'b', 'c', 'd', 'e', 'f'] }],
    not_understood: [],
    history: { commits: 3, thin: true },
    proposals: [{ id: 's1', title: 'How to test', place: 'AGENTS.md', default: true, evidence: ['package.json'], colour: null, text: 'npm test', carried_from: null }],
  },
};

export const workScenarios = [
  {
    name: 'tasks-board',
    viewport: { width: 1100, height: 720 },
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.waitForSelector('.tasks .group.waiting');
      const headers = await page.$$eval('.tasks .group', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
      assert.equal(headers.length, 4, 'the empty on-hold group shows no header');
      assert.match(headers[2], /50$/);
      assert.match(headers[3], /25$/);
      assert.equal(await page.$$eval('.tasks .row', (els) => els.length), 52);
      await page.click('.tasks button.group');
      assert.equal(await page.getAttribute('.tasks button.group', 'aria-expanded'), 'true');
      assert.equal(await page.$$eval('.tasks .row', (els) => els.length), 72);
      assert.equal(await page.$$eval('.tasks .list .hint', (els) => els.length), 1);
      assert.equal((await page.textContent('.tasks .row[data-task-row="w1"] .title')).trim(), hostile);
      await page.click('.tasks .row[data-task-row="w1"]');
      await page.waitForFunction(() => document.activeElement?.hasAttribute('data-focus-task'));
      assert.equal(await page.$$eval('.question .choice', (els) => els.length), 2);
      assert.equal(await page.$$eval('.question .tag', (els) => els.length), 1);
      await page.click('.question button.primary');
      await page.waitForSelector('.question .problem[role=alert]');
      assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.cmd === 'answer_task')), false);
      await page.fill('#answer-w1', 'Take the new table.');
      await page.click('.question button.primary');
      await page.waitForSelector('.outcome.problem');
      assert.equal((await page.textContent('.outcome.problem')).trim(), timedOut);
      assert.equal(await page.inputValue('#answer-w1'), 'Take the new table.', 'a failed answer keeps the text');
      assert.ok(await noMarkup(page));
    },
  },
  {
    name: 'tasks-narrow',
    viewport: { width: 560, height: 700 },
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.waitForSelector('.tasks .row');
      assert.equal(await page.isVisible('.tasks .details'), false);
      assert.equal(await page.isVisible('.tasks .back'), false);
      await page.click('.tasks .row[data-task-row="n0"]');
      await page.waitForSelector('.tasks.has-detail');
      assert.equal(await page.isVisible('.tasks .list'), false);
      await page.click('.tasks .back');
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-task-row') === 'n0');
    },
  },
  {
    name: 'tasks-new-refused',
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.click('.tasks .toolbar .primary');
      await page.waitForSelector('form.new-task');
      assert.equal(await page.isDisabled('form.new-task button[type=submit]'), true);
      await page.fill('form.new-task input[type=text]', '   ');
      assert.equal(await page.isDisabled('form.new-task button[type=submit]'), true);
      await page.fill('form.new-task input[type=text]', 'Show opening hours');
      await page.press('form.new-task input[type=text]', 'Enter');
      await page.waitForSelector('form.new-task .problem');
      assert.equal((await page.textContent('form.new-task .problem')).trim(), 'The task was not written down.');
      assert.equal(await page.inputValue('form.new-task input[type=text]'), 'Show opening hours');
      const sent = await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'new_task').map((c) => c.args));
      assert.deepEqual(sent, [{ repo: 'alpha', title: 'Show opening hours', description: '', release: true }]);
    },
  },
  {
    name: 'team-six',
    viewport: { width: 900, height: 900 },
    answers: (o) => workAnswers(o),
    // The first claims pass runs before the first snapshot; the next one comes a minute later.
    before: (page) => page.clock.install(),
    async check(page) {
      await openProject(page, 'beta');
      await page.click('#tab-team');
      await page.waitForSelector('.team-tab .member');
      assert.equal(await page.$$eval('.team-tab .member', (els) => els.length), 7);
      const stuck = await page.$$eval('.team-tab .member:nth-child(3) .actions button', (els) => els.map((e) => e.getAttribute('aria-label')));
      assert.equal(stuck.length, 4);
      assert.equal(await page.$$eval('.team-tab .member.needs-you', (els) => els.length), 3);
      await page.click('.team-tab .member:nth-child(3) .actions button:nth-of-type(2)');
      await page.waitForSelector('.team-tab .member:nth-child(3) .error');
      assert.match(await page.textContent('.team-tab .member:nth-child(3) .error'), new RegExp(`: ${timedOut}$`));
      await page.clock.fastForward(61000);
      await page.waitForSelector('.claim-row');
      assert.equal(await page.$$eval('.claim-row', (els) => els.length), 2);
      assert.equal(await page.$$eval('.claim-row button', (els) => els.length), 1);
      assert.match(await page.textContent('.claims details summary'), /2/);
      await page.click('.claim-row button');
      await page.waitForSelector('.row-error');
      assert.match(await page.textContent('.row-error'), /: The claim is not past its timeout\.$/);
      assert.equal(await page.isVisible('.add-row'), true);
    },
  },
  {
    name: 'checklist-set-up-fails',
    answers: (o) => workAnswers(o, { setup_propose: { reject: 'quillmere could not read the folder.' } }),
    async check(page) {
      await openProject(page, 'gamma');
      await page.waitForSelector('section.checklist');
      await page.waitForSelector('section.checklist .link');
      await page.click('section.checklist .buttons .primary');
      await page.waitForSelector('#set-up-refusal');
      await page.waitForFunction(() => document.activeElement?.id === 'live-yes');
      assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.cmd === 'setup_propose')), false);
      await page.check('input[name="live-gamma"]:not(#live-yes)');
      await page.click('section.checklist .buttons .primary');
      await page.waitForSelector('section.checklist [role=alert] .title');
      assert.equal(await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'setup_propose')[0].args.values.boundary), '');
    },
  },
  {
    name: 'wizard-run-fails',
    viewport: { width: 1000, height: 800 },
    answers: (o) => workAnswers(o, { setup_propose: proposal, setup_run: { reject: 'A setup is already running — wait for it to finish.' } }),
    async check(page) {
      await openProject(page, 'gamma');
      await page.click('section.checklist .link');
      await page.waitForSelector('[data-focus-wizard]');
      await page.waitForSelector('.setup-wizard .progress');
      assert.equal(await page.$$eval('.setup-wizard .progress li', (els) => els.length), 5);
      await page.check('input[name=boundary] >> nth=1');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard .preview');
      assert.match(await page.textContent('.setup-wizard'), /, and 2 more| und 2 weitere/);
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard .summary');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard [role=alert]');
      assert.match(await page.textContent('.setup-wizard [role=alert]'), /A setup is already running/);
      const run = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'setup_run').args);
      assert.deepEqual(run.target, { kind: 'name', name: 'gamma' });
      assert.equal(run.values.boundary, '');
      assert.deepEqual(run.values.tests, ['npm test']);
    },
  },
];
