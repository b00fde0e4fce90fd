// The window's language: asked of the app once when the page starts, then kept in step
// through the app's language event. Every text of a screen is read through `t`.
import { writable, type Readable } from 'svelte/store';
import { uiLanguage } from './ipc';
import { windowListener } from './listen';
import { en, type Catalogue } from './i18n/en';
import { de } from './i18n/de';

export type Language = 'en' | 'de';
export const catalogues: Record<Language, Catalogue> = { en, de };

export interface LanguageView {
  lang: Language;
  t: Catalogue;
}

export interface LanguageStore extends Readable<LanguageView> {
  readonly lang: Language;
  readonly t: Catalogue;
  set(language: unknown): void;
  onChange(listener: (lang: Language) => void): () => void;
  start(): Promise<void>;
  date(text: string): string;
  dateTime(text: string): string;
}

const dateFormats: Record<Language, Intl.DateTimeFormat> = {
  en: new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'short', day: 'numeric' }),
  de: new Intl.DateTimeFormat('de-DE', { year: 'numeric', month: '2-digit', day: '2-digit' }),
};
const numeric = {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
  second: '2-digit',
} as const;
const dateTimeFormats: Record<Language, Intl.DateTimeFormat> = {
  en: new Intl.DateTimeFormat('en-US', numeric),
  de: new Intl.DateTimeFormat('de-DE', numeric),
};

// A bare calendar date means that day here, not midnight UTC (which is the day before
// west of Greenwich).
function readDate(text: string): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (text.length === 10 && m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return new Date(text);
}

export function createLanguageStore(): LanguageStore {
  let lang: Language = 'en';
  const listeners = new Set<(lang: Language) => void>();
  const view = writable<LanguageView>({ lang, t: en });
  const listenOnce = windowListener();

  const store: LanguageStore = {
    subscribe: view.subscribe,
    get lang() {
      return lang;
    },
    get t() {
      return catalogues[lang];
    },
    set(language) {
      const next: Language = language === 'de' ? 'de' : 'en';
      if (next === lang) return;
      lang = next;
      if (typeof document !== 'undefined') document.documentElement.lang = next;
      view.set({ lang, t: catalogues[lang] });
      for (const listener of [...listeners]) listener(lang);
    },
    onChange(listener) {
      // A wrapper per registration, so the same function registered twice is two listeners.
      const entry = (l: Language) => listener(l);
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    async start() {
      await listenOnce('quillmere://language', (event) => store.set(event.payload)).catch(() => {});
      try {
        store.set(await uiLanguage());
      } catch {
        store.set('en');
      }
    },
    date(text) {
      const d = readDate(text);
      return Number.isNaN(d.getTime()) ? text : dateFormats[lang].format(d);
    },
    dateTime(text) {
      const d = new Date(text);
      return Number.isNaN(d.getTime()) ? text : dateTimeFormats[lang].format(d);
    },
  };
  return store;
}

// The one store of this window.
export const i18n = createLanguageStore();

function ageText(
  s: number,
  justNow: string,
  minutes: (n: number) => string,
  hours: (n: number) => string,
  days: (n: number) => string,
): string {
  if (s < 60) return justNow;
  const m = Math.floor(s / 60);
  if (m < 60) return minutes(m);
  const h = Math.floor(m / 60);
  if (h < 24) return hours(h);
  return days(Math.floor(h / 24));
}

// The short age of a member row.
export function shortAge(
  agent: { status?: string | null; age_seconds?: number | null },
  t: Catalogue = i18n.t,
): string {
  if (agent.status === 'unknown') return '?';
  if (agent.age_seconds === null || agent.age_seconds === undefined) return '—';
  return ageText(agent.age_seconds, t.time.justNow, t.time.minutesShort, t.time.hoursShort, t.time.daysShort);
}

// How long ago a number of seconds was.
export function agoText(seconds: number, t: Catalogue = i18n.t): string {
  const s = Math.max(0, Math.floor(seconds));
  return ageText(s, t.time.justNow, t.time.minutesAgo, t.time.hoursAgo, t.time.daysAgo);
}
