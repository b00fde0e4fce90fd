// The app's settings, API keys and updates as this window sees them. Changes are
// optimistic: shown at once, put back when the app could not save them.
import { writable, type Readable } from 'svelte/store';
import * as ipc from '../ipc';
import { i18n, type LanguageStore } from '../language';
import { askConfirm } from '../shell';

export interface Settings {
  notificationsEnabled: boolean;
  showDockIcon: boolean;
  language: string;
  welcomeSeen: boolean;
  theme?: string | null;
  [key: string]: unknown;
}

export interface SettingsView {
  value: Settings | null;
  problem: string | null;
  error: string | null;
  welcomeSeen: boolean;
}

export interface SettingsStore extends Readable<SettingsView> {
  readonly current: SettingsView;
  load(): Promise<void>;
  refreshProblem(): Promise<void>;
  setNotificationsEnabled(enabled: boolean): Promise<void>;
  setShowDockIcon(enabled: boolean): Promise<void>;
  setLanguage(language: string): Promise<void>;
  setWelcomeSeen(): Promise<void>;
}

export function createSettingsStore(language: LanguageStore = i18n): SettingsStore {
  let value: Settings | null = null;
  let problem: string | null = null;
  let error: string | null = null;
  let welcomeFlag = false;
  const view = (): SettingsView => ({
    value,
    problem,
    error,
    welcomeSeen: value ? Boolean(value.welcomeSeen) : welcomeFlag,
  });
  const state = writable<SettingsView>(view());
  const publish = () => state.set(view());

  async function refreshProblem(): Promise<void> {
    problem = await ipc.getSettingsProblem();
    publish();
  }

  async function change<K extends 'notificationsEnabled' | 'showDockIcon' | 'language'>(
    key: K,
    next: Settings[K],
    call: () => Promise<unknown>,
  ): Promise<void> {
    const hadValue = value !== null;
    const previous = value ? value[key] : undefined;
    error = null;
    if (value) value = { ...value, [key]: next };
    publish();
    try {
      await call();
    } catch (e) {
      if (value && hadValue) value = { ...value, [key]: previous };
      error = ipc.errorText(e);
      publish();
    }
    await refreshProblem().catch(() => {});
  }

  return {
    subscribe: state.subscribe,
    get current() {
      return view();
    },
    async load() {
      const [settings, p] = await Promise.all([ipc.getSettings(), ipc.getSettingsProblem()]);
      value = settings;
      problem = p;
      publish();
    },
    refreshProblem,
    setNotificationsEnabled: (enabled) =>
      change('notificationsEnabled', enabled, () => ipc.setNotificationsEnabled(enabled)),
    setShowDockIcon: (enabled) => change('showDockIcon', enabled, () => ipc.setShowDockIcon(enabled)),
    setLanguage: (next) =>
      change('language', next, async () => {
        language.set(await ipc.setLanguage(next));
      }),
    async setWelcomeSeen() {
      welcomeFlag = true;
      if (value) value = { ...value, welcomeSeen: true };
      publish();
      await ipc.setWelcomeSeen(true).catch(() => {});
    },
  };
}

export const settingsStore = createSettingsStore();

// API keys.
export interface KeyCheck {
  state: 'valid' | 'not_checked' | 'could_not_check' | string;
  reason?: string;
}
export interface KeychainState {
  state: 'present' | 'missing' | 'unknown' | 'conflict' | string;
  account?: string;
}
export interface CredentialEntry {
  label: string;
  variable: string;
  check: KeyCheck;
  checkedAt?: number | null;
  keychain: KeychainState;
}
export interface CredentialList {
  supported: boolean;
  keys: CredentialEntry[];
  projectChoices?: Record<string, string>;
}

export interface Vendor {
  id: string;
  name: string;
  variable: string | null;
}

export function vendorTable(t = i18n.t): Vendor[] {
  return [
    { id: 'anthropic', name: 'Anthropic', variable: 'ANTHROPIC_API_KEY' },
    { id: 'openai', name: 'OpenAI', variable: 'OPENAI_API_KEY' },
    { id: 'gemini', name: 'Google Gemini', variable: 'GEMINI_API_KEY' },
    { id: 'other', name: t.settings.vendorOther, variable: null },
  ];
}

export function createCredentialsStore() {
  const state = writable<CredentialList | null>(null);
  let value: CredentialList | null = null;
  const store = {
    subscribe: state.subscribe,
    get value() {
      return value;
    },
    async load(): Promise<void> {
      value = await ipc.listCredentials();
      state.set(value);
    },
    async save(vendor: string, label: string, variable: string, key: string): Promise<string | null> {
      const answer = await ipc.saveCredential(vendor, label, variable, key);
      await store.load();
      return answer?.leftover ?? null;
    },
    async remove(label: string): Promise<void> {
      await ipc.deleteCredential(label);
      await store.load();
    },
    startTitle(project: string, t = i18n.t): string | undefined {
      if (!value || !value.supported) return undefined;
      const label = value.projectChoices?.[project];
      return label ? t.settings.startWithKey(label) : t.settings.startWithoutKey;
    },
  };
  return store;
}

export const credentialsStore = createCredentialsStore();

export async function confirmDeleteKey(label: string, t = i18n.t): Promise<boolean> {
  const ok = await askConfirm(t.settings.deleteConfirm(label), { ok: t.settings.deleteOk, warning: true, destructive: true });
  if (!ok) return false;
  await credentialsStore.remove(label);
  return true;
}

// The state text of one key row and whether it is a warning.
export function keyStateText(entry: CredentialEntry, language: LanguageStore = i18n): { text: string; warning: boolean } {
  const t = language.t;
  const keychain = entry.keychain ?? { state: 'present' };
  if (keychain.state === 'missing') return { text: t.settings.keyMissing, warning: true };
  if (keychain.state === 'unknown') return { text: t.settings.keychainUnreadable, warning: true };
  if (keychain.state === 'conflict') return { text: t.settings.keyConflict(keychain.account ?? ''), warning: true };
  const date = entry.checkedAt ? language.date(new Date(entry.checkedAt * 1000).toISOString()) : '';
  if (entry.check?.state === 'valid') return { text: t.settings.keyChecked(date), warning: false };
  if (entry.check?.state === 'could_not_check') return { text: t.settings.keyCouldNotCheck(date), warning: true };
  return { text: t.settings.keyNotChecked, warning: false };
}

// App updates.
export interface UpdateView {
  configured: boolean;
  available: { version: string; released?: string | null; offer?: { state: string } | null } | null;
  readyToRestart: boolean;
}
export interface UpdateStoreView {
  update: UpdateView | null;
  checking: boolean;
  installing: boolean;
  checked: boolean;
  updateError: string | null;
}

export function createUpdateStore() {
  let view: UpdateStoreView = { update: null, checking: false, installing: false, checked: false, updateError: null };
  const state = writable(view);
  let listening = false;
  const patch = (p: Partial<UpdateStoreView>) => {
    view = { ...view, ...p };
    state.set(view);
  };
  const refresh = async () => {
    patch({ update: await ipc.getUpdateState() });
  };
  return {
    subscribe: state.subscribe,
    get current() {
      return view;
    },
    async load() {
      if (!listening) {
        listening = true;
        await ipc.listen<UpdateView>('quillmere://update', (event) => patch({ update: event.payload }));
      }
      await refresh();
    },
    refresh,
    async check() {
      patch({ checking: true, updateError: null });
      try {
        patch({ update: await ipc.checkForUpdates(), checked: true });
      } catch (e) {
        patch({ updateError: ipc.errorText(e) });
      } finally {
        patch({ checking: false });
      }
    },
    async install() {
      patch({ installing: true, updateError: null });
      try {
        patch({ update: await ipc.installUpdate() });
      } catch (e) {
        patch({ updateError: ipc.errorText(e) });
        await refresh().catch(() => {});
      } finally {
        patch({ installing: false });
      }
    },
    async restart() {
      await ipc.restartApp().catch(() => {});
    },
  };
}

export const updateStore = createUpdateStore();
