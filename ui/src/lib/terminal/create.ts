// The one factory of the page's terminals. Imported only by terminal components, which
// are loaded on demand, so the emulator stays out of the first page's script.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import '@xterm/xterm/css/xterm.css';
import { terminalTheme } from './colours';
import { confirmExplicitLink, openPlainLink } from './links';

// The WebGL renderer can only be made once the terminal has its element, and a failure
// while xterm opens would not reach us, so it is tried right after opening.
class RenderedTerminal extends Terminal {
  override open(parent: HTMLElement): void {
    super.open(parent);
    useWebglRenderer(this);
  }
}

// WebGL where it works; else, and after a lost context, xterm's own renderer draws the
// same buffer, so nothing shown is lost.
function useWebglRenderer(term: Terminal): void {
  let webgl: WebglAddon | undefined;
  try {
    // The drawing buffer is kept between frames: WebKit paints a canvas without its
    // compositor (snapshots, and whole windows where compositing is off) from that buffer,
    // and without it shows a frame from long before, so the terminal looked frozen there.
    webgl = new WebglAddon(true);
    term.loadAddon(webgl);
  } catch {
    try {
      webgl?.dispose();
    } catch {
      // A renderer that never started has nothing to give back.
    }
    return;
  }
  const loaded = webgl;
  loaded.onContextLoss(() => loaded.dispose());
}

export function createTerminal(options: { screenReaderMode?: boolean } = {}): { term: Terminal; fitAddon: FitAddon } {
  const font = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim();
  const reduceMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  const term = new RenderedTerminal({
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
