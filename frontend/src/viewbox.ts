/**
 * "ZdoViewBoxModel"/"ZdoViewBoxView" of the module "zandoro" (kernel side:
 * ViewBox of zandoro.helper.viewbox).
 *
 * The box at the top of every view zandoro shows (the analysis views, the
 * start view, the window of a displayed frame, a frame's tab section). Its
 * model is watched with its kernel (kernelwatch.ts): once the kernel is gone
 * the box takes no input (`inert`), which holds for everything inside it, the
 * widget library's own boxes, tabs, sliders and buttons included, and a line
 * above its content says `DISCONNECTED`; the loaders inside it (a window's
 * "Loading ..." veil, a view's loading indicators) give way to that line
 * (style/base.css). A view box inside another that says
 * so keeps quiet (style/base.css), so a view says it once.
 *
 * A view box the kernel closes is noted: a notebook's output that still names
 * it, or names it again (a deleted cell brought back), says in words that the
 * window was closed (closedwindows.ts).
 *
 * After the server dropped messages to the page, the catch-up asks the
 * kernel for the states of many models at once through a view box of the
 * connection, and for the openings of the models of its view the page never
 * got (catchup.ts); its kernel side answers. The box makes those models before
 * it lets the kernel's next message in.
 *
 * The line is the box's last child node: the box's panel puts every child
 * widget before the node at the child's index, which is the line at the end,
 * so the children keep their order; CSS `order` shows the line first.
 */
import type { ObjectHash } from 'backbone';
import type { IBackboneModelOptions } from '@jupyter-widgets/base';
import * as controls from '@jupyter-widgets/controls';

import { windowClosed } from './closedwindows';
import { takeOpenings } from './openings';
import { DISCONNECTED, watched } from './kernelwatch';
import { moduleDefaults } from './version';

export class ZdoViewBoxModel extends watched(controls.VBoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoViewBoxModel', 'ZdoViewBoxView')
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    // The kernel closed it: an output that names it says so (closedwindows.ts).
    this.once('comm:close', () => windowClosed(this.model_id));
  }

  _handle_comm_msg(
    msg: Parameters<controls.VBoxModel['_handle_comm_msg']>[0]
  ): Promise<void> {
    const message = msg as unknown as {
      content?: { data?: { method?: unknown; content?: unknown } };
      buffers?: unknown[];
    };
    const data = message?.content?.data;
    const made =
      data?.method === 'custom'
        ? takeOpenings(this, data.content, message.buffers)
        : null;
    return made ?? super._handle_comm_msg(msg);
  }
}

export class ZdoViewBoxView extends controls.VBoxView {
  render(): void {
    super.render();
    this.el.classList.add('zandoro-viewbox');
    const note = document.createElement('div');
    note.className = 'zandoro-viewbox-disconnected';
    note.setAttribute('role', 'status');
    note.textContent = DISCONNECTED;
    this.el.appendChild(note);
  }
}
