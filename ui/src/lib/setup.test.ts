import { describe, expect, it } from 'vitest';
import {
  checkAuthor,
  checkBoundary,
  claudeMdLineFor,
  derive,
  evidenceShown,
  fieldsFromFirstProposal,
  suggestionOf,
  testHintOf,
  displayName,
  folderName,
  freshFields,
  nextScreen,
  previousScreen,
  progressScreens,
  proposedSetupValues,
  quickSetupValues,
  setupValues,
  taskFromText,
  toggleSection,
  type Proposal,
  type WizardFields,
} from './setup';

function proposal(over: Partial<Proposal> = {}): Proposal {
  return {
    repo: 'shop',
    prerequisites: { git: true, gh: true, tmux: true },
    branch: 'main',
    trunk: 'main',
    stack: ['rust'],
    tests: ['cargo test'],
    agents_md: { path: 'AGENTS.md', exists: false, committed: false, content: '# AGENTS' },
    labels: { names: ['a', 'b', 'c'], existing: null },
    environment: { slug: null, exists: null },
    worktrees: [],
    first_task: { title: 'Look around' },
    link: null,
    provider: { name: 'github', why: 'gh is signed in', given: false },
    provider_line: null,
    signing_key: null,
    claude_md: null,
    claude_md_shadows: [],
    survey: {
      found: [],
      understood: [],
      not_understood: [],
      history: null,
      proposals: [
        { id: 's1', title: 'One', place: 'AGENTS.md', default: true, evidence: [], colour: null, text: '', carried_from: null },
        { id: 's2', title: 'Two', place: 'docs/x.md', default: false, evidence: [], colour: null, text: '', carried_from: null },
        { id: 's3', title: 'Three', place: 'AGENTS.md', default: true, evidence: [], colour: null, text: '', carried_from: null },
      ],
    },
    ...over,
  };
}

const fields = (over: Partial<WizardFields> = {}): WizardFields => ({ ...freshFields(), ...over });

describe('the wizard', () => {
  it('sends the empty values before the first proposal', () => {
    // The quick set-up's values, but nothing committed and no boundary yet.
    expect(setupValues(freshFields(), null)).toEqual({ ...quickSetupValues(''), boundary: null, commit: false });
  });

  it('reads an AGENTS.md without a provider line as GitHub unless the line is added', () => {
    const p = proposal({
      provider: { name: 'git', why: 'no gh', given: false },
      provider_line: true,
      agents_md: { path: 'AGENTS.md', exists: true, committed: true, content: null },
    });
    const without = derive(fields({ providerLine: false }), p);
    expect(without).toMatchObject({ git: false, lineMissing: true, tasksWillFail: true });
    expect(progressScreens(without)).toEqual([1, 2, 3, 4, 6]);
    const withLine = derive(fields(), p);
    expect(withLine).toMatchObject({ git: true, tasksWillFail: false, commitsProviderLine: true });
    expect(progressScreens(withLine)).toEqual([1, 2, 4, 6]);
    expect(setupValues(fields(), p)).toMatchObject({ providerLine: true, commit: true, provider: 'git' });
  });

  it.each([
    ['none chosen', null, 'x', null],
    ['no boundary', 'none', 'ignored', ''],
    ['one, blank', 'one', '   ', null],
    ['one, typed', 'one', ' push to prod ', ' push to prod '],
  ] as const)('the boundary for %s is %j', (_what, choice, text, boundary) => {
    expect(setupValues(fields({ boundaryChoice: choice, boundaryText: text }), proposal()).boundary).toBe(boundary);
  });

  it('sends the trunk only when it differs from the proposed one, and no reviewer in git mode', () => {
    const base = { proposedTrunk: 'main', reviewer: ' bob ' };
    expect(setupValues(fields({ ...base, trunk: ' main ' }), proposal())).toMatchObject({ trunk: null, reviewer: 'bob' });
    expect(setupValues(fields({ ...base, trunk: 'dev ' }), proposal()).trunk).toBe('dev');
    const git = proposal({ provider: { name: 'git', why: '', given: true } });
    expect(setupValues(fields(base), git).reviewer).toBeNull();
  });

  it('commits only with a branch, and sends sections only when AGENTS.md is written', () => {
    const f = fields({ sections: ['s1'], tests: [{ id: 0, text: '' }, { id: 1, text: 'make' }] });
    expect(setupValues(f, proposal())).toMatchObject({ commit: true, sections: ['s1'], tests: ['', 'make'], noFirstTask: false });
    expect(setupValues(f, proposal({ branch: null })).commit).toBe(false);
    expect(setupValues(fields({ ...f, skipAgentsMd: true }), proposal())).toMatchObject({ commit: false, sections: null });
    expect(setupValues(f, proposal({ survey: null })).sections).toBeNull();
    expect(setupValues(fields({ firstTask: true }), proposal({ first_task: null })).noFirstTask).toBe(true);
  });

  it('sends the CLAUDE.md fingerprint only when the line is ticked', () => {
    const p = proposal({ claude_md: { path: 'CLAUDE.md', line: '@AGENTS.md', fingerprint: '0123456789abcdef' } });
    expect(setupValues(fields(), p).claudeMdLine).toBeNull();
    expect(setupValues(fields({ claudeMdLine: true }), p).claudeMdLine).toBe('0123456789abcdef');
  });

  it('names missing tools and labels', () => {
    const p = proposal({
      prerequisites: { git: true, gh: false, tmux: false },
      labels: { names: ['a', 'b', 'c'], existing: ['b'] },
    });
    expect(derive(fields(), p)).toMatchObject({ missingTools: ['gh', 'tmux'], missingLabels: ['a', 'c'] });
    const git = proposal({ ...p, provider: { name: 'git', why: '', given: false } });
    expect(derive(fields(), git).missingTools).toEqual(['tmux']);
    expect(derive(fields(), null).missingTools).toEqual([]);
  });

  it.each([
    [{ git: false, keyScreen: false }, [1, 2, 3, 4, 6, 7]],
    [{ git: true, keyScreen: false }, [1, 2, 4, 6, 7]],
    [{ git: true, keyScreen: true }, [1, 2, 4, 5, 6, 7]],
  ])('screens for %j go %j, and back the same way', (d, order) => {
    const forward = [1];
    while (forward[forward.length - 1] < 7) forward.push(nextScreen(forward[forward.length - 1], d));
    expect(forward).toEqual(order);
    const back = [7];
    while (back[back.length - 1] > 1) back.push(previousScreen(back[back.length - 1], d));
    expect(back).toEqual([...order].reverse());
  });

  it('keeps ticked sections in the survey order', () => {
    const p = proposal();
    expect(toggleSection(['s3'], 's1', p)).toEqual(['s1', 's3']);
    expect(toggleSection(['s1', 's3', 'gone'], 's3', p)).toEqual(['s1']);
  });

  it.each([
    ['/home/me/shop/', 'shop'],
    ['C:\\work\\\\shop\\', 'shop'],
    ['shop', 'shop'],
    ['///', '///'],
  ])('the folder %j is named %j', (path, name) => {
    expect(folderName(path)).toBe(name);
    expect(displayName({ kind: 'folder', path }, null)).toBe(name);
  });

  it('offers the import line relative to where CLAUDE.md lives', () => {
    expect(claudeMdLineFor('.claude/CLAUDE.md')).toBe('@../AGENTS.md');
    expect(claudeMdLineFor('CLAUDE.md')).toBe('@AGENTS.md');
  });
});

describe('the checklist', () => {
  it('runs the quick set-up with the proposal’s provider, line and default sections', () => {
    expect(proposedSetupValues(proposal({ provider_line: 1 }), '')).toEqual({
      trunk: null,
      reviewer: null,
      tests: [],
      boundary: '',
      commit: true,
      skipAgentsMd: false,
      skipLabels: false,
      skipEnvironment: false,
      skipWorktrees: false,
      provider: 'github',
      claudeMdLine: null,
      providerLine: true,
      noFirstTask: true,
      sections: ['s1', 's3'],
    });
    const present = proposal({ agents_md: { path: 'AGENTS.md', exists: true, committed: true, content: null }, provider: null });
    expect(proposedSetupValues(present, 'x')).toMatchObject({ sections: null, provider: null, providerLine: false });
  });

  const long = (spaceAt: number | null) =>
    Array.from({ length: 120 }, (_, i) => (i === spaceAt ? ' ' : 'x')).join('');
  it.each([
    ['a blank text', '  \n ', null],
    ['a short first line', '  Fix the login \nbecause it breaks', 'Fix the login'],
    ['a first line of exactly 80', 'y'.repeat(80), 'y'.repeat(80)],
    ['a long line with a space at 60', long(60), 'x'.repeat(60) + '…'],
    ['a long line with its only space at 30', long(30), long(30).slice(0, 79) + '…'],
  ])('%s gives the title %j', (_what, text, title) => {
    const task = taskFromText(text);
    expect(task?.title ?? null).toBe(title);
    if (task) expect(task.description).toBe(text.trim());
  });

  it.each([
    [null, '', { problem: 'answer' }],
    ['no', 'ignored', { boundary: '' }],
    ['yes', '  ', { problem: 'text' }],
    ['yes', ' deploys ', { boundary: 'deploys' }],
  ] as const)('the answer %j with %j checks as %j', (live, text, result) => {
    expect(checkBoundary(live, text)).toEqual(result);
  });

  it.each([
    ['', 'a@b', 'name'],
    ['Ann', 'a@b', null],
    ['Ann', ' ann@example.org ', null],
    ['Ann', '@b', 'email'],
    ['Ann', 'a@', 'email'],
    ['Ann', 'ab', 'email'],
    ['Ann', 'a b@c', 'email'],
  ])('the author %j <%j> checks as %j', (name, email, problem) => {
    expect(checkAuthor(name, email)).toBe(problem);
  });
});

describe('the first proposal', () => {
  it('fills the fields from the first proposal, leaving hints out of the test rows', () => {
    let id = 0;
    const p = proposal({ tests: ['# run make check', 'cargo test', 'npm test'], trunk: 'dev' });
    const f = fieldsFromFirstProposal(freshFields(), p, () => id++);
    expect(f).toMatchObject({
      proposedTrunk: 'dev',
      trunk: 'dev',
      sections: ['s1', 's3'],
      provider: 'github',
      tests: [
        { id: 0, text: 'cargo test' },
        { id: 1, text: 'npm test' },
      ],
    });
    expect(testHintOf(p)).toBe('# run make check');
    expect(suggestionOf(p)?.name).toBe('github');
    expect(suggestionOf(proposal({ provider: { name: 'git', why: '', given: true } }))).toBeNull();
    expect(suggestionOf(proposal({ provider: { name: null, why: 'no remote', given: false } }))).toBeNull();
  });

  it('shows five evidence texts and counts the rest', () => {
    expect(evidenceShown(['a', 'b'])).toEqual({ shown: ['a', 'b'], more: 0 });
    expect(evidenceShown(['1', '2', '3', '4', '5', '6', '7'])).toEqual({ shown: ['1', '2', '3', '4', '5'], more: 2 });
  });
});
