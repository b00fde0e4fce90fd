// The shell's dialogs and opener, and the focus and keyboard helpers the screens share.
import { dialogMessage, dialogOpen, openUrlWith } from './ipc';
import { i18n } from './language';

let dialogOpenNow = false;

// One folder dialog at a time: a second ask while one is open answers null at once.
export async function chooseFolder(): Promise<string | null> {
  if (dialogOpenNow) return null;
  dialogOpenNow = true;
  try {
    const answer = await dialogOpen({ directory: true, multiple: false, title: i18n.t.sidebar.chooseFolderTitle });
    return typeof answer === 'string' ? answer : null;
  } finally {
    dialogOpenNow = false;
  }
}

export function openUrl(url: string): Promise<unknown> {
  return openUrlWith(url);
}

export interface ConfirmOptions {
  title?: string;
  warning?: boolean;
  destructive?: boolean;
  ok?: string;
  cancel?: string;
}

// The native two-button dialog; true only when the first button was chosen.
export async function askConfirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const ok = options.ok ?? i18n.t.ask.ok;
  const cancel = options.cancel ?? i18n.t.ask.cancel;
  try {
    const answer = await dialogMessage(message, options.title ?? '', options.warning ? 'warning' : 'info', ok, cancel, options.destructive);
    return answer === ok;
  } catch {
    return false;
  }
}

// Focuses an element that takes focus; false when there is none.
export function focusEl(el: Element | null): boolean {
  if (el instanceof HTMLElement) {
    el.focus();
    return true;
  }
  return false;
}

export function focusFirstScreen(): void {
  for (const attr of ['data-focus-welcome', 'data-focus-wizard', 'data-focus-main', 'data-focus-search']) {
    if (focusEl(document.querySelector(`[${attr}]`))) return;
  }
}

export function focusMainArea(): void {
  if (!focusEl(document.querySelector('[data-focus-main]'))) focusEl(document.getElementById('main'));
}

export function focusTaskDetail(): void {
  focusEl(document.querySelector('[data-focus-task]'));
}

function cssEscape(value: string): string {
  if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') return CSS.escape(value);
  return value.replace(/["\\]/g, '\\$&');
}

export function focusTaskRow(container: ParentNode, id: string): void {
  focusEl(container.querySelector(`[data-task-row="${cssEscape(id)}"]`));
}

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  type?: string;
  preventDefault?: () => void;
}

const onMac = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export function isFindShortcut(e: KeyLike, mac = onMac()): boolean {
  if (e.key.toLowerCase() !== 'f' || e.altKey || e.shiftKey) return false;
  return mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
}

export function isPaneKey(e: KeyLike): boolean {
  return e.key === 'F6' && !e.metaKey && !e.ctrlKey && !e.altKey;
}

// A terminal's key handler: false leaves the key to the page.
export function terminalKeyFilter(e: KeyLike, openFind: () => void, mac = onMac()): boolean {
  if (isPaneKey(e)) return false;
  if (!isFindShortcut(e, mac)) return true;
  if (e.type === 'keydown') {
    e.preventDefault?.();
    openFind();
  }
  return false;
}

const htmlElement = (el: Element | null | undefined): HTMLElement | null => (el instanceof HTMLElement ? el : null);

export function paneTarget(focused: Element | null): HTMLElement | null {
  const aside = document.querySelector('aside');
  if (focused && aside?.contains(focused)) {
    return htmlElement(document.querySelector('[data-focus-main]')) ?? document.getElementById('main');
  }
  return htmlElement(aside?.querySelector('button[aria-current="page"]')) ?? htmlElement(aside?.querySelector('button'));
}
