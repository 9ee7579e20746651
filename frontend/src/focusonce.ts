/**
 * The initial focus of the input widgets: a model with `focus_after_init` true
 * asks its view to take the keyboard focus once, when the view is first shown,
 * and the view records that in `_did_focus_after_init`, so that no later view
 * of the same model (the widget displayed again) takes it a second time.
 *
 * "Shown" means laid out with a size: a widget that is displayed inside a
 * hidden window waits until the window shows, since a hidden element cannot
 * take the focus.
 */
import type { DOMWidgetView } from '@jupyter-widgets/base';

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
    focus();
    model.set('_did_focus_after_init', true);
    view.touch();
  });
  observer.observe(el);
  view.once('remove', () => observer.disconnect());
}
