/**
 * "ZdoTabModel"/"ZdoTabView" of the module "zandoro" (kernel side: Tab of
 * zandoro.widgets.tabs).
 *
 * A tab header: a box that shows `title` as text, then its children, then a
 * close control while `closable` is true. A click anywhere on the tab sends
 * {"type": "on_click"}; a click on the close control sends only
 * {"type": "on_close"}. What either means is decided by the kernel's
 * callbacks: the view itself never closes or selects anything. Both wait for
 * the page's held-back updates (sendafterupdates.ts).
 *
 * The title and the close control are elements of the box's own node, next to
 * the children's nodes; CSS `order` (style/small-widgets.css) keeps the title
 * first and the close control last whatever order the children are added in.
 */
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

export class ZdoTabModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoTabModel', 'ZdoTabView'),
      title: '',
      closable: true
    };
  }
}

export class ZdoTabView extends controls.BoxView {
  render(): void {
    super.render();
    this.titleNode = document.createElement('span');
    this.titleNode.classList.add('zandoro-tab-title');
    this.closeNode = document.createElement('button');
    this.closeNode.type = 'button';
    this.closeNode.classList.add('zandoro-tab-close');
    this.closeNode.setAttribute('aria-label', 'Close');
    this.closeNode.setAttribute('title', 'Close');
    this.closeNode.textContent = '\u00d7';
    this.closeNode.addEventListener('click', event => {
      // Only the close request: the tab's own click must not follow.
      event.preventDefault();
      event.stopPropagation();
      sendAfterUpdates(this, { type: 'on_close' });
    });
    this.el.prepend(this.titleNode);
    this.el.appendChild(this.closeNode);
    this.el.addEventListener('click', () =>
      sendAfterUpdates(this, { type: 'on_click' })
    );
    this.listenTo(this.model, 'change:title change:closable', this.drawHeader);
    this.drawHeader();
  }

  private drawHeader(): void {
    this.titleNode.textContent = String(this.model.get('title') ?? '');
    this.closeNode.hidden = !this.model.get('closable');
  }

  private titleNode: HTMLSpanElement;
  private closeNode: HTMLButtonElement;
}
