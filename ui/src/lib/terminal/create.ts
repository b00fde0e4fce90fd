// The one factory of the page's terminals. Imported only by terminal components, which
// are loaded on demand, so the emulator stays out of the first page's script.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import '@xterm/xterm/css/xterm.css';
import { terminalTheme } from './colours';
import { confirmExplicitLink, openPlainLink } from './links';

export function createTerminal(options: { screenReaderMode?: boolean } = {}): { term: Terminal; fitAddon: FitAddon } {
  const font = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim();
  const reduceMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  const term = new Terminal({
    fontFamily: font || 'monospace',
    fontSize: 12,
    lineHeight: 1.35,
    cursorBlink: !reduceMotion,
    screenReaderMode: options.screenReaderMode ?? false,
    scrollback: 2000,
    theme: terminalTheme(),
    allowTransparency: false,
    allowProposedApi: true,
    linkHandler: { activate: (event, text) => void confirmExplicitLink(event, text) },
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(new WebLinksAddon((event, uri) => openPlainLink(event, uri)));
  return { term, fitAddon };
}

export function applyTerminalTheme(term: Terminal | null | undefined): void {
  if (term) term.options.theme = terminalTheme();
}

export const dim = (text: string) => `\x1b[2m${text}\x1b[0m`;
