// The one way the web UI reaches the app: call a command, listen to an event. Every
// command name and argument key is spelled here and nowhere else.

import type { Settings, UpdateView, CredentialList } from './stores/settings';
import type { Snapshot } from './stores/snapshot';
import type { Counts } from './stores/taskCounts';
import type { ReadyReport } from './stores/readiness';
import type { AddReply } from './stores/addProject';
import type { ActionReply } from './team';
import type { ClaimRow } from './claims';
import type { AnswerNext, DiffView, TaskBoardView, TaskDetailView, TaskWriteReply } from './tasks';
import type { Proposal, SetupOutcome, SetupTarget, SetupValues } from './setup';
import type { UploadAnswer } from './firstSteps';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;

export interface AppEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (event: AppEvent<T>) => void;
export type Unlisten = () => void;
export type EventTarget = string | { kind: string; label?: string };

// What the shell puts into every page before the page's own scripts run.
export interface Bridge {
  // The label of the window this page is in.
  readonly label?: string;
  invoke(cmd: string, args: Args, options?: unknown): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once: boolean): number;
}
export interface EventRegistry {
  unregisterListener(event: string, id: number): void;
}
export interface Transport {
  bridge: Bridge;
  events: EventRegistry;
}

declare global {
  // The shell's bridge and event registry, in every page before the page's own scripts run.
  var __QMR_IPC__: Bridge | undefined;
  var __QMR_EVENTS__: EventRegistry | undefined;
}

let transport: Transport | null = null;

// Tests and the page tests hand in their own transport; the app's pages use the shell's.
export function setTransport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  if (transport) return transport;
  const bridge = globalThis.__QMR_IPC__;
  const events = globalThis.__QMR_EVENTS__;
  if (!bridge || !events) {
    throw new Error('the app bridge is not available in this page');
  }
  return { bridge, events };
}

export function windowLabel(): string {
  return current().bridge.label ?? '';
}

// A command the page may call, by name.
export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];

// The answer the map names for a command. The answers the page reads into are checked
// first, so that a wrong shape is a refusal the screen shows, not a broken page.
function checked<K extends CommandName>(cmd: K, answer: unknown): AnswerOf<K> {
  const check: Check | undefined = answerChecks[cmd];
  if (check && !check(answer)) throw new Error(`the app answered ${cmd} in a shape this page does not know`);
  return answer as AnswerOf<K>;
}

export function invoke<K extends CommandName>(cmd: K, args: ArgsOf<K>, options?: unknown): Promise<AnswerOf<K>> {
  let t: Transport;
  try {
    t = current();
  } catch (e) {
    return Promise.reject(e);
  }
  return t.bridge.invoke(cmd, args, options).then((answer) => checked(cmd, answer));
}

export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: { target?: EventTarget } = {},
): Promise<Unlisten> {
  const t = current();
  const target =
    typeof options.target === 'string'
      ? { kind: 'AnyLabel', label: options.target }
      : typeof options.target === 'object' && options.target !== null
        ? options.target
        : { kind: 'Any' };
  const handlerId = t.bridge.transformCallback(handler as (value: unknown) => void, false);
  const eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
  return () => {
    void unlisten(event, eventId);
  };
}

export async function unlisten(event: string, eventId: number): Promise<void> {
  current().events.unregisterListener(event, eventId);
  await invoke('plugin:event|unlisten', { event, eventId });
}

// The text a rejection is shown as: an error's message, else the value itself.
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  if (reason !== null && typeof reason === 'object' && 'message' in reason && typeof reason.message === 'string') {
    return reason.message;
  }
  return String(reason);
}

// Every command the page calls: the arguments it sends and the answer the app gives.
type None = Record<string, never>;
type Repo = { repo: string };
type RepoTask = { repo: string; id: string };
type Member = { repo: string; worktree: string };
// Which API key a started member gets: the one remembered for the project, a named one, or none.
export type CredentialChoice = { kind: 'remembered' } | { kind: 'label'; label: string } | { kind: 'none' } | null;
export interface Author {
  name: string;
  email: string;
}
export interface Commands {
  get_settings: { args: None; answer: Settings };
  get_settings_problem: { args: None; answer: string | null };
  set_notifications_enabled: { args: { enabled: boolean }; answer: null };
  set_show_dock_icon: { args: { enabled: boolean }; answer: null };
  set_theme: { args: { theme: string }; answer: null };
  set_welcome_seen: { args: { seen: boolean }; answer: null };
  set_language: { args: { language: string }; answer: string };
  ui_language: { args: None; answer: string };
  open_settings: { args: None; answer: null };
  open_check_setup: { args: None; answer: null };
  check_name: { args: { value: string; what: string }; answer: null };
  get_update_state: { args: None; answer: UpdateView };
  check_for_updates: { args: None; answer: UpdateView };
  install_update: { args: None; answer: UpdateView };
  restart_app: { args: None; answer: null };

  get_snapshot: { args: { includeGithub: boolean }; answer: Snapshot };
  start_agent: {
    args: { repo: string; role: string; suffix: string | null; credential: CredentialChoice };
    answer: ActionReply;
  };
  restart_agent: { args: Member & { fresh: boolean }; answer: ActionReply };
  nudge_member: { args: Member; answer: ActionReply };
  remove_agent: { args: Member; answer: ActionReply };
  get_claims: { args: Repo; answer: ClaimRow[] };
  release_claim: { args: Repo & { name: string }; answer: ActionReply };

  get_tasks: { args: Repo; answer: TaskBoardView };
  get_task: { args: RepoTask; answer: TaskDetailView };
  answer_task: { args: RepoTask & { text: string; next: AnswerNext }; answer: TaskWriteReply };
  release_task: { args: RepoTask; answer: TaskWriteReply };
  new_task: { args: Repo & { title: string; description: string; release: boolean }; answer: TaskWriteReply };
  look_at_change: { args: RepoTask; answer: DiffView };
  put_task_in: { args: RepoTask & { commit: string }; answer: TaskWriteReply };
  get_task_counts: { args: None; answer: Counts };

  setup_propose: { args: { target: SetupTarget; values: SetupValues }; answer: Proposal };
  setup_localise: {
    args: { proposal: Proposal; suggested: Proposal['provider'] };
    answer: [Proposal, Proposal['provider']];
  };
  setup_run: { args: { target: SetupTarget; values: SetupValues }; answer: SetupOutcome };
  add_agents_md_line: { args: Repo; answer: string };
  project_add: { args: { target: SetupTarget; author: Author | null }; answer: AddReply };
  project_facts: { args: { name: string }; answer: AddReply };
  team_upload: { args: Repo; answer: UploadAnswer };

  terminal_attach: { args: Repo & { windowLabel: string; cols: number; rows: number }; answer: number };
  terminal_write: { args: { generation: number; data: string }; answer: null };
  terminal_resize: { args: { generation: number; cols: number; rows: number }; answer: null };
  terminal_detach: { args: { generation: number }; answer: null };
  open_in_terminal: { args: Repo & { windowLabel: string }; answer: null };
  run_action: { args: { action: string; cols: number; rows: number }; answer: number };
  check_ready: { args: None; answer: ReadyReport };
  list_credentials: { args: None; answer: CredentialList };
  save_credential: {
    args: { vendor: string; label: string; variable: string; value: string };
    answer: { leftover: string | null };
  };
  delete_credential: { args: { label: string }; answer: null };

  'plugin:event|listen': { args: { event: string; target: EventTarget; handler: number }; answer: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; answer: null };
  'plugin:dialog|open': { args: { options: Readonly<OpenDialogOptions> }; answer: string | null };
  'plugin:dialog|message': {
    args: {
      message: string;
      title: string;
      kind: 'warning' | 'info';
      buttons: { OkCancelCustom: [string, string] };
      destructive?: boolean;
    };
    answer: string;
  };
  'plugin:opener|open_url': { args: { url: string; with: null }; answer: null };
  'plugin:window|close': { args: { label: string }; answer: null };
}

// Shape checks of the answers the page reads into: the fields it reads without a fallback
// (a list it only loops over shows nothing when missing). Other fields, and answers the page
// only waits for, are taken as the map names them.
type Check = (value: unknown) => boolean;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text: Check = (v) => typeof v === 'string';
const number: Check = (v) => typeof v === 'number';
const boolean: Check = (v) => typeof v === 'boolean';
const record: Check = isRecord;
const orNull =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);
const orMissing =
  (check: Check): Check =>
  (v) =>
    v === undefined || check(v);
const listOf =
  (check: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(check);
const shape =
  (fields: Record<string, Check>): Check =>
  (v) =>
    isRecord(v) && Object.entries(fields).every(([key, check]) => check(v[key]));

const named = shape({ name: text });
const proposal = shape({
  tests: listOf(text),
  prerequisites: record,
  agents_md: record,
  labels: shape({ names: listOf(text) }),
});
const update = shape({ configured: boolean });
const actionReply = shape({ success: boolean });
const taskWrite = shape({ written: boolean });
const addReply = shape({ kind: text });
const setupOutcome = { kind: text, results: listOf(text), checklist: listOf(shape({ details: listOf(text) })) };

const answerChecks: { [K in CommandName]?: Check } = {
  get_settings: record,
  get_settings_problem: orNull(text),
  set_language: text,
  ui_language: text,
  get_update_state: update,
  check_for_updates: update,
  install_update: update,
  get_snapshot: shape({
    projects: listOf(shape({ name: text, agents: listOf(shape({ worktree: text, status: text })) })),
    configured: listOf(named),
    unconfigured: listOf(named),
  }),
  start_agent: actionReply,
  restart_agent: actionReply,
  nudge_member: actionReply,
  remove_agent: actionReply,
  get_claims: listOf(named),
  release_claim: actionReply,
  get_tasks: shape({ groups: listOf(shape({ tasks: listOf(shape({ id: text })) })), waiting: number, concerns: listOf(text) }),
  get_task: shape({ id: text, concerns: listOf(text), notes: listOf(record) }),
  answer_task: taskWrite,
  release_task: taskWrite,
  new_task: taskWrite,
  look_at_change: shape({ commit: text }),
  put_task_in: taskWrite,
  setup_propose: proposal,
  setup_localise: (v) => Array.isArray(v) && v.length === 2 && proposal(v[0]) && orNull(record)(v[1]),
  setup_run: shape({ ...setupOutcome, languages: orMissing(shape({ en: shape(setupOutcome), de: shape(setupOutcome) })) }),
  add_agents_md_line: text,
  project_add: addReply,
  project_facts: addReply,
  team_upload: shape({ kind: text }),
  terminal_attach: number,
  run_action: number,
  check_ready: shape({ ready: boolean, items: listOf(shape({ id: text, state: text })) }),
  list_credentials: shape({ supported: boolean, keys: listOf(shape({ label: text })) }),
  save_credential: record,
  'plugin:event|listen': number,
  'plugin:dialog|open': orNull(text),
  'plugin:dialog|message': text,
};

// Desktop app shell
const none: None = {};
export const getSettings = () => invoke('get_settings', none);
export const getSettingsProblem = () => invoke('get_settings_problem', none);
export const setNotificationsEnabled = (enabled: boolean) => invoke('set_notifications_enabled', { enabled });
export const setShowDockIcon = (enabled: boolean) => invoke('set_show_dock_icon', { enabled });
export const setTheme = (theme: string) => invoke('set_theme', { theme });
export const setWelcomeSeen = (seen: boolean) => invoke('set_welcome_seen', { seen });
export const setLanguage = (language: string) => invoke('set_language', { language });
export const uiLanguage = () => invoke('ui_language', none);
export const openSettings = () => invoke('open_settings', none);
export const openCheckSetup = () => invoke('open_check_setup', none);
export const checkName = (value: string, what: string) => invoke('check_name', { value, what });
export const getUpdateState = () => invoke('get_update_state', none);
export const checkForUpdates = () => invoke('check_for_updates', none);
export const installUpdate = () => invoke('install_update', none);
export const restartApp = () => invoke('restart_app', none);

// Project snapshot and members
export const getSnapshot = (includeGithub: boolean) => invoke('get_snapshot', { includeGithub });
export const startAgent = (repo: string, role: string, suffix: string | null = null, credential: CredentialChoice = null) =>
  invoke('start_agent', { repo, role, suffix: suffix ?? null, credential });
export const restartAgent = (repo: string, worktree: string, fresh = false) =>
  invoke('restart_agent', { repo, worktree, fresh });
export const nudgeMember = (repo: string, worktree: string) => invoke('nudge_member', { repo, worktree });
export const removeAgent = (repo: string, worktree: string) => invoke('remove_agent', { repo, worktree });
export const getClaims = (repo: string) => invoke('get_claims', { repo });
export const releaseClaim = (repo: string, name: string) => invoke('release_claim', { repo, name });

// Task board
export const getTasks = (repo: string) => invoke('get_tasks', { repo });
export const getTask = (repo: string, id: string) => invoke('get_task', { repo, id });
export const answerTask = (repo: string, id: string, text: string, next: AnswerNext) =>
  invoke('answer_task', { repo, id, text, next });
export const releaseTask = (repo: string, id: string) => invoke('release_task', { repo, id });
export const newTask = (repo: string, title: string, description: string, release: boolean) =>
  invoke('new_task', { repo, title, description, release });
export const lookAtChange = (repo: string, id: string) => invoke('look_at_change', { repo, id });
export const putTaskIn = (repo: string, id: string, commit: string) => invoke('put_task_in', { repo, id, commit });
export const getTaskCounts = () => invoke('get_task_counts', none);

// Set-up wizard and project adding
export const setupPropose = (target: SetupTarget, values: SetupValues) => invoke('setup_propose', { target, values });
export const setupLocalise = (proposal: Proposal, suggested: Proposal['provider']) =>
  invoke('setup_localise', { proposal, suggested });
export const setupRun = (target: SetupTarget, values: SetupValues) => invoke('setup_run', { target, values });
export const addAgentsMdLine = (repo: string) => invoke('add_agents_md_line', { repo });
export const projectAdd = (target: SetupTarget, author: Author | null) => invoke('project_add', { target, author });
export const projectFacts = (name: string) => invoke('project_facts', { name });
export const teamUpload = (repo: string) => invoke('team_upload', { repo });

// Terminal, readiness and credentials
export const terminalAttach = (repo: string, windowLabel: string, cols: number, rows: number) =>
  invoke('terminal_attach', { repo, windowLabel, cols, rows });
export const terminalWrite = (generation: number, data: string) => invoke('terminal_write', { generation, data });
export const terminalResize = (generation: number, cols: number, rows: number) =>
  invoke('terminal_resize', { generation, cols, rows });
export const terminalDetach = (generation: number) => invoke('terminal_detach', { generation });
export const openInTerminal = (repo: string, windowLabel: string) => invoke('open_in_terminal', { repo, windowLabel });
export const runAction = (action: string, cols: number, rows: number) => invoke('run_action', { action, cols, rows });
export const checkReady = () => invoke('check_ready', none);
export const listCredentials = () => invoke('list_credentials', none);
export const saveCredential = (vendor: string, label: string, variable: string, value: string) =>
  invoke('save_credential', { vendor, label, variable, value });
export const deleteCredential = (label: string) => invoke('delete_credential', { label });

// The shell's plugins
export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
}
export const dialogOpen = (options: OpenDialogOptions) =>
  invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
// `destructive`: the first button loses something for good, and the dialog marks it so.
export const dialogMessage = (
  message: string,
  title: string,
  kind: 'warning' | 'info',
  okLabel: string,
  cancelLabel: string,
  destructive = false,
) =>
  invoke('plugin:dialog|message', {
    message,
    title,
    kind,
    buttons: { OkCancelCustom: [okLabel, cancelLabel] },
    ...(destructive ? { destructive: true } : {}),
  });
export const openUrlWith = (url: string) => invoke('plugin:opener|open_url', { url, with: null });
export const closeWindow = (label: string) => invoke('plugin:window|close', { label });
