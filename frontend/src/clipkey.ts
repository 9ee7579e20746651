/**
 * "ZdoCopyButtonModel"/"ZdoCopyButtonView" of the module "zandoro" (kernel
 * side: BaseCopyButton and CopyButton of zandoro.widgets.clipkey).
 *
 * Our styled button (label, icon, tooltip, CSS classes) that, on a click,
 * puts `copy_string` on the clipboard and then sends the stock button click
 * event (after the page's held-back updates, as every button), so the
 * kernel-side click callbacks run. The "Copied!" confirmation is
 * the kernel's: it arrives as a change of `description`.
 *
 * What a click copies is the model's `textToCopy()`: `copy_string` here,
 * the Code panel's text for the main window's "Copy code" (codetext.ts).
 *
 * The clipboard is reached through navigator.clipboard.writeText. Where that
 * API is missing (a page that is not a secure context) or refuses the write,
 * the text is copied from a temporary off-screen textarea with
 * document.execCommand('copy'). When neither way works, the click is not
 * reported: the kernel would confirm "Copied!" for a copy that did not
 * happen. The button says so itself instead (class "zandoro-copy-failed" and
 * its tooltip, for a few seconds).
 */
import { ButtonModel, ButtonView } from './button';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

export class ZdoCopyButtonModel extends ButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoCopyButtonModel', 'ZdoCopyButtonView'),
      copy_string: ''
    };
  }

  /** The text a click copies. */
  textToCopy(): string {
    return String(this.get('copy_string') ?? '');
  }
}

export class ZdoCopyButtonView extends ButtonView {
  /** The click: copy first, then report the click when the copy worked. */
  _handle_click(event: MouseEvent): void {
    event.preventDefault();
    const text = (this.model as ZdoCopyButtonModel).textToCopy();
    copyText(text)
      .catch(() => false)
      .then(copied => {
        if (copied) {
          sendAfterUpdates(this, { event: 'click' });
        } else {
          this.showCopyFailed();
        }
      });
  }

  private showCopyFailed(): void {
    console.warn('zandoro: the browser did not allow copying to the clipboard');
    const previousTitle = this.el.title;
    this.el.classList.add(COPY_FAILED);
    this.el.title =
      'The browser did not allow copying to the clipboard. Select the text and copy it yourself.';
    window.clearTimeout(this.failedTimer);
    this.failedTimer = window.setTimeout(() => {
      this.el.classList.remove(COPY_FAILED);
      this.el.title = previousTitle;
    }, 4000);
  }

  private failedTimer: number | undefined;
}

const COPY_FAILED = 'zandoro-copy-failed';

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
  let copied: boolean;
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
