// Terminal colours read from the page's style sheet, so terminals follow the theme.

export const ansiColourNames = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
] as const;

export function ansiColourVariable(name: string): string {
  return `--ansi-${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

// One short-lived hidden element per reading, however many variables it resolves.
export function readCssColours<T>(reader: (resolve: (name: string) => string) => T): T {
  const probe = document.createElement('span');
  probe.style.display = 'none';
  document.body.appendChild(probe);
  try {
    return reader((name) => {
      probe.style.color = `var(${name})`;
      return getComputedStyle(probe).color;
    });
  } finally {
    probe.remove();
  }
}

export function hexColour(text: string): string {
  const m = /^rgba?\(\s*(\d+)\s*[,\s]\s*(\d+)\s*[,\s]\s*(\d+)/.exec(text);
  if (!m) return text;
  return '#' + [m[1], m[2], m[3]].map((n) => Number(n).toString(16).padStart(2, '0')).join('');
}

export function terminalTheme(): Record<string, string> {
  return readCssColours((read) => {
    const theme: Record<string, string> = {
      background: read('--term-bg'),
      foreground: read('--term-fg'),
      cursor: read('--term-cursor-bg'),
      cursorAccent: read('--term-cursor-fg'),
      selectionBackground: read('--row-selected-bg'),
    };
    for (const name of ansiColourNames) theme[name] = read(ansiColourVariable(name));
    return theme;
  });
}

export function searchDecorations() {
  return readCssColours((read) => ({
    matchBackground: hexColour(read('--term-border')),
    matchOverviewRuler: hexColour(read('--term-border')),
    activeMatchBackground: hexColour(read('--bar-grip')),
    activeMatchBorder: hexColour(read('--term-dim')),
    activeMatchColorOverviewRuler: hexColour(read('--bar-grip')),
  }));
}
