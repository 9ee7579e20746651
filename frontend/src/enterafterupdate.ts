/**
 * Enter in the text fields (text.ts, autocomplete.ts) sends its message only
 * after the field's text has gone to the kernel.
 *
 * The widget library holds back state updates while an earlier one is still
 * being handled by the kernel and sends them, merged, when the kernel is idle
 * again; custom messages are never held back. The two travel on the same
 * channel and the kernel handles them in order, so Enter waits until no update
 * of its model is held back, looking every ENTER_POLL_MS. It gives up after
 * ENTER_WAIT_LIMIT_MS: a kernel that is gone, or stays busy that long, never
 * gets this Enter (it would read an older text; the user presses Enter again),
 * and the page does not keep polling for it. A removed view stops at once.
 */

/** How often Enter looks whether the held-back text has gone out, in ms. */
export const ENTER_POLL_MS = 10;
/** How long Enter waits for the held-back text at most, in ms. */
export const ENTER_WAIT_LIMIT_MS = 60_000;

/** The clock the wait runs on: the browser's, or a test's. */
export interface IEnterClock {
  now(): number;
  later(callback: () => void, ms: number): void;
}

const browserClock: IEnterClock = {
  now: () => Date.now(),
  later: (callback, ms) => {
    window.setTimeout(callback, ms);
  }
};

/**
 * Calls `send()` once `heldBack()` is false, unless the view was removed or the
 * wait passed its limit first. Returns at once; the waiting runs on timers.
 */
export function sendEnterAfterUpdate(
  heldBack: () => boolean,
  removed: () => boolean,
  send: () => void,
  clock: IEnterClock = browserClock
): void {
  const deadline = clock.now() + ENTER_WAIT_LIMIT_MS;
  const attempt = (): void => {
    if (removed()) {
      return;
    }
    if (!heldBack()) {
      send();
      return;
    }
    if (clock.now() >= deadline) {
      console.warn(
        'zandoro: Enter was not sent: the kernel did not take the text within the wait limit'
      );
      return;
    }
    clock.later(attempt, ENTER_POLL_MS);
  };
  attempt();
}
