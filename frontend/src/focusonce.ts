/**
 * The initial focus of the input widgets: a model with `focus_after_init` true
 * asks its view to take the keyboard focus once, when the view is first shown,
 * and the view records that in `_did_focus_after_init`, so that no later view
 * of the same model (the widget displayed again) takes it a second time.
 *
 * "Shown" means laid out with a size: a widget that is displayed inside a
 * hidden window waits until the window shows, since a hidden element cannot
 * take the focus.
 *
 * A view shows when the kernel's answer arrives, which may be seconds after the
 * click or key that asked for it.  When the user went on to another cell of the
 * notebook meanwhile (clicked or typed there last), the view leaves the focus
 * where it is: the keys the user types there would land in the view instead.
 * The view's chance has passed then, and it records that as taken.
 */
import type { DOMWidgetView } from '@jupyter-widgets/base';

// Where the user last pressed a pointer or a key, read before any handler of the page
// (from the moment the widget module loads; a page without a document has no user).
let lastTouched: EventTarget | null = null;
const noteTouched = (event: Event): void => {
  lastTouched = event.target;
};
if (typeof document !== 'undefined') {
  document.addEventListener('pointerdown', noteTouched, true);
  document.addEventListener('keydown', noteTouched, true);
}

/** Whether the user last pressed a pointer or a key in a cell other than `el`'s. */
function userWentToAnotherCell(el: HTMLElement): boolean {
  const own = el.closest('.jp-Cell');
  const touched = lastTouched instanceof Element ? lastTouched : null;
  if (own === null || touched === null || !touched.isConnected) {
    return false;
  }
  const other = touched.closest('.jp-Cell');
  return other !== null && other !== own;
}

export function focusOnceShown(view: DOMWidgetView, focus: () => void): void {
  const model = view.model;
  if (!model.get('focus_after_init') || model.get('_did_focus_after_init')) {
    return;
  }
  const el = view.el;
  const observer = new ResizeObserver(() => {
    if (!el.isConnected || el.getClientRects().length === 0) {
      return;
    }
    observer.disconnect();
    if (model.get('_did_focus_after_init')) {
      return;
    }
    if (!userWentToAnotherCell(el)) {
      focus();
    }
    model.set('_did_focus_after_init', true);
    view.touch();
  });
  observer.observe(el);
  view.once('remove', () => observer.disconnect());
}
