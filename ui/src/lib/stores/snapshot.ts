// The app's snapshot of every project, kept fresh by polling: a quick answer (no GitHub)
// every 2 s and a full one every 30 s. GitHub facts of the last full answer are carried into
// the quick ones, so a member's pull request does not flicker in and out. While no window
// shows the page the polls pause; shown again, it asks at once (fully when a full answer fell
// due meanwhile).
import { writable, derived, type Readable } from 'svelte/store';
import { errorText, getSnapshot } from '../ipc';
import { i18n, type LanguageStore } from '../language';
import type { AgentRecord } from '../team';
import { documentVisibility, type PageVisibility } from '../visibility';

// A member as the snapshot lists it: the record the Team tab shows.
export type Agent = AgentRecord;
export interface RoleRef {
  role_key: string;
  role: string;
}
export interface ActiveProject {
  name: string;
  name_valid: boolean;
  agents: Agent[];
  running: number;
  stuck: number;
  needs_you: number;
  available_roles?: RoleRef[];
  all_roles?: RoleRef[];
  claude_md_unlinked?: string | null;
  claude_md_shadows?: string[];
  [key: string]: unknown;
}
export interface ConfiguredProject {
  name: string;
  name_valid: boolean;
  roles?: RoleRef[];
  claude_md_unlinked?: string | null;
  claude_md_shadows?: string[];
  [key: string]: unknown;
}
export interface Snapshot {
  projects: ActiveProject[];
  configured: ConfiguredProject[];
  unconfigured: Array<{ name: string; [key: string]: unknown }>;
  claude_md_above?: string[];
  [key: string]: unknown;
}
export type Stage = 'active' | 'set-up' | 'added';
export interface ProjectEntry {
  name: string;
  stage: Stage;
  nameValid: boolean;
  active: ActiveProject | null;
  configured: ConfiguredProject | null;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function projectEntries(snapshot: Snapshot | null): ProjectEntry[] {
  if (!snapshot) return [];
  const entries: ProjectEntry[] = [
    ...(snapshot.projects ?? []).map((p) => ({
      name: p.name, stage: 'active' as const, nameValid: p.name_valid, active: p, configured: null,
    })),
    ...(snapshot.configured ?? []).map((c) => ({
      name: c.name, stage: 'set-up' as const, nameValid: c.name_valid, active: null, configured: c,
    })),
    ...(snapshot.unconfigured ?? []).map((u) => ({
      name: u.name, stage: 'added' as const, nameValid: true, active: null, configured: null,
    })),
  ];
  // Array.prototype.sort is stable: equal names keep the stage order above.
  return entries.sort((a, b) => collator.compare(a.name, b.name));
}

export function findEntry(entries: ProjectEntry[], name: string | null): ProjectEntry | null {
  return entries.find((e) => e.name === name) ?? null;
}

export function filterEntries(entries: ProjectEntry[], query: string): ProjectEntry[] {
  const q = query.trim().toLowerCase();
  return q ? entries.filter((e) => e.name.toLowerCase().includes(q)) : entries;
}

export function entryRoles(entry: ProjectEntry): RoleRef[] {
  return entry.active?.all_roles ?? entry.configured?.roles ?? [];
}

export interface AttentionCounts {
  tasks: number;
  asking: number;
  stuck: number;
  total: number;
}

export function attentionCounts(project: ActiveProject | null, waiting: number): AttentionCounts {
  const asking = project?.needs_you ?? 0;
  const stuck = project?.stuck ?? 0;
  return { tasks: waiting, asking, stuck, total: waiting + asking + stuck };
}

export function attentionSentences(counts: AttentionCounts, t = i18n.t): string[] {
  const out: string[] = [];
  if (counts.tasks > 0) out.push(t.project.tasksWaiting(counts.tasks));
  if (counts.asking > 0) out.push(t.project.agentsAsking(counts.asking));
  if (counts.stuck > 0) out.push(t.project.agentsStuck(counts.stuck));
  return out;
}

interface CachedFacts {
  headline: Agent['headline'];
  pr_number: Agent['pr_number'];
  pr_url: Agent['pr_url'];
  needsYou: boolean;
}

const factKey = (project: string, worktree: string) => `${project}::${worktree}`;

function mergeCached(project: ActiveProject, cache: Map<string, CachedFacts>): ActiveProject {
  const agents = project.agents.map((a): Agent => {
    const cached = a.status === 'working' ? cache.get(factKey(project.name, a.worktree)) : undefined;
    if (!cached) return a;
    return {
      ...a,
      headline: cached.headline,
      pr_number: cached.pr_number,
      pr_url: cached.pr_url,
      status: cached.needsYou ? 'needs_you' : a.status,
    };
  });
  const needs_you = agents.filter((a) => a.status === 'needs_you' && a.member?.state !== 'stuck').length;
  return { ...project, agents, needs_you };
}

export interface SnapshotView {
  snapshot: Snapshot | null;
  lastError: string | null;
}

export interface SnapshotStore extends Readable<SnapshotView> {
  readonly entries: Readable<ProjectEntry[]>;
  readonly current: SnapshotView;
  start(): void;
  refresh(): Promise<void>;
  fetch(includeGithub: boolean): Promise<void>;
  stop(): void;
}

export const QUICK_MS = 2000;
export const FULL_MS = 30000;

export function createSnapshotStore(language: LanguageStore = i18n, visibility: PageVisibility = documentVisibility()): SnapshotStore {
  let view: SnapshotView = { snapshot: null, lastError: null };
  const state = writable<SnapshotView>(view);
  const cache = new Map<string, CachedFacts>();
  let quickTimer: ReturnType<typeof setInterval> | null = null;
  let fullTimer: ReturnType<typeof setInterval> | null = null;
  let stopLanguage: (() => void) | null = null;
  let stopVisibility: (() => void) | null = null;
  let started = false;
  let lastFull = 0;
  let busy = false;
  let queued: boolean | null = null;
  let deferred: { promise: Promise<void>; resolve: () => void } | null = null;

  // The quick poll mostly brings the answer it brought before: the page redraws only when
  // something in it changed.
  let shownJson = JSON.stringify(view);
  const publish = (next: SnapshotView) => {
    const json = JSON.stringify(next);
    if (json === shownJson) return;
    shownJson = json;
    view = next;
    state.set(view);
  };

  async function fetch(includeGithub: boolean): Promise<void> {
    if (busy) {
      queued = (queued ?? false) || includeGithub;
      if (!deferred) {
        let resolve!: () => void;
        const promise = new Promise<void>((r) => (resolve = r));
        deferred = { promise, resolve };
      }
      return deferred.promise;
    }
    busy = true;
    if (includeGithub) lastFull = Date.now();
    try {
      const answer = await getSnapshot(includeGithub);
      if (includeGithub) {
        cache.clear();
        for (const p of answer.projects ?? []) {
          for (const a of p.agents ?? []) {
            const hasHeadline = typeof a.headline === 'string' && a.headline !== '';
            const hasPr = typeof a.pr_number === 'number' && a.pr_number !== 0;
            if (!hasHeadline && !hasPr) continue;
            cache.set(factKey(p.name, a.worktree), {
              headline: a.headline,
              pr_number: a.pr_number,
              pr_url: a.pr_url,
              needsYou: a.status === 'needs_you' && (a.member == null || a.member.state === 'working'),
            });
          }
        }
        publish({ snapshot: answer, lastError: null });
      } else {
        publish({
          snapshot: { ...answer, projects: (answer.projects ?? []).map((p) => mergeCached(p, cache)) },
          lastError: null,
        });
      }
    } catch (e) {
      publish({ ...view, lastError: errorText(e) });
    } finally {
      busy = false;
      const next = queued;
      const waiting = deferred;
      queued = null;
      deferred = null;
      if (next !== null) {
        void fetch(next).then(() => waiting?.resolve());
      } else {
        waiting?.resolve();
      }
    }
  }

  // Asks now, then on the timers; fully now when the last full answer is a full interval old.
  function poll() {
    if (quickTimer) return;
    void fetch(Date.now() - lastFull >= FULL_MS);
    quickTimer = setInterval(() => void fetch(false), QUICK_MS);
    fullTimer = setInterval(() => void fetch(true), FULL_MS);
  }

  function pause() {
    if (quickTimer) clearInterval(quickTimer);
    if (fullTimer) clearInterval(fullTimer);
    quickTimer = fullTimer = null;
  }

  return {
    subscribe: state.subscribe,
    entries: derived(state, (v) => projectEntries(v.snapshot)),
    get current() {
      return view;
    },
    fetch,
    start() {
      if (started) return;
      started = true;
      stopLanguage = language.onChange(() => void fetch(false));
      stopVisibility = visibility.onChange((visible) => (visible ? poll() : pause()));
      if (visibility.visible) poll();
    },
    refresh: () => fetch(true),
    stop() {
      started = false;
      pause();
      stopVisibility?.();
      stopVisibility = null;
      stopLanguage?.();
      stopLanguage = null;
      queued = null;
      deferred?.resolve();
      deferred = null;
    },
  };
}

export const snapshotStore = createSnapshotStore();
