// Links in a terminal open only through the shell's opener, and only http(s) ones. An
// explicit link (OSC 8) can show other text than its address, so it is confirmed first.
import { i18n } from '../language';
import { askConfirm, openUrl } from '../shell';
import type { Catalogue } from '../i18n/en';

export function webLink(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

export function openPlainLink(event: { preventDefault(): void } | undefined, text: string): void {
  event?.preventDefault();
  const url = webLink(text);
  if (url) openUrl(url.href).catch(() => {});
}

export function linkQuestion(url: URL, t: Catalogue = i18n.t): string {
  const lines = [t.terminal.linkPrompt(url.host), '', url.href];
  if (url.username || url.password) lines.push('', t.terminal.linkCredentials(url.host));
  return lines.join('\n');
}

export async function confirmExplicitLink(event: { preventDefault(): void } | undefined, text: string): Promise<void> {
  event?.preventDefault();
  const url = webLink(text);
  if (!url) return;
  const t = i18n.t;
  const ok = await askConfirm(linkQuestion(url, t), {
    title: t.terminal.linkTitle,
    warning: true,
    ok: t.terminal.linkOpen,
    cancel: t.terminal.linkCancel,
  });
  if (ok) openUrl(url.href).catch(() => {});
}
