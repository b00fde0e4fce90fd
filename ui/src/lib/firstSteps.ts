// Taking a new project from an added folder to a running team without the wizard: the
// person's answers, the quick set-up, the first task, starting the agents and the upload.
import { get, writable, type Readable } from 'svelte/store';
import * as ipc from './ipc';
import {
  checkAuthor, checkBoundary, proposedSetupValues, quickSetupValues, taskFromText, type SetupOutcome, type SetupTarget,
} from './setup';
import type { AddReply } from './stores/addProject';
import { i18n } from './language';
import { gatedStartTeam } from './stores/readiness';
import { snapshotStore } from './stores/snapshot';
import { tasks, type TasksStore } from './tasks';
import { wizard, type WizardStore } from './wizardStore';

export interface RoleRef {
  role_key: string;
  role: string;
}
export interface StepAnswers {
  live: 'yes' | 'no' | null;
  boundary: string;
  authorName: string;
  authorEmail: string;
  task: string;
}
export interface StartFailureRecord {
  role: RoleRef;
  reason: string;
  rest: RoleRef[];
}
export interface UploadAnswer {
  kind: string;
  message?: string;
  details?: string | null;
}
export type Refusal = 'answer' | 'text' | 'name' | 'email';
export type StartTeamAnswer = null | { success: true } | ({ success: false } & StartFailureRecord);

type PerProject<T> = Record<string, T>;
export interface FirstStepsView {
  drafts: PerProject<StepAnswers>;
  facts: PerProject<{ asksAuthor: boolean } | null>;
  checking: PerProject<boolean>;
  running: PerProject<boolean>;
  keychain: PerProject<boolean>;
  problems: PerProject<string | null>;
  details: PerProject<string | null>;
  refusals: PerProject<Refusal | null>;
  writingTask: PerProject<boolean>;
  taskProblems: PerProject<string | null>;
  taskMissing: PerProject<boolean>;
  starting: PerProject<boolean>;
  startFailures: PerProject<StartFailureRecord | null>;
  uploads: PerProject<UploadAnswer | null>;
  retrying: PerProject<boolean>;
  finished: PerProject<boolean>;
}

export interface FirstStepsDeps {
  gatedStartTeam(repo: string, roles: RoleRef[]): Promise<StartTeamAnswer>;
  refreshSnapshot(): Promise<void>;
  tasks: TasksStore;
  wizard: WizardStore;
  texts(): { otherSetUpRuns: string; stopped: string; stoppedAt: (step: string, reason: string) => string; noReason: string; noReasonGiven: string; couldNotRun: string };
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
}

// The projects whose first steps are over (done or put aside by the person), kept in the
// window's local storage so that a team stopped later does not bring them back.
export const finishedKey = 'quillmere-app:first-steps-finished';

function readFinished(storage: FirstStepsDeps['storage']): PerProject<boolean> {
  try {
    const list: unknown = JSON.parse(storage?.getItem(finishedKey) ?? '[]');
    if (!Array.isArray(list)) return {};
    const out: PerProject<boolean> = {};
    for (const name of list) if (typeof name === 'string') out[name] = true;
    return out;
  } catch {
    return {};
  }
}

// Whether an answer still gives the same refusal: once the person fixed what it was
// about, it goes.
function stillRefused(refusal: Refusal, a: StepAnswers): boolean {
  if (refusal === 'answer' || refusal === 'text') {
    const boundary = checkBoundary(a.live, a.boundary);
    return 'problem' in boundary && boundary.problem === refusal;
  }
  return checkAuthor(a.authorName, a.authorEmail) === refusal;
}

export function freshAnswers(): StepAnswers {
  return { live: null, boundary: '', authorName: '', authorEmail: '', task: '' };
}

class SetUpFailure {
  constructor(
    readonly message: string,
    readonly details: string | null,
  ) {}
}

export class FirstStepsStore implements Readable<FirstStepsView> {
  private readonly state = writable<FirstStepsView>({
    drafts: {},
    facts: {},
    checking: {},
    running: {},
    keychain: {},
    problems: {},
    details: {},
    refusals: {},
    writingTask: {},
    taskProblems: {},
    taskMissing: {},
    starting: {},
    startFailures: {},
    uploads: {},
    retrying: {},
    finished: {},
  });
  readonly subscribe = this.state.subscribe;
  private factsLoads = new Map<string, Promise<void>>();
  private factsRefusals = new Map<string, { message: string; details: string | null } | null>();

  constructor(private readonly deps: FirstStepsDeps) {
    this.state.update((s) => ({ ...s, finished: readFinished(deps.storage) }));
  }

  get value(): FirstStepsView {
    return get(this.state);
  }

  private put<K extends keyof FirstStepsView>(field: K, name: string, value: FirstStepsView[K][string]): void {
    this.state.update((s) => ({ ...s, [field]: { ...s[field], [name]: value } }));
  }

  draft(name: string): StepAnswers {
    return this.value.drafts[name] ?? freshAnswers();
  }

  edit(name: string, changes: Partial<StepAnswers>): void {
    const answers = { ...this.draft(name), ...changes };
    this.put('drafts', name, answers);
    const refusal = this.value.refusals[name];
    if (refusal && !stillRefused(refusal, answers)) this.put('refusals', name, null);
  }

  // The first steps of a project are over: they do not show again for it.
  finish(name: string): void {
    if (this.value.finished[name]) return;
    this.put('finished', name, true);
    try {
      this.deps.storage?.setItem(finishedKey, JSON.stringify(Object.keys(this.value.finished)));
    } catch {
      // They stay over for this window.
    }
  }

  setTaskMissing(name: string, missing: boolean): void {
    this.put('taskMissing', name, missing);
  }

  loadFacts(name: string): Promise<void> {
    if (name in this.value.facts) return Promise.resolve();
    const under = this.factsLoads.get(name);
    if (under) return under;
    const load = (async () => {
      let answer: AddReply | null = null;
      try {
        answer = await ipc.projectFacts(name);
      } catch {
        answer = null;
      }
      this.put('facts', name, answer?.kind === 'added' ? { asksAuthor: !!(answer.author_needed || answer.identity_missing) } : null);
      this.factsRefusals.set(
        name,
        answer?.kind === 'refused' ? { message: answer.message ?? '', details: answer.details ?? null } : null,
      );
    })().finally(() => this.factsLoads.delete(name));
    this.factsLoads.set(name, load);
    return load;
  }

  async setUp(name: string): Promise<Refusal | null> {
    const refusal = await this.checkedSetUp(name);
    this.put('refusals', name, refusal);
    return refusal;
  }

  private async checkedSetUp(name: string): Promise<Refusal | null> {
    const v = this.value;
    if (v.running[name] || v.checking[name]) return null;
    // A press while the facts are still being read waits for that read, instead of being lost.
    if (!(name in v.facts)) {
      this.put('checking', name, true);
      await this.loadFacts(name);
      this.put('checking', name, false);
    }
    const refused = this.factsRefusals.get(name);
    if (refused) {
      this.put('problems', name, refused.message);
      this.put('details', name, refused.details);
      return null;
    }
    const answers = this.draft(name);
    const boundary = checkBoundary(answers.live, answers.boundary);
    if ('problem' in boundary) return boundary.problem;
    const asksAuthor = !!this.value.facts[name]?.asksAuthor;
    if (asksAuthor) {
      const author = checkAuthor(answers.authorName, answers.authorEmail);
      if (author) return author;
    }
    await this.run(name, asksAuthor);
    return null;
  }

  async run(name: string, asksAuthor: boolean): Promise<boolean> {
    if (this.value.running[name]) return false;
    if (this.deps.wizard.running) {
      this.put('problems', name, this.deps.texts().otherSetUpRuns);
      this.put('details', name, null);
      return false;
    }
    this.put('running', name, true);
    this.deps.wizard.setRunning(true);
    this.put('problems', name, null);
    this.put('details', name, null);
    let ok = false;
    try {
      await this.quickSetUp(name, asksAuthor);
      ok = true;
    } catch (e) {
      const failure = e instanceof SetUpFailure ? e : new SetUpFailure(ipc.errorText(e), null);
      this.put('problems', name, failure.message);
      this.put('details', name, failure.details);
    } finally {
      this.put('running', name, false);
      this.put('keychain', name, false);
      this.deps.wizard.setRunning(false);
    }
    if (ok) void this.upload(name);
    await this.deps.refreshSnapshot().catch(() => {});
    return ok;
  }

  private async quickSetUp(name: string, asksAuthor: boolean): Promise<void> {
    const texts = this.deps.texts();
    const answers = this.draft(name);
    const checked = checkBoundary(answers.live, answers.boundary);
    const boundary = 'boundary' in checked ? checked.boundary : '';
    const target: SetupTarget = { kind: 'name', name };
    if (asksAuthor) {
      let reply: AddReply;
      try {
        reply = await ipc.projectAdd(target, {
          name: answers.authorName.trim(),
          email: answers.authorEmail.trim(),
        });
      } catch (e) {
        throw new SetUpFailure(ipc.errorText(e), null);
      }
      if (reply.kind === 'refused') throw new SetUpFailure(reply.message, reply.details ?? null);
    }
    let outcome: SetupOutcome;
    try {
      const p = await ipc.setupPropose(target, quickSetupValues(boundary));
      this.put(
        'keychain',
        name,
        p.provider?.name === 'git' && p.signing_key?.needed === true && p.signing_key.exists !== true,
      );
      outcome = await ipc.setupRun(target, proposedSetupValues(p, boundary));
    } catch (e) {
      throw new SetUpFailure(texts.couldNotRun, ipc.errorText(e));
    }
    if (outcome.kind === 'done' || outcome.kind === 'nothing_to_do') return;
    const details =
      outcome.kind === 'stopped'
        ? texts.stoppedAt(outcome.stopped_at ?? '', outcome.message || texts.noReasonGiven)
        : (outcome.message ?? '');
    if (!details) throw new SetUpFailure(texts.noReason, null);
    throw new SetUpFailure(texts.stopped, details);
  }

  async createTask(name: string): Promise<boolean> {
    const task = taskFromText(this.draft(name).task);
    if (!task || this.value.writingTask[name]) return false;
    this.put('writingTask', name, true);
    this.put('taskProblems', name, null);
    let written = false;
    try {
      const reply = await ipc.newTask(name, task.title, task.description, true);
      if (reply.written) {
        this.edit(name, { task: '' });
        written = true;
      } else {
        this.put('taskProblems', name, reply.message);
      }
    } catch (e) {
      this.put('taskProblems', name, ipc.errorText(e));
    } finally {
      this.put('writingTask', name, false);
    }
    if (this.deps.tasks.value.repo === name) await this.deps.tasks.refresh();
    return written;
  }

  async startTeam(name: string, roles: RoleRef[]): Promise<void> {
    if (this.value.starting[name]) return;
    this.put('starting', name, true);
    this.put('startFailures', name, null);
    try {
      const answer = await this.deps.gatedStartTeam(name, roles);
      this.put('startFailures', name, answer && !answer.success ? { role: answer.role, reason: answer.reason, rest: answer.rest } : null);
    } catch (e) {
      // A start that could not even be asked for counts as a failure of the first role.
      this.put('startFailures', name, roles.length ? { role: roles[0], reason: ipc.errorText(e), rest: roles } : null);
    } finally {
      this.put('starting', name, false);
    }
    await this.deps.refreshSnapshot().catch(() => {});
  }

  async retryStart(name: string): Promise<void> {
    const failure = this.value.startFailures[name];
    if (failure) await this.startTeam(name, failure.rest);
  }

  async upload(name: string): Promise<void> {
    if (this.value.retrying[name]) return;
    this.put('retrying', name, true);
    this.put('uploads', name, null);
    try {
      this.put('uploads', name, await ipc.teamUpload(name));
    } catch (e) {
      this.put('uploads', name, { kind: 'failed', message: ipc.errorText(e) });
    } finally {
      this.put('retrying', name, false);
    }
  }

  // The checklist follows the board of a project that is set up, to see its first task.
  follow(name: string, stage: string): void {
    if (stage !== 'added' && this.deps.tasks.value.repo !== name) this.deps.tasks.open(name);
  }
}

// The task total of a project's board, or null while it is not known.
export function taskTotal(view: { groups: { tasks: unknown[]; hidden: number }[] } | null): number | null {
  if (!view) return null;
  return view.groups.reduce((n, g) => n + g.tasks.length + g.hidden, 0);
}

// What the first steps need to know of a board: its task total, and whether the team has
// worked on any task (a task that is no longer "not started").
export interface BoardFacts {
  total: number;
  worked: boolean;
}

export function boardFacts(view: { groups: { key?: string; tasks: unknown[]; hidden: number }[] } | null): BoardFacts | null {
  const total = taskTotal(view);
  if (view === null || total === null) return null;
  const worked = view.groups.some((g) => g.key !== 'not_started' && g.tasks.length + g.hidden > 0);
  return { total, worked };
}

export type StepId = 'added' | 'set-up' | 'first-task' | 'start';

// A project counts as set up once it has member worktrees, before anybody gave it a task
// or started a member; its first steps go on until both have happened. `started`: a
// member of the project runs.
export function checklistSteps(stage: string, total: number | null, started = false): { id: StepId; done: boolean }[] {
  const hasTask = stage !== 'added' && total !== null && total > 0;
  return [
    { id: 'added', done: true },
    { id: 'set-up', done: stage !== 'added' },
    { id: 'first-task', done: hasTask },
    { id: 'start', done: stage === 'active' && started },
  ];
}

// Whether the main area shows the first steps of a project rather than the project itself.
// A project with member worktrees keeps them until its board has a task and a member has
// been started, unless they are over for it (`finished`) or its team has already worked on
// a task. While its board is not read yet, what shows now stays (`showing`).
export function firstStepsShown(
  stage: string,
  running: number,
  board: BoardFacts | null,
  finished: boolean,
  showing: boolean,
): boolean {
  if (stage !== 'active') return true;
  if (finished) return false;
  if (board === null) return showing;
  if (board.worked) return false;
  return !(board.total > 0 && running > 0);
}

// The one store of the main window.
export const firstSteps = new FirstStepsStore({
  gatedStartTeam: (repo, roles) => gatedStartTeam(repo, roles),
  refreshSnapshot: () => snapshotStore.refresh(),
  tasks,
  wizard,
  storage: (() => {
    try {
      return typeof window !== 'undefined' ? window.localStorage : null;
    } catch {
      return null;
    }
  })(),
  texts: () => {
    const t = i18n.t;
    return {
      otherSetUpRuns: t.project.otherSetUpRuns,
      stopped: t.checklist.setUp.stopped,
      stoppedAt: t.setup.outcome.stoppedAt,
      noReason: t.project.teamNotSetUp,
      noReasonGiven: t.setup.outcome.noReason,
      couldNotRun: t.checklist.setUp.couldNotRun,
    };
  },
});
