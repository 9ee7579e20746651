/**
 * The grid's requests that wait for an answer of the kernel (rows, a column's
 * value list, a cell's whole text), so that one left without an answer is
 * said instead of leaving the grid blank forever. Nothing is sent again.
 */

/** Seconds a request may wait for its answer before the grid says so. */
export const ANSWER_DEADLINE = 15;

export const NO_ANSWER =
  `No answer from the kernel for ${ANSWER_DEADLINE} seconds: it may be busy ` +
  'running a cell, or the request was lost. Wait until the kernel is idle; ' +
  'if the rows still do not come, run the cell again.';

/** The requests that the kernel answers, by their type. */
export const AWAITED_TYPES = new Set(['page', 'values', 'cell_text']);

/** The answers to a request of each awaited type. */
const ANSWER_TYPES: Record<string, string> = {
  page: 'page',
  values: 'values',
  filter_failed: 'values',
  cell_text: 'cell_text'
};

interface IAsked {
  type: string;
  /** The data version the request names (-1: none). */
  version: number;
  at: number;
}

/**
 * The awaited requests, oldest first. The kernel answers the requests of one
 * grid in the order they were sent, so an answer settles the oldest request of
 * its type. `late` is called once the oldest request has waited
 * ANSWER_DEADLINE seconds, `answered` on every answer after that.
 */
export class AwaitedAnswers {
  private asked: IAsked[] = [];
  private timer = 0;
  private overdue = false;

  constructor(
    private late: () => void,
    private answered: () => void
  ) {}

  /** Notes a request of `type` sent now (for the data `version` it names). */
  ask(type: string, version: number): void {
    if (AWAITED_TYPES.has(type)) {
      this.asked.push({ type, version, at: performance.now() });
      this.arm();
    }
  }

  /** Notes a message of the kernel: an answer settles its request. */
  heard(type: string): void {
    const asked = ANSWER_TYPES[type];
    if (asked === undefined) {
      return;
    }
    const i = this.asked.findIndex(request => request.type === asked);
    if (i >= 0) {
      this.asked.splice(i, 1);
    }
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
