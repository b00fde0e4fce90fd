// Whether a window shows the page. The page's polls pause while nobody sees it (the app's
// own tray poll keeps its pace) and catch up at once when a window shows it again.
export interface PageVisibility {
  readonly visible: boolean;
  // Calls the listener on every change; answers the function that stops it.
  onChange(listener: (visible: boolean) => void): () => void;
}

// The document's own word: WebKitGTK calls the page hidden while its window is hidden or
// minimised, and visible again when it is shown.
export function documentVisibility(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): PageVisibility {
  return {
    get visible() {
      return doc === undefined || doc.visibilityState !== 'hidden';
    },
    onChange(listener) {
      if (doc === undefined) return () => {};
      const heard = () => listener(doc.visibilityState !== 'hidden');
      doc.addEventListener('visibilitychange', heard);
      return () => doc.removeEventListener('visibilitychange', heard);
    },
  };
}

// A visibility set by hand, for tests and for pages that are always shown.
export function manualVisibility(initial = true): PageVisibility & { set(visible: boolean): void } {
  let visible = initial;
  const listeners = new Set<(visible: boolean) => void>();
  return {
    get visible() {
      return visible;
    },
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: boolean) {
      if (next === visible) return;
      visible = next;
      for (const l of [...listeners]) l(next);
    },
  };
}
