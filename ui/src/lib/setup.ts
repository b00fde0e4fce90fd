// The rules of setting a project up: what the wizard derives from its fields and the
// tool's proposal, the values it sends, the order of its screens, and the quick set-up
// and first task of the project checklist.

import type { Language } from './language';

export type SetupTarget = { kind: 'name'; name: string } | { kind: 'folder'; path: string };
export type Provider = 'git' | 'github';

export interface SurveyProposal {
  id: string;
  title: string;
  place: string;
  default: boolean;
  evidence: string[];
  colour: string | null;
  text: string;
  carried_from: string | null;
}

export interface Proposal {
  repo: string;
  prerequisites: { git: boolean; gh: boolean; tmux: boolean };
  branch: string | null;
  trunk: string;
  stack: string[];
  tests: string[];
  agents_md: { path: string; exists: boolean; committed: boolean; content: string | null };
  labels: { names: string[]; existing: string[] | null };
  environment: { slug: string | null; exists: boolean | null };
  worktrees: { role: string; path: string; branch: string; exists: boolean }[];
  first_task: { title: string } | null;
  link: { from: string; name: string } | null;
  provider: { name: Provider | null; why: string; given: boolean } | null;
  provider_line: unknown;
  signing_key: { needed: boolean; exists: boolean | null } | null;
  claude_md: { path: string; line: string; fingerprint: string } | null;
  claude_md_shadows: { path: string; sentence: string }[];
  survey: {
    found: { kind: string; path: string; note: string | null }[];
    understood: { what: string; evidence: string[] }[];
    not_understood: { what: string; evidence: string[] }[];
    history: { commits: number; thin: boolean } | null;
    proposals: SurveyProposal[];
  } | null;
}

// What a set-up run did: how it ended, each step's state, and what is left to the person.
export interface SetupOutcomeWords {
  kind: string;
  stopped_at: string | null;
  message: string | null;
  steps: { name: string; state: string }[];
  results: string[];
  checklist: { text: string; details: string[] }[];
}
// A run of the tool comes in both languages as well, so its lines follow a change of language.
export interface SetupOutcome extends SetupOutcomeWords {
  languages?: Record<Language, SetupOutcomeWords>;
}

export interface SetupValues {
  trunk: string | null;
  reviewer: string | null;
  tests: string[];
  boundary: string | null;
  commit: boolean;
  skipAgentsMd: boolean;
  skipLabels: boolean;
  skipEnvironment: boolean;
  skipWorktrees: boolean;
  provider: Provider | null;
  claudeMdLine: string | null;
  providerLine: boolean;
  noFirstTask: boolean;
  sections: string[] | null;
}

export interface WizardFields {
  proposedTrunk: string;
  boundaryChoice: 'one' | 'none' | null;
  boundaryText: string;
  trunk: string;
  reviewer: string;
  tests: { id: number; text: string }[];
  commit: boolean;
  skipAgentsMd: boolean;
  skipLabels: boolean;
  doEnvironment: boolean;
  doWorktrees: boolean;
  provider: Provider | null;
  claudeMdLine: boolean;
  providerLine: boolean;
  firstTask: boolean;
  sections: string[];
}

export function freshFields(): WizardFields {
  return {
    proposedTrunk: '',
    boundaryChoice: null,
    boundaryText: '',
    trunk: '',
    reviewer: '',
    tests: [],
    commit: true,
    skipAgentsMd: false,
    skipLabels: false,
    doEnvironment: true,
    doWorktrees: true,
    provider: null,
    claudeMdLine: false,
    providerLine: true,
    firstTask: true,
    sections: [],
  };
}

export type AgentsState = 'new' | 'present' | 'uncommitted';

export interface Derived {
  chosen: Provider | null;
  addsProviderLine: boolean;
  lineMissing: boolean;
  git: boolean;
  tasksWillFail: boolean;
  keyScreen: boolean;
  branch: string | null;
  agentsState: AgentsState;
  writesAgentsMd: boolean;
  committing: boolean;
  addsLine: boolean;
  commitsLine: boolean;
  commitsProviderLine: boolean;
  boundary: string | null;
  missingLabels: string[] | null;
  missingTools: string[];
}

const has = (v: unknown) => v !== null && v !== undefined;

export function derive(f: WizardFields, p: Proposal | null): Derived {
  const chosen = f.provider ?? p?.provider?.name ?? null;
  const addsProviderLine = f.providerLine && has(p?.provider_line) && !f.skipAgentsMd;
  const lineMissing = has(p?.provider_line) && !addsProviderLine;
  // An AGENTS.md without a provider line is read as GitHub.
  const git = !lineMissing && chosen === 'git';
  const branch = p?.branch ?? null;
  const md = p?.agents_md;
  const agentsState: AgentsState = !md || !md.exists ? 'new' : md.committed ? 'present' : 'uncommitted';
  const committing = f.commit && branch !== null && agentsState !== 'present' && !f.skipAgentsMd;
  const addsLine = f.claudeMdLine && has(p?.claude_md) && !f.skipAgentsMd;
  const commitsOn = branch !== null && (agentsState === 'present' || committing);
  let boundary: string | null = null;
  if (f.boundaryChoice === 'none') boundary = '';
  else if (f.boundaryChoice === 'one' && f.boundaryText.trim() !== '') boundary = f.boundaryText;
  const existing = p?.labels.existing;
  const tools = git ? (['git', 'tmux'] as const) : (['git', 'gh', 'tmux'] as const);
  return {
    chosen,
    addsProviderLine,
    lineMissing,
    git,
    tasksWillFail: lineMissing && chosen === 'git',
    keyScreen: git && p?.signing_key?.needed === true && p.signing_key.exists !== true,
    branch,
    agentsState,
    writesAgentsMd: agentsState === 'new' && !f.skipAgentsMd,
    committing,
    addsLine,
    commitsLine: addsLine && commitsOn,
    commitsProviderLine: addsProviderLine && commitsOn,
    boundary,
    missingLabels: p && Array.isArray(existing) ? p.labels.names.filter((n) => !existing.includes(n)) : null,
    missingTools: p ? tools.filter((t) => p.prerequisites[t] === false) : [],
  };
}

// Built afresh for every call, keys in the order the app reads them.
export function setupValues(f: WizardFields, p: Proposal | null): SetupValues {
  const d = derive(f, p);
  const trunk = f.trunk.trim();
  const reviewer = f.reviewer.trim();
  return {
    trunk: trunk !== '' && trunk !== f.proposedTrunk ? trunk : null,
    reviewer: d.git || reviewer === '' ? null : reviewer,
    tests: f.tests.map((t) => t.text),
    boundary: d.boundary,
    commit: d.committing || d.commitsLine || d.commitsProviderLine,
    skipAgentsMd: f.skipAgentsMd,
    skipLabels: f.skipLabels,
    skipEnvironment: !f.doEnvironment,
    skipWorktrees: !f.doWorktrees,
    provider: d.chosen,
    claudeMdLine: d.addsLine && p?.claude_md ? p.claude_md.fingerprint : null,
    providerLine: d.addsProviderLine,
    noFirstTask: !(f.firstTask && has(p?.first_task)),
    sections: d.writesAgentsMd && (p?.survey?.proposals.length ?? 0) > 0 ? [...f.sections] : null,
  };
}

export function defaultSections(p: Proposal): string[] {
  return (p.survey?.proposals ?? []).filter((s) => s.default).map((s) => s.id);
}

// Ticking a section keeps the chosen ids in the survey's order.
export function toggleSection(sections: string[], id: string, p: Proposal | null): string[] {
  const chosen = new Set(sections);
  if (chosen.has(id)) chosen.delete(id);
  else chosen.add(id);
  return (p?.survey?.proposals ?? []).map((s) => s.id).filter((s) => chosen.has(s));
}

export function nextScreen(screen: number, d: Pick<Derived, 'git' | 'keyScreen'>): number {
  const next = screen + 1;
  if (next === 3 && d.git) return 4;
  if (next === 5 && !d.keyScreen) return 6;
  return next;
}

export function previousScreen(screen: number, d: Pick<Derived, 'git' | 'keyScreen'>): number {
  const back = screen - 1;
  if (back === 5 && !d.keyScreen) return 4;
  if (back === 3 && d.git) return 2;
  return back;
}

// The progress list: the screens shown for this project, in order.
export function progressScreens(d: Pick<Derived, 'git' | 'keyScreen'>): number[] {
  return [1, 2, 3, 4, 5, 6].filter((s) => (s !== 3 || !d.git) && (s !== 5 || d.keyScreen));
}

// The last non-empty part of a path, whatever the separator.
export function folderName(path: string): string {
  const parts = path.split(/[/\\]+/).filter((s) => s !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

export function displayName(target: SetupTarget, p: Proposal | null): string {
  if (p) return p.repo;
  return target.kind === 'name' ? target.name : folderName(target.path);
}

// The import line CLAUDE.md needs, relative to where it lives.
export function claudeMdLineFor(path: string): string {
  return path.startsWith('.claude/') ? '@../AGENTS.md' : '@AGENTS.md';
}

// A wizard input's handler: keeps the typed text, then asks for a new proposal.
export function typedThen(keep: (text: string) => void, repropose: () => void) {
  return (e: Event & { currentTarget: EventTarget & HTMLInputElement }) => {
    keep(e.currentTarget.value);
    repropose();
  };
}

// The quick set-up of the checklist: everything on, no first task, no CLAUDE.md line.
export function quickSetupValues(boundary: string): SetupValues {
  return {
    trunk: null,
    reviewer: null,
    tests: [],
    boundary,
    commit: true,
    skipAgentsMd: false,
    skipLabels: false,
    skipEnvironment: false,
    skipWorktrees: false,
    provider: null,
    claudeMdLine: null,
    providerLine: false,
    noFirstTask: true,
    sections: null,
  };
}

export function proposedSetupValues(p: Proposal, boundary: string): SetupValues {
  return {
    ...quickSetupValues(boundary),
    provider: p.provider?.name ?? null,
    providerLine: has(p.provider_line),
    sections: !p.agents_md.exists && (p.survey?.proposals.length ?? 0) > 0 ? defaultSections(p) : null,
  };
}

// A first task typed as one text: its first line (cut at a word when long) is the title.
export function taskFromText(text: string): { title: string; description: string } | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const first = trimmed.split('\n')[0].trim();
  const chars = Array.from(first);
  if (chars.length <= 80) return { title: first, description: trimmed };
  const space = chars.slice(0, 80).lastIndexOf(' ');
  const title = (space > 40 ? chars.slice(0, space) : chars.slice(0, 79)).join('') + '…';
  return { title, description: trimmed };
}

export type BoundaryCheck = { boundary: string } | { problem: 'answer' | 'text' };

export function checkBoundary(live: 'yes' | 'no' | null, text: string): BoundaryCheck {
  if (live === null) return { problem: 'answer' };
  if (live === 'no') return { boundary: '' };
  const trimmed = text.trim();
  return trimmed === '' ? { problem: 'text' } : { boundary: trimmed };
}

export function checkAuthor(name: string, email: string): 'name' | 'email' | null {
  if (name.trim() === '') return 'name';
  const mail = email.trim();
  const at = mail.indexOf('@');
  if (at <= 0 || mail.endsWith('@') || /\s/.test(mail)) return 'email';
  return null;
}

// An evidence list shows five texts; the rest are only counted.
export function evidenceShown(evidence: string[]): { shown: string[]; more: number } {
  return { shown: evidence.slice(0, 5), more: Math.max(0, evidence.length - 5) };
}

// The first proposal fills the fields; later proposals leave them as the person left them.
export function fieldsFromFirstProposal(f: WizardFields, p: Proposal, nextId: () => number): WizardFields {
  return {
    ...f,
    proposedTrunk: p.trunk,
    trunk: p.trunk,
    sections: defaultSections(p),
    tests: p.tests.filter((line) => !line.startsWith('#')).map((text) => ({ id: nextId(), text })),
    provider: p.provider?.name ?? null,
  };
}

export function testHintOf(p: Proposal): string | null {
  return p.tests.find((line) => line.startsWith('#')) ?? null;
}

// The tool's own choice of provider, shown as a suggestion; a choice passed in is not one.
export function suggestionOf(p: Proposal): Proposal['provider'] {
  return p.provider && p.provider.name && !p.provider.given ? p.provider : null;
}
