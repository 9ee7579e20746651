/**
 * "ZdoChoiceboxModel"/"ZdoChoiceboxView" of the module "zandoro" (kernel side:
 * Multiselect and Singleselect of zandoro.widgets.choicebox).
 *
 * A searchable dropdown built on Tom Select. What it shows and what it reports:
 *
 * - `optionsChoicebox`: one entry {"text", "value", "description"} per option.
 *   The entry is shown by "text", with "description" under it in the open
 *   list, and identified by "value", the option's label as the kernel sent it:
 *   a JSON value of any kind (text, number, boolean, null, list, or the object
 *   {"option": n} the kernel gives an option whose text another option shares).
 *   Tom Select identifies options by strings, so each entry gets a key of its
 *   own (its position) and the view keeps the label behind every key, to send
 *   it back exactly as it came.
 * - `itemsChoicebox`: the labels of the selection, drawn as the chosen items.
 *   The view never writes this trait: a change by the user goes to the kernel
 *   as {"type": "on_change", "itemsChoicebox": [labels], "report": key}
 *   (a text that numbers the report), and the kernel answers with the
 *   selection it keeps (de-duplicated, capped), which comes back as a change
 *   of `itemsChoicebox`, then with the report's key in `_answered_report`. While a report of this view
 *   is unanswered, the view keeps drawing the user's own selection: a busy
 *   kernel's answer to an older report never takes back a pick made since
 *   (and the next report would then leave that pick out). A report that is
 *   never answered does not hold the box for good: it is given up when the
 *   model's comm goes, or after REPORT_ANSWER_LIMIT_MS, and the box draws the
 *   kernel's selection again.
 * - `_max_items`: 1 gives a single choice, a number a capped multiple choice,
 *   null no cap. `_is_soft_value` (a single choice that always keeps a value)
 *   takes away every way to clear the box. `enabled`, `placeholder` and
 *   `select_on_tab` (Tab picks the highlighted entry) do what they say;
 *   `search_descriptions` makes typing search the descriptions as well.
 * - The typed search text is cleared on every pick, so the next search starts
 *   from an empty field.
 * - Custom messages: {"type": "focus"} takes the keyboard focus,
 *   {"type": "rerender"} draws the box again from the current traits.
 *
 * The open list is placed in document.body, so no box around the widget clips
 * it, and it follows the control while the page scrolls. It draws at most
 * MAX_RENDERED entries: typing searches all options, so a long list (tens of
 * thousands of values) stays quick, and a note says when entries are left out.
 * Every text is put in with textContent: option labels are never markup.
 */
import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';
import TomSelect from 'tom-select';
import type { TomSettings } from 'tom-select/dist/esm/types/index';

import { focusOnceShown } from './focusonce';
import { watched } from './kernelwatch';
import { moduleDefaults } from './version';

/** The most entries the open list draws at once. */
const MAX_RENDERED = 200;

/** Reports are numbered "<page>-<count>": unique among the pages of a kernel. */
const PAGE_KEY = Math.random().toString(36).slice(2, 10);
let reportCount = 0;

/** How long a report waits for the kernel's answer at most, in ms. */
export const REPORT_ANSWER_LIMIT_MS = 60_000;

/** The timers a report's bound runs on: the browser's, or a test's. */
export interface IReportTimers {
  set(callback: () => void, ms: number): number;
  clear(timer: number): void;
}

const browserTimers: IReportTimers = {
  set: (callback, ms) => window.setTimeout(callback, ms),
  clear: timer => window.clearTimeout(timer)
};

/**
 * The last report of a view while the kernel has not answered it. `release`
 * is called when it is given up unanswered (comm gone, or the bound passed).
 */
export class UnansweredReport {
  /** The report's key, null when none waits. */
  key: string | null = null;
  /** The labels the report sent. */
  labels: unknown[] = [];
  private timer: number | null = null;

  constructor(
    private release: () => void,
    private timers: IReportTimers = browserTimers
  ) {}

  /** The view sent the report `key` of `labels`. */
  open(key: string, labels: unknown[]): void {
    this.forget();
    this.key = key;
    this.labels = labels;
    this.timer = this.timers.set(() => this.giveUp(), REPORT_ANSWER_LIMIT_MS);
  }

  /** The kernel answered the report `answered` (maybe an older one). */
  settle(answered: unknown): void {
    if (this.key !== null && answered === this.key) {
      this.forget();
    }
  }

  /** Gives the report up unanswered. */
  giveUp(): void {
    if (this.key !== null) {
      this.forget();
      this.release();
    }
  }

  forget(): void {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    this.key = null;
    this.labels = [];
  }
}

/** An entry of `optionsChoicebox`, as the kernel sends it. */
interface IWireOption {
  text?: unknown;
  value?: unknown;
  description?: unknown;
}

/** An option as Tom Select holds it. */
interface IEntry {
  key: string;
  text: string;
  description: string;
  /** `text` in lower case, for ranking. */
  lower: string;
  /** `description` in lower case, for marking the typed words in it. */
  lowerDescription: string;
}

/**
 * The text shown for a label that is not a string, in the way the kernel's
 * user writes it: True/False/None, tuples (lists on the wire) in parentheses.
 */
function displayText(value: unknown): string {
  if (typeof value === 'string') {
    return value;
  }
  if (value === null || value === undefined) {
    return 'None';
  }
  if (typeof value === 'boolean') {
    return value ? 'True' : 'False';
  }
  if (Array.isArray(value)) {
    const parts = value.map(displayText);
    return parts.length === 1 ? `(${parts[0]},)` : `(${parts.join(', ')})`;
  }
  if (typeof value === 'object') {
    return JSON.stringify(value);
  }
  return String(value);
}

function element(tag: string, className: string, text?: string): HTMLElement {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined) {
    el.textContent = text;
  }
  return el;
}

/**
 * Puts `text` into `el` with every occurrence of the typed words marked
 * (`lower` is `text` in lower case). Cheaper than marking through the whole
 * list's markup, which matters when the list draws hundreds of entries.
 */
function markWords(
  el: Element,
  text: string,
  lower: string,
  words: readonly string[]
): void {
  const ranges: Array<[number, number]> = [];
  // Lower-casing that changes the length (a few scripts) would shift the marks.
  if (lower.length === text.length) {
    for (const word of words) {
      for (
        let at = lower.indexOf(word);
        at >= 0;
        at = lower.indexOf(word, at + word.length)
      ) {
        ranges.push([at, at + word.length]);
      }
    }
  }
  if (ranges.length === 0) {
    if (el.childElementCount > 0 || el.textContent !== text) {
      el.textContent = text;
    }
    return;
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const parts: Node[] = [];
  let pos = 0;
  for (const [start, end] of ranges) {
    if (end <= pos) {
      continue;
    }
    const from = Math.max(start, pos);
    if (from > pos) {
      parts.push(document.createTextNode(text.slice(pos, from)));
    }
    parts.push(element('span', 'highlight', text.slice(from, end)));
    pos = end;
  }
  if (pos < text.length) {
    parts.push(document.createTextNode(text.slice(pos)));
  }
  el.replaceChildren(...parts);
}

/**
 * Whether some of `el` (whose box is `rect`) is in sight: it has a size and
 * every scrolling box around it shows a part of it.
 */
function shownWithin(el: Element, rect: DOMRect): boolean {
  if (rect.width === 0 && rect.height === 0) {
    return false;
  }
  for (
    let box = el.parentElement;
    box && box !== document.body;
    box = box.parentElement
  ) {
    if (getComputedStyle(box).overflowY === 'visible') {
      continue;
    }
    const view = box.getBoundingClientRect();
    if (rect.bottom <= view.top || rect.top >= view.bottom) {
      return false;
    }
  }
  return rect.bottom > 0 && rect.top < window.innerHeight;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export class ZdoChoiceboxModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoChoiceboxModel', 'ZdoChoiceboxView'),
      placeholder: '',
      _max_items: null,
      enabled: true,
      focus_after_init: false,
      _did_focus_after_init: false,
      _is_soft_value: false,
      select_on_tab: false,
      search_descriptions: false,
      optionsChoicebox: [],
      itemsChoicebox: [],
      _answered_report: ''
    };
  }
}

export class ZdoChoiceboxView extends DOMWidgetView {
  render(): void {
    super.render();
    this.el.classList.add('zandoro-choicebox');
    // Keys typed into the box are the box's own: none of them may reach the
    // notebook's shortcuts (Enter, arrows, Escape, letters in command mode).
    this.el.addEventListener('keydown', event => event.stopPropagation());
    this.readOptions();
    this.build();
    this.listenTo(this.model, 'change:optionsChoicebox', () => {
      this.readOptions();
      this.build();
    });
    this.listenTo(
      this.model,
      'change:_max_items change:placeholder change:_is_soft_value change:select_on_tab change:search_descriptions',
      () => this.build()
    );
    this.listenTo(
      this.model,
      'change:itemsChoicebox change:_answered_report',
      () => this.kernelItems()
    );
    this.listenTo(this.model, 'change:enabled', () => this.showEnabled());
    // A model without its kernel never gets the answer.
    this.listenTo(this.model, 'comm_live_update', () => {
      if (this.model.comm_live === false) {
        this.report.giveUp();
      }
    });
    this.listenTo(this.model, 'msg:custom', (content: { type?: unknown }) =>
      this.onMessage(content)
    );
    focusOnceShown(this, () => this.select?.focus());
  }

  remove(): void {
    this.follow(false);
    this.report.forget();
    this.select?.destroy();
    this.select = undefined;
    return super.remove();
  }

  private onMessage(content: { type?: unknown }): void {
    if (content?.type === 'focus') {
      this.select?.focus();
    } else if (content?.type === 'rerender') {
      this.readOptions();
      this.build();
    }
  }

  /** Reads `optionsChoicebox` into the entries and the key <-> label maps. */
  private readOptions(): void {
    const options = (this.model.get('optionsChoicebox') ?? []) as IWireOption[];
    // Filled by push: a large array made at its full length is a slow one in V8.
    const entries: IEntry[] = [];
    const labels: unknown[] = [];
    this.keyOfText = new Map();
    this.keyOfJSON = new Map();
    for (let i = 0; i < options.length; i++) {
      const option = options[i] ?? {};
      const key = String(i);
      const label = option.value === undefined ? null : option.value;
      labels.push(label);
      // Two entries with one label are one option to the kernel: the first draws it.
      const map = typeof label === 'string' ? this.keyOfText : this.keyOfJSON;
      const mapKey = typeof label === 'string' ? label : JSON.stringify(label);
      if (!map.has(mapKey)) {
        map.set(mapKey, key);
      }
      const description = option.description;
      const text = displayText(option.text);
      const shownDescription =
        description === undefined || description === null || description === ''
          ? ''
          : displayText(description);
      entries.push({
        key,
        text,
        lower: text.toLowerCase(),
        description: shownDescription,
        lowerDescription: shownDescription.toLowerCase()
      });
    }
    this.labels = labels;
    this.entries = entries;
  }

  /** The cap of Tom Select: null for none, 0 for a negative cap. */
  private maxItems(): number | null {
    const cap = this.model.get('_max_items');
    if (cap === null || cap === undefined) {
      return null;
    }
    return Math.max(0, Number(cap));
  }

  /** (Re)creates the Tom Select instance from the current traits. */
  private build(): void {
    const hadFocus = this.select?.isFocused ?? false;
    // What the user is typing survives new options from the kernel: the search
    // goes on over them (a list they had open stays open).
    const typed = hadFocus ? (this.select?.inputValue() ?? '') : '';
    const wasOpen = this.select?.isOpen ?? false;
    this.follow(false);
    this.select?.destroy();

    const input = document.createElement('input');
    input.type = 'text';
    input.autocomplete = 'off';
    this.el.replaceChildren(input);

    const maxItems = this.maxItems();
    const single = maxItems === 1;
    const soft = !!this.model.get('_is_soft_value');
    const plugins: Record<string, object> = {};
    if (!soft) {
      plugins.clear_button = {
        html: () => {
          const clear = element('div', 'clear-button', '×');
          clear.title = 'Clear';
          clear.setAttribute('role', 'button');
          return clear;
        }
      };
      if (!single) {
        plugins.remove_button = { title: 'Remove' };
      }
    }

    const select = new TomSelect(input, {
      // Fresh objects: Tom Select writes its own fields into its options.
      options: this.entries.map(entry => ({ ...entry })),
      valueField: 'key',
      labelField: 'text',
      searchField: this.model.get('search_descriptions')
        ? ['text', 'description']
        : ['text'],
      create: false,
      mode: single ? 'single' : 'multi',
      maxItems,
      maxOptions: MAX_RENDERED,
      highlight: false, // marked by markMatches()
      // Search on every key: the search over all options is fast enough.
      refreshThrottle: 0,
      placeholder: String(this.model.get('placeholder') ?? ''),
      hidePlaceholder: true,
      selectOnTab: !!this.model.get('select_on_tab'),
      // A pick ends the search: the next one starts from an empty field.
      clearAfterSelect: true,
      // Every word typed must occur in the entry; entries that hold the typed
      // text as it stands come first, those that start with it before all.
      // (Tom Select calls the function returned with each entry, though its
      // declaration of this setting gives that function no parameter.)
      score: function (this: TomSelect, query: string) {
        const words = this.getScoreFunction(query);
        const phrase = query.trim().toLowerCase();
        return (data: IEntry) => {
          const score = words(data);
          if (score <= 0 || !phrase) {
            return score;
          }
          const at = data.lower.indexOf(phrase);
          return at === 0 ? score + 2 : at > 0 ? score + 1 : score;
        };
      } as unknown as TomSettings['score'],
      // Best score first, then the options' order (keys are positions). A plain
      // comparison: the matches arrive in order, so ties cost the sort nothing.
      sortField: (
        a: { score: number; id: number | string },
        b: { score: number; id: number | string }
      ) => b.score - a.score || Number(a.id) - Number(b.id),
      dropdownParent: 'body',
      wrapperClass: 'ts-wrapper zandoro-choicebox-control',
      dropdownClass: 'ts-dropdown zandoro-choicebox-dropdown',
      plugins,
      // A soft value is never cleared, also not with Backspace or Delete.
      onDelete: () => !this.model.get('_is_soft_value'),
      render: {
        dropdown: () => element('div', ''),
        option: (data: IEntry) => {
          const option = element('div', 'zandoro-choicebox-option');
          option.title = data.text;
          option.appendChild(
            element('div', 'zandoro-choicebox-option-text', data.text)
          );
          if (data.description) {
            option.appendChild(
              element(
                'div',
                'zandoro-choicebox-option-description',
                data.description
              )
            );
          }
          return option;
        },
        item: (data: IEntry) => {
          const item = element('div', 'zandoro-choicebox-item');
          item.title = data.text;
          item.appendChild(
            element('span', 'zandoro-choicebox-item-text', data.text)
          );
          return item;
        },
        no_results: () => element('div', 'no-results', 'No matches'),
        optgroup_header: (data: { label?: unknown }) =>
          element('div', 'optgroup-header', displayText(data.label)),
        option_create: () => null,
        loading: () => null
      }
    });
    this.select = select;
    select.hook('after', 'positionDropdown', () => this.place());
    select.hook('after', 'refreshOptions', () => {
      this.markMatches();
      this.noteLeftOut();
      this.place();
    });
    select.on('dropdown_open', () => this.follow(true));
    select.on('dropdown_close', () => this.follow(false));
    select.on('change', () => this.reportChange());
    // A single choice shows its entry until the user types a search over it.
    const searching = () =>
      select.wrapper.classList.toggle(
        'zandoro-choicebox-searching',
        select.inputValue() !== ''
      );
    select.on('type', searching);
    select.on('item_add', searching);
    select.on('dropdown_close', searching);
    select.on('blur', searching);

    this.shownText = '';
    this.showItems();
    this.showEnabled();
    if (hadFocus) {
      select.focus();
      if (typed !== '') {
        select.setTextboxValue(typed);
        select.refreshOptions(wasOpen);
        searching();
      }
    }
  }

  /**
   * The kernel's selection changed, or it answered a report: drawn unless a
   * newer report of this view is still on its way.
   */
  private kernelItems(): void {
    this.report.settle(this.model.get('_answered_report'));
    if (this.report.key === null) {
      this.showItems();
    }
  }

  /**
   * Draws the selection without reporting it back: the user's last report
   * while it is unanswered, else `itemsChoicebox`.
   */
  private showItems(): void {
    const select = this.select;
    if (!select) {
      return;
    }
    const labels =
      this.report.key !== null
        ? this.report.labels
        : ((this.model.get('itemsChoicebox') ?? []) as unknown[]);
    const keys = new Set<string>();
    for (const label of labels) {
      const key = this.keyOf(label === undefined ? null : label);
      // A label that is no option (yet) is left out: it could not be reported back.
      if (key !== undefined) {
        keys.add(key);
      }
    }
    const shown = Array.from(keys);
    this.shownText = this.labelsText(shown);
    if (!sameList(shown, select.items)) {
      select.setValue(shown, true);
    }
  }

  private showEnabled(): void {
    if (!this.select) {
      return;
    }
    if (this.model.get('enabled') === false) {
      this.select.disable();
    } else {
      this.select.enable();
    }
  }

  /** Sends the user's selection to the kernel, once per change. */
  private reportChange(): void {
    const select = this.select;
    if (!select) {
      return;
    }
    if (select.items.length === 0 && this.model.get('_is_soft_value')) {
      this.shownText = '';
      this.showItems();
      return;
    }
    const text = this.labelsText(select.items);
    if (text === this.shownText) {
      return;
    }
    this.shownText = text;
    const labels = select.items.map(key => this.labelOf(key));
    const report = `${PAGE_KEY}-${++reportCount}`;
    this.report.open(report, labels);
    this.send({ type: 'on_change', itemsChoicebox: labels, report });
  }

  /** The label of the option with the key `key` (its position). */
  private labelOf(key: string): unknown {
    return this.labels[Number(key)];
  }

  /** The key of the (first) option with the label `label`. */
  private keyOf(label: unknown): string | undefined {
    return typeof label === 'string'
      ? this.keyOfText.get(label)
      : this.keyOfJSON.get(JSON.stringify(label));
  }

  private labelsText(keys: readonly string[]): string {
    return JSON.stringify(keys.map(key => this.labelOf(key)));
  }

  /**
   * Places the open list under the control, or above it when there is more
   * room there, within the window.
   */
  private place(): void {
    const select = this.select;
    if (!select || !select.isOpen) {
      return;
    }
    const rect = select.control.getBoundingClientRect();
    const dropdown = select.dropdown;
    if (!shownWithin(select.control, rect)) {
      // Scrolled out of sight or hidden: the list goes with it.
      select.close();
      return;
    }
    const height = dropdown.offsetHeight;
    const below = window.innerHeight - rect.bottom;
    const above = rect.top;
    const up = height > below && above > below;
    dropdown.classList.toggle('zandoro-choicebox-dropdown-up', up);
    dropdown.style.left = `${rect.left + window.scrollX}px`;
    dropdown.style.width = `${rect.width}px`;
    dropdown.style.top = `${(up ? rect.top - height : rect.bottom) + window.scrollY}px`;
  }

  /** While the list is open, it follows the control when anything scrolls. */
  private follow(on: boolean): void {
    if (on && !this.following) {
      document.addEventListener('scroll', this.onScroll, true);
      window.addEventListener('resize', this.onScroll);
      this.following = true;
    } else if (!on && this.following) {
      document.removeEventListener('scroll', this.onScroll, true);
      window.removeEventListener('resize', this.onScroll);
      this.following = false;
    }
  }

  private onScroll = (event: Event): void => {
    // Scrolling the list itself moves nothing.
    if (
      this.select &&
      event.target instanceof Node &&
      this.select.dropdown.contains(event.target)
    ) {
      return;
    }
    this.place();
  };

  /** Marks the typed words in the entries the open list draws. */
  private markMatches(): void {
    const select = this.select;
    if (!select) {
      return;
    }
    const words = select
      .inputValue()
      .toLowerCase()
      .split(/\s+/)
      .filter(Boolean);
    const inDescriptions = !!this.model.get('search_descriptions');
    for (const option of Array.from(
      select.dropdown_content.querySelectorAll<HTMLElement>('.option')
    )) {
      const entry = select.options[option.dataset.value ?? ''] as
        IEntry | undefined;
      const text = option.querySelector('.zandoro-choicebox-option-text');
      if (entry && text) {
        markWords(text, entry.text, entry.lower, words);
      }
      const description = option.querySelector(
        '.zandoro-choicebox-option-description'
      );
      if (entry && description && inDescriptions) {
        markWords(
          description,
          entry.description,
          entry.lowerDescription,
          words
        );
      }
    }
  }

  /** A note at the end of the list when the search found more than it draws. */
  private noteLeftOut(): void {
    const select = this.select;
    if (!select) {
      return;
    }
    const found = select.currentResults?.items.length ?? 0;
    if (found <= MAX_RENDERED) {
      return;
    }
    const note = element(
      'div',
      'zandoro-choicebox-more',
      `Showing ${MAX_RENDERED.toLocaleString('en')} of ${found.toLocaleString('en')} matches: type to narrow the list`
    );
    select.dropdown_content.appendChild(note);
  }

  private select: TomSelect | undefined;
  private entries: IEntry[] = [];
  /** The label of every option, by position (the option's key). */
  private labels: unknown[] = [];
  /** Key of each text label, and of each other label by its JSON text. */
  private keyOfText = new Map<string, string>();
  private keyOfJSON = new Map<string, string>();
  /** JSON text of the labels the box shows: the kernel's, or the user's last report. */
  private shownText = '';
  /** This view's last report while the kernel has not answered it. */
  private report = new UnansweredReport(() => this.showItems());
  private following = false;
}
