// Which project, tab and member the main window shows. The project survives restarts
// through local storage; the tab and member start anew.
import { writable, type Readable } from 'svelte/store';
import type { ProjectEntry } from './snapshot';

export const projectKey = 'quillmere-app:project';
export type Tab = 'tasks' | 'team';

export interface SelectionView {
  project: string | null;
  tab: Tab;
  agent: string | null;
  welcome: boolean;
  mainFocus: number;
}

export interface SelectionStore extends Readable<SelectionView> {
  readonly current: SelectionView;
  onSwitch(listener: () => void): () => void;
  select(name: string): void;
  setTab(tab: Tab): void;
  showTasks(name: string): void;
  showAgent(name: string, worktree: string): void;
  backToTeam(): void;
  focusMain(): void;
  openWelcome(): void;
  closeWelcome(): void;
  selectAdded(name: string): void;
  settle(entries: ProjectEntry[] | null): void;
}

type SimpleStorage = Pick<Storage, 'getItem' | 'setItem'> | null;

function windowStorage(): SimpleStorage {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function createSelectionStore(storage: SimpleStorage = windowStorage()): SelectionStore {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(projectKey) ?? null;
  } catch {
    stored = null;
  }
  let view: SelectionView = { project: stored, tab: 'tasks', agent: null, welcome: false, mainFocus: 0 };
  const state = writable(view);
  const switchListeners: Array<() => void> = [];
  let justAdded: string | null = null;

  const update = (patch: Partial<SelectionView>) => {
    view = { ...view, ...patch };
    state.set(view);
  };
  const quietly = (name: string) => {
    const patch: Partial<SelectionView> = { project: name };
    if (name !== view.project) patch.agent = null;
    update(patch);
    try {
      storage?.setItem(projectKey, name);
    } catch {
      // The selection still holds for this session.
    }
  };

  const store: SelectionStore = {
    subscribe: state.subscribe,
    get current() {
      return view;
    },
    onSwitch(listener) {
      switchListeners.push(listener);
      return () => {
        const i = switchListeners.indexOf(listener);
        if (i >= 0) switchListeners.splice(i, 1);
      };
    },
    select(name) {
      if (name !== view.project) for (const l of [...switchListeners]) l();
      quietly(name);
    },
    setTab(tab) {
      update({ tab });
    },
    showTasks(name) {
      store.select(name);
      update({ tab: 'tasks', agent: null });
    },
    showAgent(name, worktree) {
      store.select(name);
      update({ tab: 'team', agent: worktree });
    },
    backToTeam() {
      update({ agent: null });
    },
    focusMain() {
      update({ mainFocus: view.mainFocus + 1 });
    },
    openWelcome() {
      update({ welcome: true });
    },
    closeWelcome() {
      update({ welcome: false });
      store.focusMain();
    },
    selectAdded(name) {
      justAdded = name;
      store.select(name);
    },
    settle(entries) {
      if (!entries) return;
      if (justAdded !== null && entries.some((e) => e.name === justAdded)) justAdded = null;
      if (view.project !== null && view.project === justAdded) return;
      if (view.project !== null && entries.some((e) => e.name === view.project)) return;
      if (entries.length > 0) quietly(entries[0].name);
      else update({ project: null, agent: null });
    },
  };
  return store;
}

export const selection = createSelectionStore();
