/**
 * "ZdoFocusPointModel"/"ZdoFocusPointView" of the module "zandoro" (kernel
 * side: FocusPoint of zandoro.widgets.spotlight).
 *
 * A box that, on every custom message from the kernel (FocusPoint.focus()
 * sends the empty mapping {}), scrolls itself into view and gives the focus
 * to its first focusable descendant that can take it: an input, select,
 * textarea or button that is not disabled, an element with a tabindex other
 * than -1, or an editable element.
 *
 * A request often arrives right after the box is displayed, before its view
 * or its children's views exist. The model therefore keeps a request until a
 * view has served it, a view serves a kept request when it renders, and a
 * view that finds nothing to focus yet (children still rendering, box not yet
 * in the page) tries again for a few seconds.
 */
import type { ObjectHash } from 'backbone';
import type { IBackboneModelOptions } from '@jupyter-widgets/base';
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { moduleDefaults } from './version';

const FOCUSABLE = [
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'button',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])'
].join(', ');

/** How long a view keeps trying to serve a request, and how often. */
const RETRY_FOR_MS = 5000;
const RETRY_EVERY_MS = 50;

export class ZdoFocusPointModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoFocusPointModel', 'ZdoFocusPointView')
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    // Registered before any view listens, so a view sees the request kept.
    this.on('msg:custom', () => {
      this.focusPending = true;
    });
  }

  /** A focus request that no view has served yet. */
  focusPending?: boolean;
}

export class ZdoFocusPointView extends controls.BoxView {
  render(): void {
    super.render();
    this.listenTo(this.model, 'msg:custom', this.takeFocus);
    if ((this.model as ZdoFocusPointModel).focusPending) {
      this.takeFocus();
    }
  }

  remove(): void {
    window.clearTimeout(this.retry);
    return super.remove();
  }

  private takeFocus(): void {
    window.clearTimeout(this.retry);
    const deadline = Date.now() + RETRY_FOR_MS;
    const attempt = () => {
      if (this.focusFirst()) {
        (this.model as ZdoFocusPointModel).focusPending = false;
      } else if (Date.now() < deadline) {
        this.retry = window.setTimeout(attempt, RETRY_EVERY_MS);
      }
    };
    attempt();
  }

  /** Focuses the first descendant that takes the focus; whether one did. */
  private focusFirst(): boolean {
    if (!this.el.isConnected) {
      return false;
    }
    for (const candidate of Array.from(
      this.el.querySelectorAll<HTMLElement>(FOCUSABLE)
    )) {
      if (!canTakeFocus(candidate)) {
        continue;
      }
      this.el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      candidate.focus({ preventScroll: true });
      if (document.activeElement === candidate) {
        return true;
      }
    }
    return false;
  }

  private retry: number | undefined;
}

function canTakeFocus(element: HTMLElement): boolean {
  if (
    (element as HTMLInputElement).disabled ||
    element.getAttribute('tabindex') === '-1'
  ) {
    return false;
  }
  // not hidden: display:none (here or above) leaves no boxes to draw
  return element.getClientRects().length > 0;
}
