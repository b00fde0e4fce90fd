// The window's language: asked of the app once when the page starts, then kept in step
// through the app's language event. The text catalogue builds on this.
import { writable } from 'svelte/store';
import { uiLanguage } from './ipc';
import { windowListener } from './listen';

export type Language = 'en' | 'de';

export const language = writable<Language>('en');

function apply(value: unknown): void {
  const lang: Language = value === 'de' ? 'de' : 'en';
  language.set(lang);
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

const listenOnce = windowListener();

// Resolves when the app has answered (or failed to answer: the page is then English).
export async function startLanguage(): Promise<void> {
  listenOnce('quillmere://language', (event) => apply(event.payload)).catch(() => {});
  try {
    apply(await uiLanguage());
  } catch {
    apply('en');
  }
}
