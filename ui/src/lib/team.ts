// What a Team tab row shows and offers, worked out from the snapshot alone.

export type RowStatus = 'working' | 'needs_you' | 'inactive' | 'unknown';

export interface MemberView {
  state: string;
  word: string;
  sentence: string | null;
  // None when tmux did not answer the tool.
  window: boolean | null;
  nudge: boolean;
  restart: 'restart' | 'start' | null;
  refused_word: string | null;
  refused_note: string | null;
}

export interface AgentRecord {
  worktree: string;
  window_label: string;
  role: string;
  role_key: string | null;
  suffix: string | null;
  branch: string | null;
  status: RowStatus;
  headline?: string | null;
  activity?: string | null;
  age_seconds: number | null;
  pr_number?: number | null;
  pr_url: string | null;
  member: MemberView | null;
}

export interface ActionReply {
  success: boolean;
  message?: string | null;
  fresh_offered?: boolean;
}

export type MemberAction = 'watch' | 'nudge' | 'restart' | 'start' | 'openChange' | 'remove';

export function rowStatus(agent: AgentRecord | null): RowStatus {
  if (!agent) return 'inactive';
  const member = agent.member;
  if (!member) return agent.status;
  switch (member.state) {
    case 'working':
      return 'working';
    case 'waiting':
    case 'asking':
    case 'stuck':
      return 'needs_you';
    case 'idle':
      return 'inactive';
    default:
      return 'unknown';
  }
}

export function isRunning(agent: AgentRecord | null): boolean {
  if (!agent) return false;
  if (agent.member) return agent.member.window === true;
  return agent.status === 'working' || agent.status === 'needs_you';
}

// The buttons of a row, in order; a busy row offers none.
export function memberActions(agent: AgentRecord | null, nameValid: boolean, busy: boolean): MemberAction[] {
  if (busy) return [];
  if (!agent) return nameValid ? ['start'] : [];
  const member = agent.member;
  const actions: MemberAction[] = [];
  if (member && member.state === 'stuck') {
    actions.push('watch');
    if (member.nudge) actions.push('nudge');
    if (member.restart === 'restart') actions.push('restart');
    else if (member.restart === 'start' && agent.role_key) actions.push('start');
  } else if (agent.status === 'needs_you' && agent.pr_url) {
    actions.push('openChange');
  } else if (isRunning(agent)) {
    actions.push('restart');
  } else if (agent.status === 'inactive' && agent.role_key) {
    actions.push('start');
  }
  actions.push('remove');
  return actions;
}

// The line under a row after a command: nothing on success.
export function failureText(prefix: string, reply: ActionReply | null | undefined): string | null {
  if (!reply || reply.success) return null;
  return reply.message ? `${prefix}: ${reply.message}` : prefix;
}

export interface Grace {
  kept: AgentRecord | null;
  misses: number;
}

// A member missing from one snapshot keeps its panel; missing from two, the tab goes back.
export function graceStep(
  grace: Grace,
  worktree: string | null,
  agent: AgentRecord | null,
): { grace: Grace; shown: AgentRecord | null; leave: boolean } {
  if (worktree === null) return { grace: { kept: null, misses: 0 }, shown: null, leave: false };
  if (agent) return { grace: { kept: agent, misses: 0 }, shown: agent, leave: false };
  if (grace.kept && grace.kept.worktree === worktree && grace.misses === 0) {
    return { grace: { kept: grace.kept, misses: 1 }, shown: grace.kept, leave: false };
  }
  return { grace: { kept: null, misses: 0 }, shown: null, leave: true };
}

export interface BoardLike {
  groups: { key: string; tasks: { id: string; title: string; who: string | null }[] }[];
}

// The task a member is on: the board names members by the role word the tool reports, which
// is the role key or its label, in any case.
export function inProgressTaskOf(view: BoardLike | null, agent: AgentRecord): { id: string; title: string } | null {
  const names = [agent.role_key, agent.role].filter((n): n is string => !!n).map((n) => n.toLowerCase());
  const group = view?.groups.find((g) => g.key === 'in_progress');
  return group?.tasks.find((t) => t.who !== null && names.includes(t.who.trim().toLowerCase())) ?? null;
}

// Where a new member's worktree goes, and its branch.
export function worktreeName(project: string, roleKey: string, name: string): string {
  const suffix = name.trim();
  return suffix ? `${project}-${roleKey}-${suffix}` : `${project}-${roleKey}`;
}

export function worktreePath(project: string, roleKey: string, name: string): string {
  return `${project}/.worktrees/${worktreeName(project, roleKey, name)}`;
}
