// The claims of every project, fetched in the background so that the Team tab can list
// those past the project's timeout. Whether a claim may be taken is the tool's to say.
import { get, writable, type Readable } from 'svelte/store';
import * as ipc from './ipc';
import { snapshotStore } from './stores/snapshot';
import { documentVisibility, type PageVisibility } from './visibility';

export interface ClaimRow {
  name: string;
  age_seconds: number | null;
  orphaned: boolean;
  error: string | null;
  name_valid: boolean;
}

export interface ClaimsState {
  byProject: Record<string, ClaimRow[]>;
  errorsByProject: Record<string, string>;
}

export interface SnapshotNames {
  projects?: { name: string }[];
  configured?: { name: string }[];
}

export const CLAIMS_POLL_MS = 60000;

// The projects a pass fetches: set-up ones only, active first.
export function claimProjects(snapshot: SnapshotNames | null): string[] {
  if (!snapshot) return [];
  return [...(snapshot.projects ?? []), ...(snapshot.configured ?? [])].map((p) => p.name);
}

// What the list shows of a project's rows.
export function claimsShown(rows: ClaimRow[] | undefined): { listed: ClaimRow[]; unreadable: ClaimRow[] } {
  const all = rows ?? [];
  return { listed: all.filter((r) => r.orphaned), unreadable: all.filter((r) => r.error !== null) };
}

// A negative age (a clock that went back) reads as just now.
export function claimAge(row: ClaimRow): number {
  const age = row.age_seconds ?? 0;
  return age > 0 ? age : 0;
}

export class ClaimsStore implements Readable<ClaimsState> {
  private readonly state = writable<ClaimsState>({ byProject: {}, errorsByProject: {} });
  readonly subscribe = this.state.subscribe;
  private interval: ReturnType<typeof setInterval> | null = null;
  private passing = false;
  private started = false;
  private endVisibility: (() => void) | null = null;

  // Paused while no window shows the page; shown again, a pass runs at once.
  constructor(
    private readonly snapshot: () => SnapshotNames | null,
    private readonly visibility: PageVisibility = documentVisibility(),
  ) {}

  get value(): ClaimsState {
    return get(this.state);
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    this.endVisibility = this.visibility.onChange((visible) => (visible ? this.poll() : this.pause()));
    if (this.visibility.visible) this.poll();
  }

  stop(): void {
    this.started = false;
    this.endVisibility?.();
    this.endVisibility = null;
    this.pause();
  }

  private poll(): void {
    if (this.interval !== null) return;
    void this.pass();
    this.interval = setInterval(() => void this.pass(), CLAIMS_POLL_MS);
  }

  private pause(): void {
    if (this.interval !== null) clearInterval(this.interval);
    this.interval = null;
  }

  async refresh(project: string): Promise<void> {
    try {
      const rows = await ipc.getClaims(project);
      this.state.update((s) => {
        const errorsByProject = { ...s.errorsByProject };
        delete errorsByProject[project];
        return { byProject: { ...s.byProject, [project]: rows }, errorsByProject };
      });
    } catch (e) {
      const text = ipc.errorText(e);
      this.state.update((s) => ({ ...s, errorsByProject: { ...s.errorsByProject, [project]: text } }));
    }
  }

  // One project after the other, so that at most one claims run of the tool is under way.
  private async pass(): Promise<void> {
    if (this.passing) return;
    const names = claimProjects(this.snapshot());
    if (names.length === 0) return;
    this.passing = true;
    try {
      for (const name of names) await this.refresh(name);
    } finally {
      this.passing = false;
    }
  }
}

// The one store of the main window.
export const claims = new ClaimsStore(() => get(snapshotStore).snapshot);
