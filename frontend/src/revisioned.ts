/**
 * A list the kernel keeps for a view and changes by messages: the page's side
 * of the Code panel's lines (codetext.ts) and the history's rows
 * (historylist.ts); the kernel's side is zandoro.wrangler._revisioned.
 *
 * The list is a synced trait, so a view made from the model's state draws it
 * whole. The kernel sends a change as a custom message of what changed only,
 * {"type": ..., "revision": n, ...}: `revision` counts the changes the kernel
 * made, and a change applies to the list of the revision before its own. The
 * page applies it in place, without a change event of the widget library (nor
 * an update to send: the kernel holds the list already), and raises the
 * revision silently. A change it cannot apply (it missed one before it, the
 * message is malformed, or the change does not fit the list the page holds)
 * makes the page ask the kernel for the whole state (the widget library's
 * "request_state"; once, until the kernel answered: catchup.ts), and so does
 * the server's note that it dropped messages to the page, once the kernel is
 * idle again (the catch-up of every model of zandoro's views, catchup.ts):
 * the page's list never stays behind the kernel's for the next change.
 */
import type { WidgetModel } from '@jupyter-widgets/base';

import { askForState } from './catchup';

/** Whether `value` is a position or a count: a whole number, 0 or more. */
export function isIndex(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

/** Whether `content` is a message of type `type` (well formed or not). */
export function isMessageOf(
  type: string,
  content: unknown
): content is Record<string, unknown> {
  return (
    typeof content === 'object' &&
    content !== null &&
    (content as Record<string, unknown>).type === type
  );
}

/**
 * What the page does with the message `content` of the kernel, holding the
 * list of revision `revision`: null when it is no message of type `type`
 * (left to others), "ask" when the page must ask the kernel for the whole
 * state, else the change `read` makes of the message (with its revision).
 * `read` gives null for a change that is malformed or does not fit the list.
 */
export function nextChange<T extends object>(
  type: string,
  revision: number,
  content: unknown,
  read: (message: Record<string, unknown>) => T | null
): (T & { revision: number }) | 'ask' | null {
  if (!isMessageOf(type, content)) {
    return null;
  }
  const next = content.revision;
  if (!isIndex(next) || next === 0 || next !== revision + 1) {
    return 'ask';
  }
  const change = read(content);
  return change === null ? 'ask' : { ...change, revision: next };
}

/**
 * Has `model` follow the kernel's changes of its list: each custom message is
 * read by `next` (as `nextChange` reads it, for the model's revision) after
 * the state updates that came before it (the widget library applies them
 * asynchronously) and before those that come after; a change is applied by
 * `apply` once the model's revision is the change's, and "ask" asks the
 * kernel for the whole state.
 */
export function followChanges<T extends { revision: number }>(
  model: WidgetModel,
  next: (content: unknown, revision: number) => T | 'ask' | null,
  apply: (change: T) => void
): void {
  model.on('msg:custom', (content: unknown) => {
    model.state_change = Promise.resolve(model.state_change)
      .catch(() => undefined)
      .then(() => {
        const change = next(content, Number(model.get('revision') ?? 0));
        if (change === null) {
          return;
        }
        if (change === 'ask') {
          void askForState(model);
          return;
        }
        model.attributes.revision = change.revision;
        apply(change);
      });
  });
}
