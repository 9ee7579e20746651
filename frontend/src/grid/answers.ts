/**
 * The grid's requests that wait for an answer of the kernel (rows, a column's
 * value list, a cell's whole text), so that one left without an answer is
 * said instead of leaving the grid blank forever. Nothing is sent again.
 *
 * Every awaited request carries a number ("request") that the kernel repeats
 * in its answer. The kernel's answers go to every view of the grid's model
 * (and to every page on the kernel), so an answer settles only the request
 * whose number it repeats: one view's answer never settles another's request.
 * The kernel handles the messages of a grid in the order they were sent, so
 * the answer also settles this view's older requests: what the kernel sent
 * for them came before, and a request it dropped gets nothing later.
 * The numbers start at a random point per page and count up, so the requests
 * of two pages on one kernel do not share them.
 */

/** Seconds a request may wait for its answer before the grid says so. */
export const ANSWER_DEADLINE = 15;

export const NO_ANSWER =
  `No answer from the kernel for ${ANSWER_DEADLINE} seconds: it may be busy ` +
  'running a cell, or the request was lost. Wait until the kernel is idle; ' +
  'if the rows still do not come, run the cell again.';

/** The requests that the kernel answers, by their type. */
export const AWAITED_TYPES = new Set(['page', 'values', 'cell_text']);

/** The types of the kernel's answers to awaited requests. */
const ANSWER_TYPES = new Set(['page', 'values', 'filter_failed', 'cell_text']);

/** The number of the page's next awaited request. */
let nextRequest = Math.floor(Math.random() * 2 ** 40);

interface IAsked {
  request: number;
  type: string;
  /** The data version the request names (-1: none). */
  version: number;
  at: number;
}

/**
 * The awaited requests of one view, oldest first. An answer settles the
 * request whose number it repeats, and the older ones. `late` is called once the oldest request
 * has waited ANSWER_DEADLINE seconds, `answered` on every answer to a request
 * of this view after that.
 */
export class AwaitedAnswers {
  private asked: IAsked[] = [];
  private timer = 0;
  private overdue = false;

  constructor(
    private late: () => void,
    private answered: () => void
  ) {}

  /**
   * Notes a request of `type` sent now (for the data `version` it names):
   * returns the number the request is to carry, null for a request that gets
   * no answer.
   */
  ask(type: string, version: number): number | null {
    if (!AWAITED_TYPES.has(type)) {
      return null;
    }
    const request = nextRequest++;
    this.asked.push({ request, type, version, at: performance.now() });
    this.arm();
    return request;
  }

  /**
   * Notes a message of the kernel of `type` that repeats the number `request`:
   * an answer settles that request, if it is one of this view's, and the
   * view's older requests.
   */
  heard(type: string, request: unknown): void {
    if (!ANSWER_TYPES.has(type)) {
      return;
    }
    const i = this.asked.findIndex(asked => asked.request === request);
    if (i < 0) {
      return;
    }
    this.asked.splice(0, i + 1);
    if (this.overdue) {
      this.overdue = false;
      this.answered();
    }
    this.arm();
  }

  /**
   * Forgets the requests for a cell's text of other data versions than
   * `version`: the kernel answers only those of its current version.
   */
  newVersion(version: number): void {
    this.asked = this.asked.filter(
      request => request.type !== 'cell_text' || request.version === version
    );
    this.arm();
  }

  /** Forgets every request (the kernel is gone, or the view). */
  clear(): void {
    this.asked = [];
    this.overdue = false;
    window.clearTimeout(this.timer);
    this.timer = 0;
  }

  private arm(): void {
    window.clearTimeout(this.timer);
    this.timer = 0;
    const oldest = this.asked[0];
    if (!oldest || this.overdue) {
      return;
    }
    const left = oldest.at + ANSWER_DEADLINE * 1000 - performance.now();
    this.timer = window.setTimeout(() => this.check(), Math.max(0, left));
  }

  private check(): void {
    this.timer = 0;
    const oldest = this.asked[0];
    if (!oldest) {
      return;
    }
    if (performance.now() - oldest.at >= ANSWER_DEADLINE * 1000) {
      this.overdue = true;
      this.late();
    } else {
      this.arm();
    }
  }
}
