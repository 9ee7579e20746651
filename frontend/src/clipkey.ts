/**
 * "ZdoCopyButtonModel"/"ZdoCopyButtonView" of the module "zandoro" (kernel
 * side: BaseCopyButton and CopyButton of zandoro.widgets.clipkey).
 *
 * Our styled button (label, icon, tooltip, CSS classes) that, on a click,
 * puts `copy_string` on the clipboard and then sends the stock button click
 * event, so the kernel-side click callbacks run. The "Copied!" confirmation is
 * the kernel's: it arrives as a change of `description`.
 *
 * The clipboard is reached through navigator.clipboard.writeText. Where that
 * API is missing (a page that is not a secure context) or refuses the write,
 * the text is copied from a temporary off-screen textarea with
 * document.execCommand('copy').
 */
import { ButtonModel, ButtonView } from './button';
import { moduleDefaults } from './version';

export class ZdoCopyButtonModel extends ButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoCopyButtonModel', 'ZdoCopyButtonView'),
      copy_string: '',
    };
  }
}

export class ZdoCopyButtonView extends ButtonView {
  /**
   * The click: copy first, then report the click whether or not the copy
   * succeeded (the kernel's callbacks are the user's, not only the
   * confirmation's).
   */
  _handle_click(event: MouseEvent): void {
    event.preventDefault();
    const text = String(this.model.get('copy_string') ?? '');
    copyText(text)
      .then((copied) => {
        if (!copied) {
          console.warn('zandoro: the browser did not allow copying to the clipboard');
        }
      })
      .finally(() => this.send({ event: 'click' }));
  }
}

/**
 * Puts `text` on the clipboard; resolves to whether that worked. Must be
 * called from the user's click, which both ways of copying require.
 */
async function copyText(text: string): Promise<boolean> {
  const clipboard = window.isSecureContext ? navigator.clipboard : undefined;
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(text);
      return true;
    } catch {
      // refused (no permission, document not focused): try the old way
    }
  }
  return copyThroughTextarea(text);
}

function copyThroughTextarea(text: string): boolean {
  const previousFocus = document.activeElement as HTMLElement | null;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '-9999px';
  area.style.opacity = '0';
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    area.setSelectionRange(0, text.length);
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    area.remove();
    previousFocus?.focus?.({ preventScroll: true });
  }
  return copied;
}
