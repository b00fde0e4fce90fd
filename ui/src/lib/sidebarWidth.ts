// The project list's width, kept in local storage as whole pixels.
export const widthKey = 'quillmere-app:sidebar-width';
export const widthMin = 160;
export const widthMax = 420;

export function clampWidth(w: number): number {
  return Math.min(widthMax, Math.max(widthMin, Math.round(w)));
}

export function parseWidth(text: string | null): number | null {
  const n = Number(text ?? 0);
  return Number.isFinite(n) && n >= widthMin && n <= widthMax ? n : null;
}

export function readWidth(): number | null {
  try {
    return parseWidth(window.localStorage.getItem(widthKey));
  } catch {
    return null;
  }
}

export function storeWidth(w: number): void {
  try {
    window.localStorage.setItem(widthKey, String(w));
  } catch {
    // The width still holds for this session.
  }
}
