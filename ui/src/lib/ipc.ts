// The one way the web UI reaches the app: call a command, listen to an event. Every
// command name and argument key is spelled here and nowhere else.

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

interface ShellGlobals {
  __QMR_IPC__?: Bridge;
  __QMR_EVENTS__?: EventRegistry;
}

let transport: Transport | null = null;

// Tests and the page tests hand in their own transport; the app's pages use the shell's.
export function setTransport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  if (transport) return transport;
  const g = globalThis as unknown as ShellGlobals;
  if (!g.__QMR_IPC__ || !g.__QMR_EVENTS__) {
    throw new Error('the app bridge is not available in this page');
  }
  return { bridge: g.__QMR_IPC__, events: g.__QMR_EVENTS__ };
}

export function windowLabel(): string {
  return current().bridge.label ?? '';
}

export function invoke<T = unknown>(cmd: string, args: Args = {}, options?: unknown): Promise<T> {
  let t: Transport;
  try {
    t = current();
  } catch (e) {
    return Promise.reject(e);
  }
  return t.bridge.invoke(cmd, args, options) as Promise<T>;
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
  const eventId = await invoke<number>('plugin:event|listen', { event, target, handler: handlerId });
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
  if (reason !== null && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

// Desktop app shell
export const getSettings = () => invoke('get_settings');
export const getSettingsProblem = () => invoke('get_settings_problem');
export const setNotificationsEnabled = (enabled: boolean) => invoke('set_notifications_enabled', { enabled });
export const setShowDockIcon = (enabled: boolean) => invoke('set_show_dock_icon', { enabled });
export const setTheme = (theme: string) => invoke('set_theme', { theme });
export const setWelcomeSeen = (seen: boolean) => invoke('set_welcome_seen', { seen });
export const setLanguage = (language: string) => invoke('set_language', { language });
export const uiLanguage = () => invoke<string>('ui_language');
export const openSettings = () => invoke('open_settings');
export const openCheckSetup = () => invoke('open_check_setup');
export const checkName = (value: string, what: string) => invoke('check_name', { value, what });
export const getUpdateState = () => invoke('get_update_state');
export const checkForUpdates = () => invoke('check_for_updates');
export const installUpdate = () => invoke('install_update');
export const restartApp = () => invoke('restart_app');

// Project snapshot and members
export const getSnapshot = (includeGithub: boolean) => invoke('get_snapshot', { includeGithub });
export const startAgent = (repo: string, role: string, suffix: string | null = null, credential: unknown = null) =>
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
export const answerTask = (repo: string, id: string, text: string, next: unknown) =>
  invoke('answer_task', { repo, id, text, next });
export const releaseTask = (repo: string, id: string) => invoke('release_task', { repo, id });
export const newTask = (repo: string, title: string, description: string, release: unknown) =>
  invoke('new_task', { repo, title, description, release });
export const lookAtChange = (repo: string, id: string) => invoke('look_at_change', { repo, id });
export const putTaskIn = (repo: string, id: string, commit: unknown) => invoke('put_task_in', { repo, id, commit });
export const getTaskCounts = () => invoke('get_task_counts');

// Set-up wizard and project adding
export const setupPropose = (target: unknown, values: unknown) => invoke('setup_propose', { target, values });
export const setupLocalise = (proposal: unknown, suggested: unknown) =>
  invoke('setup_localise', { proposal, suggested });
export const setupRun = (target: unknown, values: unknown) => invoke('setup_run', { target, values });
export const addAgentsMdLine = (repo: string) => invoke('add_agents_md_line', { repo });
export const projectAdd = (target: unknown, author: unknown) => invoke('project_add', { target, author });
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
export const checkReady = () => invoke('check_ready');
export const listCredentials = () => invoke('list_credentials');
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
  invoke<string | null>('plugin:dialog|open', { options: Object.freeze({ ...options }) });
// `destructive`: the first button loses something for good, and the dialog marks it so.
export const dialogMessage = (
  message: string,
  title: string,
  kind: 'warning' | 'info',
  okLabel: string,
  cancelLabel: string,
  destructive = false,
) =>
  invoke<string>('plugin:dialog|message', {
    message,
    title,
    kind,
    buttons: { OkCancelCustom: [okLabel, cancelLabel] },
    ...(destructive ? { destructive: true } : {}),
  });
export const openUrlWith = (url: string) => invoke('plugin:opener|open_url', { url, with: null });
export const closeWindow = (label: string) => invoke('plugin:window|close', { label });
