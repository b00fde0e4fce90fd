// The task board of the one project the main window shows, the task opened on it, and
// every project's number of tasks waiting for the person. The app does all task work;
// this store only reads, forwards what the person chose, and keeps the replies.
import { derived, get, writable, type Readable } from 'svelte/store';
import * as ipc from './ipc';
import { i18n } from './language';
import { taskCounts, type Counts } from './stores/taskCounts';
import { documentVisibility, type PageVisibility } from './visibility';

export interface BoardTask {
  id: string;
  title: string;
  word: string;
  who: string | null;
  blocked: boolean;
}
export interface BoardGroup {
  key: string;
  title: string;
  tasks: BoardTask[];
  hidden: number;
}
export interface TaskBoardView {
  groups: BoardGroup[];
  waiting: number;
  concerns: string[];
  supervised?: boolean;
}
export interface TaskNote {
  who: string;
  written_at: string;
  text: string;
}
export interface TaskChoice {
  key: string;
  label: string;
  reversible: boolean | null;
  recommended: boolean;
  answer: string;
}
export interface TaskQuestion {
  reason: string | null;
  note: TaskNote | null;
  choices: { lead: string; choices: TaskChoice[]; why: string | null } | null;
}
export interface TaskDetailView {
  id: string;
  title: string;
  description: string;
  state: string;
  word: string;
  /** The tasks it waits for; a title the board did not give is null. */
  blocked_by: { id: string; reference: string; title: string | null }[];
  who: string | null;
  yours: boolean;
  released: boolean;
  waiting: boolean;
  question: TaskQuestion | null;
  change: string | null;
  concerns: string[];
  notes: TaskNote[];
}
export interface TaskWriteReply {
  success: boolean;
  written: boolean;
  message: string;
  details?: string | null;
}
export interface DiffView {
  commit: string;
  files: { path: string; stat: string; rules: boolean }[];
  rules: boolean;
  rules_diff: string;
  cut: boolean;
  cleared: boolean;
  why_not: string | null;
}
export interface ChangeLook {
  reading: boolean;
  view: DiffView | null;
  problem: string | null;
}
export interface TaskCompose {
  open: boolean;
  title: string;
  description: string;
  release: boolean;
  pending: boolean;
  problem: string | null;
  problemDetails: string | null;
  notice: string | null;
}

// A form not yet touched, and one emptied once its task is written.
export function freshCompose(): TaskCompose {
  return {
    open: false,
    title: '',
    description: '',
    release: true,
    pending: false,
    problem: null,
    problemDetails: null,
    notice: null,
  };
}

export interface TasksState {
  repo: string | null;
  view: TaskBoardView | null;
  error: string | null;
  selectedId: string | null;
  detail: TaskDetailView | null;
  detailError: string | null;
  drafts: Record<string, string>;
  writing: Record<string, true>;
  outcomes: Record<string, TaskWriteReply>;
  composes: Record<string, TaskCompose>;
  looks: Record<string, ChangeLook>;
}

export type AnswerNext = 'continue' | 'hold' | 'resume';

export const POLL_MS = 5000;

// Keys the per-task maps so that equal ids of two projects never meet.
export function taskKey(repo: string, id: string): string {
  return `${repo}\n${id}`;
}

// The text a choice sends: the choice's own answer, then the person's words, if any.
export function choiceText(choice: TaskChoice, draft: string | undefined): string {
  const typed = (draft ?? '').trim();
  return typed ? `${choice.answer}\n\n${typed}` : choice.answer;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const copy = { ...map };
  delete copy[key];
  return copy;
}

function emptyState(): TasksState {
  return {
    repo: null,
    view: null,
    error: null,
    selectedId: null,
    detail: null,
    detailError: null,
    drafts: {},
    writing: {},
    outcomes: {},
    composes: {},
    looks: {},
  };
}

export class TasksStore implements Readable<TasksState> {
  private readonly state = writable<TasksState>(emptyState());
  readonly subscribe = this.state.subscribe;

  private timer: ReturnType<typeof setInterval> | null = null;
  private showing = 0;
  private running = false;
  private again = false;
  private generation = 0;
  private endLanguage: (() => void) | null = null;
  // While no window shows the page the board is not polled; shown again, it is read at once.
  private hidden: boolean;

  constructor(visibility: PageVisibility = documentVisibility()) {
    this.hidden = !visibility.visible;
    visibility.onChange((visible) => {
      this.hidden = !visible;
      if (!visible) {
        this.stopTimer();
      } else if (this.showing > 0 && this.value.repo !== null) {
        this.startTimer();
        void this.refresh();
      }
    });
  }

  get value(): TasksState {
    return get(this.state);
  }

  private set(patch: Partial<TasksState>): void {
    this.state.update((s) => ({ ...s, ...patch }));
  }

  open(repo: string, id: string | null = null): void {
    if (!this.endLanguage) {
      // The app words group titles, state words and messages in the UI language.
      this.endLanguage = i18n.onChange(() => void this.refresh());
    }
    if (repo !== this.value.repo) {
      this.generation += 1;
      this.set({ repo, view: null, error: null });
    }
    this.setOpenTask(id);
    if (this.showing > 0) {
      this.startTimer();
      void this.refresh();
    }
  }

  resume(): void {
    this.showing += 1;
    if (this.value.repo !== null) this.startTimer();
    if (this.showing === 1 || !this.running) void this.refresh();
  }

  pause(): void {
    this.showing = Math.max(0, this.showing - 1);
    if (this.showing === 0) this.stopTimer();
  }

  select(id: string | null): Promise<void> {
    this.setOpenTask(id);
    return this.refresh();
  }

  close(): void {
    this.generation += 1;
    this.stopTimer();
    this.endLanguage?.();
    this.endLanguage = null;
    this.set({ repo: null, view: null, error: null });
    this.setOpenTask(null);
  }

  get typing(): boolean {
    const s = this.value;
    if (s.repo === null || this.showing === 0) return false;
    const compose = s.composes[s.repo];
    if (compose && compose.open) return compose.title.trim() !== '' || compose.description.trim() !== '';
    if (s.selectedId === null) return false;
    return (s.drafts[taskKey(s.repo, s.selectedId)] ?? '').trim() !== '';
  }

  waitingFor(repo: string): number {
    return waitingIn(this.value, get(taskCounts), repo);
  }

  async refresh(): Promise<void> {
    if (this.running) {
      this.again = true;
      return;
    }
    const repo = this.value.repo;
    if (repo === null) return;
    const generation = this.generation;
    const id = this.value.selectedId;
    this.running = true;
    try {
      try {
        const view = await ipc.getTasks(repo);
        if (generation !== this.generation) return;
        // The poll mostly brings the board it brought before: the page redraws only a change.
        const same = this.value.error === null && JSON.stringify(view) === JSON.stringify(this.value.view);
        if (!same) this.set({ view, error: null });
      } catch (e) {
        if (generation !== this.generation) return;
        this.set({ error: ipc.errorText(e) });
      }
      if (id === null) return;
      const current = () => generation === this.generation && this.value.selectedId === id;
      try {
        const detail = await ipc.getTask(repo, id);
        if (current()) this.set({ detail, detailError: null });
      } catch (e) {
        if (current()) this.set({ detailError: ipc.errorText(e) });
      }
    } finally {
      this.running = false;
      if (this.again) {
        this.again = false;
        void this.refresh();
      }
    }
  }

  // ---- the write side ----

  setDraft(repo: string, id: string, text: string): void {
    this.state.update((s) => ({ ...s, drafts: { ...s.drafts, [taskKey(repo, id)]: text } }));
  }

  answer(repo: string, id: string, next: AnswerNext): Promise<void> {
    const text = this.value.drafts[taskKey(repo, id)] ?? '';
    return this.write(repo, id, () => ipc.answerTask(repo, id, text, next));
  }

  choose(repo: string, id: string, choice: TaskChoice): Promise<void> {
    const text = choiceText(choice, this.value.drafts[taskKey(repo, id)]);
    return this.write(repo, id, () => ipc.answerTask(repo, id, text, 'continue'));
  }

  letStart(repo: string, id: string): Promise<void> {
    return this.write(repo, id, () => ipc.releaseTask(repo, id));
  }

  putIn(repo: string, id: string): Promise<void> {
    const key = taskKey(repo, id);
    // Always the commit the person looked at, never a newer one.
    const commit = this.value.looks[key]?.view?.commit;
    if (!commit) return Promise.resolve();
    return this.write(
      repo,
      id,
      () => ipc.putTaskIn(repo, id, commit),
      () => this.state.update((s) => ({ ...s, looks: without(s.looks, key) })),
    );
  }

  async look(repo: string, id: string): Promise<void> {
    const key = taskKey(repo, id);
    if (this.value.looks[key]?.reading) return;
    const look: ChangeLook = { reading: true, view: null, problem: null };
    this.state.update((s) => ({ ...s, looks: { ...s.looks, [key]: look } }));
    const patch = (p: Partial<ChangeLook>) =>
      this.state.update((s) =>
        s.looks[key] ? { ...s, looks: { ...s.looks, [key]: { ...s.looks[key], ...p } } } : s,
      );
    try {
      patch({ view: await ipc.lookAtChange(repo, id) });
    } catch (e) {
      patch({ problem: ipc.errorText(e) });
    } finally {
      patch({ reading: false });
    }
  }

  forgetOutcome(repo: string, id: string): void {
    const key = taskKey(repo, id);
    if (this.value.writing[key]) return;
    this.state.update((s) => ({ ...s, outcomes: without(s.outcomes, key) }));
  }

  // One write per task at a time; the reply stays as the task's outcome.
  private async write(
    repo: string,
    id: string,
    call: () => Promise<TaskWriteReply>,
    after?: () => void,
  ): Promise<void> {
    const key = taskKey(repo, id);
    if (this.value.writing[key]) return;
    this.state.update((s) => ({
      ...s,
      writing: { ...s.writing, [key]: true },
      outcomes: without(s.outcomes, key),
    }));
    let reply: TaskWriteReply;
    try {
      reply = await call();
    } catch (e) {
      reply = { success: false, written: false, message: ipc.errorText(e) };
    }
    this.state.update((s) => ({
      ...s,
      outcomes: { ...s.outcomes, [key]: reply },
      drafts: reply.written ? without(s.drafts, key) : s.drafts,
    }));
    after?.();
    this.state.update((s) => ({ ...s, writing: without(s.writing, key) }));
    await this.refresh();
  }

  // ---- the new-task form ----

  private patchCompose(repo: string, patch: Partial<TaskCompose>): void {
    this.state.update((s) =>
      s.composes[repo] ? { ...s, composes: { ...s.composes, [repo]: { ...s.composes[repo], ...patch } } } : s,
    );
  }

  editCompose(repo: string, patch: Partial<Pick<TaskCompose, 'title' | 'description' | 'release'>>): void {
    this.patchCompose(repo, patch);
  }

  startCompose(repo: string): Promise<void> {
    if (!this.value.composes[repo]) {
      const fresh = freshCompose();
      this.state.update((s) => ({ ...s, composes: { ...s.composes, [repo]: fresh } }));
    }
    this.patchCompose(repo, { open: true, notice: null });
    return this.select(null);
  }

  hideCompose(repo: string): void {
    this.patchCompose(repo, { open: false, notice: null });
  }

  discardCompose(repo: string): void {
    this.state.update((s) => ({ ...s, composes: without(s.composes, repo) }));
  }

  async create(repo: string): Promise<void> {
    const compose = this.value.composes[repo];
    if (!compose || compose.pending || compose.title.trim() === '') return;
    this.patchCompose(repo, { pending: true, problem: null, problemDetails: null });
    try {
      const reply = await ipc.newTask(repo, compose.title, compose.description, compose.release);
      if (reply.written) {
        this.patchCompose(repo, { title: '', description: '', release: true, open: false, notice: reply.message });
      } else {
        this.patchCompose(repo, { problem: reply.message, problemDetails: reply.details ?? null });
      }
    } catch (e) {
      this.patchCompose(repo, { problem: ipc.errorText(e) });
    }
    this.patchCompose(repo, { pending: false });
    await this.refresh();
  }

  private setOpenTask(id: string | null): void {
    if (id !== this.value.selectedId) this.set({ selectedId: id, detail: null, detailError: null });
  }

  private startTimer(): void {
    if (this.timer === null && !this.hidden) this.timer = setInterval(() => void this.refresh(), POLL_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

// The held board knows best; every other project answers from the app's last count.
function waitingIn(s: TasksState, counts: Counts, repo: string): number {
  if (repo === s.repo && s.view && s.error === null) return s.view.waiting;
  return counts[repo] ?? 0;
}

// The one store of the main window.
export const tasks = new TasksStore();

// Tasks waiting for the person per project, for whatever shows the numbers.
export const waiting: Readable<(repo: string) => number> = derived(
  [tasks, taskCounts],
  ([s, counts]) =>
    (repo: string) =>
      waitingIn(s, counts, repo),
);
